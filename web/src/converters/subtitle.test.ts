import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { parseSubtitles, type SubtitleCue } from "../planner";
import { convertSubtitles, isSubtitleDocumentTarget, renderSubtitleDocument, type RenderEnvironment } from "./subtitle";
import type { PageCanvas, PageContext } from "./subtitle-pages";
import { timeRange, timeStamp, transcriptText } from "./subtitle-text";

const work = mkdtempSync(join(tmpdir(), "subtitle-test-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const SRT = `1
00:00:01,000 --> 00:00:02,500
Hello <b>bold</b> "world"

2
00:00:03,000 --> 00:00:04,000
<font color="#ffffff">white</font> <i>lean</i>
line two
`;

const cues = () => parseSubtitles(SRT, "srt", { preserveStyles: true });
const file = (name: string, text: string) => new File([text], name);
const textOf = async (output: unknown) => (output as { blob: Blob }).blob.text();

describe("time stamps", () => {
  it.each([
    [3_723_004, "01:02:03.004"],
    [0, "00:00:00.000"],
    [360_000_000, "100:00:00.000"],
  ])("%d ms is stamped %s", (ms, stamp) => expect(timeStamp(ms)).toBe(stamp));

  it("joins a range with a spaced en dash", () => {
    expect(timeRange({ start: 1000, end: 2500, text: "" })).toBe("00:00:01.000 – 00:00:02.500");
  });
});

describe("text transcripts", () => {
  it.each([
    ["txt", true, 'Hello bold "world"\n\nwhite lean\nline two\n'],
    ["csv", true, '"Start","End","Text"\r\n"00:00:01.000","00:00:02.500","Hello bold ""world"""\r\n"00:00:03.000","00:00:04.000","white lean\nline two"\r\n'],
    ["csv", false, '"Text"\r\n"Hello bold ""world"""\r\n"white lean\nline two"\r\n'],
    ["tsv", false, '"Text"\r\n"Hello bold ""world"""\r\n"white lean\nline two"\r\n'],
    [
      "json",
      true,
      `[\n  {\n    "start": "00:00:01.000",\n    "end": "00:00:02.500",\n    "text": "Hello bold \\"world\\""\n  },\n  {\n    "start": "00:00:03.000",\n    "end": "00:00:04.000",\n    "text": "white lean\\nline two"\n  }\n]\n`,
    ],
    ["json", false, `[\n  {\n    "text": "Hello bold \\"world\\""\n  },\n  {\n    "text": "white lean\\nline two"\n  }\n]\n`],
    ["md", true, '# my\\.talk\n\n**00:00:01.000 – 00:00:02.500**\n\nHello **bold** "world"\n\n**00:00:03.000 – 00:00:04.000**\n\nwhite *lean*  \nline two\n'],
    ["markdown", false, '# my\\.talk\n\nHello **bold** "world"\n\nwhite *lean*  \nline two\n'],
  ])("%s (time stamps %s)", (format, stamps, expected) => {
    expect(transcriptText(cues(), format, "my.talk", stamps)).toBe(expected);
  });

  it("escapes every Markdown special character of a run", () => {
    const cue: SubtitleCue = { start: 0, end: 1, text: "", runs: [{ text: "\\`*_{}[]<>#+.!|~-", style: { bold: true, italic: true } }] };
    expect(transcriptText([cue], "md", "t", false)).toBe("# t\n\n***\\\\\\`\\*\\_\\{\\}\\[\\]\\<\\>\\#\\+\\.\\!\\|\\~\\-***\n");
  });

  it("writes an HTML page with time and caption paragraphs, white runs in the text colour", () => {
    const page = transcriptText(cues(), "html", "A <b>", true)!;
    expect(page).toMatch(/^<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">/);
    expect(page).toContain("<title>A &lt;b&gt;</title>");
    expect(page).toContain("<h1>A &lt;b&gt;</h1>");
    expect(page).toContain(
      '<section class="cue"><p class="time">00:00:01.000 – 00:00:02.500</p><p class="caption"><span>Hello </span><span style="font-weight:700">bold</span><span> &quot;world&quot;</span></p></section>\n',
    );
    expect(page).toContain('<span style="color:#172033">white</span><span> </span><span style="font-style:italic">lean</span><span><br>line two</span>');
    expect(page).not.toContain("#ffffff");
    expect(transcriptText(cues(), "html", "A", false)).not.toContain('class="time"');
  });
});

