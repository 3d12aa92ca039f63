// @vitest-environment happy-dom
// The in-page PDF converters on real pdf.js and pdf-lib, with fixtures the tests write, and results read
// back with poppler's tools where a user's reader would see them.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { PDFDocument } from "pdf-lib";
import { CommandError } from "../shell/desktop";
import { FakeDesktop } from "../shell/testing";
import { beginActiveConversion, type ActiveConversion } from "../engine/active-conversion";
import { inProcessConversionWorker, setConversionWorkerFactory } from "../engine/conversion-worker";
import { runAsNative, serveRealDisk } from "../engine/real-tools";
import { fakeNativeTools, testJob } from "../engine/testing";
import { renderPdfToImages } from "./pdf-images";
import { runConversionOperation } from "./conversion-operations";
import { imageToPdf } from "./image-to-pdf";
import { pdfRenderOptions, renderPdfToPng } from "./pdf-helpers";
import { pageText, pdfToText } from "./pdf-text";
import { pdfToMarkdown } from "./pdf-markdown-convert";
import { encodePng } from "./png-encode";
import { PDF_PASSWORD_PROTECTED } from "./pdfjs";
import { fileOf, textPdf } from "./pdf-fixtures";

let dir: string;
let desktop: FakeDesktop;
let uninstall: () => void;
let conversion: ActiveConversion;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "mph-pdf-"));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));
beforeEach(async () => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  serveRealDisk(desktop, () => dir);
  setConversionWorkerFactory(inProcessConversionWorker((request, log) => runConversionOperation(request as never, log)));
  conversion = await beginActiveConversion(false);
});
afterEach(async () => {
  await conversion.finish().catch(() => {});
  setConversionWorkerFactory();
  uninstall();
});

const sh = (program: string, args: string[]) => execFileSync(program, args, { encoding: "utf8" });

describe("failures", () => {
  const broken = new TextEncoder().encode("not a pdf or a picture");
  it.each([
    ["PDF to Text", () => pdfToText(fileOf(broken, "a.pdf"), () => {}, null), "PDF to Text conversion failed: "],
    ["PDF to Markdown", () => pdfToMarkdown(fileOf(broken, "a.pdf"), () => {}, null), "PDF to Markdown conversion failed: "],
    ["Image to PDF", () => imageToPdf(fileOf(broken, "a.png", "image/png"), () => {}, null), "Image to PDF conversion failed: "],
  ])("%s carries its prefix", async (_name, run, prefix) => {
    const failure = await run().catch((e: Error) => e);
    expect((failure as Error).message.startsWith(prefix)).toBe(true);
  });

  // A user password locks the text away from every reader.
  it.each([
    ["PDF to Text", pdfToText, "PDF to Text conversion failed: "],
    ["PDF to Markdown", pdfToMarkdown, "PDF to Markdown conversion failed: "],
  ])("%s says a locked PDF is protected", async (_name, convert, prefix) => {
    const plain = join(dir, "plain.pdf");
    const locked = join(dir, "locked.pdf");
    writeFileSync(plain, await textPdf([["Kept words"]]));
    sh("qpdf", ["--encrypt", "secret", "owner", "256", "--", plain, locked]);
    const failure = await convert(fileOf(readFileSync(locked), "report.pdf"), () => {}, null).catch((e: Error) => e);
    expect((failure as Error).message).toBe(prefix + PDF_PASSWORD_PROTECTED);
  });
});

describe("pdfRenderOptions", () => {
  it.each([
    [["-density", "72"], { scale: 1, page: undefined }, ["-units", "PixelsPerInch", "-density", "72"]],
    [["-page", "2", "-quality", "90"], { scale: 300 / 72, page: 2 }, ["-units", "PixelsPerInch", "-density", "300", "-quality", "90"]],
  ])("%j", (args, options, imageArgs) => {
    expect(pdfRenderOptions(args)).toEqual({ options, imageArgs });
  });

  it.each([
    [["-density", "50"], "PDF resolution must be between 72 and 600 DPI"],
    [["-page", "0"], "PDF page must be a positive whole number"],
  ])("%j fails", (args, sentence) => {
    expect(() => pdfRenderOptions(args)).toThrow(sentence);
  });
});

