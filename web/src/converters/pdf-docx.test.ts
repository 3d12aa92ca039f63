// @vitest-environment happy-dom
// PDF to Word on documents the tests write (pdf-lib, and LibreOffice's tagged export of a Word file the
// docx library writes), the results read back as their XML and opened with LibreOffice and pandoc.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createCanvas } from "@napi-rs/canvas";
import JSZip from "jszip";
import { PDFDict, PDFDocument, PDFFont, PDFName, PDFPage, StandardFonts, TextRenderingMode, degrees, rgb, setTextRenderingMode } from "pdf-lib";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeDesktop } from "../shell/testing";
import { beginActiveConversion, type ActiveConversion } from "../engine/active-conversion";
import { inProcessConversionWorker, runConversionWorker, setConversionWorkerFactory } from "../engine/conversion-worker";
import { runConversionOperation } from "./conversion-operations";
import { createFontResolver } from "./pdf-docx-fonts";
import { cleanText, readPage, type PageModel } from "./pdf-docx-read";
import { markedSections, rawContentReader } from "./pdf-docx-actual-text";
import { PDF_TO_DOCX_DOCUMENT_OPTIONS, pdfDocumentToDocx, pdfToWord } from "./pdf-docx";
import { orderRunProperties, writeWordDocument, type DocumentInfo } from "./pdf-docx-write";
import type { DocumentLayout } from "./pdf-docx-layout";
import { withPdfDocument, withPdfPage, type PageCanvas } from "./pdf-helpers";
import { canvasRegionRenderer } from "./pdf-docx-figures";
import { fileOf } from "./pdf-fixtures";
import { loadPdfjs } from "./pdfjs";
import { encodePng } from "./png-encode";

let dir: string;
let desktop: FakeDesktop;
let uninstall: () => void;
let conversion: ActiveConversion;
const written: string[] = [];

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "mph-docx-"));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));
beforeEach(async () => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  setConversionWorkerFactory(inProcessConversionWorker((request, log) => runConversionOperation(request as never, log)));
  conversion = await beginActiveConversion(false);
});
afterEach(async () => {
  await conversion.finish().catch(() => {});
  setConversionWorkerFactory();
  vi.useRealTimers();
  uninstall();
});

const sh = (program: string, args: string[], cwd?: string) => execFileSync(program, args, { encoding: "utf8", cwd });

interface Pen {
  page: PDFPage;
  font: PDFFont;
  bold: PDFFont;
}

// Lines of `text` set justified in `width` from (x, y) down, the last one ragged unless `full`; answers the
// y below the last line.
function paragraph(pen: Pen, text: string, x: number, y: number, { width = 468, size = 11, bold = false, full = false } = {}): number {
  const font = bold ? pen.bold : pen.font;
  const lines: string[][] = [[]];
  for (const word of text.split(" ")) {
    const line = lines[lines.length - 1];
    if (line.length && font.widthOfTextAtSize([...line, word].join(" "), size) > width) lines.push([word]);
    else line.push(word);
  }
  for (const [i, words] of lines.entries()) {
    const last = i === lines.length - 1 && !full;
    const total = words.reduce((sum, w) => sum + font.widthOfTextAtSize(w, size), 0);
    const gap = last || words.length < 2 ? font.widthOfTextAtSize(" ", size) : (width - total) / (words.length - 1);
    let at = x;
    for (const word of words) {
      pen.page.drawText(word, { x: at, y, size, font });
      at += font.widthOfTextAtSize(word, size) + gap;
    }
    y -= size * 1.3;
  }
  return y;
}

async function document(pages: number, draw: (pen: Pen, index: number) => void | Promise<void>, info: { author?: string } = {}): Promise<Uint8Array> {
  const pdf = await PDFDocument.create({ updateMetadata: false });
  if (info.author) pdf.setAuthor(info.author);
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const bold = await pdf.embedFont(StandardFonts.HelveticaBold);
  for (let i = 0; i < pages; i++) await draw({ page: pdf.addPage([612, 792]), font, bold }, i);
  return pdf.save();
}

const LOREM =
  "The committee met on Tuesday to review the budget for the coming year and agreed that the travel allowance " +
  "should stay as it is while the equipment fund grows by a small amount to cover the new laboratory benches";

interface Word {
  bytes: Uint8Array;
  xml: string;
  part: (name: string) => Promise<string>;
  paragraphs: string[];
}

async function readWord(bytes: Uint8Array, name: string): Promise<Word> {
  const zip = await JSZip.loadAsync(bytes);
  const part = async (file: string) => (await zip.file(file)?.async("string")) ?? "";
  const xml = await part("word/document.xml");
  const path = join(dir, name);
  writeFileSync(path, bytes);
  written.push(path);
  const paragraphs = [...xml.matchAll(/<w:p[ >][\s\S]*?<\/w:p>/g)]
    .map((p) => [...p[0].matchAll(/<w:t[^>]*>([^<]*)<\/w:t>|<w:tab\/>/g)].map((t) => t[1] ?? "\t").join(""))
    .filter((t) => t.trim());
  return { bytes, xml, part, paragraphs };
}

// A canvas for node, standing in for the page's.
const nodeCanvas = (): PageCanvas => {
  const canvas = createCanvas(1, 1);
  return Object.assign(canvas, { toPng: async () => new Blob([new Uint8Array(canvas.toBuffer("image/png"))]) }) as unknown as PageCanvas;
};
const renderRegion = canvasRegionRenderer({}, nodeCanvas);

async function rebuild(pdf: Uint8Array, name: string, resolve: ((family: string) => boolean) | null = null): Promise<Word> {
  const pdfjs = await loadPdfjs();
  const bytes = await withPdfDocument(
    pdf,
    (doc) => pdfDocumentToDocx(doc, pdfjs, { withPage: withPdfPage, resolveFont: resolve ? createFontResolver(resolve) : null, renderRegion }),
    PDF_TO_DOCX_DOCUMENT_OPTIONS,
  );
  return readWord(bytes, name);
}

