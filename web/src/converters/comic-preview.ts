// The first page of a comic for the preview, without reading more than that page: the ZIP directory or the
// TAR headers are walked, and only the first page in reading order is inflated or copied.
import { fileExtension } from "../planner";
import { readZipEntries } from "./archive-zip";
import { naturalCompare } from "./comic-tar";

const PAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "avif", "bmp"]);
const PAGE_LIMIT_MESSAGE = "Comic page exceeds the preview memory limit.";
const NO_PAGES_MESSAGE = "This comic contains no supported page images.";

export interface ComicPreview {
  blob: Blob;
  pages: number;
}

const isPage = (name: string) => PAGE_EXTENSIONS.has(fileExtension({ name }));
const pageType = (name: string) => {
  const ext = fileExtension({ name });
  return `image/${ext === "jpg" ? "jpeg" : ext}`;
};
const byName = (a: { name: string }, b: { name: string }) => naturalCompare(a.name, b.name);

async function cbzPreview(bytes: Uint8Array, limit: number): Promise<ComicPreview> {
  const pages = readZipEntries(bytes)
    .filter((entry) => !entry.directory && isPage(entry.name))
    .sort(byName);
  if (pages.length === 0) throw new Error(NO_PAGES_MESSAGE);
  const first = pages[0];
  if (!Number.isSafeInteger(first.size) || first.size < 0 || first.size > limit) throw new Error(PAGE_LIMIT_MESSAGE);
  // The reader stops at the declared size, so the page cannot grow past the limit while it inflates.
  const data = await first.read();
  if (data.length > limit) throw new Error(PAGE_LIMIT_MESSAGE);
  return { blob: new Blob([data as Uint8Array<ArrayBuffer>], { type: pageType(first.name) }), pages: pages.length };
}

function cbtPreview(bytes: Uint8Array, limit: number): ComicPreview {
  const decoder = new TextDecoder();
  const pages: { name: string; start: number; size: number }[] = [];
  for (let at = 0; at + 512 <= bytes.length;) {
    const header = bytes.subarray(at, at + 512);
    const nameEnd = header.subarray(0, 100).indexOf(0);
    const name = decoder.decode(header.subarray(0, nameEnd < 0 ? 100 : nameEnd));
    if (!name) break;
    const sizeText = decoder.decode(header.subarray(124, 136)).replaceAll("\0", "").trim();
    if (!/^[0-7]+$/.test(sizeText)) throw new Error("Unsupported comic archive entry.");
    const size = parseInt(sizeText, 8);
    const start = at + 512;
    if (start + size > bytes.length) throw new Error("Incomplete comic archive.");
    const type = header[156];
    if ((type === 0 || type === 0x30) && isPage(name)) pages.push({ name, start, size });
    at = start + Math.ceil(size / 512) * 512;
  }
  if (pages.length === 0) throw new Error(NO_PAGES_MESSAGE);
  pages.sort(byName);
  const first = pages[0];
  if (first.size > limit) throw new Error(PAGE_LIMIT_MESSAGE);
  const data = bytes.slice(first.start, first.start + first.size);
  return { blob: new Blob([data], { type: pageType(first.name) }), pages: pages.length };
}

/** The first page in reading order and how many pages there are; `limit` caps the file and the page in bytes. */
export async function comicPreview(file: Blob & { name: string }, limit: number): Promise<ComicPreview> {
  if (file.size > limit) throw new Error("Comic preview exceeds the memory limit.");
  const format = fileExtension({ name: file.name });
  if (format !== "cbz" && format !== "cbt") throw new Error("This comic format requires the desktop app.");
  const bytes = new Uint8Array(await file.arrayBuffer());
  return format === "cbz" ? cbzPreview(bytes, limit) : cbtPreview(bytes, limit);
}
