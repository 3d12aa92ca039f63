// Small PDFs the converter tests write for themselves. Only tests import this.
import { PDFDocument, StandardFonts } from "pdf-lib";
import { encodePng } from "./png-encode";

// A PDF with one line of text per entry of `pages` (each a list of lines, top to bottom).
export async function textPdf(pages: string[][], pictures: { page: number; count: number }[] = []): Promise<Uint8Array> {
  const pdf = await PDFDocument.create({ updateMetadata: false });
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (const [index, lines] of pages.entries()) {
    const page = pdf.addPage([400, 400]);
    lines.forEach((line, i) => page.drawText(line, { x: 40, y: 360 - i * 20, size: 12, font }));
    const wanted = pictures.find((p) => p.page === index + 1)?.count ?? 0;
    for (let k = 0; k < wanted; k++) {
      const rgba = new Uint8Array(8 * 8 * 4).map((_, i) => (i % 4 === 3 ? 255 : (i * (k + 3)) % 256));
      const image = await pdf.embedPng(encodePng(rgba, 8, 8));
      page.drawImage(image, { x: 40 + k * 50, y: 100, width: 40, height: 40 });
    }
  }
  return pdf.save();
}

export const fileOf = (bytes: Uint8Array, name: string, type = "application/pdf") => new File([bytes as BlobPart], name, { type });