async function pageModel(pdf: Uint8Array): Promise<PageModel> {
  const pdfjs = await loadPdfjs();
  return withPdfDocument(
    pdf,
    (doc) =>
      withPdfPage(doc, 1, (page) =>
        readPage(page, pdfjs, async (rgba, w, h) => ({ data: encodePng(rgba, w, h), type: "png" }), { rawContent: rawContentReader(() => doc.getData()) }),
      ),
    PDF_TO_DOCX_DOCUMENT_OPTIONS,
  );
}

const picture = (size: number, value = 90) =>
  encodePng(
    new Uint8Array(size * size * 4).map((_, i) => (i % 4 === 3 ? 255 : (i * value) % 256)),
    size,
    size,
  );

describe("page reading", () => {
  it.each([
    ["\uf0b7 first point", "• first point"],
    ["a\u0001b\ufffe", "ab"],
    ["no\u00a0break", "no break"],
    ["\uf041dropped", "dropped"],
  ])("cleans %j", (raw, clean) => {
    expect(cleanText(raw)).toBe(clean);
  });

  it("reads a ligature followed by the letters it already holds as the ligature", async () => {
    const pdf = await PDFDocument.create();
    const page = pdf.addPage([300, 200]);
    // Helvetica with code 1 drawing its "fi" ligature.
    const encoding = pdf.context.obj({ Type: "Encoding", BaseEncoding: "WinAnsiEncoding", Differences: [1, PDFName.of("fi")] });
    page.node.setFontDictionary(
      PDFName.of("F9"),
      pdf.context.register(pdf.context.obj({ Type: "Font", Subtype: "Type1", BaseFont: "Helvetica", Encoding: encoding })),
    );
    page.node.set(PDFName.of("Contents"), pdf.context.register(pdf.context.flateStream("BT /F9 12 Tf 20 100 Td (\\001ind the \\001ish) Tj ET")));
    const model = await pageModel(await pdf.save());
    expect(model.items.map((i) => i.str).join("")).toBe("find the fish");
  });

  it.each([
    ["in UTF-16", "<FEFF20AC>", "Price € 20"],
    ["byte by byte, with escapes", "(\\050c\\051)", "Price (c) 20"],
  ])("reads glyphs without characters in a section with ActualText %s as that text", async (_name, actual, text) => {
    const pdf = await PDFDocument.create();
    const page = pdf.addPage([300, 200]);
    // Code 1 names a glyph no character map knows.
    const encoding = pdf.context.obj({ Type: "Encoding", Differences: [1, PDFName.of("g1")] });
    page.node.setFontDictionary(
      PDFName.of("F9"),
      pdf.context.register(pdf.context.obj({ Type: "Font", Subtype: "Type1", BaseFont: "Helvetica", Encoding: encoding })),
    );
    const content = `BT /F9 12 Tf 20 100 Td (Price ) Tj /Span <</ActualText ${actual}>> BDC (\\001) Tj EMC ( 20) Tj ET`;
    page.node.set(PDFName.of("Contents"), pdf.context.register(pdf.context.flateStream(content)));
    const model = await pageModel(await pdf.save());
    expect(model.items.map((i) => i.str).join("")).toBe(text);
  });

  it.each([
    ["a comment and inline picture data hide nothing", "% /X <</ActualText (no)>> BDC\n/P <</MCID 0>> BDC BI /W 1 ID BDC) EI EMC", [["P", null]]],
    [
      "a UTF-8 text, a hex string of odd length",
      "/Span <</ActualText <EFBBBFC3A9>>> BDC /Span <</ActualText <41 4>>> BDC",
      [
        ["Span", "é"],
        ["Span", "A@"],
      ],
    ],
    ["nested dictionaries and arrays", "/Span <</A [1 (x) <</B 2>>] /ActualText (a\\)b)>> BDC", [["Span", "a)b"]]],
  ])("finds the marked sections of raw content: %s", (_name, content, sections) => {
    expect(markedSections(new TextEncoder().encode(content)).map((s) => [s.tag, s.actualText])).toEqual(sections);
  });

  it("reads a small square as a mark, a thin box as a rule, and a white box as nothing", async () => {
    const pdf = await document(1, ({ page }) => {
      page.drawRectangle({ x: 100, y: 700, width: 6, height: 6, color: rgb(0, 0, 0) });
      page.drawRectangle({ x: 100, y: 600, width: 200, height: 1, color: rgb(0.2, 0.2, 0.2) });
      page.drawRectangle({ x: 100, y: 400, width: 100, height: 100, color: rgb(1, 1, 1) });
      page.drawRectangle({ x: 300, y: 400, width: 100, height: 100, color: rgb(0.9, 0.5, 0.1) });
    });
    const model = await pageModel(pdf);
    expect(model.marks).toEqual([expect.objectContaining({ kind: "square", x0: expect.closeTo(100, 1), top: expect.closeTo(86, 1) })]);
    expect(model.rules.horizontal).toEqual([
      expect.objectContaining({ y: expect.closeTo(191.5, 1), x0: expect.closeTo(100, 1), x1: expect.closeTo(300, 1), color: "333333" }),
    ]);
    expect(model.fills.map((f) => [Math.round(f.x0), f.color])).toEqual([
      [100, "000000"],
      [300, "E6801A"],
    ]);
  });

  it("reads a page turned by 90 degrees unturned when its text runs across it unturned", async () => {
    const pdf = await document(1, (pen) => {
      pen.page.setRotation(degrees(90));
      pen.page.drawText("Sideways words on a turned page", { x: 72, y: 700, size: 12, font: pen.font });
    });
    const model = await pageModel(pdf);
    expect([model.width, model.height]).toEqual([612, 792]);
    expect(model.items.filter((i) => i.str.trim()).every((i) => i.horizontal)).toBe(true);
  });

  it("keeps pictures of 4 points and more, and drops a scan under an invisible text layer", async () => {
    const pdf = await PDFDocument.create();
    const font = await pdf.embedFont(StandardFonts.Helvetica);
    const image = await pdf.embedPng(picture(16));
    const plain = pdf.addPage([612, 792]);
    plain.drawImage(image, { x: 50, y: 50, width: 3, height: 3 });
    plain.drawImage(image, { x: 100, y: 100, width: 40, height: 40 });
    const scanned = pdf.addPage([612, 792]);
    scanned.drawImage(image, { x: 0, y: 0, width: 612, height: 792 });
    scanned.pushOperators(setTextRenderingMode(TextRenderingMode.Invisible));
    scanned.drawText("The recognised words of the scanned letter", { x: 72, y: 700, size: 12, font });
    const bytes = await pdf.save();
    const pdfjs = await loadPdfjs();
    const encoder = async (rgba: Uint8Array, w: number, h: number) => ({ data: encodePng(rgba, w, h), type: "png" as const });
    const models = await withPdfDocument(
      bytes,
      async (doc) => [await withPdfPage(doc, 1, (p) => readPage(p, pdfjs, encoder)), await withPdfPage(doc, 2, (p) => readPage(p, pdfjs, encoder))],
      PDF_TO_DOCX_DOCUMENT_OPTIONS,
    );
    expect(models[0].images.map((i) => [Math.round(i.x1 - i.x0), i.pixelWidth])).toEqual([[40, 16]]);
    expect(models[1].images).toEqual([]);
    expect(models[1].items.map((i) => i.str).join("")).toContain("recognised words");
    const word = await rebuild(bytes, "scan.docx");
    expect(word.paragraphs).toEqual(["The recognised words of the scanned letter"]);
    expect(word.xml.match(/<w:drawing>/g)).toHaveLength(1);
  });
});

