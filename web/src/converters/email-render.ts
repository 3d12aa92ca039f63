// The message page rendered to pictures and PDFs in a hidden frame of its own, under a content policy
// that forbids every script and every remote load. Remote images reach it only as data addresses,
// fetched through the desktop's HTTP plugin when the user asked for them.
// The renderers touch the window when they load, so they are loaded with the first render.
const html2canvas = async (...args: Parameters<typeof import("html2canvas-pro").default>) => (await import("html2canvas-pro")).default(...args);
import { activeConversionSignal, cancellableDelay, throwIfCancelled, yieldToEventLoop } from "../engine/active-conversion";
import type { LogCallback } from "../engine/entry";
import { httpFetch, isDesktop } from "../shell/desktop";
import type { EmailRenderOptions } from "./email";
import { removeRemoteReferences } from "./email-sanitize";

export const RENDER_CONTENT_POLICY = "default-src 'none'; img-src data: blob:; style-src 'unsafe-inline'";

/** One remote picture's bytes, or why there are none; the fetch follows the conversion's cancel. */
export type ImageFetcher = (url: string, signal: AbortSignal | undefined) => Promise<{ status: number; type: string; bytes: Uint8Array }>;

// Pictures come through the desktop's HTTP plugin; tests put a fetcher of their own in its place.
const nativeFetcher: ImageFetcher = async (url, signal) => {
  const answer = await httpFetch(url, { signal });
  const type = answer.headers.find(([name]) => name.toLowerCase() === "content-type")?.[1] ?? "";
  return { status: answer.status, type, bytes: answer.bytes };
};

let fetcher: ImageFetcher = nativeFetcher;
export function useImageFetcher(next: ImageFetcher | null): void {
  fetcher = next ?? nativeFetcher;
}

function bytesToDataUrl(type: string, bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${type};base64,${btoa(binary)}`;
}

const isRemote = (src: string | null) => !!src && /^https?:\/\//i.test(src.trim());

/**
 * Fetches the message's remote pictures (img elements with an http or https source) and puts each one's
 * bytes in its place as a data address; a picture that does not come stays remote, for the caller to drop.
 */
export async function embedRemoteImages(document: Document, log: LogCallback): Promise<void> {
  log("Downloading external images using Quorvex HTTP...");
  const images = Array.from(document.querySelectorAll("img")).filter((image) => isRemote(image.getAttribute("src")));
  log(`Found ${images.length} external images to download`);
  for (const [index, image] of images.entries()) {
    const i = index + 1;
    await yieldToEventLoop();
    const url = image.getAttribute("src")!.trim();
    log(`Fetching image ${i}/${images.length}: ${url.slice(0, 80)}...`);
    try {
      const answer = await fetcher(url, activeConversionSignal());
      if (answer.status < 200 || answer.status >= 300) {
        log(`Failed to fetch image ${i}: HTTP ${answer.status}`);
        continue;
      }
      // Only pictures become part of the page.
      if (!/^image\//i.test(answer.type)) throw new Error(`the answer is not an image (${answer.type || "no type"})`);
      log(`Downloaded ${answer.bytes.length} bytes`);
      image.setAttribute("src", bytesToDataUrl(answer.type.split(";")[0].trim(), answer.bytes));
      log(`Image ${i} replaced in DOM`);
    } catch (failure) {
      throwIfCancelled();
      log(`Failed to load image ${i}: ${(failure as Error)?.message ?? failure}`);
    }
  }
  log("Finished downloading images");
}

export async function downloadRemoteImages(document: Document, options: EmailRenderOptions, log: LogCallback): Promise<void> {
  if (!isDesktop() || !options.downloadImages) return;
  await embedRemoteImages(document, log);
  await Promise.all(
    Array.from(document.querySelectorAll("img"), (image) =>
      image.complete
        ? Promise.resolve()
        : new Promise<void>((resolve) => {
            const done = () => resolve();
            image.addEventListener("load", done, { once: true });
            image.addEventListener("error", done, { once: true });
            setTimeout(done, 1000);
          }),
    ),
  );
  log("All images loaded and ready");
}

function renderDocument(body: string, style: string): string {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${RENDER_CONTENT_POLICY}"><style>${style}</style></head><body><div id="email-render-root">${body}</div></body></html>`;
}

