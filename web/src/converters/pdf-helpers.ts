// PDF pages as pictures, and the document and page scopes every in-page PDF reader goes through. Pages
// render natively where the application can, from the path, without loading the PDF into the page; pdf.js
// renders them in the page only where the native renderer says it is not there at all.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import type { PDFDocumentLoadingTask } from "pdfjs-dist/types/src/display/api";
import type { ArgItem, ArgList } from "../planner";
import { nameWithoutExtension } from "../planner";
import { failureKind, isDesktop, remove } from "../shell/desktop";
import {
  activeConversionSignal,
  cancellationError,
  invokeForConversion,
  onConversionStop,
  throwIfCancelled,
  yieldToEventLoop,
} from "../engine/active-conversion";
import type { ConverterResult, LogCallback } from "../engine/entry";
import { readFileWithinMemoryLimit } from "../engine/files";
import { acquireSharedPdfWorker, inWindow, loadPdfjs, openPdf, pdfOpenFailure, type PdfDocumentOptions } from "./pdfjs";

const message = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export interface PdfRenderOptions {
  scale?: number;
  page?: number;
  transparent?: boolean;
  retainNativePaths?: boolean;
}

export interface RenderedPdfPage {
  tempFilePath: string;
  width: number;
  height: number;
}

export const MAX_RENDER_SCALE = 600 / 72;
const MAX_RENDER_PIXELS = 100_000_000;

const isPositiveWhole = (value: unknown): value is number => typeof value === "number" && Number.isSafeInteger(value) && value > 0;

// Split the arguments of a PDF-to-image run into what the renderer needs and what the image tool gets.
export function pdfRenderOptions(args: ArgList, defaultDpi = 300): { options: PdfRenderOptions; imageArgs: ArgItem[] } {
  let dpi = defaultDpi;
  let page: number | undefined;
  const kept: ArgItem[] = [];
  for (let i = 0; i < args.length; i++) {
    const token = args[i];
    if (token === "-density") {
      dpi = Number(args[++i]);
      if (!Number.isFinite(dpi) || dpi < 72 || dpi > 600) throw new Error("PDF resolution must be between 72 and 600 DPI");
    } else if (token === "-page") {
      const value = Number(args[++i]);
      if (!isPositiveWhole(value)) throw new Error("PDF page must be a positive whole number");
      page = value;
    } else {
      kept.push(token);
    }
  }
  return { options: { scale: dpi / 72, page }, imageArgs: ["-units", "PixelsPerInch", "-density", String(dpi), ...kept] };
}

// The name stem every PDF converter gives its results.
export function safeBaseName(name: string): string {
  return nameWithoutExtension(name).replace(/[^A-Za-z0-9_.-]/g, "_");
}

export function isAbsolutePath(path: unknown): path is string {
  return typeof path === "string" && (path.startsWith("/") || path.startsWith("\\\\") || /^[A-Za-z]:[\\/]/.test(path));
}

export function blobResult(blob: Blob, filename: string, extra: Record<string, unknown> = {}): ConverterResult {
  return { filename, blob, url: URL.createObjectURL(blob), ...extra };
}

export function revokeResults(results: readonly { url?: string }[]): void {
  for (const result of results) if (result.url) URL.revokeObjectURL(result.url);
}

type PdfSource = File | { name: string; path?: string; originalPath?: string; arrayBuffer?: () => Promise<ArrayBuffer> };

export async function readPdfBytes(file: PdfSource, path?: string | null): Promise<Uint8Array> {
  const own = (file as { path?: unknown }).path;
  const onDisk = isAbsolutePath(own) ? own : isAbsolutePath(path) ? path : null;
  if (isDesktop() && onDisk) return readFileWithinMemoryLimit(onDisk);
  if (typeof (file as Blob).arrayBuffer === "function") return new Uint8Array(await (file as Blob).arrayBuffer());
  throw new Error("The selected PDF cannot be read from a file path or browser File");
}

// Opens the document for the callback's time and always closes it; a cancel destroys a document that is
// loading or open, so pdf.js stops parsing at once.
export async function withPdfDocument<T>(
  bytes: Uint8Array,
  callback: (document: PDFDocumentProxy) => Promise<T>,
  options: PdfDocumentOptions = {},
): Promise<T> {
  await yieldToEventLoop();
  const { task, lease } = await openPdf(bytes, options);
  let destroying: Promise<void> | null = null;
  let opened: PDFDocumentProxy | null = null;
  let unregister = () => {};
  let outcome: { value: T } | { failure: unknown } | undefined;
  let cleanupFailure: { failure: unknown } | null = null;
  try {
    throwIfCancelled();
    const cancelled = new Promise<never>((_, reject) => {
      unregister = onConversionStop(() => {
        destroying ??= task.destroy();
        reject(cancellationError());
      });
    });
    cancelled.catch(() => {});
    opened = await Promise.race([
      task.promise.catch((failure: unknown) => {
        throw pdfOpenFailure(failure);
      }),
      cancelled,
    ]);
    throwIfCancelled();
    outcome = { value: await Promise.race([callback(opened), cancelled]) };
  } catch (failure) {
    outcome = { failure };
  } finally {
    unregister();
    try {
      if (activeConversionSignal()?.aborted) destroying ??= task.destroy();
      if (destroying) await destroying;
      else if (opened) {
        await opened.cleanup();
        await opened.destroy();
      } else await (task as PDFDocumentLoadingTask).destroy();
    } catch (failure) {
      cleanupFailure = { failure };
    }
    lease.release();
  }
  throwIfCancelled();
  if (outcome && "failure" in outcome) throw outcome.failure;
  if (cleanupFailure) throw cleanupFailure.failure;
  return (outcome as { value: T }).value;
}

