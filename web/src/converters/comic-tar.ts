// The bounded TAR reader for comic books: ustar, PAX and GNU long names, hard links; every size, count
// and piece of metadata a hostile archive could inflate is capped. Page data is read as views of the
// input; only the pages handed back are copied.

export const PAGE_IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "bmp", "webp", "tif", "tiff", "avif"] as const;
const PAGE_IMAGE = new Set<string>(PAGE_IMAGE_EXTENSIONS);

export interface ComicPage {
  name: string;
  data: Uint8Array;
  ext: string;
}

/** The TAR reader met something only the archive worker's decoding handles. */
export class CbtArchiveCompatibilityError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CbtArchiveCompatibilityError";
  }
}

const BLOCK = 512;
export const TAR_LIMITS = {
  entries: 100_000,
  metadataBytes: 8 * 1024 * 1024,
  paxRecords: 16_384,
  imageBytes: 512 * 1024 * 1024,
} as const;

export function extensionOf(path: string): string {
  const last = path.split("/").pop() ?? path;
  const dot = last.lastIndexOf(".");
  return dot > 0 ? last.slice(dot + 1).toLowerCase() : "";
}

export function isPageImage(path: string): boolean {
  return PAGE_IMAGE.has(extensionOf(path));
}

const baseName = (path: string) => path.split("/").filter(Boolean).pop() ?? path;

/**
 * Natural order: lower-cased paths cut into digit runs and other runs; digit runs compare by value
 * (then fewer leading zeros first), other runs by character codes; full ties by the original paths.
 */
export function naturalCompare(a: string, b: string): number {
  const runs = (text: string) => text.toLowerCase().match(/\d+|\D+/g) ?? [];
  const [left, right] = [runs(a), runs(b)];
  for (let i = 0; i < Math.min(left.length, right.length); i++) {
    const [x, y] = [left[i], right[i]];
    const digits = /^\d/.test(x) && /^\d/.test(y);
    if (digits) {
      const [tx, ty] = [x.replace(/^0+/, ""), y.replace(/^0+/, "")];
      if (tx.length !== ty.length) return tx.length - ty.length;
      if (tx !== ty) return tx < ty ? -1 : 1;
      if (x.length !== y.length) return x.length - y.length;
    } else if (x !== y) {
      return x < y ? -1 : 1;
    }
  }
  if (left.length !== right.length) return left.length - right.length;
  return a === b ? 0 : a < b ? -1 : 1;
}

interface Attributes {
  path?: string;
  linkpath?: string;
  size?: string;
  sparse?: boolean;
}

