// PDF to Word of a 50-page text PDF, the in-page rebuild against LibreOffice's PDF import writing DOCX, one
// run each. The rebuild runs on this thread as it does in the page, while a 50 ms timer records how late it
// ever fired: the page must stay responsive between pages. Under node pdf.js parses on this thread too (in
// the page it has a worker of its own), so the timer figure is an upper bound.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PDFDocument, StandardFonts } from "pdf-lib";

const here = path.dirname(fileURLToPath(import.meta.url));
const results = path.join(here, "../results/pdf-word.json");
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-word-"));

const SENTENCE = "The survey team walked the northern boundary and recorded every marker stone it found along the way. ";

async function source(): Promise<string> {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const bold = await pdf.embedFont(StandardFonts.HelveticaBold);
  for (let i = 0; i < 50; i++) {
    const page = pdf.addPage([612, 792]);
    page.drawText(`Section ${i + 1}`, { x: 72, y: 720, size: 16, font: bold });
    let y = 690;
    for (let p = 0; p < 6; p++) {
      const words = SENTENCE.repeat(4).trim().split(" ");
      let line = "";
      for (const word of words) {
        const candidate = line ? `${line} ${word}` : word;
        if (font.widthOfTextAtSize(candidate, 11) > 468) {
          page.drawText(line, { x: 72, y, size: 11, font });
          y -= 14;
          line = word;
        } else line = candidate;
      }
      page.drawText(line, { x: 72, y, size: 11, font });
      y -= 24;
    }
    page.drawText(`Page ${i + 1} of 50`, { x: 280, y: 40, size: 9, font });
  }
  const file = path.join(work, "report.pdf");
  writeFileSync(file, await pdf.save());
  return file;
}

try {
  const file = await source();
  const bytes = new Uint8Array(execFileSync("cat", [file]));
  // The page's build writes the version in; the converter modules read it through the catalogue.
  (globalThis as { __APP_VERSION__?: string }).__APP_VERSION__ = "bench";
  const { loadPdfjs, documentParameters } = await import("../../../web/src/converters/pdfjs.ts");
  const { PDF_TO_DOCX_DOCUMENT_OPTIONS, pdfDocumentToDocx } = await import("../../../web/src/converters/pdf-docx.ts");
  const pdfjs = await loadPdfjs();
  // pdf.js loads its parser and fonts once per process; the page has them loaded before a conversion.
  const warm = await pdfjs.getDocument({ ...(await documentParameters(PDF_TO_DOCX_DOCUMENT_OPTIONS)), data: bytes.slice() }).promise;
  await (await warm.getPage(1)).getOperatorList();
  await warm.destroy();
  let latest = 0;
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    latest = Math.max(latest, now - last);
    last = now;
  }, 50);
  const started = performance.now();
  const document = await pdfjs.getDocument({ ...(await documentParameters(PDF_TO_DOCX_DOCUMENT_OPTIONS)), data: bytes.slice() }).promise;
  const docx = await pdfDocumentToDocx(document, pdfjs, { checkpoint: () => new Promise((resolve) => setImmediate(resolve)) });
  const oursMs = performance.now() - started;
  clearInterval(timer);
  await document.destroy();
  writeFileSync(path.join(work, "ours.docx"), docx);

  const office = performance.now();
  execFileSync("soffice", [
    `-env:UserInstallation=file://${work}/profile`,
    "--headless",
    "--infilter=writer_pdf_import",
    "--convert-to",
    "docx",
    "--outdir",
    path.join(work, "office"),
    file,
  ]);
  const officeMs = performance.now() - office;

  const figures = {
    pages: 50,
    ours: { ms: Math.round(oursMs), bytes: docx.length },
    libreoffice: { ms: Math.round(officeMs) },
    timeRatio: Number((oursMs / officeMs).toFixed(3)),
    latestTimerMs: Math.round(latest),
  };
  writeFileSync(results, `${JSON.stringify(figures, null, 2)}\n`);
  console.log(JSON.stringify(figures));
} finally {
  rmSync(work, { recursive: true, force: true });
}