export async function withPdfPage<T>(document: PDFDocumentProxy, pageNumber: number, callback: (page: PDFPageProxy) => Promise<T>): Promise<T> {
  await yieldToEventLoop();
  const page = await document.getPage(pageNumber);
  let failure: { failure: unknown } | null = null;
  let value: T | undefined;
  try {
    throwIfCancelled();
    value = await callback(page);
  } catch (caught) {
    failure = { failure: caught };
  }
  try {
    page.cleanup();
  } catch (caught) {
    failure ??= { failure: caught };
  }
  if (failure) throw failure.failure;
  return value as T;
}

async function removeQuietly(path: string, log: LogCallback): Promise<void> {
  try {
    await remove(path);
    log(`Cleaned up native PDF page: ${path}`);
  } catch (failure) {
    log(`Warning: Could not clean up native PDF page ${path}: ${message(failure)}`);
  }
}

export async function removeNativePages(pages: readonly { tempFilePath?: string }[], log: LogCallback): Promise<void> {
  for (const page of pages) if (page.tempFilePath) await removeQuietly(page.tempFilePath, log);
}

// The one failure after which pages render with pdf.js instead: the application has no native renderer
// (or cannot start it). Any other failure of the renderer is the conversion's own.
export const nativeRendererMissing = (failure: unknown): boolean => failureKind(failure) === "toolMissing";

export async function renderPdfPagesNatively(path: string, scale: number, log: LogCallback, page?: number, transparent?: boolean): Promise<RenderedPdfPage[]> {
  if (!path) throw new Error("Native PDF rendering requires an absolute input path");
  const answer = await invokeForConversion<unknown>("render_pdf_pages", {
    filePath: path,
    scale,
    ...(page !== undefined ? { page } : {}),
    ...(transparent ? { transparent: true } : {}),
  });
  const named = new Set<string>();
  if (Array.isArray(answer)) {
    for (const entry of answer) {
      const candidate = (entry as { tempFilePath?: unknown } | null)?.tempFilePath;
      if (typeof candidate === "string" && candidate) named.add(candidate);
    }
  }
  try {
    if (!Array.isArray(answer) || answer.length === 0) throw new Error("Native PDF renderer returned no pages");
    const seen = new Set<string>();
    answer.forEach((entry: Partial<RenderedPdfPage> | null, index) => {
      const n = index + 1;
      if (!entry || typeof entry.tempFilePath !== "string" || !entry.tempFilePath || !isPositiveWhole(entry.width) || !isPositiveWhole(entry.height)) {
        throw new Error(`Native PDF renderer returned invalid metadata for page ${n}`);
      }
      if (seen.has(entry.tempFilePath)) throw new Error(`Native PDF renderer reused its temporary path for page ${n}`);
      seen.add(entry.tempFilePath);
    });
  } catch (failure) {
    for (const stale of named) await removeQuietly(stale, log);
    throw failure;
  }
  const pages = answer as RenderedPdfPage[];
  for (const rendered of pages) log(`Created temporary output file: ${rendered.tempFilePath}`);
  return pages;
}

// The canvas pdf.js draws on: a seam so the page's canvas and a test's stand-in are interchangeable.
export interface PageCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  toPng(): Promise<Blob | null>;
}

export function createPageCanvas(): PageCanvas {
  if (typeof document !== "undefined") {
    const canvas = document.createElement("canvas");
    return Object.assign(canvas, {
      toPng: () => new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png", 1)),
    }) as unknown as PageCanvas;
  }
  if (typeof OffscreenCanvas !== "undefined") {
    const canvas = new OffscreenCanvas(1, 1);
    return Object.assign(canvas, { toPng: () => canvas.convertToBlob({ type: "image/png", quality: 1 }) }) as unknown as PageCanvas;
  }
  throw new Error("Could not create a canvas for PDF page rendering");
}

function pageName(base: string, single: boolean, n: number): string {
  return single ? `${base}.png` : `${base}-page-${n}.png`;
}

