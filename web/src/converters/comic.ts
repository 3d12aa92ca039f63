// The comic conversions: comic to PDF, PDF to comic, comic to comic and comic to page images.
import { PDFDocument, type PDFRef } from "pdf-lib";
import * as UTIF from "utif2";
import { throwIfCancelled, yieldToEventLoop } from "../engine/active-conversion";
import { cbr_local } from "../engine/comic";
import type { ConversionJob, ConverterResult, LogCallback } from "../engine/entry";
import { nativePathOf, readFileWithinMemoryLimit } from "../engine/files";
import { measure, now, timed } from "../engine/timing";
import { fileExtension, nameWithoutExtension } from "../planner";
import { invoke, isDesktop } from "../shell/desktop";
import { comicMimeType, isAbsolutePath, readComicPages, writeCbt, writeCbz, type ComicFile } from "./comic-archive";
import type { ComicPage } from "./comic-tar";
import {
  createPageCanvas,
  nativeRendererMissing,
  readPdfBytes,
  removeNativePages,
  renderPdfPagesNatively,
  withPdfDocument,
  withPdfPage,
  type RenderedPdfPage,
} from "./pdf-helpers";
import { pdfParts } from "./pdf-save";

// The bytes of a file, whole or in the parts it was written in.
const blobResult = (bytes: Uint8Array | readonly Uint8Array[], type: string, filename: string): ConverterResult => {
  const blob = new Blob((Array.isArray(bytes) ? bytes : [bytes]) as Uint8Array<ArrayBuffer>[], { type });
  return { blob, url: URL.createObjectURL(blob), filename };
};

function decodeType(ext: string): string {
  if (ext === "jpg" || ext === "jpeg") return "image/jpeg";
  if (ext === "tif" || ext === "tiff") return "image/tiff";
  return `image/${ext}`;
}

interface DrawableCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
}

function makeCanvas(width: number, height: number): DrawableCanvas {
  if (typeof OffscreenCanvas === "function") return new OffscreenCanvas(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

async function encodeCanvas(canvas: DrawableCanvas, type: string, quality?: number): Promise<Blob | null> {
  if (typeof OffscreenCanvas === "function" && canvas instanceof OffscreenCanvas) return canvas.convertToBlob({ type, quality }).catch(() => null);
  return new Promise((resolve) => (canvas as HTMLCanvasElement).toBlob(resolve, type, quality));
}

/** A page drawn on a canvas of its size: decoded by the platform, TIFF pages it cannot read by our own decoder. */
async function drawPage(page: ComicPage, white: boolean, missingCanvas: string): Promise<DrawableCanvas> {
  const blob = new Blob([page.data as Uint8Array<ArrayBuffer>], { type: decodeType(page.ext) });
  let bitmap: ImageBitmap | null = null;
  try {
    bitmap = await createImageBitmap(blob);
  } catch (failure) {
    if (page.ext !== "tif" && page.ext !== "tiff") throw failure;
  }
  if (bitmap) {
    const canvas = makeCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error(missingCanvas);
    if (white) {
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, canvas.width, canvas.height);
    }
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    return canvas;
  }
  const buffer = page.data.buffer.slice(page.data.byteOffset, page.data.byteOffset + page.data.byteLength) as ArrayBuffer;
  const [ifd] = UTIF.decode(buffer);
  if (!ifd) throw new Error(`Could not decode TIFF page ${page.name}`);
  UTIF.decodeImage(buffer, ifd);
  const rgba = UTIF.toRGBA8(ifd);
  const [width, height] = [Number(ifd.width), Number(ifd.height)];
  const canvas = makeCanvas(width, height);
  const context = canvas.getContext("2d");
  if (!context) throw new Error(missingCanvas);
  const image = new ImageData(new Uint8ClampedArray(rgba.buffer as ArrayBuffer, rgba.byteOffset, rgba.byteLength), width, height);
  if (white) {
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, width, height);
    const layer = makeCanvas(width, height);
    layer.getContext("2d")!.putImageData(image, 0, 0);
    context.drawImage(layer as CanvasImageSource, 0, 0);
  } else context.putImageData(image, 0, 0);
  return canvas;
}

// The start-of-frame markers of baseline, extended, progressive and lossless JPEGs.
const FRAME_MARKERS = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);
const JPEG_COLOR_SPACES: Readonly<Record<number, string>> = { 1: "DeviceGray", 3: "DeviceRGB", 4: "DeviceCMYK" };

interface Picture {
  ref: PDFRef;
  width: number;
  height: number;
}

