// Saving a document made with pdf-lib whose bytes are nearly all pictures embedded unchanged (a comic). Its
// writer copies a stream's contents into the file one byte at a time, into one buffer of the whole file;
// here each stored stream is written with one block copy, and the pictures are not copied at all. The file
// is byte for byte the one pdf-lib's plain writer makes.
import { PDFRawStream, PDFWriter, type PDFDocument } from "pdf-lib";
import type { ByteParts } from "../shell/desktop";

const ascii = (text: string) => Uint8Array.from(text, (char) => char.charCodeAt(0));
const STREAM_OPEN = ascii("\nstream\n");
const STREAM_CLOSE = ascii("\nendstream");
const OBJECT_CLOSE = ascii("\nendobj\n\n");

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

// pdf-lib's plain writer, asked only for its layout: the size and the pieces, in the order it writes them.
class PdfLayout extends PDFWriter {
  static async of(pdf: PDFDocument) {
    return new PdfLayout(pdf.context, Infinity).computeBufferSize();
  }
}

// Contents from this size on are handed on as they lie (a picture, often a view into its archive);
// smaller ones are copied among the text around them.
const OWN_PART = 64 * 1024;

/**
 * The file pdf-lib's plain writer makes of the document, byte for byte, in parts made as they are taken:
 * only the text between the pictures is new memory, the pictures go as they are. A plain cross-reference
 * table and no object streams: those would compress a few hundred small dictionaries for nothing.
 */
export async function pdfParts(pdf: PDFDocument): Promise<ByteParts> {
  // As save() does before it writes; a comic always has a page, so no default page is added.
  await pdf.flush();
  const { size, header, indirectObjects, xref, trailerDict, trailer } = await PdfLayout.of(pdf);
  async function* parts(): AsyncGenerator<Uint8Array> {
    let text = new Uint8Array(OWN_PART);
    let at = 0;
    // Room for `length` more bytes of text; a full buffer is handed on first.
    function* room(length: number) {
      if (at + length <= text.length) return;
      if (at > 0) yield text.subarray(0, at);
      text = new Uint8Array(Math.max(OWN_PART, length));
      at = 0;
    }
    const put = (bytes: Uint8Array) => {
      text.set(bytes, at);
      at += bytes.length;
    };
    yield* room(header.sizeInBytes() + 2);
    at += header.copyBytesInto(text, at);
    put(ascii("\n\n"));
    for (const [ref, object] of indirectObjects) {
      const opening = ascii(`${ref.objectNumber} ${ref.generationNumber} obj\n`);
      if (object instanceof PDFRawStream && object.contents.length >= OWN_PART) {
        object.updateDict();
        yield* room(opening.length + object.dict.sizeInBytes() + STREAM_OPEN.length);
        put(opening);
        at += object.dict.copyBytesInto(text, at);
        put(STREAM_OPEN);
        yield text.subarray(0, at);
        text = new Uint8Array(OWN_PART);
        at = 0;
        yield object.contents;
        put(STREAM_CLOSE);
      } else {
        yield* room(opening.length + object.sizeInBytes() + OBJECT_CLOSE.length);
        put(opening);
        at += object instanceof PDFRawStream ? copyInOnePiece.call(object, text, at) : object.copyBytesInto(text, at);
      }
      put(OBJECT_CLOSE);
    }
    const tail = (xref ? xref.sizeInBytes() + 1 : 0) + (trailerDict ? trailerDict.sizeInBytes() + 2 : 0) + trailer.sizeInBytes();
    yield* room(tail);
    if (xref) {
      at += xref.copyBytesInto(text, at);
      put(ascii("\n"));
    }
    if (trailerDict) {
      at += trailerDict.copyBytesInto(text, at);
      put(ascii("\n\n"));
    }
    at += trailer.copyBytesInto(text, at);
    yield text.subarray(0, at);
  }
  return { size, parts };
}
