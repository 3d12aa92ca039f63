// @vitest-environment happy-dom
// The runner's argument lists on the real Pandoc, after the same native adaptation a conversion gets
// (build/tests/tools/mph_tool_args), on documents the test makes: media extraction, embedding, LaTeX
// output and a bundle handed to the next step.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32, inflateRawSync } from "node:zlib";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeDesktop } from "../../shell/testing";
import { beginActiveConversion, type ActiveConversion } from "../active-conversion";
import type { ConverterResult } from "../entry";
import { runMultiStepConversion } from "../multi-step";
import { runAsNative, serveRealDisk } from "../real-tools";
import { fakeNativeTools, testJob } from "../testing";
import { isPandocResourceBundle } from "./bundle";
import { pandoc_local } from "./local";

const LONG = 120_000;

let dir: string;
let desktop: FakeDesktop;
let uninstall: () => void;
let conversion: ActiveConversion;

// ——— a Word document as Word writes its pictures: word/media/image1.png and on ———

function unzip(bytes: Buffer): Map<string, Buffer> {
  let end = bytes.length - 22;
  while (bytes.readUInt32LE(end) !== 0x06054b50) end--;
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = new Map<string, Buffer>();
  for (let i = 0; i < count; i++) {
    const method = bytes.readUInt16LE(at + 10);
    const size = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const skip = nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
    const name = bytes.toString("utf8", at + 46, at + 46 + nameLength);
    const local = bytes.readUInt32LE(at + 42);
    const start = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const data = bytes.subarray(start, start + size);
    entries.set(name, method === 8 ? inflateRawSync(data) : Buffer.from(data));
    at += 46 + skip;
  }
  return entries;
}

function zip(entries: Map<string, Buffer>): Buffer {
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const nameBytes = Buffer.from(name);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(0x21, 12);
    head.writeUInt32LE(crc32(data), 14);
    head.writeUInt32LE(data.length, 18);
    head.writeUInt32LE(data.length, 22);
    head.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x21, 14);
    central.writeUInt32LE(crc32(data), 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(head, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += head.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.size, 8);
  end.writeUInt16LE(entries.size, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const png = (colour: string) =>
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `color=c=${colour}:s=8x8`, "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"]);

function wordDocumentWithPictures(path: string) {
  writeFileSync(join(dir, "red.png"), png("red"));
  writeFileSync(join(dir, "blue.png"), png("blue"));
  writeFileSync(join(dir, "pictures.md"), "# Pictures\n\n![one](red.png)\n\nBetween the pictures.\n\n![two](blue.png)\n");
  execFileSync("pandoc", ["pictures.md", "-o", "pictures.docx"], { cwd: dir, timeout: 60_000 });
  const entries = unzip(readFileSync(join(dir, "pictures.docx")));
  const renamed = new Map<string, Buffer>();
  let rels = entries.get("word/_rels/document.xml.rels")!.toString();
  let n = 0;
  // In the order the document shows them.
  for (const [name, data] of [...entries].sort(([a], [b]) => a.localeCompare(b, "en", { numeric: true }))) {
    const media = /^word\/media\/(.+)$/.exec(name);
    if (!media) continue;
    const word = `image${++n}${media[1].slice(media[1].lastIndexOf("."))}`;
    rels = rels.replace(`media/${media[1]}`, `media/${word}`);
    renamed.set(`word/media/${word}`, data);
  }
  const out = new Map<string, Buffer>();
  for (const [name, data] of entries) if (!name.startsWith("word/media/")) out.set(name, data);
  out.set("word/_rels/document.xml.rels", Buffer.from(rels));
  for (const [name, data] of renamed) out.set(name, data);
  // A picture that no part of the document uses.
  out.set("word/media/image3.png", png("green"));
  writeFileSync(path, zip(out));
}

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "pandoc-local-"));
  wordDocumentWithPictures(join(dir, "Report.docx"));
  writeFileSync(join(dir, "notes.md"), "# Notes\n\nOne page of notes.\n\n\\newpage\n\nA second page.\n");
  execFileSync("pandoc", ["notes.md", "-o", "book.epub", "--metadata", "title=Book"], { cwd: dir, timeout: 60_000 });
  writeFileSync(join(dir, "broken.docx"), "not a zip");
  writeFileSync(join(dir, "table.tsv"), "a\tb\n1\t2\n");
}, LONG);
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const work = () => join(dir, "tmp");