describe("PDF to Word", () => {
  it("names the result, logs each stage, writes the creator and leaves the writing to the conversion worker", async () => {
    const operations: unknown[] = [];
    setConversionWorkerFactory(
      inProcessConversionWorker((request, log) => {
        operations.push((request as { operation: string }).operation);
        return runConversionOperation(request as never, log);
      }),
    );
    const lines: string[] = [];
    const pdf = await document(2, (pen, i) => void paragraph(pen, `Page ${i + 1} opens with a sentence of its own.`, 72, 700));
    const result = await pdfToWord(fileOf(pdf, "minutes.pdf"), (line) => lines.push(line), null);
    expect(result.filename).toBe("minutes.docx");
    expect((result.blob as Blob).type).toBe("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    expect(lines).toEqual([
      "Starting PDF to Word conversion...",
      "Reading page 1 of 2...",
      "Reading page 2 of 2...",
      "Rebuilding paragraphs, lists and tables...",
      "Writing the Word document...",
      "PDF to Word conversion completed successfully!",
    ]);
    const word = await readWord(new Uint8Array(await (result.blob as Blob).arrayBuffer()), "minutes.docx");
    expect(await word.part("docProps/core.xml")).toContain("<dc:creator>Morphelio</dc:creator>");
    expect(operations).toEqual(["writeWordDocument"]);
  });

  it("writes in the conversion worker the very file it writes on the page", async () => {
    // The documents carry the time they were written.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-02T10:00:00Z"));
    const pdf = await document(2, async (pen, i) => {
      paragraph(pen, `${LOREM} on page ${i + 1}.`, 72, 700);
      ["Alpha item", "Beta item"].forEach((text, n) => {
        pen.page.drawText("•", { x: 72, y: 600 - n * 16, size: 11, font: pen.font });
        pen.page.drawText(text, { x: 96, y: 600 - n * 16, size: 11, font: pen.font });
      });
      pen.page.drawImage(await pen.page.doc.embedPng(picture(24)), { x: 72, y: 300, width: 120, height: 90 });
      pen.page.drawText(`Page ${i + 1} of 2`, { x: 280, y: 40, size: 9, font: pen.font });
    });
    const pdfjs = await loadPdfjs();
    let handed: { layout: DocumentLayout; info: DocumentInfo } | null = null;
    const onPage = await withPdfDocument(
      pdf,
      (doc) =>
        pdfDocumentToDocx(doc, pdfjs, {
          withPage: withPdfPage,
          renderRegion,
          write: (layout, info) => {
            handed = structuredClone({ layout, info });
            return writeWordDocument(layout, info);
          },
        }),
      PDF_TO_DOCX_DOCUMENT_OPTIONS,
    );
    const inWorker = await runConversionWorker<Uint8Array>("writeWordDocument", handed, () => {});
    expect(Buffer.from(inWorker).equals(Buffer.from(onPage))).toBe(true);
    const word = await readWord(inWorker, "in-worker.docx");
    expect(word.xml).toContain("<w:drawing>");
    expect(word.paragraphs).toContain("Alpha item");
  });

  it("keeps the author as creator", async () => {
    const word = await rebuild(await document(1, (pen) => void paragraph(pen, "Signed copy.", 72, 700), { author: "Ada Byron" }), "author.docx");
    expect(await word.part("docProps/core.xml")).toContain("<dc:creator>Ada Byron</dc:creator>");
  });

  it("stops a 50-page run at the cancel, passing the cancellation on unwrapped", async () => {
    const pdf = await document(50, (pen, i) => void paragraph(pen, `${LOREM} on page ${i + 1}.`, 72, 700));
    const lines: string[] = [];
    let cancelled: Promise<void> | null = null;
    const run = pdfToWord(
      fileOf(pdf, "long.pdf"),
      (line) => {
        lines.push(line);
        if (line === "Reading page 3 of 50...") cancelled = conversion.cancel();
      },
      null,
    );
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "Conversion cancelled" });
    await cancelled;
    expect(lines.filter((line) => line.startsWith("Reading page")).length).toBeLessThan(50);
    expect(lines.some((line) => line.startsWith("Error converting"))).toBe(false);
  });

  it("ends as the cancellation when cancelled while the worker writes, its worker terminated", async () => {
    const terminated: boolean[] = [];
    let cancelled: Promise<void> | null = null;
    const make = inProcessConversionWorker((request, log) => {
      cancelled = conversion.cancel();
      return runConversionOperation(request as never, log);
    });
    setConversionWorkerFactory(() => {
      const worker = make();
      const index = terminated.push(false) - 1;
      worker.terminate = () => void (terminated[index] = true);
      return worker;
    });
    const lines: string[] = [];
    const run = pdfToWord(fileOf(await document(2, (pen) => void paragraph(pen, LOREM, 72, 700)), "short.pdf"), (line) => lines.push(line), null);
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "Conversion cancelled" });
    await cancelled;
    expect(terminated).toEqual([true]);
    expect(lines.at(-1)).toBe("Writing the Word document...");
  });

  it("fails with its own prefix", async () => {
    const failure = await pdfToWord(fileOf(new TextEncoder().encode("not a pdf"), "broken.pdf"), () => {}, null).catch((e: Error) => e);
    expect((failure as Error).message).toMatch(/^PDF to Word conversion failed: /);
  });

  it("joins a paragraph broken by the page end unless the first part ended a sentence", async () => {
    const pdf = await document(3, (pen, i) => {
      if (i === 0) paragraph(pen, `Opening words. ${LOREM}.`, 72, 700);
      if (i === 1) paragraph(pen, "remaining benches arrive in the spring.", 72, 720);
      if (i < 2) paragraph(pen, `${LOREM} on page ${i + 1}${i === 0 ? " and the" : "."}`, 72, 120, { full: i === 0 });
      if (i === 2) paragraph(pen, "After the full stop a new paragraph starts.", 72, 720);
    });
    const word = await rebuild(pdf, "joined.docx");
    expect(word.paragraphs).toEqual([
      `Opening words. ${LOREM}.`,
      `${LOREM} on page 1 and the remaining benches arrive in the spring.`,
      `${LOREM} on page 2.`,
      "After the full stop a new paragraph starts.",
    ]);
  });

  const numbered = (xml: string) => [...xml.matchAll(/<w:p[ >][\s\S]*?<\/w:p>/g)].filter((p) => p[0].includes("<w:numPr>")).length;

  it.each([
    ["1. 2. 3. becomes a list counting from 1", ["1.", "2.", "3."], 3, ["Alpha item", "Beta item", "Gamma item"]],
    ["1. 3. stays literal", ["1.", "3."], 0, ["1.\tAlpha item", "3.\tBeta item"]],
    ["outline numbers stay literal", ["1.1", "1.2"], 0, ["1.1\tAlpha item", "1.2\tBeta item"]],
    ["bullets become a list", ["•", "•"], 2, ["Alpha item", "Beta item"]],
  ])("%s", async (_name, labels, lists, texts) => {
    const words = ["Alpha item", "Beta item", "Gamma item"];
    const pdf = await document(1, (pen) => {
      paragraph(pen, "The list below has a paragraph above it, written across the page as an introduction.", 72, 700);
      labels.forEach((label, i) => {
        pen.page.drawText(label, { x: 72, y: 660 - i * 16, size: 11, font: pen.font });
        pen.page.drawText(words[i], { x: 96, y: 660 - i * 16, size: 11, font: pen.font });
      });
    });
    const word = await rebuild(pdf, `list-${labels.join("")}.docx`);
    expect(word.paragraphs.slice(1)).toEqual(texts);
    expect(numbered(word.xml)).toBe(lists);
    if (lists && labels[0] === "1.") {
      const numbering = await word.part("word/numbering.xml");
      expect(numbering).toMatch(/<w:lvl w:ilvl="0"[^>]*><w:start w:val="1"\/><w:numFmt w:val="decimal"\/><w:lvlText w:val="%1\."\/>/);
    }
  });

  it("makes a list of lines opened by a symbol font's bullet that reads as a private-use character", async () => {
    const words = ["Alpha item", "Beta item"];
    const pdf = await document(1, async (pen) => {
      paragraph(pen, "The list below has a paragraph above it, written across the page as an introduction.", 72, 700);
      // Symbol's bullet (code 0xB7), its character map naming U+F0B7, as word processors write it.
      const symbol = await pen.page.doc.embedFont(StandardFonts.Symbol);
      words.forEach((text, i) => {
        pen.page.drawText("•", { x: 72, y: 660 - i * 16, size: 11, font: symbol });
        pen.page.drawText(text, { x: 96, y: 660 - i * 16, size: 11, font: pen.font });
      });
      await pen.page.doc.flush();
      const cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Bullet def " +
        "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <B7> <F0B7> endbfchar endcmap " +
        "CMapName currentdict /CMap defineresource pop end end";
      const context = pen.page.doc.context;
      context.lookup(symbol.ref, PDFDict).set(PDFName.of("ToUnicode"), context.register(context.flateStream(cmap)));
    });
    const text = (await pageModel(pdf)).items.map((i) => i.str).join("");
    expect(text).toContain("•");
    expect(text).not.toMatch(/[\uf000-\uf0ff]/);
    const word = await rebuild(pdf, "symbol-bullets.docx");
    expect(word.paragraphs.slice(1)).toEqual(words);
    expect(numbered(word.xml)).toBe(2);
    expect(await word.part("word/numbering.xml")).toContain('<w:lvlText w:val="•"/>');
  });

  it.each([
    ["a filled square", "▪", (page: PDFPage, y: number) => page.drawRectangle({ x: 74, y: y + 1, width: 5, height: 5, color: rgb(0, 0, 0) })],
    ["a filled dot", "•", (page: PDFPage, y: number) => page.drawCircle({ x: 76, y: y + 3.5, size: 2.5, color: rgb(0, 0, 0) })],
    ["a ring", "◦", (page: PDFPage, y: number) => page.drawCircle({ x: 76, y: y + 3.5, size: 2.5, borderColor: rgb(0, 0, 0), borderWidth: 0.6 })],
  ])("makes lines with %s drawn before them a bulleted list", async (_name, bullet, mark) => {
    const words = ["Alpha item", "Beta item", "Gamma item"];
    const pdf = await document(1, (pen) => {
      paragraph(pen, "The list below has a paragraph above it, written across the page as an introduction.", 72, 700);
      words.forEach((text, i) => {
        mark(pen.page, 660 - i * 16);
        pen.page.drawText(text, { x: 90, y: 660 - i * 16, size: 11, font: pen.font });
      });
    });
    const word = await rebuild(pdf, `drawn-${bullet}.docx`);
    expect(word.paragraphs.slice(1)).toEqual(words);
    expect(numbered(word.xml)).toBe(3);
    expect(await word.part("word/numbering.xml")).toContain(`<w:lvlText w:val="${bullet}"/>`);
  });

  it("keeps a number opening a paragraph whose lines run back under it as the paragraph's first word", async () => {
    const pdf = await document(1, (pen) => {
      paragraph(pen, `2. ${LOREM} and the chairs.`, 72, 700, { full: true });
      paragraph(pen, "A closing paragraph of its own.", 72, 640);
    });
    const word = await rebuild(pdf, "opening-number.docx");
    expect(word.paragraphs).toEqual([`2. ${LOREM} and the chairs.`, "A closing paragraph of its own."]);
    expect(numbered(word.xml)).toBe(0);
  });

  // A 3 x 3 grid of rules whose top row joins its first two cells and whose last column joins its lower two.
  function gridTable(pen: Pen, top: number, rows: string[][], { merged = true } = {}) {
    const columns = [72, 222, 372, 540];
    const edges = rows.map((_, i) => top - i * 24).concat(top - rows.length * 24);
    const { page } = pen;
    const line = (x0: number, y0: number, x1: number, y1: number) =>
      page.drawLine({ start: { x: x0, y: y0 }, end: { x: x1, y: y1 }, thickness: 1, color: rgb(0, 0, 0) });
    for (const [i, y] of edges.entries()) line(columns[0], y, merged && i === 2 ? columns[2] : columns[3], y);
    for (const [i, x] of columns.entries()) line(x, merged && i === 1 ? edges[1] : edges[0], x, edges[edges.length - 1]);
    rows.forEach((cells, r) => cells.forEach((text, c) => text && page.drawText(text, { x: columns[c] + 6, y: edges[r] - 16, size: 10, font: pen.font })));
  }

  it("writes a table drawn by rules with its column widths and merged cells", async () => {
    const pdf = await document(1, (pen) => {
      paragraph(pen, "Quarterly figures follow in the table below.", 72, 720);
      gridTable(pen, 690, [
        ["Region and period", "", "Total"],
        ["North", "First", "Shared"],
        ["South", "Second", ""],
      ]);
    });
    const word = await rebuild(pdf, "table.docx");
    expect(word.xml.match(/<w:tbl>/g)).toHaveLength(1);
    expect([...word.xml.matchAll(/<w:gridCol w:w="(\d+)"\/>/g)].map((m) => Number(m[1]))).toEqual([3000, 3000, 3360]);
    expect(word.xml).toMatch(/<w:gridSpan w:val="2"\/>[\s\S]*Region and period/);
    expect(word.xml.match(/<w:vMerge w:val="restart"\/>/g)).toHaveLength(1);
    expect(word.xml.match(/<w:vMerge w:val="continue"\/>|<w:vMerge\/>/g)).toHaveLength(1);
    expect(word.paragraphs).toEqual([
      "Quarterly figures follow in the table below.",
      "Region and period",
      "Total",
      "North",
      "First",
      "Shared",
      "South",
      "Second",
    ]);
  });

  it("makes one table of a table continued on the next page, its repeated first row a header", async () => {
    const pdf = await document(2, (pen, i) =>
      gridTable(
        pen,
        i === 0 ? 300 : 720,
        [
          ["Name", "Role", "Room"],
          [`Person ${i * 2 + 1}`, "Staff", "1"],
          [`Person ${i * 2 + 2}`, "Staff", "2"],
        ],
        { merged: false },
      ),
    );
    const word = await rebuild(pdf, "continued.docx");
    expect(word.xml.match(/<w:tbl>/g)).toHaveLength(1);
    expect(word.xml.match(/<w:tblHeader\/>/g)).toHaveLength(1);
    expect(word.paragraphs.filter((p) => p === "Name")).toHaveLength(1);
    expect(word.paragraphs.filter((p) => p.startsWith("Person"))).toEqual(["Person 1", "Person 2", "Person 3", "Person 4"]);
  });

  it("turns a page-numbered footer into one footer with page and page-count fields", async () => {
    const pdf = await document(3, (pen, i) => {
      paragraph(pen, `Chapter text of page ${i + 1} sits in the body of the page.`, 72, 700);
      pen.page.drawText(`Page ${i + 1} of 3`, { x: 280, y: 40, size: 9, font: pen.font });
    });
    const word = await rebuild(pdf, "footer.docx");
    const footer = await word.part("word/footer1.xml");
    expect(footer).toMatch(/<w:t[^>]*>Page <\/w:t>/);
    expect(footer).toMatch(/<w:instrText[^>]*>PAGE<\/w:instrText>[\s\S]*<w:instrText[^>]*>NUMPAGES<\/w:instrText>/);
    expect(word.paragraphs.join(" ")).not.toMatch(/Page \d of 3/);
  });

  it("reads a two-column article column by column", async () => {
    const left = ["Left column one", "starts the story", "and carries on", "down the page", "to its end"];
    const right = ["Right column one", "picks it up", "then finishes", "the account", "with a close"];
    const pdf = await document(1, (pen) => {
      left.forEach((text, i) => pen.page.drawText(text, { x: 72, y: 700 - i * 14, size: 11, font: pen.font }));
      right.forEach((text, i) => pen.page.drawText(text, { x: 330, y: 700 - i * 14, size: 11, font: pen.font }));
      pen.page.drawText("A full-width closing line runs across the bottom of the page to its right margin.", { x: 72, y: 560, size: 11, font: pen.font });
    });
    const word = await rebuild(pdf, "columns.docx");
    const text = word.paragraphs.join(" ");
    expect(text.indexOf("to its end")).toBeLessThan(text.indexOf("Right column one"));
    expect(text.indexOf("starts the story")).toBeGreaterThan(text.indexOf("Left column one"));
  });

  it("renders a chart drawn with vector shapes as one picture where its labels were read", async () => {
    const pdf = await document(1, (pen) => {
      paragraph(pen, `Sales rose in every quarter. ${LOREM}.`, 72, 720);
      const { page } = pen;
      // Axes, four bars with their labels, and a trend line.
      page.drawLine({ start: { x: 100, y: 500 }, end: { x: 400, y: 500 }, thickness: 1 });
      page.drawLine({ start: { x: 100, y: 500 }, end: { x: 100, y: 650 }, thickness: 1 });
      [40, 70, 95, 120].forEach((height, i) => {
        page.drawRectangle({ x: 130 + i * 60, y: 500, width: 30, height, color: rgb(0.2, 0.4, 0.8) });
        page.drawText(`Q${i + 1}`, { x: 138 + i * 60, y: 486, size: 9, font: pen.font });
      });
      page.drawSvgPath("M 145 -545 L 205 -575 L 265 -600 L 325 -625", { x: 0, y: 0, borderColor: rgb(0.8, 0, 0), borderWidth: 1.5 });
      paragraph(pen, `After the chart the text goes on. ${LOREM}.`, 72, 440);
    });
    const word = await rebuild(pdf, "chart.docx");
    expect(word.paragraphs).toEqual([`Sales rose in every quarter. ${LOREM}.`, `After the chart the text goes on. ${LOREM}.`]);
    const drawings = [...word.xml.matchAll(/<wp:docPr [^>]*descr="([^"]*)"/g)].map((m) => m[1]);
    expect(drawings).toEqual(["Chart or diagram from the PDF"]);
    // Between the two paragraphs.
    expect(word.xml.indexOf("<w:drawing>")).toBeGreaterThan(word.xml.indexOf("Sales rose"));
    expect(word.xml.indexOf("<w:drawing>")).toBeLessThan(word.xml.indexOf("After the chart"));
    const zip = await JSZip.loadAsync(word.bytes);
    const [media] = Object.keys(zip.files).filter((name) => name.startsWith("word/media/"));
    const png = join(dir, "chart-figure.png");
    writeFileSync(png, await zip.file(media)!.async("uint8array"));
    // The region around bars, labels and line (about 300 x 170 points) at 2 pixels a point.
    const [width, height] = sh("identify", ["-format", "%w %h", png]).split(" ").map(Number);
    expect(width).toBeGreaterThan(590);
    expect(width).toBeLessThan(660);
    expect(height).toBeGreaterThan(300);
    expect(height).toBeLessThan(380);
    // Drawn on, not a blank page.
    expect(Number(sh("identify", ["-format", "%[fx:mean]", png]))).toBeLessThan(0.95);
  });

  it("reads a pdflatex article's ligatures as their letters", async () => {
    const tex = join(dir, "article.tex");
    writeFileSync(
      tex,
      String.raw`\documentclass{article}\begin{document}\section{Scope}The efficient office staff find the official figures first.\end{document}`,
    );
    sh("pdflatex", ["-interaction=nonstopmode", "-halt-on-error", "-output-directory", dir, tex]);
    const word = await rebuild(new Uint8Array(readFileSync(join(dir, "article.pdf"))), "article.docx");
    // The page number stands higher than a footer's zone, so it stays body text after these.
    expect(word.paragraphs.slice(0, 2)).toEqual(["1 Scope", "The efficient office staff find the official figures first."]);
  }, 60_000);

  it("floats a full-page background picture behind the text", async () => {
    const pdf = await PDFDocument.create();
    const font = await pdf.embedFont(StandardFonts.Helvetica);
    const page = pdf.addPage([612, 792]);
    page.drawImage(await pdf.embedPng(picture(32)), { x: 0, y: 0, width: 612, height: 792 });
    page.drawText("Words printed over the background.", { x: 72, y: 700, size: 12, font });
    const word = await rebuild(await pdf.save(), "background.docx");
    expect(word.xml).toMatch(/<wp:anchor [^>]*behindDoc="1"/);
    expect(word.paragraphs).toEqual(["Words printed over the background."]);
  });

  it("lists every run's properties in the file format's order and numbers the drawings once across the file", async () => {
    const pdf = await PDFDocument.create();
    const bold = await pdf.embedFont(StandardFonts.HelveticaBoldOblique);
    for (const y of [600, 300]) {
      const page = pdf.addPage([612, 792]);
      page.drawText("Bold red words above a picture", { x: 72, y: 700, size: 14, font: bold, color: rgb(0.8, 0, 0) });
      page.drawText("2", { x: 300, y: 700, size: 7, font: bold });
      page.drawImage(await pdf.embedPng(picture(32)), { x: 72, y, width: 120, height: 90 });
    }
    const word = await rebuild(await pdf.save(), "run-properties.docx");
    const order = "rFonts b bCs i iCs color sz szCs u vertAlign".split(" ");
    const properties = [...word.xml.matchAll(/<w:rPr>([\s\S]*?)<\/w:rPr>/g)].map((m) => [...m[1].matchAll(/<w:(\w+)/g)].map((n) => n[1]));
    expect(properties.length).toBeGreaterThan(0);
    for (const names of properties) expect(names).toEqual([...names].sort((a, b) => order.indexOf(a) - order.indexOf(b)));
    expect([...word.xml.matchAll(/<wp:docPr [^>]*?id="(\d+)"/g)].map((m) => m[1])).toEqual(["1", "2"]);
  });

  it.each([
    ["sorted by the format's order", '<w:sz w:val="22"/><w:color w:val="FF0000"/><w:b/>', '<w:b/><w:color w:val="FF0000"/><w:sz w:val="22"/>'],
    ["unknown elements last, in their order", "<w:x/><w:y/><w:b/>", "<w:b/><w:x/><w:y/>"],
    ["nested elements moved whole", '<w:lang w:val="en"></w:lang><w:rFonts w:ascii="Arial"/>', '<w:rFonts w:ascii="Arial"/><w:lang w:val="en"></w:lang>'],
    ["unbalanced content left alone", '<w:sz w:val="22"/><w:b>', '<w:sz w:val="22"/><w:b>'],
  ])("orders run properties: %s", (_name, given, expected) => {
    expect(orderRunProperties(`<w:r><w:rPr>${given}</w:rPr></w:r>`)).toBe(`<w:r><w:rPr>${expected}</w:rPr></w:r>`);
  });

  it.each([
    ["behind text painted after it", true, "1"],
    ["in front of text painted before it", false, "0"],
  ])("floats a picture over text %s", async (_name, pictureFirst, behind) => {
    const pdf = await PDFDocument.create();
    const font = await pdf.embedFont(StandardFonts.Helvetica);
    const page = pdf.addPage([612, 792]);
    const stamp = await pdf.embedPng(picture(16));
    const draw = [
      () => page.drawImage(stamp, { x: 100, y: 690, width: 80, height: 30 }),
      () => page.drawText("Words under or over a stamp.", { x: 72, y: 700, size: 12, font }),
    ];
    for (const step of pictureFirst ? draw : [...draw].reverse()) step();
    const word = await rebuild(await pdf.save(), `stamp-${behind}.docx`);
    expect([...word.xml.matchAll(/<wp:anchor [^>]*behindDoc="(\d)"/g)].map((m) => m[1])).toEqual([behind]);
    expect(word.paragraphs).toEqual(["Words under or over a stamp."]);
  });

  it("wraps text around a picture it flows past and anchors a logo above the text to its page's top", async () => {
    const pdf = await PDFDocument.create();
    const font = await pdf.embedFont(StandardFonts.Helvetica);
    const logo = await pdf.embedPng(picture(16));
    for (const n of [0, 1]) {
      const page = pdf.addPage([612, 792]);
      page.drawImage(logo, { x: 72, y: 740, width: 60, height: 30 });
      paragraph({ page, font, bold: font }, `${LOREM} on page ${n + 1}.`, 72, 700, { width: 340 });
      if (n === 0) page.drawImage(await pdf.embedPng(picture(24)), { x: 420, y: 620, width: 140, height: 90 });
    }
    const word = await rebuild(await pdf.save(), "floats.docx");
    const anchors = [...word.xml.matchAll(/<w:p>(?:(?!<\/w:p>)[\s\S])*?<wp:anchor [\s\S]*?<\/w:p>/g)].map((m) => ({
      wrap: /<wp:(wrapSquare|wrapTopAndBottom|wrapNone)/.exec(m[0])?.[1],
      margins: /<wp:anchor [^>]*distL="(\d+)"[^>]*distR="(\d+)"/.exec(m[0])?.slice(1),
      opensPage: m[0].includes("<w:pageBreakBefore/>"),
      text: /<w:t[^>]*>/.test(m[0]),
    }));
    expect(anchors).toEqual([
      { wrap: "wrapTopAndBottom", margins: ["0", "0"], opensPage: false, text: false },
      { wrap: "wrapSquare", margins: ["114300", "114300"], opensPage: false, text: true },
      { wrap: "wrapTopAndBottom", margins: ["0", "0"], opensPage: true, text: false },
    ]);
    expect(word.paragraphs).toEqual([`${LOREM} on page 1.`, `${LOREM} on page 2.`]);
  });

  it("makes one family of subsets named with a style glued on, the style moved to the runs", async () => {
    const pdf = await PDFDocument.create();
    const page = pdf.addPage([612, 792]);
    const fonts = { Garamond: StandardFonts.TimesRoman, GaramondIt: StandardFonts.TimesRomanItalic, GaramondBd: StandardFonts.TimesRomanBold };
    const words = { Garamond: "Upright words", GaramondIt: "leaning words", GaramondBd: "heavy words" };
    let x = 72;
    for (const [name, standard] of Object.entries(fonts)) {
      const font = await pdf.embedFont(standard);
      page.drawText(words[name as keyof typeof words], { x, y: 700, size: 12, font });
      x += 90;
      // The standard font written under the subset's name.
      await pdf.flush();
      pdf.context.lookup(font.ref, PDFDict).set(PDFName.of("BaseFont"), PDFName.of(name));
    }
    const word = await rebuild(await pdf.save(), "style-families.docx");
    const runs = [...word.xml.matchAll(/<w:r>([\s\S]*?)<\/w:r>/g)].map((m) => ({
      text: /<w:t[^>]*>([^<]*)/.exec(m[1])?.[1],
      font: /<w:rFonts w:ascii="([^"]*)"/.exec(m[1])?.[1],
      italic: m[1].includes("<w:i/>"),
      bold: m[1].includes("<w:b/>"),
    }));
    expect(runs).toEqual([
      { text: "Upright words ", font: "Garamond", italic: false, bold: false },
      { text: "leaning words ", font: "Garamond", italic: true, bold: false },
      { text: "heavy words", font: "Garamond", italic: false, bold: true },
    ]);
    expect(await word.part("word/fontTable.xml")).not.toMatch(/Garamond ?(It|Bd)/);
  });

  it("replaces Helvetica by Arial where only Arial exists, keeping Helvetica as the alternative name", async () => {
    const word = await rebuild(await document(1, (pen) => void paragraph(pen, "Set in Helvetica.", 72, 700)), "fonts.docx", (family) => family === "Arial");
    expect(word.xml).toContain('w:ascii="Arial"');
    expect(word.xml).not.toMatch(/w:ascii="Helvetica/);
    expect(await word.part("word/fontTable.xml")).toMatch(
      /<w:font w:name="Arial"><w:altName w:val="Helvetica"\/><w:family w:val="swiss"\/><w:pitch w:val="variable"\/><\/w:font>/,
    );
  });

  // LibreOffice's tagged PDF of a Word file.
  function taggedExport(source: string): Uint8Array {
    sh("soffice", [
      `-env:UserInstallation=file://${dir}/profile`,
      "--headless",
      "--convert-to",
      'pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"}}',
      "--outdir",
      join(dir, "tagged"),
      source,
    ]);
    return new Uint8Array(
      readFileSync(
        join(
          dir,
          "tagged",
          source
            .split("/")
            .pop()!
            .replace(/\.docx$/, ".pdf"),
        ),
      ),
    );
  }

  it("makes a tagged PDF's one-item list a list and its table without rules a table with its header row", async () => {
    const { AlignmentType, BorderStyle, Document, LevelFormat, Packer, Paragraph, Table, TableCell, TableRow, WidthType } = await import("docx");
    const none = { style: BorderStyle.NONE, size: 0, color: "FFFFFF" };
    const cell = (text: string) => new TableCell({ children: [new Paragraph(text)], width: { size: 3000, type: WidthType.DXA } });
    const level = {
      level: 0,
      format: LevelFormat.DECIMAL,
      text: "%1.",
      alignment: AlignmentType.LEFT,
      style: { paragraph: { indent: { left: 720, hanging: 360 } } },
    };
    const source = join(dir, "tagged-structure.docx");
    const file = new Document({
      numbering: { config: [{ reference: "steps", levels: [level] }] },
      sections: [
        {
          children: [
            new Paragraph("One step remains."),
            new Paragraph({ text: "Sign the form", numbering: { reference: "steps", level: 0 } }),
            new Paragraph("A table without lines follows."),
            new Table({
              borders: { top: none, bottom: none, left: none, right: none, insideHorizontal: none, insideVertical: none },
              rows: [
                new TableRow({ tableHeader: true, children: [cell("Name"), cell("Role"), cell("Room")] }),
                new TableRow({ children: [cell("Ada"), cell("Staff"), cell("12")] }),
                new TableRow({ children: [cell("Ben"), cell("Guest"), cell("14")] }),
              ],
            }),
            new Paragraph("The end."),
          ],
        },
      ],
    });
    writeFileSync(source, new Uint8Array(await Packer.toArrayBuffer(file)));
    const word = await rebuild(taggedExport(source), "tagged-structure-rebuilt.docx");
    expect(word.paragraphs).toEqual([
      "One step remains.",
      "Sign the form",
      "A table without lines follows.",
      "Name",
      "Role",
      "Room",
      "Ada",
      "Staff",
      "12",
      "Ben",
      "Guest",
      "14",
      "The end.",
    ]);
    expect(numbered(word.xml)).toBe(1);
    expect(word.xml.match(/<w:tbl>/g)).toHaveLength(1);
    expect(word.xml.match(/<w:gridCol /g)).toHaveLength(3);
    const rows = [...word.xml.matchAll(/<w:tr>[\s\S]*?<\/w:tr>/g)].map((m) => m[0]);
    expect(rows.map((row) => row.includes("<w:tblHeader/>"))).toEqual([true, false, false]);
  }, 120_000);

  it("gives a tagged PDF's headings their levels, but not a four-line one, and keeps every paragraph's words", async () => {
    const docx = await import("docx");
    const { Document, HeadingLevel, Packer, Paragraph } = docx;
    const levels = [
      HeadingLevel.HEADING_1,
      HeadingLevel.HEADING_2,
      HeadingLevel.HEADING_3,
      HeadingLevel.HEADING_4,
      HeadingLevel.HEADING_5,
      HeadingLevel.HEADING_6,
    ];
    const children = levels.flatMap((heading, i) => [
      new Paragraph({ heading, outlineLevel: i, text: `Heading at level ${i + 1}` }),
      new Paragraph({ text: `${LOREM} in section ${i + 1}.` }),
    ]);
    children.push(new Paragraph({ heading: HeadingLevel.HEADING_2, outlineLevel: 1, text: `A heading long enough to run over four lines ${LOREM}` }));
    const source = join(dir, "tagged.docx");
    writeFileSync(source, new Uint8Array(await Packer.toArrayBuffer(new Document({ sections: [{ children }] }))));
    const word = await rebuild(taggedExport(source), "tagged-rebuilt.docx");
    const styles = [...word.xml.matchAll(/<w:pStyle w:val="(Heading\d)"\/>/g)].map((m) => m[1]);
    expect(styles).toEqual(["Heading1", "Heading2", "Heading3", "Heading4", "Heading5", "Heading6"]);
    const words = (file: string) => sh("pandoc", ["-t", "plain", "--wrap=none", file]).split(/\s+/).filter(Boolean);
    expect(words(join(dir, "tagged-rebuilt.docx"))).toEqual(words(source));
  }, 120_000);

  it("writes files LibreOffice opens", () => {
    const out = join(dir, "opened");
    sh("soffice", [`-env:UserInstallation=file://${dir}/profile`, "--headless", "--convert-to", "pdf", "--outdir", out, ...written]);
    for (const file of written) {
      const pdf = join(
        out,
        file
          .split("/")
          .pop()!
          .replace(/\.docx$/, ".pdf"),
      );
      expect(sh("pdfinfo", [pdf])).toMatch(/Pages:\s+\d+/);
    }
  }, 180_000);
});
