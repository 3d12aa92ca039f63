// The one place that loads pdf.js. Its worker script, character maps, standard fonts and WebAssembly
// decoders come from the application's own assets, never from a remote address, and documents open with
// eval switched off so pdf.js keeps to the pages' content-security policy.
import type * as PdfjsModule from "pdfjs-dist";
import type { DocumentInitParameters, PDFDocumentLoadingTask } from "pdfjs-dist/types/src/display/api";

export type Pdfjs = typeof PdfjsModule;
export type PdfDocumentOptions = Partial<DocumentInitParameters>;

// The folders the build copies out of the pdf.js package (see vite.config.ts).
export const PDFJS_ASSET_FOLDER = "/pdfjs/";

// Tests run under node, some with a simulated window; node decides.
const underNode = () => typeof process !== "undefined" && Boolean(process.versions?.node);
export const inWindow = () => !underNode() && typeof window !== "undefined" && typeof document !== "undefined";

let loading: Promise<Pdfjs> | null = null;

// A PDF locked with a password: pdf.js asks for it, and no conversion can read the document without it.
// The sentence is the native renderer's for the same document.
export const PDF_PASSWORD_PROTECTED =
  "This PDF is protected by a password, so no conversion can read it. Open it in a PDF reader, save a copy without the password and convert that copy.";

// The failure of opening a document as the user reads it: a request for the password says the PDF is locked.
export function pdfOpenFailure(failure: unknown): unknown {
  return (failure as { name?: unknown } | null)?.name === "PasswordException" ? new Error(PDF_PASSWORD_PROTECTED) : failure;
}

// pdf.js reads its text streams with for-await, which the page's engine does not offer on its streams.
function ensureStreamIteration(): void {
  const prototype = (globalThis as unknown as { ReadableStream?: { prototype: Record<symbol, unknown> } }).ReadableStream?.prototype;
  if (!prototype || prototype[Symbol.asyncIterator]) return;
  prototype[Symbol.asyncIterator] = async function* (this: ReadableStream) {
    const reader = this.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        yield value;
      }
    } finally {
      reader.releaseLock();
    }
  };
}

// The legacy build everywhere, for the older engines it allows; under node (the tests) its worker runs in
// the same thread.
export function loadPdfjs(): Promise<Pdfjs> {
  loading ??= (async () => {
    const pdfjs = (await import("pdfjs-dist/legacy/build/pdf.mjs")) as unknown as Pdfjs;
    if (underNode()) return pdfjs;
    ensureStreamIteration();
    const { default: workerUrl } = await import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?url");
    const address = new URL(workerUrl, self.location.href);
    address.searchParams.set("pdfjs", pdfjs.version);
    pdfjs.GlobalWorkerOptions.workerSrc = address.href;
    return pdfjs;
  })().catch((failure) => {
    loading = null;
    throw failure;
  });
  return loading;
}

async function nodeAssetFolder(folder: string): Promise<string> {
  const { createRequire } = await import("node:module");
  const { dirname, join } = await import("node:path");
  const require = createRequire(import.meta.url);
  return join(dirname(require.resolve("pdfjs-dist/package.json")), folder) + "/";
}

let nodeFolders: Promise<Record<string, string>> | null = null;

// The parameters every document of the application opens with; callers add their own on top.
export async function documentParameters(options: PdfDocumentOptions = {}): Promise<PdfDocumentOptions> {
  let folders: Record<string, string>;
  if (underNode()) {
    nodeFolders ??= Promise.all(["cmaps", "standard_fonts", "wasm"].map(nodeAssetFolder)).then(([cmaps, fonts, wasm]) => ({ cmaps, fonts, wasm }));
    folders = await nodeFolders;
  } else {
    const base = new URL(PDFJS_ASSET_FOLDER, self.location.href).href;
    folders = { cmaps: `${base}cmaps/`, fonts: `${base}standard_fonts/`, wasm: `${base}wasm/` };
  }
  return {
    isEvalSupported: false,
    cMapUrl: folders.cmaps,
    cMapPacked: true,
    standardFontDataUrl: folders.fonts,
    wasmUrl: folders.wasm,
    ...options,
  };
}

// One pdf.js worker for every reader of the page. It outlives its last user by half a minute, so the
// documents of one batch do not each pay for starting it.
const IDLE_MS = 30_000;

interface SharedEntry {
  worker: InstanceType<Pdfjs["PDFWorker"]>;
  users: number;
  idle: ReturnType<typeof setTimeout> | null;
}

const shared = new Map<Pdfjs, SharedEntry>();

export interface PdfWorkerLease {
  worker?: InstanceType<Pdfjs["PDFWorker"]>;
  release(): void;
}

export function acquireSharedPdfWorker(pdfjs: Pdfjs): PdfWorkerLease {
  if (!inWindow() || typeof pdfjs.PDFWorker !== "function") return { release() {} };
  let entry = shared.get(pdfjs);
  if (!entry) {
    const worker = new pdfjs.PDFWorker();
    entry = { worker, users: 0, idle: null };
    shared.set(pdfjs, entry);
    const started = entry;
    worker.promise.catch(() => {
      if (shared.get(pdfjs) === started) shared.delete(pdfjs);
    });
  }
  if (entry.idle) clearTimeout(entry.idle);
  entry.idle = null;
  entry.users += 1;
  const held = entry;
  let released = false;
  return {
    worker: held.worker,
    release() {
      if (released) return;
      released = true;
      held.users -= 1;
      if (held.users > 0) return;
      held.idle = setTimeout(() => {
        if (held.users > 0) return;
        held.worker.destroy();
        if (shared.get(pdfjs) === held) shared.delete(pdfjs);
      }, IDLE_MS);
    },
  };
}

// Opens a loading task with the shared worker and the application's parameters.
export async function openPdf(
  bytes: Uint8Array,
  options: PdfDocumentOptions = {},
): Promise<{ pdfjs: Pdfjs; task: PDFDocumentLoadingTask; lease: PdfWorkerLease }> {
  const pdfjs = await loadPdfjs();
  const lease = acquireSharedPdfWorker(pdfjs);
  try {
    const parameters = await documentParameters(options);
    // pdf.js takes the buffer over; the caller's bytes stay readable for a second document.
    const task = pdfjs.getDocument({ ...parameters, data: bytes.slice(), ...(lease.worker ? { worker: lease.worker } : {}) });
    return { pdfjs, task, lease };
  } catch (failure) {
    lease.release();
    throw failure;
  }
}