export function readTarPages(input: Uint8Array | ArrayBuffer, name = "comic.cbt"): ComicPage[] {
  if (!(input instanceof Uint8Array) && !(input instanceof ArrayBuffer)) throw new TypeError("CBT archive bytes must be an ArrayBuffer or Uint8Array");
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  const fail = (text: string): never => {
    throw new Error(`${name} ${text}`);
  };
  if (bytes.length < 3 * BLOCK || bytes.length % BLOCK !== 0) fail("is not a complete block-aligned TAR archive");
  const utf8 = new TextDecoder("utf-8", { fatal: true });
  const strict = (data: Uint8Array, what: string) => {
    try {
      return utf8.decode(data);
    } catch {
      return fail(what);
    }
  };
  const cString = (at: number, length: number) => {
    const field = bytes.subarray(at, at + length);
    const end = field.indexOf(0);
    return end < 0 ? field : field.subarray(0, end);
  };
  const numeric = (at: number, length: number, field: string): number => {
    const data = bytes.subarray(at, at + length);
    let value = 0;
    if (data[0] & 0x80) {
      value = data[0] & 0x7f;
      for (let i = 1; i < data.length; i++) {
        value = value * 256 + data[i];
        if (!Number.isSafeInteger(value)) fail(`has an unsafe TAR ${field}`);
      }
      return value;
    }
    const end = data.indexOf(0);
    const text = String.fromCharCode(...(end < 0 ? data : data.subarray(0, end))).trim();
    if (!/^[0-7]+$/.test(text)) fail(`has an invalid TAR ${field}`);
    value = parseInt(text, 8);
    if (!Number.isSafeInteger(value)) fail(`has an unsafe TAR ${field}`);
    return value;
  };
  const isZero = (from: number, to: number) => {
    for (let i = from; i < to; i++) if (bytes[i] !== 0) return false;
    return true;
  };

  const files = new Map<string, Uint8Array>();
  const pages: { path: string; data: Uint8Array }[] = [];
  const links: { path: string; target: string }[] = [];
  const linkTargets = new Map<string, string>();
  let imageTotal = 0;
  let metadataTotal = 0;
  let recordTotal = 0;
  let entries = 0;
  let global: Attributes = {};
  let pending: Attributes | null = null;
  let longName: string | null = null;
  let longLink: string | null = null;
  let ended = false;
  const addImage = (size: number) => {
    imageTotal += size;
    if (imageTotal > TAR_LIMITS.imageBytes) fail("contains too much extracted image data");
  };
  const addMetadata = (size: number) => {
    metadataTotal += size;
    if (metadataTotal > TAR_LIMITS.metadataBytes) fail("contains too much TAR extended metadata");
  };
  const paxRecords = (data: Uint8Array): Attributes => {
    const found: Attributes = {};
    let at = 0;
    let count = 0;
    while (at < data.length) {
      // Trailing NULs after the last record are padding some writers leave.
      if (data[at] === 0 && isZeroIn(data, at)) break;
      if (++count > TAR_LIMITS.paxRecords || ++recordTotal > TAR_LIMITS.paxRecords) fail("contains too many TAR PAX records");
      let end = at;
      while (end < data.length && data[end] >= 0x30 && data[end] <= 0x39) end++;
      const digits = String.fromCharCode(...data.subarray(at, end));
      if (!digits || (digits.length > 1 && digits[0] === "0") || digits.length > 15) fail("has an invalid TAR PAX record length");
      if (data[end] !== 0x20) fail("has an invalid TAR PAX record");
      const length = Number(digits);
      if (length <= end - at + 1 || at + length > data.length || data[at + length - 1] !== 0x0a) fail("has a truncated TAR PAX record");
      const record = data.subarray(end + 1, at + length - 1);
      const eq = record.indexOf(0x3d);
      if (eq <= 0) fail("has an invalid TAR PAX attribute");
      const keyBytes = record.subarray(0, eq);
      if (keyBytes.some((b) => b > 0x7f)) fail("has non-ASCII bytes in its TAR PAX keyword");
      const key = String.fromCharCode(...keyBytes);
      const valueBytes = record.subarray(eq + 1);
      if (key.toLowerCase() === "hdrcharset" && String.fromCharCode(...valueBytes).toUpperCase() === "BINARY") {
        throw new CbtArchiveCompatibilityError(`${name} uses binary TAR PAX path encoding`);
      }
      if (key === "path" || key === "linkpath" || key === "size") found[key] = strict(valueBytes, `has invalid UTF-8 in its TAR PAX ${key}`);
      if (key.startsWith("GNU.sparse.")) found.sparse = true;
      at += length;
    }
    return found;
  };

  let offset = 0;
  while (offset + BLOCK <= bytes.length) {
    if (isZero(offset, offset + BLOCK)) {
      if (offset + 2 * BLOCK > bytes.length || !isZero(offset + BLOCK, offset + 2 * BLOCK)) fail("does not end with two zero TAR blocks");
      if (!isZero(offset + 2 * BLOCK, bytes.length)) fail("has non-zero data after its TAR end blocks");
      ended = true;
      break;
    }
    if (++entries > TAR_LIMITS.entries) fail("contains too many TAR entries");
    const stored = numeric(offset + 148, 8, "checksum");
    let unsigned = 0;
    let signed = 0;
    for (let i = 0; i < BLOCK; i++) {
      const b = i >= 148 && i < 156 ? 0x20 : bytes[offset + i];
      unsigned += b;
      signed += b > 127 ? b - 256 : b;
    }
    if (stored !== unsigned && stored !== signed) fail("has a bad TAR header checksum");
    let headerName = strict(cString(offset, 100), "has invalid UTF-8 in a TAR header");
    const ustar = String.fromCharCode(...bytes.subarray(offset + 257, offset + 263)) === "ustar\0";
    if (ustar) {
      const prefix = strict(cString(offset + 345, 155), "has invalid UTF-8 in a TAR header");
      if (prefix) headerName = `${prefix}/${headerName}`;
    }
    const type = String.fromCharCode(bytes[offset + 156]);
    if (type === "S") fail("contains an unsupported GNU sparse TAR member");
    let size = numeric(offset + 124, 12, "member size");
    const metadataType = ["K", "L", "x", "X", "g"].includes(type);
    let attributes: Attributes = {};
    if (!metadataType) {
      attributes = { ...global };
      for (const [key, value] of Object.entries(pending ?? {}) as [keyof Attributes, string | boolean][]) {
        if (key === "sparse") attributes.sparse = attributes.sparse || (value as boolean);
        else if (value === "") delete attributes[key];
        else attributes[key] = value as string;
      }
      if (attributes.sparse) fail("contains unsupported GNU sparse TAR metadata");
      if (attributes.size !== undefined) {
        if (!/^\d+$/.test(attributes.size)) fail("has an invalid TAR PAX member size");
        size = Number(attributes.size);
        if (!Number.isSafeInteger(size)) fail("has an unsafe TAR PAX member size");
      }
    }
    const dataStart = offset + BLOCK;
    const padded = Math.ceil(size / BLOCK) * BLOCK;
    const label = attributes.path ?? longName ?? headerName;
    if (dataStart + padded > bytes.length) fail(`has a truncated TAR member ${label || "(unnamed)"}`);
    if (!isZero(dataStart + size, dataStart + padded)) fail(`has non-zero TAR member padding for ${label || "(unnamed)"}`);
    const data = bytes.subarray(dataStart, dataStart + size);
    offset = dataStart + padded;

    if (type === "L" || type === "K") {
      addMetadata(size);
      const what = type === "L" ? "long name" : "long link";
      if (data.length === 0 || data[data.length - 1] !== 0) fail(`has an unterminated TAR ${what}`);
      const text = data.subarray(0, data.length - 1);
      if (text.includes(0)) fail(`has an invalid TAR ${what}`);
      const value = strict(text, `has invalid UTF-8 in a TAR ${what}`);
      if (type === "L") longName = value;
      else longLink = value;
      continue;
    }
    if (type === "x" || type === "X" || type === "g") {
      addMetadata(size);
      const found = paxRecords(data);
      if (type === "g") {
        global = { ...global };
        for (const [key, value] of Object.entries(found) as [keyof Attributes, string | boolean][]) {
          if (key === "sparse") global.sparse = true;
          else if (value === "") delete global[key];
          else global[key] = value as string;
        }
      } else {
        pending = { ...(pending ?? {}), ...found };
      }
      continue;
    }
    const path = attributes.path ?? longName ?? headerName;
    if (!path || path.includes("\0")) fail("has an invalid TAR member name");
    if (type === "\0" || type === " " || type === "0" || type === "7") {
      files.set(path, data);
      if (isPageImage(path)) {
        addImage(size);
        pages.push({ path, data });
      }
    } else if (type === "1") {
      let target = attributes.linkpath ?? longLink;
      if (target === undefined || target === null) {
        target = strict(cString(offset - padded - BLOCK + 157, 100), "has invalid UTF-8 in a TAR header");
      }
      if (!target) fail("has an invalid TAR hard-link target");
      linkTargets.set(path, target);
      if (isPageImage(path)) links.push({ path, target });
    }
    pending = null;
    longName = null;
    longLink = null;
  }
  if (!ended) fail("is missing TAR end blocks");
  if (pending || longName !== null || longLink !== null) fail("ends with unapplied TAR metadata");

  for (const link of links) {
    const seen = new Set<string>([link.path]);
    let target = link.target;
    for (;;) {
      if (seen.has(target)) fail(`contains a cyclic TAR hard link ${link.path}`);
      seen.add(target);
      if (linkTargets.has(target) && !files.has(target)) {
        target = linkTargets.get(target)!;
        continue;
      }
      const data = files.get(target);
      if (!data) fail(`has an unresolved TAR hard link ${link.path}`);
      addImage(data!.length);
      pages.push({ path: link.path, data: data! });
      break;
    }
  }
  if (pages.length === 0) fail("contains no supported image members");
  pages.sort((a, b) => naturalCompare(a.path, b.path));
  return pages.map(({ path, data }) => ({ name: baseName(path), data, ext: extensionOf(path) }));
}

function isZeroIn(data: Uint8Array, from: number): boolean {
  for (let i = from; i < data.length; i++) if (data[i] !== 0) return false;
  return true;
}