// A JPEG page as an image of the PDF, its bytes stored unchanged. Only the frame header is read, from the
// page's own bytes wherever they lie: a page may be a view into the archive it came in.
function embedJpeg(pdf: PDFDocument, data: Uint8Array, page: number): Picture {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const invalid = () => new Error(`Comic page ${page} is not a readable JPEG`);
  if (data.length < 4 || view.getUint16(0) !== 0xffd8) throw invalid();
  let at = 2;
  while (at + 4 <= data.length) {
    if (data[at] !== 0xff) throw invalid();
    const marker = data[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (FRAME_MARKERS.has(marker)) {
      if (at + 10 > data.length) break;
      const [bits, height, width, components] = [data[at + 4], view.getUint16(at + 5), view.getUint16(at + 7), data[at + 9]];
      const colorSpace = JPEG_COLOR_SPACES[components];
      if (!colorSpace || width === 0 || height === 0) throw invalid();
      const image = pdf.context.stream(data, {
        Type: "XObject",
        Subtype: "Image",
        BitsPerComponent: bits,
        Width: width,
        Height: height,
        ColorSpace: colorSpace,
        Filter: "DCTDecode",
        // A CMYK JPEG is nearly always stored inverted (as image editors write it).
        Decode: colorSpace === "DeviceCMYK" ? [1, 0, 1, 0, 1, 0, 1, 0] : undefined,
      });
      return { ref: pdf.context.register(image), width, height };
    }
    at += 2 + view.getUint16(at + 2);
  }
  throw invalid();
}

// A sheet the size of its picture that shows only the picture. Its few drawing operators are stored as
// they are: pdf-lib would compress each sheet's handful of bytes on its own, a compressor set up per
// sheet that costs more than the sheet's picture takes to write.
function addPictureSheet(pdf: PDFDocument, image: Picture): void {
  const sheet = pdf.addPage([image.width, image.height]);
  const name = sheet.node.newXObject("Picture", image.ref).asString();
  const drawing = pdf.context.stream(`q\n${image.width} 0 0 ${image.height} 0 0 cm\n${name} Do\nQ\n`);
  sheet.node.addContentStream(pdf.context.register(drawing));
}

export async function comicToPdf(file: ComicFile, log: LogCallback, sourcePath: string | null): Promise<ConverterResult> {
  log("Starting Comic to PDF conversion...");
  const pages = await readComicPages(file, log, sourcePath);
  const building = now();
  const pdf = await PDFDocument.create();
  for (const [index, page] of pages.entries()) {
    await yieldToEventLoop();
    log(`Embedding page ${index + 1}/${pages.length}...`);
    let image;
    if (page.ext === "jpg" || page.ext === "jpeg") image = embedJpeg(pdf, page.data, index + 1);
    else if (page.ext === "png") image = await pdf.embedPng(page.data);
    else {
      const canvas = await drawPage(page, false, `Could not create a canvas for comic page ${index + 1}`);
      const png = await encodeCanvas(canvas, "image/png");
      canvas.width = 0;
      canvas.height = 0;
      if (!png) throw new Error(`Could not create a canvas for comic page ${index + 1}`);
      image = await pdf.embedPng(new Uint8Array(await png.arrayBuffer()));
    }
    addPictureSheet(pdf, image);
  }
  measure("build", building);
  log("Saving PDF...");
  const result = await timed("write", () => pdfResult(pdf, `${nameWithoutExtension(file.name)}.pdf`));
  log(`Comic to PDF conversion complete! ${pages.length} pages`);
  return result;
}

// On the desktop the PDF goes straight into a file of the converter's own, handed over in parts while it is
// written: neither a whole copy of it in the page nor a blob to copy into another process and read back.
async function pdfResult(pdf: PDFDocument, filename: string): Promise<ConverterResult> {
  const bytes = await pdfParts(pdf);
  if (!isDesktop()) {
    const pieces: Uint8Array[] = [];
    for await (const part of bytes.parts()) pieces.push(part);
    return blobResult(pieces, "application/pdf", filename);
  }
  throwIfCancelled();
  return { tempFilePath: await invoke<string>("write_temp_file", { fileBytes: bytes, extension: "pdf" }), filename };
}

async function writeComic(pages: readonly ComicPage[], target: string): Promise<Uint8Array> {
  return target === "cbt" ? writeCbt(pages) : writeCbz(pages);
}

const pageFileName = (index: number, ext: string) => `page-${String(index + 1).padStart(4, "0")}.${ext}`;

async function nativePdfPages(rendered: readonly RenderedPdfPage[], log: LogCallback): Promise<ComicPage[]> {
  const pages: ComicPage[] = [];
  for (const [index, page] of rendered.entries()) {
    await yieldToEventLoop();
    log(`Reading rendered page ${index + 1}/${rendered.length}...`);
    pages.push({ name: pageFileName(index, "png"), data: await readFileWithinMemoryLimit(page.tempFilePath), ext: "png" });
  }
  return pages;
}

async function pdfPagesInPage(file: ComicFile, path: string | null, log: LogCallback): Promise<ComicPage[]> {
  let bytes: Uint8Array;
  if (isDesktop() && isAbsolutePath(path)) {
    log(`Reading PDF from: ${path}`);
    bytes = await readFileWithinMemoryLimit(path);
  } else {
    log("Reading PDF from the selected file");
    bytes = await readPdfBytes(file as File, null);
  }
  throwIfCancelled();
  return withPdfDocument(bytes, async (document) => {
    log(`PDF loaded: ${document.numPages} pages`);
    const canvas = createPageCanvas();
    try {
      const pages: ComicPage[] = [];
      for (let n = 1; n <= document.numPages; n++) {
        await yieldToEventLoop();
        log(`Rendering page ${n}/${document.numPages}...`);
        const jpeg = await withPdfPage(document, n, async (page) => {
          const viewport = page.getViewport({ scale: 2 });
          canvas.width = Math.max(1, Math.ceil(viewport.width));
          canvas.height = Math.max(1, Math.ceil(viewport.height));
          const context = canvas.getContext("2d");
          if (!context) throw new Error("Could not create a canvas for PDF page rendering");
          await page.render({
            canvas: canvas as unknown as HTMLCanvasElement,
            canvasContext: context as CanvasRenderingContext2D,
            viewport,
            background: "rgb(255, 255, 255)",
          }).promise;
          return encodeCanvas(canvas as unknown as DrawableCanvas, "image/jpeg", 0.9);
        });
        if (!jpeg) throw new Error(`Could not encode PDF page ${n}`);
        pages.push({ name: pageFileName(n - 1, "jpg"), data: new Uint8Array(await jpeg.arrayBuffer()), ext: "jpg" });
      }
      return pages;
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  });
}

export async function pdfToComic(file: ComicFile, target: string, log: LogCallback, sourcePath: string | null): Promise<ConverterResult> {
  const TARGET = target.toUpperCase();
  log(`Starting PDF to ${TARGET} conversion...`);
  const path = isAbsolutePath(sourcePath) ? sourcePath : nativePathOf(file);
  let rendered: RenderedPdfPage[] | null = null;
  if (isDesktop() && isAbsolutePath(path)) {
    try {
      rendered = await renderPdfPagesNatively(path, 2, log);
    } catch (failure) {
      if (!nativeRendererMissing(failure)) throw failure;
      log("Native PDF rendering is unavailable; using PDF.js fallback...");
    }
  }
  let pages: ComicPage[];
  if (rendered) {
    try {
      log(`PDF loaded: ${rendered.length} pages`);
      pages = await nativePdfPages(rendered, log);
    } finally {
      await removeNativePages(rendered, log);
    }
  } else {
    pages = await pdfPagesInPage(file, isAbsolutePath(path) ? path : null, log);
  }
  log(`Creating ${TARGET} archive...`);
  const bytes = await writeComic(pages, target);
  log(`PDF to ${TARGET} conversion complete! ${pages.length} pages`);
  return blobResult(bytes, comicMimeType(target), `${nameWithoutExtension(file.name)}.${target}`);
}

export async function comicToComic(job: ConversionJob): Promise<ConverterResult> {
  const { source: file, target, log, sourcePath } = job;
  const source = fileExtension({ name: file.name });
  if (isDesktop() && source === "cbr" && (target === "cbz" || target === "cbt")) return cbr_local(job);
  log(`Starting ${source.toUpperCase()} to ${target.toUpperCase()} conversion...`);
  const pages = await readComicPages(file, log, sourcePath);
  log(`Creating ${target.toUpperCase()} archive with ${pages.length} pages...`);
  const bytes = await writeComic(pages, target);
  log(`Conversion complete! ${pages.length} pages`);
  return blobResult(bytes, comicMimeType(target), `${nameWithoutExtension(file.name)}.${target}`);
}

export async function comicToImages(file: ComicFile, target: string, log: LogCallback, sourcePath: string | null): Promise<ConverterResult[]> {
  if (!["jpg", "jpeg", "png"].includes(target)) throw new Error(`Unsupported comic image output format: ${target}`);
  log("Extracting images from comic archive...");
  const pages = await readComicPages(file, log, sourcePath);
  const jpeg = target !== "png";
  const type = jpeg ? "image/jpeg" : "image/png";
  const base = nameWithoutExtension(file.name);
  const results: ConverterResult[] = [];
  for (const [index, page] of pages.entries()) {
    await yieldToEventLoop();
    let data: Uint8Array | Blob = page.data;
    const same = jpeg ? page.ext === "jpg" || page.ext === "jpeg" : page.ext === "png";
    if (!same) {
      log(`Converting comic page ${index + 1}/${pages.length} from ${page.ext.toUpperCase()} to ${target.toUpperCase()}...`);
      const canvas = await drawPage(page, jpeg, "Could not create a canvas for comic page conversion");
      const blob = await encodeCanvas(canvas, type, jpeg ? 0.92 : undefined);
      canvas.width = 0;
      canvas.height = 0;
      if (!blob) throw new Error(`Could not encode ${type}`);
      data = blob;
    }
    const blob = data instanceof Blob ? data : new Blob([data as Uint8Array<ArrayBuffer>], { type });
    const filename = `${base}-page-${String(index + 1).padStart(4, "0")}.${target}`;
    results.push({ blob, url: URL.createObjectURL(blob), filename });
  }
  log(`Extracted and converted ${pages.length} images to ${target.toUpperCase()}`);
  return results;
}
