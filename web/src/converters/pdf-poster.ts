// The first page of a PDF as a small picture for the preview components: 480 pixels on its longer side,
// made once per file object (a failed one is forgotten so that it can be tried again).
import { assertFileWithinMemoryLimit } from "../engine/files";
import { createPageCanvas, readPdfBytes, withPdfDocument, withPdfPage, type PageCanvas } from "./pdf-helpers";

export interface PdfPoster {
  blob: Blob;
  // The page's size in points.
  width: number;
  height: number;
}

const POSTER_SIDE = 480;
const posters = new WeakMap<object, Promise<PdfPoster>>();

export function pdfPreviewPoster(
  file: File | { name: string; size?: number; path?: string },
  makeCanvas: () => PageCanvas = createPageCanvas,
): Promise<PdfPoster> {
  const known = posters.get(file);
  if (known) return known;
  const made = (async () => {
    await assertFileWithinMemoryLimit(file);
    const bytes = await readPdfBytes(file, null);
    return withPdfDocument(
      bytes,
      (document) =>
        withPdfPage(document, 1, async (page) => {
          const points = page.getViewport({ scale: 1 });
          const viewport = page.getViewport({ scale: POSTER_SIDE / Math.max(points.width, points.height) });
          const canvas = makeCanvas();
          try {
            canvas.width = Math.max(1, Math.ceil(viewport.width));
            canvas.height = Math.max(1, Math.ceil(viewport.height));
            const context = canvas.getContext("2d");
            if (!context) throw new Error("Could not render the first PDF page.");
            await page.render({ canvas: canvas as unknown as HTMLCanvasElement, canvasContext: context as CanvasRenderingContext2D, viewport }).promise;
            const blob = await canvas.toPng();
            if (!blob) throw new Error("Could not render the first PDF page.");
            return { blob, width: points.width, height: points.height };
          } finally {
            canvas.width = 0;
            canvas.height = 0;
          }
        }),
      { canvasMaxAreaInBytes: 4 * 1024 * 1024 },
    );
  })();
  posters.set(file, made);
  made.catch(() => posters.delete(file));
  return made;
}
