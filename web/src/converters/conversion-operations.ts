// The operations of the conversion worker, each module loaded only when asked for, so a worker that
// compresses never parses the Markdown library and the other way round.
export interface ConversionRequest {
  operation?: string;
  payload?: { bytes?: ArrayBuffer | Uint8Array; level?: number };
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
  throw new Error("Unknown conversion operation");
}
