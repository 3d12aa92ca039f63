// ZIP archives of the page: written for its own containers (Word documents, comic books), and read back
// for comic books under the same limits as the TAR reader, the inflated size checked while inflating.
import { crc32 } from "./crc32";

export interface ZipEntry {
  readonly name: string;
  readonly data: Uint8Array;
  /** The data's raw DEFLATE stream; without it the entry is stored. */
  readonly deflated?: Uint8Array;
}

// 1 January 1980, the earliest time the format can hold: the same pages give the same archive.
const DOS_TIME = 0;
const DOS_DATE = (0 << 9) | (1 << 5) | 1;
const UTF8_NAMES = 0x0800;

/** The entries as one ZIP archive, in the order given. */
export function zipStored(entries: readonly ZipEntry[]): Uint8Array<ArrayBuffer> {
  const encoder = new TextEncoder();
  const names = entries.map((entry) => encoder.encode(entry.name));
  const bodies = entries.map((entry) => entry.deflated ?? entry.data);
  const localSize = entries.reduce((sum, _, i) => sum + 30 + names[i].length + bodies[i].length, 0);
  const centralSize = names.reduce((sum, name) => sum + 46 + name.length, 0);
  if (localSize + centralSize > 0xffffffff || entries.length > 0xffff) throw new Error("The archive is too large to write");
  const out = new Uint8Array(localSize + centralSize + 22);
  const view = new DataView(out.buffer);
  const offsets: number[] = [];
  const crcs = entries.map((entry) => crc32(entry.data));
  let at = 0;
  entries.forEach((entry, i) => {
    offsets.push(at);
    view.setUint32(at, 0x04034b50, true);
    view.setUint16(at + 4, 20, true);
    view.setUint16(at + 6, UTF8_NAMES, true);
    view.setUint16(at + 8, entry.deflated ? 8 : 0, true);
    view.setUint16(at + 10, DOS_TIME, true);
    view.setUint16(at + 12, DOS_DATE, true);
    view.setUint32(at + 14, crcs[i], true);
    view.setUint32(at + 18, bodies[i].length, true);
    view.setUint32(at + 22, entry.data.length, true);
    view.setUint16(at + 26, names[i].length, true);
    view.setUint16(at + 28, 0, true);
    out.set(names[i], at + 30);
    out.set(bodies[i], at + 30 + names[i].length);
    at += 30 + names[i].length + bodies[i].length;
  });
  const central = at;
  entries.forEach((entry, i) => {
    view.setUint32(at, 0x02014b50, true);
    view.setUint16(at + 4, 20, true);
    view.setUint16(at + 6, 20, true);
    view.setUint16(at + 8, UTF8_NAMES, true);
    view.setUint16(at + 10, entry.deflated ? 8 : 0, true);
    view.setUint16(at + 12, DOS_TIME, true);
    view.setUint16(at + 14, DOS_DATE, true);
    view.setUint32(at + 16, crcs[i], true);
    view.setUint32(at + 20, bodies[i].length, true);
    view.setUint32(at + 24, entry.data.length, true);
    view.setUint16(at + 28, names[i].length, true);
    // Extra field, comment, disk number, internal attributes: none.
    view.setUint32(at + 38, 0, true);
    view.setUint32(at + 42, offsets[i], true);
    out.set(names[i], at + 46);
    at += 46 + names[i].length;
  });
  view.setUint32(at, 0x06054b50, true);
  view.setUint16(at + 8, entries.length, true);
  view.setUint16(at + 10, entries.length, true);
  view.setUint32(at + 12, at - central, true);
  view.setUint32(at + 16, central, true);
  return out;
}

// ---- reading ------------------------------------------------------------------------------------------

export const ZIP_LIMITS = { entries: 100_000, expandedBytes: 512 * 1024 * 1024 } as const;

export interface ZipListing {
  readonly name: string;
  readonly directory: boolean;
  /** A symbolic link made on a Unix system: its bytes are the link's target path, no content of its own. */
  readonly link: boolean;
  readonly size: number;
  /** The entry's bytes; a stored entry's are a view into the archive's own. */
  read(onChunk?: () => void): Promise<Uint8Array>;
}

const EXPANDED_LIMIT_MESSAGE = `The archive exceeds the expanded size limit (${ZIP_LIMITS.expandedBytes} bytes)`;

/**
 * The entries of a ZIP archive, read from its central directory. The declared sizes together may not pass
 * the expanded limit, and an entry that inflates beyond its declared size is cut off as damaged.
 */
export function readZipEntries(bytes: Uint8Array): ZipListing[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 0xffff); at--) {
    if (view.getUint32(at, true) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new Error("The file is not a readable ZIP archive");
  const count = view.getUint16(end + 10, true);
  const directoryOffset = view.getUint32(end + 16, true);
  if (count === 0xffff || directoryOffset === 0xffffffff) throw new Error("ZIP64 archives are not supported");
  if (count > ZIP_LIMITS.entries) throw new Error(`The archive contains too many entries (${count} > ${ZIP_LIMITS.entries})`);
  const decoder = new TextDecoder();
  const out: ZipListing[] = [];
  let total = 0;
  let at = directoryOffset;
  for (let i = 0; i < count; i++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) throw new Error("The ZIP archive's directory is damaged");
    const madeOnUnix = view.getUint8(at + 5) === 3;
    const method = view.getUint16(at + 10, true);
    const compressedSize = view.getUint32(at + 20, true);
    const size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const unixMode = view.getUint32(at + 38, true) >>> 16;
    const localOffset = view.getUint32(at + 42, true);
    const name = decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    at += 46 + nameLength + extraLength + commentLength;
    const directory = name.endsWith("/");
    if (!directory) {
      total += size;
      if (total > ZIP_LIMITS.expandedBytes) throw new Error(EXPANDED_LIMIT_MESSAGE);
    }
    const read = async (onChunk?: () => void): Promise<Uint8Array> => {
      if (localOffset + 30 > bytes.length || view.getUint32(localOffset, true) !== 0x04034b50) throw new Error(`The ZIP entry ${name} is damaged`);
      const start = localOffset + 30 + view.getUint16(localOffset + 26, true) + view.getUint16(localOffset + 28, true);
      if (start + compressedSize > bytes.length) throw new Error(`The ZIP entry ${name} is truncated`);
      const raw = bytes.subarray(start, start + compressedSize);
      if (method === 0) {
        if (raw.length !== size) throw new Error(`The ZIP entry ${name} is damaged`);
        return raw;
      }
      if (method !== 8) throw new Error(`The ZIP entry ${name} uses an unsupported compression method`);
      const result = new Uint8Array(size);
      let filled = 0;
      const reader = new Blob([raw as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        onChunk?.();
        if (filled + value.length > size) {
          await reader.cancel();
          throw new Error(EXPANDED_LIMIT_MESSAGE);
        }
        result.set(value, filled);
        filled += value.length;
      }
      if (filled !== size) throw new Error(`The ZIP entry ${name} is damaged`);
      return result;
    };
    out.push({ name, directory, link: madeOnUnix && (unixMode & 0o170000) === 0o120000, size, read });
  }
  return out;
}
