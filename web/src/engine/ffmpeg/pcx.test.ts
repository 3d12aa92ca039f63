import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { decodePcx, fixPcxPaletteInfo, readPcxStructure } from "./pcx";

interface PcxFixture {
  width: number;
  height: number;
  bits?: number;
  planes?: number;
  version?: number;
  paletteInfo?: number;
  bytesPerLine?: number;
  /** Decoded scan lines (planes x bytes per line each). */
  rows?: number[][];
  palette16?: number[];
  palette256?: number[];
  /** Raw run-length data instead of encoding the rows. */
  data?: number[];
  trailing?: number[];
}

// Writes a PCX file: header, run-length rows (every byte written as a run, as encoders do for bytes
// of 0xC0 and above), then the optional terminal palette.
function pcx(fixture: PcxFixture): Uint8Array {
  const bits = fixture.bits ?? 8;
  const planes = fixture.planes ?? 1;
  const bytesPerLine = fixture.bytesPerLine ?? Math.ceil((fixture.width * bits) / 8 + 1) & ~1;
  const header = new Uint8Array(128);
  header.set([10, fixture.version ?? 5, 1, bits]);
  const u16 = (at: number, v: number) => header.set([v & 255, v >> 8], at);
  u16(8, fixture.width - 1);
  u16(10, fixture.height - 1);
  header.set(fixture.palette16 ?? [], 16);
  header[65] = planes;
  u16(66, bytesPerLine);
  u16(68, fixture.paletteInfo ?? 1);
  const data: number[] = fixture.data ?? [];
  for (const row of fixture.data ? [] : (fixture.rows ?? [])) {
    for (const byte of row) data.push(0xc1, byte);
  }
  const tail = fixture.palette256 ? [12, ...fixture.palette256] : [];
  return Uint8Array.from([...header, ...data, ...tail, ...(fixture.trailing ?? [])]);
}

// Run-length data of zero bytes, in runs of at most 63.
function blankRows(rowBytes: number, height: number): number[] {
  const row: number[] = [];
  for (let left = rowBytes; left > 0; left -= 63) row.push(0xc0 | Math.min(63, left), 0);
  return Array.from({ length: height }, () => row).flat();
}

const grey256 = Array.from({ length: 768 }, (_, i) => Math.floor(i / 3));

describe("PCX reading", () => {
  it("describes the structure and where the run-length data ends", () => {
    const file = pcx({
      width: 3,
      height: 2,
      rows: [
        [1, 2, 3, 0],
        [4, 5, 6, 0],
      ],
      palette256: grey256,
    });
    expect(readPcxStructure(file, "a.pcx")).toEqual({
      format: "pcx",
      kind: "image-structure",
      width: 3,
      height: 2,
      bitsPerPixel: 8,
      planeCount: 1,
      bytesPerLine: 4,
      paletteInfo: 1,
      encodedImageSizeBytes: 16,
    });
    expect(readPcxStructure(file.buffer as ArrayBuffer)).toMatchObject({ width: 3 });
    expect(readPcxStructure(new DataView(file.buffer))).toMatchObject({ height: 2 });
  });

  const header = (patch: (h: Uint8Array) => void, fixture: PcxFixture = { width: 2, height: 1, rows: [[0, 0]], palette256: grey256 }) => {
    const file = pcx(fixture);
    patch(file);
    return file;
  };

  it.each<[string, unknown, string]>([
    ["no bytes", "not bytes", "has no byte payload for semantic validation"],
    ["a short file", new Uint8Array(127), "is shorter than a PCX header"],
    ["another manufacturer", header((h) => (h[0] = 11)), "has an invalid PCX manufacturer byte"],
    ["version 1", header((h) => (h[1] = 1)), "uses invalid PCX version 1"],
    ["raw encoding", header((h) => (h[2] = 0)), "uses unsupported PCX encoding 0"],
    ["3 bits", header((h) => (h[3] = 3)), "uses invalid PCX bit depth 3"],
    ["xmax below xmin", header((h) => h.set([5, 0], 4)), "has invalid PCX dimensions -3x1"],
    ["a huge canvas", header((h) => h.set([0xff, 0xff, 0xff, 0xff], 8)), "declares an unsafe PCX image size of 65536x65536"],
    ["five planes", header((h) => (h[65] = 5)), "uses invalid PCX plane count 5"],
    ["odd bytes per line", header((h) => h.set([3, 0], 66)), "has invalid PCX bytes-per-line 3"],
    ["too few bytes per line", header((h) => h.set([0, 0], 66)), "has invalid PCX bytes-per-line 0"],
    ["palette type 0", header((h) => h.set([0, 0], 68)), "uses invalid PCX palette type 0"],
    ["huge scan lines", header((h) => h.set([0xfe, 0xff], 66), { width: 8000, height: 8000, data: [] }), "has unsafe PCX decoded scan-line size 524272000"],
    ["missing rows", pcx({ width: 2, height: 2, rows: [[0, 0]] }), "has truncated PCX RLE data"],
    ["a run without its value", pcx({ width: 2, height: 1, data: [0xc2] }), "has a truncated PCX RLE run"],
    ["a run into the next row", pcx({ width: 2, height: 2, data: [0xc3, 7, 0, 0] }), "has a PCX RLE run crossing a scan-line boundary"],
  ])("refuses %s", (_case, bytes, reason) => {
    expect(() => readPcxStructure(bytes as Uint8Array, "in.pcx")).toThrow(`in.pcx ${reason}`);
  });

  it("skips runs of length zero", () => {
    const file = pcx({ width: 2, height: 1, data: [0xc0, 9, 0xc2, 200], palette256: grey256 });
    expect(Array.from(decodePcx(file).rgba)).toEqual([200, 200, 200, 255, 200, 200, 200, 255]);
  });
});

