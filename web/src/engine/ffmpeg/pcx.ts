// PCX reading for images the in-page engine cannot take as they are: the header and run-length data are
// checked strictly (sizes are bounded before anything is allocated), then the pixels decoded to RGBA.

export interface PcxStructure {
  format: "pcx";
  kind: "image-structure";
  width: number;
  height: number;
  bitsPerPixel: number;
  planeCount: number;
  bytesPerLine: number;
  paletteInfo: number;
  /** Bytes of run-length data after the 128-byte header. */
  encodedImageSizeBytes: number;
}

export interface DecodedPcx {
  format: "pcx";
  width: number;
  height: number;
  frameCount: 1;
  /** Four bytes per pixel, row-major. */
  rgba: Uint8Array;
}

export type PcxBytes = Uint8Array | ArrayBuffer | ArrayBufferView;

const HEADER_BYTES = 128;
const MAX_PIXELS = 100_000_000;
const MAX_SCANLINE_BYTES = 400_000_000;
const MAX_WORKING_SET = 64 * 1024 * 1024;
const TERMINAL_PALETTE_BYTES = 769;
const TERMINAL_PALETTE_MARKER = 12;

function asBytes(bytes: unknown, name: string): Uint8Array {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new Error(`${name} has no byte payload for semantic validation`);
}

interface Header extends PcxStructure {
  version: number;
  rowBytes: number;
  /** Offset just past the run-length data. */
  end: number;
}

const u16 = (data: Uint8Array, at: number) => data[at] | (data[at + 1] << 8);

// Walks the run-length data row by row; each decoded row is handed to `row` when it is given.
function walkRle(data: Uint8Array, header: Omit<Header, "end" | "encodedImageSizeBytes">, name: string, row?: (bytes: Uint8Array, y: number) => void): number {
  const fail = (reason: string) => new Error(`${name} ${reason}`);
  const buffer = row ? new Uint8Array(header.rowBytes) : null;
  let at = HEADER_BYTES;
  for (let y = 0; y < header.height; y++) {
    let filled = 0;
    while (filled < header.rowBytes) {
      if (at >= data.length) throw fail("has truncated PCX RLE data");
      const code = data[at++];
      if ((code & 0xc0) !== 0xc0) {
        if (buffer) buffer[filled] = code;
        filled++;
        continue;
      }
      const count = code & 0x3f;
      if (at >= data.length) throw fail("has a truncated PCX RLE run");
      const value = data[at++];
      if (count === 0) continue;
      if (filled + count > header.rowBytes) throw fail("has a PCX RLE run crossing a scan-line boundary");
      if (buffer) buffer.fill(value, filled, filled + count);
      filled += count;
    }
    if (buffer && row) row(buffer, y);
  }
  return at;
}

function readHeader(bytes: unknown, name: string): { data: Uint8Array; header: Header } {
  const data = asBytes(bytes, name);
  const fail = (reason: string) => new Error(`${name} ${reason}`);
  if (data.length < HEADER_BYTES) throw fail("is shorter than a PCX header");
  if (data[0] !== 10) throw fail("has an invalid PCX manufacturer byte");
  const version = data[1];
  if (![0, 2, 3, 4, 5].includes(version)) throw fail(`uses invalid PCX version ${version}`);
  if (data[2] !== 1) throw fail(`uses unsupported PCX encoding ${data[2]}`);
  const bitsPerPixel = data[3];
  if (![1, 2, 4, 8].includes(bitsPerPixel)) throw fail(`uses invalid PCX bit depth ${bitsPerPixel}`);
  const width = u16(data, 8) - u16(data, 4) + 1;
  const height = u16(data, 10) - u16(data, 6) + 1;
  if (!(width > 0 && height > 0)) throw fail(`has invalid PCX dimensions ${width}x${height}`);
  if (width * height > MAX_PIXELS) throw fail(`declares an unsafe PCX image size of ${width}x${height}`);
  const planeCount = data[65];
  if (planeCount < 1 || planeCount > 4) throw fail(`uses invalid PCX plane count ${planeCount}`);
  const bytesPerLine = u16(data, 66);
  if (bytesPerLine < Math.ceil((width * bitsPerPixel) / 8) || bytesPerLine % 2 !== 0) {
    throw fail(`has invalid PCX bytes-per-line ${bytesPerLine}`);
  }
  const paletteInfo = u16(data, 68) & 3;
  if (paletteInfo !== 1 && paletteInfo !== 2) throw fail(`uses invalid PCX palette type ${paletteInfo}`);
  const rowBytes = planeCount * bytesPerLine;
  if (rowBytes * height > MAX_SCANLINE_BYTES) throw fail(`has unsafe PCX decoded scan-line size ${rowBytes * height}`);
  const partial = { format: "pcx", kind: "image-structure", width, height, bitsPerPixel, planeCount, bytesPerLine, paletteInfo, version, rowBytes } as const;
  const end = walkRle(data, partial, name);
  return { data, header: { ...partial, end, encodedImageSizeBytes: end - HEADER_BYTES } };
}