describe("pdfToText", () => {
  it.each([
    ["a capitalised word is a heading", ["INTRODUCTION", "Body text that runs long enough"], ["", "INTRODUCTION", "", "Body text that runs long enough", ""]],
    ["a numbered line is a list item", ["1. Scope", "2) Terms"], ["1. Scope", "2) Terms"]],
    ["a body of 8 characters is not written", ["Tiny one"], []],
  ])("%s", (_name, lines, written) => {
    expect(pageText(lines)).toEqual(written);
  });

  it("reads the document's lines into the text file", async () => {
    const bytes = await textPdf([["INTRODUCTION", "1. Scope", "Tiny one"], ["Second page body text here"]]);
    const result = await pdfToText(fileOf(bytes, "notes.pdf"), () => {}, null);
    expect(result.filename).toBe("notes.txt");
    expect(result.content).toBe(["--- Page 1 ---", "INTRODUCTION", "1.", "Scope", "=".repeat(50), "--- Page 2 ---", "Second page body text here"].join("\n\n"));
  });

  it("fails on pages that are only pictures, as a scan's are, saying the PDF has no text", async () => {
    const { NO_TEXT_MESSAGE } = await import("./pdf-text");
    const scan = await textPdf(
      [[], []],
      [
        { page: 1, count: 1 },
        { page: 2, count: 1 },
      ],
    );
    const failure = await pdfToText(fileOf(scan, "scan.pdf"), () => {}, null).catch((e: unknown) => e);
    expect(failure).toMatchObject({ kind: "failed", message: `PDF to Text conversion failed: ${NO_TEXT_MESSAGE}` });
  });
});