describe("PCX decoding", () => {
  it("decodes 1-bit four-plane EGA pictures through the header palette", () => {
    const palette16 = Array.from({ length: 48 }, (_, i) => i * 5);
    // Pixel x takes bit 7-x of each plane's byte; plane p gives index bit p.
    const file = pcx({ width: 4, height: 1, bits: 1, planes: 4, bytesPerLine: 2, palette16, rows: [[0b1010_0000, 0, 0b0110_0000, 0, 0, 0, 0b1111_0000, 0]] });
    const indexes = [1 + 8, 2 + 8, 1 + 2 + 8, 8];
    expect(Array.from(decodePcx(file).rgba)).toEqual(indexes.flatMap((i) => [i * 15, i * 15 + 5, i * 15 + 10, 255]));
  });

  it("decodes 4-bit fields most significant first", () => {
    const palette16 = Array.from({ length: 48 }, (_, i) => i);
    const file = pcx({ width: 3, height: 1, bits: 4, bytesPerLine: 2, palette16, rows: [[0x2f, 0x70]] });
    expect(Array.from(decodePcx(file).rgba)).toEqual([6, 7, 8, 255, 45, 46, 47, 255, 21, 22, 23, 255]);
  });

  it("takes RGBA from four planes", () => {
    const file = pcx({ width: 1, height: 1, planes: 4, bytesPerLine: 2, rows: [[10, 0, 20, 0, 30, 0, 40, 0]] });
    expect(decodePcx(file)).toEqual({ format: "pcx", width: 1, height: 1, frameCount: 1, rgba: Uint8Array.from([10, 20, 30, 40]) });
  });

  it.each<[string, Uint8Array, string]>([
    [
      "one byte after the 256-colour palette",
      pcx({ width: 2, height: 1, rows: [[0, 0]], palette256: grey256, trailing: [0] }),
      "has no exact terminal 256-colour PCX palette",
    ],
    [
      "a palette without its marker",
      pcx({ width: 2, height: 1, rows: [[0, 0]], data: [0xc2, 0, 11, ...grey256] }),
      "has no exact terminal 256-colour PCX palette",
    ],
    [
      "bytes after RGB data",
      pcx({ width: 2, height: 1, planes: 3, rows: [[1, 2, 3, 4, 5, 6]], trailing: [0] }),
      "has unexpected bytes after its PCX image data",
    ],
    [
      "a legacy 4-bit palette",
      pcx({ width: 2, height: 1, bits: 4, version: 3, rows: [[0x12, 0]] }),
      "uses unsupported legacy version 3 PCX indexed palette semantics",
    ],
    ["8 bits in two planes", pcx({ width: 2, height: 1, planes: 2, rows: [[0, 0, 0, 0]] }), "uses unsupported 8-bit 2-plane PCX pixel layout"],
    ["4 bits in two planes", pcx({ width: 2, height: 1, bits: 4, planes: 2, rows: [[0, 0, 0, 0]] }), "uses unsupported 4-bit 2-plane PCX pixel layout"],
    [
      "a working set above 64 MiB",
      pcx({ width: 4100, height: 4100, bytesPerLine: 4100, data: blankRows(4100, 4100), palette256: grey256 }),
      "has unsafe PCX decode working set 67244100",
    ],
  ])("refuses %s", (_case, bytes, reason) => {
    expect(() => decodePcx(bytes, "in.pcx")).toThrow(`in.pcx ${reason}`);
  });

  it("sets the palette type of 8-bit version-5 files that leave it empty, on a copy", () => {
    const file = pcx({ width: 2, height: 1, planes: 3, rows: [[1, 2, 3, 4, 5, 6]], paletteInfo: 0 });
    const fixed = fixPcxPaletteInfo(file) as Uint8Array;
    expect(fixed).not.toBe(file);
    expect([file[68], fixed[68]]).toEqual([0, 1]);
    expect(readPcxStructure(fixed).paletteInfo).toBe(1);
    for (const other of [
      pcx({ width: 2, height: 1, bits: 4, rows: [[0, 0]], paletteInfo: 0 }),
      pcx({ width: 2, height: 1, version: 3, rows: [[0, 0]], paletteInfo: 0 }),
      file.subarray(0, 100),
    ]) {
      expect(fixPcxPaletteInfo(other)).toBe(other);
    }
  });

  it("decodes what FFmpeg writes to the same pixels FFmpeg reads", () => {
    const dir = mkdtempSync(join(tmpdir(), "pcx-"));
    try {
      const file = (pixels: string) => join(dir, `${pixels}.pcx`);
      const raw = (pixels: string) => join(dir, `${pixels}.rgba`);
      const kinds = ["rgb24", "pal8"];
      const ffmpeg = (args: string[]) => execFileSync("ffmpeg", ["-v", "error", ...args], { timeout: 60_000, stdio: "ignore" });
      ffmpeg(["-f", "lavfi", "-t", "1", "-i", "testsrc=size=13x7:rate=1", ...kinds.flatMap((p) => ["-frames:v", "1", "-pix_fmt", p, file(p)])]);
      ffmpeg([...kinds.flatMap((p) => ["-i", file(p)]), ...kinds.flatMap((p, i) => ["-map", `${i}`, "-f", "rawvideo", "-pix_fmt", "rgba", raw(p)])]);
      for (const pixels of kinds) {
        const bytes = new Uint8Array(readFileSync(file(pixels)));
        expect(() => readPcxStructure(bytes)).toThrow("uses invalid PCX palette type 0");
        const decoded = decodePcx(fixPcxPaletteInfo(bytes));
        expect([decoded.width, decoded.height]).toEqual([13, 7]);
        expect(Buffer.from(decoded.rgba).equals(readFileSync(raw(pixels)))).toBe(true);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