describe("converting subtitle files", () => {
  it("keeps every cue's timing for a subtitle target, whatever the time-stamp flag says", async () => {
    const lines: string[] = [];
    const output = await convertSubtitles(file("talk.srt", SRT), "vtt", (line) => lines.push(line), null, ["-subtitle-timestamps", "false"]);
    expect((output as { filename: string }).filename).toBe("talk.vtt");
    expect((output as { blob: Blob }).blob.type).toBe("text/vtt;charset=utf-8");
    const text = await textOf(output);
    expect(text).toContain("00:00:01.000 --> 00:00:02.500");
    expect(text).toContain("00:00:03.000 --> 00:00:04.000");
    expect(lines).toEqual(["Converting 2 subtitle cues from SRT to VTT"]);
  });

  it("drops the time columns of a CSV transcript when asked", async () => {
    const output = await convertSubtitles(file("talk.srt", SRT), "csv", () => {}, null, ["-subtitle-timestamps", "false"]);
    expect((output as { filename: string }).filename).toBe("talk.csv");
    expect((await textOf(output)).split("\r\n")[0]).toBe('"Text"');
  });

  it("refuses a transcript format it does not write", async () => {
    await expect(renderSubtitleDocument(cues(), "rtf", "t")).rejects.toThrow(/^Unsupported subtitle document format: rtf$/);
  });

  it.each([
    ["docx", true],
    ["pdf", true],
    ["webp", true],
    ["srt", false],
    ["txt", false],
    ["plain", false],
    ["", false],
  ])("the time-stamp option applies to %s: %s", (format, applies) => expect(isSubtitleDocumentTarget(format)).toBe(applies));
});

describe("Word transcript", () => {
  it("keeps runs, colours and sizes, and reads back as plain text", async () => {
    const styled: SubtitleCue[] = [
      ...cues(),
      { start: 5000, end: 6000, text: "", runs: [{ text: "big red", style: { color: "#ff0000", size: 30, font: "Georgia", underline: true, strike: true } }] },
    ];
    const [document] = await renderSubtitleDocument(styled, "docx", "talk");
    expect(document.filename).toBe("talk.docx");
    const path = join(work, "talk.docx");
    writeFileSync(path, new Uint8Array(await document.blob.arrayBuffer()));
    const xml = execFileSync("unzip", ["-p", path, "word/document.xml"], { encoding: "utf8" });
    expect(xml).toContain('<w:keepNext/><w:spacing w:before="160" w:after="60"/>');
    expect(xml).toContain('<w:color w:val="62518B"/><w:sz w:val="18"/></w:rPr><w:t xml:space="preserve">00:00:01.000 – 00:00:02.500</w:t>');
    expect(xml).toContain('<w:b/><w:color w:val="172033"/><w:sz w:val="24"/></w:rPr><w:t xml:space="preserve">bold</w:t>');
    expect(xml).toContain('<w:color w:val="172033"/><w:sz w:val="24"/></w:rPr><w:t xml:space="preserve">white</w:t>');
    expect(xml).toContain('<w:br/><w:t xml:space="preserve">line two</w:t>');
    expect(xml).toContain(
      '<w:rFonts w:ascii="Georgia" w:hAnsi="Georgia" w:cs="Georgia"/><w:strike/><w:color w:val="FF0000"/><w:sz w:val="36"/><w:u w:val="single"/>',
    );
    expect(xml).toContain('<w:pgMar w:top="960" w:right="1080" w:bottom="960" w:left="1080"');
    const core = execFileSync("unzip", ["-p", path, "docProps/core.xml"], { encoding: "utf8" });
    expect(core).toContain("<dc:creator>Morphelio</dc:creator>");
    const plain = execFileSync("pandoc", ["-f", "docx", "-t", "plain", path], { encoding: "utf8" });
    // The title paragraph is the document's title, which plain text leaves out.
    expect(plain.replace(/\s+/g, " ").trim()).toBe(
      '00:00:01.000 – 00:00:02.500 Hello bold "world" 00:00:03.000 – 00:00:04.000 white lean line two 00:00:05.000 – 00:00:06.000 ~~big red~~',
    );
  });
});

// A canvas that keeps what was drawn on it, enough to follow the line breaker's decisions.
class RecordingCanvas implements PageCanvas {
  width = 300;
  height = 150;
  readonly texts: { text: string; x: number; y: number; font: string; fill: string }[] = [];
  getContext(): PageContext {
    const texts = this.texts;
    const context: PageContext = {
      font: "",
      fillStyle: "",
      scale: () => {},
      fillRect: () => {},
      fillText: (text, x, y) => void texts.push({ text, x, y, font: context.font, fill: String(context.fillStyle) }),
      // Every character 10 units wide.
      measureText: (text) => ({ width: [...text].length * 10 }),
    };
    return context;
  }
  toBlob(done: (blob: Blob) => void, type: string) {
    done(new Blob([this.texts.map((t) => t.text).join("|")], { type }));
  }
}