describe("imageToPdf", () => {
  it("scales a 100 x 50 picture onto A4 by 5.9528 and centres it", async () => {
    const rgba = new Uint8Array(100 * 50 * 4).fill(200);
    const result = await imageToPdf(fileOf(encodePng(rgba, 100, 50), "wide.png", "image/png"), () => {}, null);
    expect(result.filename).toBe("wide.pdf");
    const bytes = new Uint8Array(await (result.blob as Blob).arrayBuffer());
    const path = join(dir, "wide.pdf");
    writeFileSync(path, bytes);
    expect(sh("pdfinfo", [path])).toMatch(/Page size:\s+595\.28 x 841\.89 pts/);
    sh("qpdf", ["--qdf", "--object-streams=disable", path, join(dir, "wide-qdf.pdf")]);
    const text = readFileSync(join(dir, "wide-qdf.pdf"), "latin1");
    // The picture's matrix: every cm before its Do, composed.
    const drawing = text.slice(0, text.indexOf(" Do"));
    const matrices = [...drawing.matchAll(/([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) cm/g)].map((m) => m.slice(1).map(Number));
    const [a, b, c, d, e, f] = matrices.reduce(
      ([a1, b1, c1, d1, e1, f1], [a2, b2, c2, d2, e2, f2]) => [
        a2 * a1 + b2 * c1,
        a2 * b1 + b2 * d1,
        c2 * a1 + d2 * c1,
        c2 * b1 + d2 * d1,
        e2 * a1 + f2 * c1 + e1,
        e2 * b1 + f2 * d1 + f1,
      ],
      [1, 0, 0, 1, 0, 0],
    );
    expect([a / 100, b, c, d / 50]).toEqual([expect.closeTo(5.9528, 4), 0, 0, expect.closeTo(5.9528, 4)]);
    expect([e, f]).toEqual([expect.closeTo(0, 2), expect.closeTo((841.89 - 297.64) / 2, 2)]);
  });
});

describe("renderPdfToPng", () => {
  // The native renderer as poppler renders: one PNG per page at the asked scale.
  function nativePages() {
    desktop.handlers.set("render_pdf_pages", ({ filePath, scale, page }) => {
      const prefix = join(dir, `quorvex-temp-page-${Math.random().toString(36).slice(2)}`);
      const dpi = String(Math.round((scale as number) * 72));
      const range = page ? ["-f", String(page), "-l", String(page)] : [];
      sh("pdftoppm", ["-png", "-r", dpi, ...range, filePath as string, prefix]);
      const listing = sh("sh", ["-c", `ls ${prefix}*.png`])
        .trim()
        .split("\n");
      return listing.map((tempFilePath) => {
        const [width, height] = sh("identify", ["-format", "%w %h", tempFilePath]).split(" ").map(Number);
        return { tempFilePath, width, height };
      });
    });
  }

  it.each([
    [undefined, ["deck-page-1.png", "deck-page-2.png", "deck-page-3.png"]],
    [2, ["deck.png"]],
  ])("names the pages of a 3-page PDF (page %s)", async (page, names) => {
    nativePages();
    const path = join(dir, "deck.pdf");
    writeFileSync(path, await textPdf([["one"], ["two"], ["three"]]));
    const result = await renderPdfToPng({ name: "deck.pdf", path }, () => {}, path, { scale: 1, page });
    const list = Array.isArray(result) ? result : [result];
    expect(list.map((r) => r.filename)).toEqual(names);
    for (const r of list) expect(new Uint8Array(await (r.blob as Blob).arrayBuffer()).slice(1, 4)).toEqual(new Uint8Array([80, 78, 71]));
    expect(sh("sh", ["-c", `ls ${dir} | grep -c quorvex-temp-page || true`]).trim()).toBe("0");
  });

  it("renders a page as a JPG at 300 DPI through the native pages and ImageMagick", async () => {
    await conversion.finish();
    const fake = fakeNativeTools(desktop);
    serveRealDisk(desktop, () => dir);
    fake.tool = ({ args }) => runAsNative("magick", args, { timeoutMs: 120_000 });
    nativePages();
    conversion = await beginActiveConversion(true);
    const path = join(dir, "square.pdf");
    writeFileSync(path, await textPdf([["one"]]));
    const result = await renderPdfToImages(testJob({ name: "square.pdf", path } as unknown as File, "jpg", { sourcePath: path }));
    const [page] = Array.isArray(result) ? result : [result];
    // 400 points at 300 DPI: ceil(400 x 300 / 72) pixels.
    expect(sh("identify", ["-format", "%m %w %h %x", (page as { tempFilePath: string }).tempFilePath])).toBe("JPEG 1667 1667 300");
    expect(sh("sh", ["-c", `ls ${dir} | grep -c quorvex-temp-page || true`]).trim()).toBe("0");
  }, 120_000);

  it("revokes the picture addresses it made when a later page fails, and removes every page file", async () => {
    nativePages();
    const render = desktop.handlers.get("render_pdf_pages")!;
    // The third page's file is gone before it is read.
    desktop.handlers.set("render_pdf_pages", async (args) => {
      const pages = (await render(args)) as { tempFilePath: string }[];
      rmSync(pages[2].tempFilePath);
      return pages;
    });
    const made: string[] = [];
    const revoked: string[] = [];
    const create = URL.createObjectURL;
    const revoke = URL.revokeObjectURL;
    URL.createObjectURL = (blob: Blob) => {
      const url = create(blob);
      made.push(url);
      return url;
    };
    URL.revokeObjectURL = (url: string) => {
      revoked.push(url);
      revoke(url);
    };
    try {
      const path = join(dir, "torn.pdf");
      writeFileSync(path, await textPdf([["one"], ["two"], ["three"]]));
      const failure = await renderPdfToPng({ name: "torn.pdf", path }, () => {}, path, { scale: 1 }).catch((e: Error) => e);
      expect((failure as Error).message).toMatch(/^PDF to PNG conversion failed: /);
      expect(made).toHaveLength(2);
      expect(revoked).toEqual(made);
      expect(sh("sh", ["-c", `ls ${dir} | grep -c quorvex-temp-page || true`]).trim()).toBe("0");
    } finally {
      URL.createObjectURL = create;
      URL.revokeObjectURL = revoke;
    }
  });

  it.each([
    ["The PDF renderer cannot be started", "toolMissing", true],
    ["Poppler could not open the document", "failed", false],
    ["Native PDF page rendering is not available on this platform", "failed", false],
  ] as const)("falls back to pdf.js only when the native renderer is missing: %j (%s)", async (sentence, kind, fallback) => {
    desktop.handlers.set("render_pdf_pages", () => {
      throw new CommandError(sentence, kind);
    });
    const path = join(dir, "fallback.pdf");
    writeFileSync(path, await textPdf([["one"]]));
    const lines: string[] = [];
    const failure = await renderPdfToPng({ name: "fallback.pdf", path }, (line) => lines.push(line), path).catch((e: Error) => e);
    expect(lines.includes("Native PDF rendering is unavailable; using PDF.js fallback...")).toBe(fallback);
    if (!fallback) expect((failure as Error).message).toBe(`PDF to PNG conversion failed: ${sentence}`);
  });
});

describe("compressPdfInPage", () => {
  it.each([
    [11, "Starting PDF compression (Level 3: Moderate)", "doc-compressed.pdf"],
    [0, "Starting PDF compression (Level 0: No Compression)", "doc.pdf"],
  ])("level %s", async (level, first, name) => {
    const { compressPdfInPage } = await import("./pdf-compression");
    const bytes = await textPdf([["Some words"]]);
    const lines: string[] = [];
    const result = await compressPdfInPage(fileOf(bytes, "doc.pdf"), (line) => lines.push(line), null, level);
    expect(lines[0]).toBe(first);
    expect(result.filename).toBe(name);
    const out = new Uint8Array(await (result.blob as Blob).arrayBuffer());
    if (level === 0) expect(out).toEqual(bytes);
    else expect(lines).toContain("Loading PDF...");
  });

  // [case, how the source is stored, whether the source comes back as the result]
  it.each<[string, boolean, boolean]>([
    ["keeps the source, and says so, where compressing does not make it smaller", true, true],
    ["writes the compressed file where it is smaller", false, false],
  ])("%s", async (_name, packed, kept) => {
    const { compressPdfInPage } = await import("./pdf-compression");
    const { SOURCE_KEPT_LINE } = await import("../engine/files");
    const small = await textPdf([["Some words", "and more words"]]);
    const source = packed ? small : await (await PDFDocument.load(small)).save({ useObjectStreams: false });
    const lines: string[] = [];
    const result = await compressPdfInPage(fileOf(source, "doc.pdf"), (line) => lines.push(line), null, 5);
    const out = new Uint8Array(await (result.blob as Blob).arrayBuffer());
    expect(lines.includes(SOURCE_KEPT_LINE)).toBe(kept);
    expect(result.sourceKept === true).toBe(kept);
    if (kept) expect(out).toEqual(source);
    else expect(out.length).toBeLessThan(source.length);
  });

  it("ends as the cancellation when cancelled during compression, its worker terminated", async () => {
    const { compressPdfInPage } = await import("./pdf-compression");
    const terminated: boolean[] = [];
    const make = inProcessConversionWorker((request, log) => runConversionOperation(request as never, log));
    setConversionWorkerFactory(() => {
      const worker = make();
      const index = terminated.push(false) - 1;
      worker.terminate = () => void (terminated[index] = true);
      return worker;
    });
    const lines: string[] = [];
    let cancelled: Promise<void> | null = null;
    const run = compressPdfInPage(
      fileOf(await textPdf([["Some words"]], [{ page: 1, count: 2 }]), "doc.pdf"),
      (line) => {
        lines.push(line);
        if (line === "Loading PDF...") cancelled = conversion.cancel();
      },
      null,
      3,
    );
    await expect(run).rejects.toMatchObject({ name: "AbortError", message: "Conversion cancelled" });
    await cancelled;
    expect(terminated).toEqual([true]);
    expect(lines.some((line) => line.startsWith("Error compressing"))).toBe(false);
  });

  it("answers an operation the worker does not know with its sentence", async () => {
    await expect(runConversionOperation({ operation: "shrinkPdf" }, () => {})).rejects.toThrow("Unknown conversion operation");
  });

  it("refuses an encrypted PDF instead of writing an unreadable one", async () => {
    const { compressPdfInPage } = await import("./pdf-compression");
    const plain = join(dir, "plain.pdf");
    const locked = join(dir, "locked.pdf");
    writeFileSync(plain, await textPdf([["Secret words"]]));
    sh("qpdf", ["--encrypt", "user", "owner", "256", "--", plain, locked]);
    const failure = await compressPdfInPage(fileOf(new Uint8Array(readFileSync(locked)), "locked.pdf"), () => {}, null, 3).catch((e: Error) => e);
    expect((failure as Error).message).toBe("PDF compression failed: This PDF is encrypted and cannot be compressed");
  });
});