beforeEach(async () => {
  rmSync(work(), { recursive: true, force: true });
  mkdirSync(work());
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  const fake = fakeNativeTools(desktop);
  serveRealDisk(desktop, work);
  // What the application would start: the native adaptation first, then the program itself.
  fake.tool = ({ tool, args, workingDir }) => runAsNative(tool, args, { timeoutMs: LONG, cwd: (workingDir as string) ?? undefined });
  conversion = await beginActiveConversion(true);
});
afterEach(async () => {
  await conversion.finish();
  uninstall();
});

const convert = (name: string, target: string, args: string[] = []) => pandoc_local(testJob(new File([], name), target, { args, sourcePath: join(dir, name) }));
const left = () => readdirSync(work());

describe("Pandoc 2.17 through the native adaptation", () => {
  it(
    "extracts a Word document's pictures into a bundle named after the document, without the unused one",
    async () => {
      const result = await convert("Report.docx", "md");
      expect(isPandocResourceBundle(result)).toBe(true);
      const [document, ...media] = result as ConverterResult[];
      expect(media.map((entry) => entry.filename)).toEqual(["Report-media-image1.png", "Report-media-image2.png"]);
      const text = readFileSync(document.tempFilePath!, "utf8");
      expect(text).toContain("![one](Report-media-image1.png)");
      expect(text).toContain("![two](Report-media-image2.png)");
      expect(text).not.toContain(work());
      expect(text).not.toContain("pandoc-media-anchor");
      expect(readFileSync(media[1].tempFilePath!)).toEqual(png("blue"));
      // The document, its two pictures; no copy of the unused one, no media folder.
      expect(left().sort()).toEqual([document, ...media].map((entry) => entry.tempFilePath!.split("/").pop()).sort());
    },
    LONG,
  );

  it(
    "embeds the pictures of a Word document made into HTML",
    async () => {
      const result = (await convert("Report.docx", "html")) as ConverterResult;
      const html = readFileSync(result.tempFilePath!, "utf8");
      expect(html.match(/<img src="data:image\/png;base64,/g)).toHaveLength(2);
      expect(left()).toEqual([result.tempFilePath!.split("/").pop()]);
    },
    LONG,
  );

  it.each<[string, string, number]>([
    ["notes.md", "pdf", 2],
    ["book.epub", "pdf", 1],
  ])(
    "makes %s into a %s through pdflatex",
    async (name, target, pages) => {
      const result = (await convert(name, target)) as ConverterResult;
      const info = execFileSync("pdfinfo", [result.tempFilePath!]).toString();
      expect(Number(/^Pages:\s+(\d+)/m.exec(info)?.[1])).toBeGreaterThanOrEqual(pages);
    },
    LONG,
  );

  it(
    "hands a bundle to the next step with the pictures beside the staged document",
    async () => {
      const lines: string[] = [];
      const result = (await runMultiStepConversion(
        testJob(new File([], "Report.docx"), "html", { sourcePath: join(dir, "Report.docx"), log: (line) => lines.push(line) }),
        [
          { from: "docx", to: "md" },
          { from: "md", to: "html" },
        ],
      )) as ConverterResult;
      const html = readFileSync(result.tempFilePath!, "utf8");
      const staged = [...html.matchAll(/<img src="(quorvex-temp-\d+)\.png"/g)].map((match) => match[1]);
      expect(staged).toHaveLength(2);
      expect(lines).toContain("[Step 1] Materializing the Pandoc document and 2 media sidecar(s) for the remaining steps");
      // Only the result stays: the intermediate document, its pictures and the staged copy are gone.
      expect(left()).toEqual([result.tempFilePath!.split("/").pop()]);
    },
    LONG,
  );

  it.each<[string, string, string]>([
    ["broken.docx", "md", "Pandoc conversion failed: couldn't unpack docx container"],
    ["table.tsv", "md", "Pandoc conversion failed: Unknown input format tsv"],
  ])(
    "ends %s with Pandoc's own reason",
    async (name, target, sentence) => {
      await expect(convert(name, target)).rejects.toThrow(sentence);
      expect(left()).toEqual([]);
    },
    LONG,
  );
});
