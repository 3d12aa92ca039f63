// A PDF made of whole-page pictures: each page one image drawn over the page's full size. JPEG pages are
// embedded unchanged; canvas pages go in as deflated RGB rows.
import { yieldToEventLoop } from "../engine/active-conversion";
import type { PageCanvas } from "./subtitle-pages";

export interface PdfImage {
  readonly width: number;
  readonly height: number;
  readonly filter: "DCTDecode" | "FlateDecode";
  readonly colourSpace: "DeviceRGB" | "DeviceGray" | "DeviceCMYK";
  readonly bytes: Uint8Array;
}

export interface PdfPicturePage {
  /** In points. */
  readonly width: number;
  readonly height: number;
  readonly image: PdfImage;
}

export const A4_POINTS = { width: 595.28, height: 841.89 } as const;

/** A text string of the document information: UTF-16 with its byte-order mark, as hexadecimal. */
function pdfText(text: string): string {
  let hex = "FEFF";
  for (let i = 0; i < text.length; i++) hex += text.charCodeAt(i).toString(16).padStart(4, "0").toUpperCase();
  return `<${hex}>`;
}

const number = (value: number) => String(Math.round(value * 100) / 100);

export function picturePdf(pages: readonly PdfPicturePage[], info: { title: string; creator: string }): Uint8Array<ArrayBuffer> {
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  const offsets: number[] = [];
  let length = 0;
  const push = (part: string | Uint8Array) => {
    const bytes = typeof part === "string" ? encoder.encode(part) : part;
    chunks.push(bytes);
    length += bytes.length;
  };
  const object = (id: number, body: string, stream?: Uint8Array) => {
    offsets[id] = length;
    push(`${id} 0 obj\n${body}\n`);
    if (stream) {
      push("stream\n");
      push(stream);
      push("\nendstream\n");
    }
    push("endobj\n");
  };
  push("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
  // Objects: 1 catalogue, 2 page tree, 3 information, then per page: page, contents, image.
  const pageIds = pages.map((_, i) => 4 + i * 3);
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(" ")}] /Count ${pages.length} >>`);
  object(3, `<< /Title ${pdfText(info.title)} /Creator ${pdfText(info.creator)} /Producer ${pdfText(info.creator)} >>`);
  pages.forEach((page, i) => {
    const id = pageIds[i];
    const { image } = page;
    const [w, h] = [number(page.width), number(page.height)];
    object(id, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Resources << /XObject << /Im0 ${id + 2} 0 R >> >> /Contents ${id + 1} 0 R >>`);
    const contents = encoder.encode(`q ${w} 0 0 ${h} 0 0 cm /Im0 Do Q`);
    object(id + 1, `<< /Length ${contents.length} >>`, contents);
    object(
      id + 2,
      `<< /Type /XObject /Subtype /Image /Width ${image.width} /Height ${image.height} /ColorSpace /${image.colourSpace} /BitsPerComponent 8 /Filter /${image.filter}${image.colourSpace === "DeviceCMYK" && image.filter === "DCTDecode" ? " /Decode [1 0 1 0 1 0 1 0]" : ""} /Length ${image.bytes.length} >>`,
      image.bytes,
    );
  });
  const count = 4 + pages.length * 3;
  const xref = length;
  let table = `xref\n0 ${count}\n0000000000 65535 f \n`;
  for (let id = 1; id < count; id++) table += `${String(offsets[id]).padStart(10, "0")} 00000 n \n`;
  push(`${table}trailer\n<< /Size ${count} /Root 1 0 R /Info 3 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  const out = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

async function deflate(bytes: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** A finished canvas page as a lossless picture for the PDF: its pixels without alpha, deflated. */
export async function canvasPicture(canvas: PageCanvas): Promise<PdfImage> {
  const context = canvas.getContext("2d") as unknown as CanvasRenderingContext2D | null;
  if (!context) throw new Error("The browser could not create a transcript canvas");
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  const rgb = new Uint8Array((data.length / 4) * 3);
  for (let from = 0, to = 0; from < data.length; from += 4, to += 3) {
    rgb[to] = data[from];
    rgb[to + 1] = data[from + 1];
    rgb[to + 2] = data[from + 2];
  }
  await yieldToEventLoop();
  return { width: canvas.width, height: canvas.height, filter: "FlateDecode", colourSpace: "DeviceRGB", bytes: await deflate(rgb) };
}