async function inIsolatedFrame<T>(html: string, width: number, render: (document: Document) => Promise<T>): Promise<T> {
  const frame = document.createElement("iframe");
  // No sandbox attribute: a frame sandboxed without scripts fires no load events in the frames the
  // renderer makes inside it, so the render would never end. Its content policy forbids every script
  // (default-src 'none', no script-src) and every remote load, and the markup holds no script by now.
  frame.setAttribute("aria-hidden", "true");
  frame.dataset.emailRender = "";
  frame.style.cssText = `position:fixed;left:-9999px;top:0;width:${width}px;height:1000px;border:0;`;
  document.body.appendChild(frame);
  try {
    const inner = frame.contentDocument;
    if (!inner) throw new Error("Failed to create isolated email render document");
    inner.open();
    inner.write(html);
    inner.close();
    await yieldToEventLoop();
    const result = await render(inner);
    throwIfCancelled();
    return result;
  } finally {
    frame.remove();
  }
}

const positive = (value: unknown, fallback: number) => {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) && number > 0 ? number : fallback;
};

const canvasOptions = (scale: number, width: number) => ({
  backgroundColor: "#ffffff",
  scale,
  width,
  windowWidth: width,
  logging: false,
  useCORS: true,
  allowTaint: false,
  foreignObjectRendering: false,
});

export async function renderEmailToCanvas(html: string, options: EmailRenderOptions, log: LogCallback): Promise<HTMLCanvasElement> {
  const width = positive(options.width, 800);
  const scale = positive(options.scale, 2);
  const style =
    `*{color:#000!important;background-color:transparent!important;border-color:#808080!important}` +
    `html,body{width:${width}px;margin:0}body{font-family:Arial,sans-serif;background:#fff!important;padding:20px;box-sizing:border-box;overflow-wrap:anywhere}img{max-width:100%}`;
  return inIsolatedFrame(renderDocument(html, style), width, async (inner) => {
    await downloadRemoteImages(inner, options, log);
    // What is left remote after the downloads stays out of the render.
    removeRemoteReferences(inner);
    await cancellableDelay(100);
    throwIfCancelled();
    log("Rendering to canvas...");
    return html2canvas(inner.body, canvasOptions(scale, width));
  });
}

export async function renderEmailToPdf(html: string, filename: string, options: EmailRenderOptions, log: LogCallback): Promise<Blob> {
  const width = positive(options.width, 800);
  const scale = positive(options.scale, 2);
  const style = `body{font-family:Arial,sans-serif;background:#fff;margin:0;padding:20px}img{max-width:100%}`;
  return inIsolatedFrame(renderDocument(html, style), width, async (inner) => {
    await downloadRemoteImages(inner, options, log);
    // What is left remote after the downloads stays out of the render.
    removeRemoteReferences(inner);
    await cancellableDelay(100);
    throwIfCancelled();
    log("Converting to PDF...");
    // The page is drawn by the same renderer as the pictures, which reads today's colour functions; the
    // PDF writer then lays that canvas out on A4 pages.
    const canvas = await html2canvas(inner.body, canvasOptions(scale, width));
    throwIfCancelled();
    const html2pdf = (await import("html2pdf.js")).default;
    const worker = html2pdf().set({
      margin: 10,
      filename,
      image: { type: "jpeg", quality: 0.98 },
      html2canvas: canvasOptions(scale, width),
      jsPDF: { unit: "mm", format: "a4", orientation: "portrait" },
    }) as unknown as { from(source: HTMLCanvasElement, type: "canvas"): { outputPdf(kind: "blob"): Promise<Blob> } };
    return (await worker.from(canvas, "canvas").outputPdf("blob")) as Blob;
  });
}