export async function renderPdfToPng(
  file: PdfSource,
  log: LogCallback,
  sourcePath: string | null,
  options: PdfRenderOptions = {},
): Promise<ConverterResult | ConverterResult[]> {
  const made: ConverterResult[] = [];
  try {
    const scale = options.scale ?? 2;
    if (!Number.isFinite(scale) || scale < 0.25 || scale > MAX_RENDER_SCALE) throw new Error("Invalid PDF render resolution");
    if (options.page !== undefined && !isPositiveWhole(options.page)) throw new Error("PDF page must be a positive whole number");
    log("Starting PDF to PNG conversion...");
    const base = safeBaseName(file.name);
    const own = (file as { path?: unknown }).path;
    const path = typeof own === "string" && own ? own : sourcePath;
    if (isDesktop() && path) {
      let pages: RenderedPdfPage[] | null = null;
      try {
        pages = await renderPdfPagesNatively(path, scale, log, options.page, options.transparent);
      } catch (failure) {
        if (!nativeRendererMissing(failure)) throw failure;
        log("Native PDF rendering is unavailable; using PDF.js fallback...");
      }
      if (pages) return await nativeResults(pages, base, log, options, made);
    }
    return await renderInPage(file, path, log, base, scale, options, made);
  } catch (failure) {
    revokeResults(made);
    log(`Error converting PDF to PNG: ${message(failure)}`);
    throw new Error(`PDF to PNG conversion failed: ${message(failure)}`);
  }
}

async function nativeResults(
  pages: RenderedPdfPage[],
  base: string,
  log: LogCallback,
  options: PdfRenderOptions,
  made: ConverterResult[],
): Promise<ConverterResult | ConverterResult[]> {
  const single = pages.length === 1;
  const numberOf = (index: number) => options.page ?? index + 1;
  if (options.retainNativePaths) {
    const results = pages.map((page, index) => ({ filename: pageName(base, single, numberOf(index)), tempFilePath: page.tempFilePath }));
    log(`Native PDF to PNG conversion completed! Generated ${results.length} PNG file(s)`);
    return single ? results[0] : results;
  }
  try {
    for (const [index, page] of pages.entries()) {
      const bytes = await readFileWithinMemoryLimit(page.tempFilePath);
      made.push(blobResult(new Blob([bytes as BlobPart], { type: "image/png" }), pageName(base, single, numberOf(index))));
    }
  } finally {
    await removeNativePages(pages, log);
  }
  log(`Native PDF to PNG conversion completed! Generated ${made.length} PNG file(s)`);
  return single ? made[0] : [...made];
}

async function renderInPage(
  file: PdfSource,
  path: string | null,
  log: LogCallback,
  base: string,
  scale: number,
  options: PdfRenderOptions,
  made: ConverterResult[],
): Promise<ConverterResult | ConverterResult[]> {
  let bytes: Uint8Array;
  if (isDesktop() && path) {
    log(`Reading PDF from: ${path}`);
    bytes = await readFileWithinMemoryLimit(path);
  } else {
    bytes = await readPdfBytes(file, null);
  }
  log("Loading PDF document...");
  return withPdfDocument(bytes, async (document) => {
    const count = document.numPages;
    if (options.page !== undefined && options.page > count) throw new Error(`PDF page ${options.page} does not exist; document has ${count} pages`);
    log(`PDF loaded successfully. Converting ${count} pages to PNG...`);
    const single = count === 1 || options.page !== undefined;
    const numbers = options.page !== undefined ? [options.page] : Array.from({ length: count }, (_, i) => i + 1);
    const canvas = createPageCanvas();
    try {
      if (single) log("Converting single page to PNG...");
      for (const n of numbers) {
        if (!single) log(`Converting page ${n}/${count} to PNG...`);
        const blob = await withPdfPage(document, n, async (page) => {
          const viewport = page.getViewport({ scale });
          canvas.width = Math.max(1, Math.ceil(viewport.width - 0.0000001));
          canvas.height = Math.max(1, Math.ceil(viewport.height - 0.0000001));
          if (canvas.width * canvas.height > MAX_RENDER_PIXELS) throw new Error("PDF page is too large to render safely");
          const context = canvas.getContext("2d");
          if (!context) throw new Error("Could not create a canvas for PDF page rendering");
          await page.render({
            canvas: canvas as unknown as HTMLCanvasElement,
            canvasContext: context as CanvasRenderingContext2D,
            viewport,
            background: options.transparent ? "rgba(0, 0, 0, 0)" : "rgb(255, 255, 255)",
          }).promise;
          const png = await canvas.toPng();
          if (!png) throw new Error(`Canvas could not encode PDF page ${n} as PNG`);
          return png;
        });
        made.push(blobResult(blob, pageName(base, single, n)));
        if (!single) log(`Page ${n} converted successfully`);
      }
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
    if (single) {
      log("Single page PDF to PNG conversion completed successfully!");
      return made[0];
    }
    log(`Multi-page PDF to PNG conversion completed! Generated ${made.length} PNG files`);
    return [...made];
  });
}

let warming: Promise<void> | null = null;

// Readies a window for its first document: the Word libraries loaded and the reader worker started, which
// then stays up for half a minute. Once per page load; a warm-up that failed is tried again on the next call.
export function warmDocumentPreviews(): Promise<void> {
  if (!inWindow()) return Promise.resolve();
  warming ??= (async () => {
    await Promise.all([import("docx-preview"), import("docx")]);
    acquireSharedPdfWorker(await loadPdfjs()).release();
  })().catch((failure: unknown) => {
    warming = null;
    throw failure;
  });
  return warming;
}
