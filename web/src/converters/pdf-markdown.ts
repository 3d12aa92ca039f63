// PDF to Markdown text, run inside the conversion worker: the library parses the whole document, which
// must stay off the page's thread. It reads through our own pdf.js, so the worker, fonts and policy are
// the application's and not the library's bundled build.
import { documentParameters, loadPdfjs, pdfOpenFailure } from "./pdfjs";

let prepared: Promise<void> | null = null;

async function prepare(): Promise<void> {
  const { definePDFJSModule } = await import("unpdf");
  const pdfjs = await loadPdfjs();
  const parameters = await documentParameters();
  definePDFJSModule(async () => ({
    ...pdfjs,
    getDocument: (source: object) => pdfjs.getDocument({ ...parameters, ...source, isEvalSupported: false } as never),
  }));
}

export async function pdfBytesToMarkdown(bytes: Uint8Array): Promise<string> {
  await (prepared ??= prepare().catch((failure) => {
    prepared = null;
    throw failure;
  }));
  const { default: pdf2md } = await import("@opendocsg/pdf2md");
  return pdf2md(bytes).catch((failure: unknown) => {
    throw pdfOpenFailure(failure);
  });
}
