// The compressor on documents the tests build, read back with poppler and qpdf as a user's reader would.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import {
  PDFDocument,
  PDFName,
  PDFRawStream,
  StandardFonts,
  concatTransformationMatrix,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
  type PDFRef,
} from "pdf-lib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import pako from "pako";
import { compressPdf, deflateWithin } from "./pdf-compress";

let dir: string;
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "mph-compress-"));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const sh = (program: string, args: string[]) => execFileSync(program, args, { encoding: "utf8" });

interface Picture {
  width: number;
  height: number;
  components?: 1 | 3 | 4;
  bits?: 8 | 16;
  predictor?: boolean;
}

// Smooth samples with a little noise: photo-like enough that the JPEG and deflate results differ.
function samples({ width, height, components = 3, bits = 8 }: Picture): Uint8Array {
  const bytesPer = bits / 8;
  const out = new Uint8Array(width * height * components * bytesPer);
  let seed = 7;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < components; c++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        const value = ((x * (c + 1) + y * 2) % 256) ^ (seed & 7);
        const at = ((y * width + x) * components + c) * bytesPer;
        out[at] = value;
        if (bytesPer === 2) out[at + 1] = seed & 255;
      }
    }
  }
  return out;
}

// PNG "Up" rows, the predictor 12 form.
function withUpPredictor(raw: Uint8Array, rowBytes: number): Uint8Array {
  const rows = raw.length / rowBytes;
  const out = new Uint8Array(rows * (rowBytes + 1));
  for (let y = 0; y < rows; y++) {
    out[y * (rowBytes + 1)] = 2;
    for (let i = 0; i < rowBytes; i++) out[y * (rowBytes + 1) + 1 + i] = (raw[y * rowBytes + i] - (y ? raw[(y - 1) * rowBytes + i] : 0)) & 255;
  }
  return out;
}

async function documentWith(pictures: Picture[], page: [number, number] = [612, 792], extra?: (pdf: PDFDocument) => void): Promise<string> {
  const pdf = await PDFDocument.create();
  const sheet = pdf.addPage(page);
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  sheet.drawText("Quarterly figures stay readable", { x: 40, y: page[1] - 40, size: 14, font });
  pictures.forEach((picture, i) => {
    const components = picture.components ?? 3;
    const raw = samples(picture);
    const body = picture.predictor ? withUpPredictor(raw, picture.width * components) : raw;
    const dict: Record<string, unknown> = {
      Type: "XObject",
      Subtype: "Image",
      Width: picture.width,
      Height: picture.height,
      ColorSpace: components === 1 ? "DeviceGray" : components === 4 ? "DeviceCMYK" : "DeviceRGB",
      BitsPerComponent: picture.bits ?? 8,
      Filter: "FlateDecode",
    };
    if (picture.predictor) dict.DecodeParms = { Predictor: 12, Colors: components, Columns: picture.width };
    const ref: PDFRef = pdf.context.register(pdf.context.stream(deflateSync(body), dict as never));
    const name = sheet.node.newXObject(`Im${i}`, ref);
    sheet.pushOperators(pushGraphicsState(), concatTransformationMatrix(200, 0, 0, 150, 40 + i * 10, 100 + i * 10), drawObject(name), popGraphicsState());
  });
  extra?.(pdf);
  const path = join(dir, `source-${Math.random().toString(36).slice(2)}.pdf`);
  writeFileSync(path, await pdf.save({ useObjectStreams: false }));
  return path;
}

async function compressed(path: string, level: number): Promise<string> {
  const { readFileSync } = await import("node:fs");
  const out = await compressPdf(new Uint8Array(readFileSync(path)), level, () => {});
  const target = path.replace(/\.pdf$/, `-${level}.pdf`);
  writeFileSync(target, out);
  return target;
}

// width, height, colour, bits per component and encoding of each picture, as pdfimages lists them.
const pictures = (path: string) =>
  sh("pdfimages", ["-list", path])
    .trim()
    .split("\n")
    .slice(2)
    .map((row) => row.trim().split(/\s+/))
    .map((cols) => ({ width: Number(cols[3]), height: Number(cols[4]), color: cols[5], bpc: Number(cols[7]), enc: cols[8] }));

describe("compressPdf", () => {
  it("brings a 3000 x 2000 picture on US letter down to 2475 x 1650 at level 3, text and structure intact", async () => {
    const source = await documentWith([{ width: 3000, height: 2000 }]);
    const out = await compressed(source, 3);
    expect(pictures(out)).toEqual([expect.objectContaining({ width: 2475, height: 1650, bpc: 8 })]);
    expect(sh("qpdf", ["--check", out])).toMatch(/No syntax or stream encoding errors/);
    expect(sh("pdftotext", [out, "-"])).toBe(sh("pdftotext", [source, "-"]));
    // Six megapixels through the WebAssembly resizer and encoder: slow on a busy machine.
  }, 600_000);

  it.each([
    ["level 1 touches no picture", [{ width: 300, height: 200 }], 1, [{ width: 300, height: 200, bpc: 8, enc: "image" }]],
    ["a 16-bit RGB picture comes back at 8 bits", [{ width: 120, height: 80, bits: 16 }], 3, [{ width: 120, height: 80, bpc: 8 }]],
    [
      "a picture with a predictor keeps its size and depth",
      [{ width: 1500, height: 1000, predictor: true }],
      6,
      [{ width: 1500, height: 1000, bpc: 8, enc: "image" }],
    ],
    [
      "a four-component picture keeps its size",
      [{ width: 1500, height: 1000, components: 4 }],
      6,
      [{ width: 1500, height: 1000, color: "cmyk", enc: "image" }],
    ],
  ] as [string, Picture[], number, object[]][])("%s", async (_name, list, level, expected) => {
    const out = await compressed(await documentWith(list), level);
    expect(pictures(out)).toEqual(expected.map((fields) => expect.objectContaining(fields)));
    expect(sh("qpdf", ["--check", out])).toMatch(/No syntax or stream encoding errors/);
  });

  it("leaves an LZW stream as it was", async () => {
    const lzw = new Uint8Array([0x80, 0x0b, 0x60, 0x50, 0x22, 0x0c, 0x0c, 0x85, 0x01]);
    const source = await documentWith([], [612, 792], (pdf) => {
      const ref = pdf.context.register(pdf.context.stream(lzw, { Filter: "LZWDecode" }));
      pdf.catalog.set(PDFName.of("MorphelioExtra"), ref);
    });
    const out = await compressed(source, 1);
    const { readFileSync } = await import("node:fs");
    const pdf = await PDFDocument.load(readFileSync(out));
    const stream = pdf.catalog.lookup(PDFName.of("MorphelioExtra")) as PDFRawStream;
    expect(String(stream.dict.get(PDFName.of("Filter")))).toBe("/LZWDecode");
    expect(Array.from(stream.contents)).toEqual(Array.from(lzw));
  });

  it("deflates in slices to the bytes of one call, and gives up once past its limit", () => {
    const noisy = samples({ width: 400, height: 300 });
    for (const data of [new Uint8Array(), noisy]) expect(deflateWithin(pako, data, Infinity)).toEqual(pako.deflate(data, { level: 9 }));
    const whole = pako.deflate(noisy, { level: 9 }).length;
    expect(deflateWithin(pako, noisy, whole - 1)).toBeNull();
    expect(deflateWithin(pako, noisy, whole)?.length).toBe(whole);
  });

  it("refuses a level outside 1 to 9", async () => {
    await expect(compressPdf(new Uint8Array(), 10, () => {})).rejects.toThrow("Invalid compression level: 10");
  });
});