export function readPcxStructure(bytes: PcxBytes, name = "output.pcx"): PcxStructure {
  const { header } = readHeader(bytes, name);
  return {
    format: "pcx",
    kind: "image-structure",
    width: header.width,
    height: header.height,
    bitsPerPixel: header.bitsPerPixel,
    planeCount: header.planeCount,
    bytesPerLine: header.bytesPerLine,
    paletteInfo: header.paletteInfo,
    encodedImageSizeBytes: header.encodedImageSizeBytes,
  };
}

export function decodePcx(bytes: PcxBytes, name = "output.pcx"): DecodedPcx {
  const { data, header } = readHeader(bytes, name);
  const fail = (reason: string) => new Error(`${name} ${reason}`);
  const { width, height, bitsPerPixel: bits, planeCount: planes, bytesPerLine, rowBytes, end } = header;

  const indexed = bits < 8 && bits * planes <= 4;
  const colours256 = bits === 8 && planes === 1;
  const rgbPlanes = bits === 8 && (planes === 3 || planes === 4);
  if (!indexed && !colours256 && !rgbPlanes) throw fail(`uses unsupported ${bits}-bit ${planes}-plane PCX pixel layout`);
  if (indexed && header.version !== 5) {
    throw fail(`uses unsupported legacy version ${header.version} PCX indexed palette semantics`);
  }

  let palette: Uint8Array | null = null;
  let paletteEntries = 0;
  if (colours256) {
    if (data.length !== end + TERMINAL_PALETTE_BYTES || data[end] !== TERMINAL_PALETTE_MARKER) {
      throw fail("has no exact terminal 256-colour PCX palette");
    }
    palette = data.subarray(end + 1, end + TERMINAL_PALETTE_BYTES);
    paletteEntries = 256;
  } else {
    if (data.length !== end) throw fail("has unexpected bytes after its PCX image data");
    if (indexed) {
      palette = data.subarray(16, 64);
      paletteEntries = 2 ** (bits * planes);
    }
  }

  const workingSet = width * height * 4 + rowBytes;
  if (workingSet > MAX_WORKING_SET) throw fail(`has unsafe PCX decode working set ${workingSet}`);

  const rgba = new Uint8Array(width * height * 4);
  const mask = (1 << bits) - 1;
  walkRle(data, header, name, (row, y) => {
    let out = y * width * 4;
    for (let x = 0; x < width; x++, out += 4) {
      if (rgbPlanes) {
        rgba[out] = row[x];
        rgba[out + 1] = row[bytesPerLine + x];
        rgba[out + 2] = row[2 * bytesPerLine + x];
        rgba[out + 3] = planes === 4 ? row[3 * bytesPerLine + x] : 255;
        continue;
      }
      let index: number;
      if (colours256) {
        index = row[x];
      } else {
        index = 0;
        const bit = x * bits;
        for (let p = 0; p < planes; p++) {
          const byte = row[p * bytesPerLine + (bit >> 3)];
          const field = (byte >> (8 - bits - (bit & 7))) & mask;
          index |= field << (p * bits);
        }
      }
      if (index >= paletteEntries) throw fail(`references missing PCX palette entry ${index}`);
      rgba[out] = palette![index * 3];
      rgba[out + 1] = palette![index * 3 + 1];
      rgba[out + 2] = palette![index * 3 + 2];
      rgba[out + 3] = 255;
    }
  });
  return { format: "pcx", width, height, frameCount: 1, rgba };
}

/**
 * Version-5 files of 8 bits in 1, 3 or 4 planes whose palette-info field is zero get it set to 1 (colour),
 * which strict readers require; every other input is returned as it is.
 */
export function fixPcxPaletteInfo<T extends PcxBytes>(bytes: T): T | Uint8Array {
  let data: Uint8Array;
  try {
    data = asBytes(bytes, "");
  } catch {
    return bytes;
  }
  const fixable =
    data.length >= HEADER_BYTES &&
    data[0] === 10 &&
    data[1] === 5 &&
    data[2] === 1 &&
    data[3] === 8 &&
    [1, 3, 4].includes(data[65]) &&
    data[68] === 0 &&
    data[69] === 0;
  if (!fixable) return bytes;
  const copy = new Uint8Array(data);
  copy[68] = 1;
  return copy;
}
