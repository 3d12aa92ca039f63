// The operations of the conversion worker, each module loaded only when asked for, so a worker that
// compresses never parses the Markdown library or the Word writer, and the other way round.
import type { DocumentLayout } from "./pdf-docx-layout";
import type { DocumentInfo } from "./pdf-docx-write";

export interface ConversionRequest {
  operation?: string;
  payload?: { bytes?: ArrayBuffer | Uint8Array; level?: number; layout?: DocumentLayout; info?: DocumentInfo };
}

const asBytes = (bytes: ArrayBuffer | Uint8Array | undefined) => (bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? new ArrayBuffer(0)));

export async function runConversionOperation({ operation, payload }: ConversionRequest, log: (line: string) => void): Promise<unknown> {
  if (operation === "compressPdf") {
    const { compressPdf } = await import("./pdf-compress");
    return compressPdf(asBytes(payload?.bytes), payload?.level ?? 3, log);
  }
  if (operation === "pdfMarkdown") {
    const { pdfBytesToMarkdown } = await import("./pdf-markdown");
    return pdfBytesToMarkdown(asBytes(payload?.bytes));
  }
  // The Word file of a rebuilt PDF: the docx library packs the whole document in one go, too long a task
  // for the page's thread.
  if (operation === "writeWordDocument") {
    if (!payload?.layout) throw new Error("No document layout to write");
    const { writeWordDocument } = await import("./pdf-docx-write");
    return writeWordDocument(payload.layout, payload.info ?? {});
  }
  throw new Error("Unknown conversion operation");
}
