// Comic book pages read in the page (CBZ through the bounded ZIP reader, plain CBT through the bounded
// TAR reader) and written back as CBZ or CBT under numbered names.
import JSZip from "jszip";
import { throwIfCancelled, yieldToEventLoop } from "../engine/active-conversion";
import type { LogCallback } from "../engine/entry";
import { nativePathOf } from "../engine/files";
import { timed } from "../engine/timing";
import { fileExtension } from "../planner";
import { isDesktop, readFile } from "../shell/desktop";
import { extractArchive } from "./archive-worker";
import { readZipEntries } from "./archive-zip";
import { extensionOf, isPageImage, naturalCompare, readTarPages, type ComicPage } from "./comic-tar";

export type ComicFile = File | { name: string; path?: string; size?: number };

const COMPRESSED_SIGNATURES = [
  [0x1f, 0x8b],
  [0x42, 0x5a, 0x68],
  [0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00],
  [0x28, 0xb5, 0x2f, 0xfd],
  [0x1f, 0x9d],
  [0x4c, 0x5a, 0x49, 0x50],
];

export function isCompressedStream(bytes: Uint8Array): boolean {
  return COMPRESSED_SIGNATURES.some((signature) => signature.every((byte, i) => bytes[i] === byte));
}

export const COMIC_MIME_TYPES: Readonly<Record<string, string>> = { cbz: "application/vnd.comicbook+zip", cbt: "application/x-cbt" };
export const comicMimeType = (format: string) => COMIC_MIME_TYPES[format] ?? "application/octet-stream";

export const isAbsolutePath = (path: string | null | undefined): path is string =>
  typeof path === "string" && (path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\"));

async function comicBytes(file: ComicFile, sourcePath: string | null, log: LogCallback): Promise<Uint8Array> {
  // A comic the page holds is read from disk all the same: the page's copy lies in the blob store of
  // another process, and comes back from there slower than the file itself.
  const path = isAbsolutePath(sourcePath) ? sourcePath : nativePathOf(file);
  if (isDesktop() && isAbsolutePath(path)) {
    log(`Reading comic from: ${path}`);
    return readFile(path);
  }
  log("Reading comic from the selected file");
  return new Uint8Array(await (file as File).arrayBuffer());
}

// A symbolic link among the pages holds only the path it points to: it is no picture, and a path it names
// is never followed, so it is passed over.
async function zipPages(bytes: Uint8Array, log: LogCallback): Promise<ComicPage[]> {
  const listed = readZipEntries(bytes).filter((entry) => !entry.directory && isPageImage(entry.name));
  const links = listed.filter((entry) => entry.link).sort((a, b) => naturalCompare(a.name, b.name));
  if (links.length > 0) log(`Skipped ${links.length} symbolic link(s) among the pages: ${links.map((entry) => entry.name).join(", ")}`);
  const entries = listed.filter((entry) => !entry.link).sort((a, b) => naturalCompare(a.name, b.name));
  const pages: ComicPage[] = [];
  for (const entry of entries) {
    await yieldToEventLoop();
    const data = await entry.read(throwIfCancelled);
    pages.push({ name: entry.name.split("/").pop() ?? entry.name, data, ext: extensionOf(entry.name) });
  }
  return pages;
}

async function workerPages(bytes: Uint8Array, name: string, log: LogCallback): Promise<ComicPage[]> {
  const file = new File([bytes as Uint8Array<ArrayBuffer>], name);
  const entries = (await extractArchive(file, { log }))
    .filter((entry) => entry.type === "FILE" && isPageImage(entry.fileName))
    .sort((a, b) => naturalCompare(a.path ?? a.fileName, b.path ?? b.fileName));
  const pages: ComicPage[] = [];
  for (const entry of entries) {
    await yieldToEventLoop();
    const data = entry.fileData;
    const bytes =
      data instanceof Blob ? new Uint8Array(await data.arrayBuffer()) : data instanceof ArrayBuffer ? new Uint8Array(data) : (data ?? new Uint8Array());
    pages.push({ name: entry.fileName, data: bytes, ext: extensionOf(entry.fileName) });
  }
  return pages;
}

export async function readComicPages(file: ComicFile, log: LogCallback, sourcePath: string | null): Promise<ComicPage[]> {
  const extension = fileExtension({ name: file.name });
  log(`Extracting images from ${extension.toUpperCase()} archive...`);
  const bytes = await timed("read", () => comicBytes(file, sourcePath, log));
  const pages = await timed("parse", () => archivePages(bytes, extension, file.name, log));
  if (pages.length === 0) throw new Error("No images found in comic archive");
  log(`Found ${pages.length} pages`);
  return pages;
}

async function archivePages(bytes: Uint8Array, extension: string, name: string, log: LogCallback): Promise<ComicPage[]> {
  if (extension === "cbz") return zipPages(bytes, log);
  if (extension !== "cbt") return workerPages(bytes, name, log);
  if (isCompressedStream(bytes)) {
    log("Reading compressed CBT pages with the bounded archive worker...");
    return workerPages(bytes, name, log);
  }
  log("Reading CBT pages with the in-process TAR parser...");
  try {
    return readTarPages(bytes, name);
  } catch (failure) {
    if ((failure as Error)?.name !== "CbtArchiveCompatibilityError") throw failure;
    log(`This CBT needs compatibility decoding (${(failure as Error).message}); trying the bounded archive worker...`);
    return workerPages(bytes, name, log);
  }
}

const pageName = (index: number, ext: string) => `${String(index + 1).padStart(4, "0")}.${ext}`;

export async function writeCbz(pages: readonly ComicPage[]): Promise<Uint8Array> {
  const zip = new JSZip();
  for (const [i, page] of pages.entries()) {
    await yieldToEventLoop();
    zip.file(pageName(i, page.ext), page.data, { binary: true, date: new Date(Date.UTC(1980, 0, 1, 12)) });
  }
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE", compressionOptions: { level: 6 } }, () => throwIfCancelled());
}

function octal(value: number, digits: number): string {
  return value.toString(8).padStart(digits, "0");
}

export function writeCbt(pages: readonly ComicPage[], now = Date.now()): Uint8Array<ArrayBuffer> {
  const encoder = new TextEncoder();
  const size = pages.reduce((sum, page) => sum + 512 + Math.ceil(page.data.length / 512) * 512, 0) + 1024;
  const out = new Uint8Array(size);
  const seconds = Math.floor(now / 1000);
  let at = 0;
  pages.forEach((page, i) => {
    const header = out.subarray(at, at + 512);
    const put = (offset: number, text: string) => header.set(encoder.encode(text), offset);
    header.set(encoder.encode(pageName(i, page.ext)).subarray(0, 100), 0);
    put(100, "0000644\0");
    put(108, "0001000\0");
    put(116, "0001000\0");
    put(124, `${octal(page.data.length, 11)}\0`);
    put(136, `${octal(seconds, 11)}\0`);
    put(148, "        ");
    put(156, "0");
    put(257, "ustar\0");
    put(263, "00");
    const sum = header.reduce((total, byte) => total + byte, 0);
    put(148, `${octal(sum, 6)}\0 `);
    out.set(page.data, at + 512);
    at += 512 + Math.ceil(page.data.length / 512) * 512;
  });
  return out;
}
