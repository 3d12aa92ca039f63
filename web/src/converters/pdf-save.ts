// Saving a document made with pdf-lib. Its writer copies a stream's contents into the file one byte at a
// time; the pictures a comic or a photo book embeds unchanged are nearly all of its bytes, so each stored
// stream is written with one block copy instead. The file is byte for byte the one pdf-lib writes.
import { PDFRawStream, type PDFDocument, type SaveOptions } from "pdf-lib";

const ascii = (text: string) => Uint8Array.from(text, (char) => char.charCodeAt(0));
const STREAM_OPEN = ascii("\nstream\n");
const STREAM_CLOSE = ascii("\nendstream");

// pdf-lib's own layout of a stream object: its dictionary, the contents between the two keywords.
function copyInOnePiece(this: PDFRawStream, buffer: Uint8Array, offset: number): number {
  this.updateDict();
  let at = offset + this.dict.copyBytesInto(buffer, offset);
  buffer.set(STREAM_OPEN, at);
  at += STREAM_OPEN.length;
  buffer.set(this.contents, at);
  at += this.contents.length;
  buffer.set(STREAM_CLOSE, at);
  return at + STREAM_CLOSE.length - offset;
}

/** pdf-lib's save, with every stored stream the document holds once its pictures are embedded written in one piece. */
export async function savePdf(pdf: PDFDocument, options?: SaveOptions): Promise<Uint8Array> {
  await pdf.flush();
  for (const [, object] of pdf.context.enumerateIndirectObjects()) {
    if (object instanceof PDFRawStream) object.copyBytesInto = copyInOnePiece;
  }
  return pdf.save(options);
}
