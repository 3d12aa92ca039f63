// PDF pages to PNG at 144 DPI: the pdf.js fallback the page uses where the native renderer is missing,
// against poppler's pdftoppm, one run each on a 20-page PDF of text and pictures; the ratio is reported.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PDFDocument, StandardFonts, rgb } from "pdf-lib";

const here = path.dirname(fileURLToPath(import.meta.url));
const results = path.join(here, "../results/pdf-fallback.json");
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-pages-"));
const PAGES = 20;

async function source(): Promise<string> {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const { encodePng } = await import("../../../web/src/converters/png-encode.ts");
  const rgba = new Uint8Array(400 * 300 * 4).map((_, i) => (i % 4 === 3 ? 255 : ((i >> 2) * ((i % 4) + 1)) % 256));
  const image = await pdf.embedPng(encodePng(rgba, 400, 300));
  for (let i = 0; i < PAGES; i++) {
    const page = pdf.addPage([612, 792]);
    for (let k = 0; k < 30; k++)
      page.drawText(`Line ${k + 1} of page ${i + 1}, set in Helvetica at eleven points.`, { x: 72, y: 740 - k * 14, size: 11, font });
    page.drawImage(image, { x: 72, y: 72, width: 400, height: 240 });
    page.drawRectangle({ x: 480, y: 72, width: 60, height: 240, color: rgb(0.2, 0.4, 0.8) });
  }
  const file = path.join(work, "pages.pdf");
  writeFileSync(file, await pdf.save());
  return file;
}

try {
  const file = await source();
  const bytes = new Uint8Array(execFileSync("cat", [file]));
  const { loadPdfjs, documentParameters } = await import("../../../web/src/converters/pdfjs.ts");
  const pdfjs = await loadPdfjs();
  const out = path.join(work, "pdfjs");
  mkdirSync(out);
  const started = performance.now();
  const document = await pdfjs.getDocument({ ...(await documentParameters()), data: bytes.slice() }).promise;
  for (let n = 1; n <= document.numPages; n++) {
    const page = await document.getPage(n);
    const viewport = page.getViewport({ scale: 2 });
    const factory = (
      document as unknown as { canvasFactory: { create(w: number, h: number): { canvas: { toBuffer(type: string): Buffer }; context: unknown } } }
    ).canvasFactory;
    const { canvas, context } = factory.create(Math.ceil(viewport.width), Math.ceil(viewport.height));
    await page.render({ canvasContext: context, viewport } as never).promise;
    writeFileSync(path.join(out, `page-${n}.png`), canvas.toBuffer("image/png"));
    page.cleanup();
  }
  const pdfjsMs = performance.now() - started;
  await document.destroy();

  const poppler = performance.now();
  mkdirSync(path.join(work, "poppler"));
  execFileSync("pdftoppm", ["-r", "144", "-png", file, path.join(work, "poppler", "page")]);
  const popplerMs = performance.now() - poppler;

  const figures = {
    pages: PAGES,
    pdfjs: { ms: Math.round(pdfjsMs), files: readdirSync(out).length },
    pdftoppm: { ms: Math.round(popplerMs), files: readdirSync(path.join(work, "poppler")).length },
    ratio: Number((pdfjsMs / popplerMs).toFixed(3)),
  };
  writeFileSync(results, `${JSON.stringify(figures, null, 2)}\n`);
  console.log(JSON.stringify(figures));
} finally {
  rmSync(work, { recursive: true, force: true });
}
