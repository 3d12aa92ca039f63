// How many files a PDF conversion will give, known before it runs, so the page can ask for a folder when
// the results are several: a save dialog grants one path, and the results beside it would be refused.
import type { PDFDocumentProxy } from "pdfjs-dist";
import type { ArgList, Format } from "../planner";
import { isImageFormat } from "../planner";
import { loadPdfjs } from "./pdfjs";
import { pdfRenderOptions, readPdfBytes, withPdfDocument, withPdfPage } from "./pdf-helpers";

// The drawing operations whose pictures the Markdown conversion saves beside the text.
async function hasPictures(document: PDFDocumentProxy): Promise<boolean> {
  const { OPS } = await loadPdfjs();
  const picture = new Set<number>([OPS.paintImageXObject, OPS.paintImageXObjectRepeat, OPS.paintInlineImageXObject, OPS.paintInlineImageXObjectGroup]);
  for (let n = 1; n <= document.numPages; n++) {
    const found = await withPdfPage(document, n, async (page) => (await page.getOperatorList()).fnArray.some((op) => picture.has(op)));
    if (found) return true;
  }
  return false;
}

export async function pdfGivesSeveralResults(
  file: File | { name: string; path?: string },
  sourcePath: string | null,
  target: Format,
  args: ArgList,
): Promise<boolean> {
  const markdown = target === "md" || target === "markdown";
  if (!markdown && !isImageFormat(target)) return false;
  // One chosen page is one picture; the option's own errors are the conversion's to tell.
  if (!markdown) {
    try {
      if (pdfRenderOptions(args).options.page !== undefined) return false;
    } catch {
      return false;
    }
  }
  const bytes = await readPdfBytes(file, sourcePath);
  return withPdfDocument(bytes, async (document) => (markdown ? hasPictures(document) : document.numPages > 1), { isOffscreenCanvasSupported: false });
}