function recording(): RenderEnvironment & { canvases: RecordingCanvas[] } {
  const canvases: RecordingCanvas[] = [];
  return {
    canvases,
    createCanvas: () => {
      const canvas = new RecordingCanvas();
      canvases.push(canvas);
      return canvas;
    },
    encode: async (canvas, type) => new Blob([(canvas as RecordingCanvas).texts.map((t) => t.text).join("|")], { type }),
  };
}

const manyCues = (n: number): SubtitleCue[] => Array.from({ length: n }, (_, i) => ({ start: i * 1000, end: i * 1000 + 900, text: `cue ${i + 1}` }));

describe("transcript pages", () => {
  it.each([
    [1, ["talk.png"]],
    // Thirteen cues with time stamps fill a page.
    [30, ["talk-001.png", "talk-002.png", "talk-003.png"]],
  ])("%d cues as PNG pages are named %j", async (count, names) => {
    const environment = recording();
    const documents = await renderSubtitleDocument(manyCues(count), "png", "talk", true, environment);
    expect(documents.map((d) => d.filename)).toEqual(names);
    expect(environment.canvases.map((c) => c.texts.find((t) => t.x === 730)?.text)).toEqual(names.map((_, i) => String(i + 1)));
    // Every canvas is released once encoded.
    expect(environment.canvases.every((c) => c.width === 0 && c.height === 0)).toBe(true);
  });

  it("draws white runs in the text colour and breaks words at the right edge", async () => {
    const environment = recording();
    const long = "word ".repeat(20).trim();
    const cue: SubtitleCue = { start: 0, end: 1, text: "", runs: [{ text: long, style: { color: "#ffffff" } }] };
    await renderSubtitleDocument([cue], "jpg", "talk", true, environment);
    const [page] = environment.canvases;
    expect(page.texts[0]).toMatchObject({ text: "talk", x: 54, y: 78, font: "bold 25px Arial, sans-serif" });
    expect(page.texts.find((t) => t.text.includes("–"))).toMatchObject({ x: 54, y: 132, font: "12px monospace", fill: "#62518b" });
    const words = page.texts.filter((t) => t.text === "word");
    expect(words.every((t) => t.fill === "#172033" && t.font === "16px Arial, sans-serif")).toBe(true);
    // 10 units a character: "word " pieces fill 54..740, so the 14th word is the first of the next line.
    expect(words.slice(0, 14).map((t) => t.y)).toEqual([...Array(13).fill(156), 184]);
    expect(Math.max(...page.texts.map((t) => t.x + t.text.length * 10))).toBeLessThanOrEqual(740);
  });

  it("shortens a long title with an ellipsis to fit the page", async () => {
    const environment = recording();
    await renderSubtitleDocument(manyCues(1), "png", "t".repeat(100), false, environment);
    const heading = environment.canvases[0].texts[0].text;
    expect(heading).toBe(`${"t".repeat(67)}…`);
  });
});

describe("picture PDF", () => {
  it("writes A4 pages titled and created by us, read by pdfinfo", async () => {
    const { deflateSync } = await import("node:zlib");
    const rgb = new Uint8Array(4 * 4 * 3).fill(200);
    const image = { width: 4, height: 4, filter: "FlateDecode" as const, colourSpace: "DeviceRGB" as const, bytes: deflateSync(rgb) };
    const { A4_POINTS, picturePdf } = await import("./subtitle-pdf");
    const path = join(work, "pages.pdf");
    writeFileSync(
      path,
      picturePdf(
        [
          { ...A4_POINTS, image },
          { ...A4_POINTS, image },
        ],
        { title: "Café talk", creator: "Morphelio" },
      ),
    );
    const info = execFileSync("pdfinfo", [path], { encoding: "utf8" });
    expect(info).toMatch(/^Title:\s+Café talk$/m);
    expect(info).toMatch(/^Creator:\s+Morphelio$/m);
    expect(info).toMatch(/^Pages:\s+2$/m);
    expect(info).toMatch(/^Page size:\s+595\.28 x 841\.89 pts \(A4\)$/m);
    expect(execFileSync("pdfimages", ["-list", path], { encoding: "utf8" }).match(/ image +4 +4 +rgb /g)).toHaveLength(2);
  });
});
