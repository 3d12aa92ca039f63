// PDF to an editable Word document, rebuilt in the page: every page read, the pages laid out as
// paragraphs, lists and tables, the result written with the docx library in the conversion worker. No
// outside tool is involved.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import { isCancellationError, throwIfCancelled, yieldToEventLoop } from "../engine/active-conversion";
import type { ConverterResult, LogCallback } from "../engine/entry";
import { blobResult, readPdfBytes, safeBaseName, withPdfDocument, withPdfPage } from "./pdf-helpers";
import { canvasFontDetector, createFontResolver, type FontResolver } from "./pdf-docx-fonts";
import { buildDocumentLayout, type Block, type DocumentLayout, type ParagraphBlock, type RunModel } from "./pdf-docx-layout";
import { readPage, type PageModel, type PictureEncoder, type RegionRenderer } from "./pdf-docx-read";
import { rawContentReader } from "./pdf-docx-actual-text";
import { writeWordDocument, type DocumentInfo } from "./pdf-docx-write";
import { runConversionWorker } from "../engine/conversion-worker";
import { loadPdfjs, type Pdfjs } from "./pdfjs";
import { pictureEncoder } from "./pdf-docx-pictures";
import { canvasRegionRenderer } from "./pdf-docx-figures";

export const PDF_TO_DOCX_DOCUMENT_OPTIONS = { isOffscreenCanvasSupported: false, fontExtraProperties: true };
export const DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

const message = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export interface RebuildOptions {
  log?: LogCallback;
  checkpoint?: () => Promise<void>;
  withPage?: <T>(document: PDFDocumentProxy, pageNumber: number, reader: (page: PDFPageProxy) => Promise<T>) => Promise<T>;
  encodeImage?: PictureEncoder;
  resolveFont?: FontResolver | null;
  renderRegion?: RegionRenderer | null;
  // Writes the Word file; on this thread by default, pausing between its steps.
  write?: (layout: DocumentLayout, info: DocumentInfo) => Promise<Uint8Array>;
}

export function resolveLayoutFonts(layout: DocumentLayout, resolve: FontResolver | null): DocumentLayout {
  if (!resolve) return layout;
  const swap = (font: string | null) => (font === null ? null : resolve(font));
  const fixRuns = (runs: RunModel[]) => {
    for (const run of runs) if (!("tab" in run)) run.font = swap(run.font);
  };
  const fixParagraph = (p: ParagraphBlock | null) => {
    if (!p) return;
    fixRuns(p.runs);
    if (p.label) p.label.font = swap(p.label.font);
  };
  const fixBlocks = (blocks: Block[]) => {
    for (const block of blocks) {
      if (block.type === "paragraph") fixParagraph(block);
      if (block.type === "table") for (const row of block.rows) for (const cell of row.cells) fixBlocks(cell.blocks);
    }
  };
  for (const section of layout.sections) {
    fixBlocks(section.blocks);
    fixParagraph(section.header);
    fixParagraph(section.footer);
  }
  for (const list of layout.lists) for (const definition of list.definitions) definition.font = swap(definition.font);
  layout.defaults.font = resolve(layout.defaults.font);
  const fonts = new Map<string, DocumentLayout["fonts"][number]>();
  for (const font of layout.fonts) {
    const family = resolve(font.family);
    if (!fonts.has(family)) fonts.set(family, { ...font, family, ...(family !== font.family ? { original: font.family } : {}) });
  }
  layout.fonts = [...fonts.values()];
  return layout;
}

export async function pdfDocumentToDocx(document: PDFDocumentProxy, pdfjs: Pdfjs, options: RebuildOptions = {}): Promise<Uint8Array> {
  const log = options.log ?? (() => {});
  const checkpoint = options.checkpoint ?? (async () => {});
  const withPage = options.withPage ?? (async (doc, n, reader) => reader(await doc.getPage(n)));
  const encodeImage = options.encodeImage ?? pictureEncoder();
  const pages: PageModel[] = [];
  const count = document.numPages;
  const rawContent = rawContentReader(() => document.getData());
  const read = { rawContent, renderRegion: options.renderRegion ?? null };
  for (let n = 1; n <= count; n++) {
    await checkpoint();
    log(`Reading page ${n} of ${count}...`);
    pages.push(await withPage(document, n, (page) => readPage(page, pdfjs, encodeImage, read)));
  }
  await checkpoint();
  log("Rebuilding paragraphs, lists and tables...");
  const layout = resolveLayoutFonts(await buildDocumentLayout(pages, checkpoint), options.resolveFont ?? null);
  const { info } = await document.getMetadata().catch(() => ({ info: {} }));
  const field = (key: string) => {
    const value = (info as Record<string, unknown> | undefined)?.[key];
    return typeof value === "string" && value ? value : undefined;
  };
  await checkpoint();
  log("Writing the Word document...");
  const write = options.write ?? ((built, info) => writeWordDocument(built, info, checkpoint));
  return write(layout, { title: field("Title"), author: field("Author"), subject: field("Subject") });
}

export async function pdfToWord(file: File | { name: string; path?: string }, log: LogCallback, sourcePath: string | null): Promise<ConverterResult> {
  try {
    log("Starting PDF to Word conversion...");
    const bytes = await readPdfBytes(file, sourcePath);
    const pdfjs = await loadPdfjs();
    const detector = canvasFontDetector();
    const docx = await withPdfDocument(
      bytes,
      (document) =>
        pdfDocumentToDocx(document, pdfjs, {
          log,
          checkpoint: yieldToEventLoop,
          withPage: withPdfPage,
          resolveFont: detector ? createFontResolver(detector) : null,
          renderRegion: canvasRegionRenderer(),
          // The packing of the document runs in one go, so it runs in the conversion worker, where it
          // cannot hold up the page.
          write: (layout, info) => runConversionWorker<Uint8Array>("writeWordDocument", { layout, info }, log),
        }),
      PDF_TO_DOCX_DOCUMENT_OPTIONS,
    );
    throwIfCancelled();
    log("PDF to Word conversion completed successfully!");
    return blobResult(new Blob([docx as BlobPart], { type: DOCX_TYPE }), `${safeBaseName(file.name)}.docx`);
  } catch (failure) {
    if (isCancellationError(failure)) throw failure;
    log(`Error converting PDF to Word: ${message(failure)}`);
    throw new Error(`PDF to Word conversion failed: ${message(failure)}`);
  }
}
