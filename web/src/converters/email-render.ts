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
import { PDFJS_ASSET_FOLDER } from "./pdfjs";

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

function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

const bytesToDataUrl = (type: string, bytes: Uint8Array) => `data:${type};base64,${bytesToBase64(bytes)}`;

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

// `fonts`: where the render may take fonts from ("data:" for fonts the page embeds itself), none otherwise.
function renderDocument(body: string, style: string, fonts: string | null = null): string {
  const policy = fonts ? `${RENDER_CONTENT_POLICY}; font-src ${fonts}` : RENDER_CONTENT_POLICY;
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${policy}"><style>${style}</style></head><body><div id="email-render-root">${body}</div></body></html>`;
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

// The message's text is written into the PDF as text, in a font the PDF carries: the pages are then
// searchable, selectable and sharp at any zoom. The font is the sans-serif one the application already
// serves for PDF pages, in its four styles; the render frame lays the page out in the same font, so each
// word lands where it was laid out.
const MAIL_FONT = "MailSans";
const MAIL_FONT_FILES = [
  { style: "normal", css: "font-weight:400;font-style:normal", file: "LiberationSans-Regular.ttf" },
  { style: "bold", css: "font-weight:700;font-style:normal", file: "LiberationSans-Bold.ttf" },
  { style: "italic", css: "font-weight:400;font-style:italic", file: "LiberationSans-Italic.ttf" },
  { style: "bolditalic", css: "font-weight:700;font-style:italic", file: "LiberationSans-BoldItalic.ttf" },
] as const;

// A4 in millimetres with the 10 mm margin all round.
const PAGE = { width: 210, margin: 10 };

let mailFonts: Promise<string[] | null> | null = null;
// The four font files as Base64, or null where the page cannot fetch them (the picture PDF is made then).
function loadMailFonts(log: LogCallback): Promise<string[] | null> {
  mailFonts ??= (async () => {
    try {
      const folder = new URL(`${PDFJS_ASSET_FOLDER}standard_fonts/`, self.location.href);
      return await Promise.all(
        MAIL_FONT_FILES.map(async ({ file }) => {
          const answer = await fetch(new URL(file, folder));
          if (!answer.ok) throw new Error(`${file}: HTTP ${answer.status}`);
          return bytesToBase64(new Uint8Array(await answer.arrayBuffer()));
        }),
      );
    } catch (failure) {
      mailFonts = null;
      log(`The PDF font could not be loaded (${(failure as Error)?.message ?? failure}); the pages are drawn as pictures`);
      return null;
    }
  })();
  return mailFonts;
}

type Pdf = InstanceType<typeof import("jspdf").jsPDF>;
interface PdfFontMetrics {
  metadata?: { cmap?: { unicode?: { codeMap?: Record<number, number> } } };
}

// Characters the PDF's font has no glyph for, among the text of the page.
function missingGlyphs(pdf: Pdf, text: string): string[] {
  const font = (pdf as unknown as { internal: { getFont(name: string, style: string): PdfFontMetrics } }).internal.getFont(MAIL_FONT, "normal");
  const map = font.metadata?.cmap?.unicode?.codeMap;
  if (!map) return [];
  const missing = new Set<string>();
  for (const character of text) {
    const code = character.codePointAt(0)!;
    if (/\s/.test(character) || code < 0x20) continue;
    if (!map[code]) missing.add(character);
  }
  return [...missing];
}

// The page as before: one picture of the whole message, laid out on A4 pages.
async function pictureMailPdf(inner: Document, filename: string, scale: number, width: number): Promise<Blob> {
  const canvas = await html2canvas(inner.body, canvasOptions(scale, width));
  throwIfCancelled();
  const html2pdf = (await import("html2pdf.js")).default;
  const worker = html2pdf().set({
    margin: PAGE.margin,
    filename,
    image: { type: "jpeg", quality: 0.98 },
    html2canvas: canvasOptions(scale, width),
    jsPDF: { unit: "mm", format: "a4", orientation: "portrait" },
  }) as unknown as { from(source: HTMLCanvasElement, type: "canvas"): { outputPdf(kind: "blob"): Promise<Blob> } };
  return (await worker.from(canvas, "canvas").outputPdf("blob")) as Blob;
}

export async function renderEmailToPdf(html: string, filename: string, options: EmailRenderOptions, log: LogCallback): Promise<Blob> {
  const width = positive(options.width, 800);
  const scale = positive(options.scale, 2);
  const fonts = await loadMailFonts(log);
  const faces = fonts
    ? MAIL_FONT_FILES.map(({ css }, i) => `@font-face{font-family:${MAIL_FONT};${css};src:url(data:font/ttf;base64,${fonts[i]}) format("truetype")}`).join("")
    : "";
  // Every text in the one font the PDF carries; preformatted text wraps at the page's width.
  const text = fonts ? `*{font-family:${MAIL_FONT}!important}pre{white-space:pre-wrap;overflow-wrap:anywhere}` : "";
  const style = `${faces}body{font-family:Arial,sans-serif;background:#fff;margin:0;padding:20px}img{max-width:100%}${text}`;
  return inIsolatedFrame(renderDocument(html, style, fonts ? "data:" : null), width, async (inner) => {
    await downloadRemoteImages(inner, options, log);
    // What is left remote after the downloads stays out of the render.
    removeRemoteReferences(inner);
    await cancellableDelay(100);
    throwIfCancelled();
    log("Converting to PDF...");
    if (!fonts) return pictureMailPdf(inner, filename, scale, width);
    await inner.fonts?.ready;
    const { jsPDF } = await import("jspdf");
    // Only the fonts the pages use are in the file, the one it carries.
    const pdf = new jsPDF({ unit: "mm", format: "a4", orientation: "portrait", putOnlyUsedFonts: true });
    MAIL_FONT_FILES.forEach(({ style: fontStyle, file }, i) => {
      pdf.addFileToVFS(file, fonts[i]);
      pdf.addFont(file, MAIL_FONT, fontStyle);
    });
    const missing = missingGlyphs(pdf, inner.body.innerText ?? inner.body.textContent ?? "");
    if (missing.length > 0) {
      log(`The PDF font has no letters for ${missing.slice(0, 8).join(" ")}; the pages are drawn as pictures`);
      return pictureMailPdf(inner, filename, scale, width);
    }
    // The renderer draws into the PDF's own drawing surface: text becomes PDF text, and a line of text
    // that would cross the foot of a page starts the next page instead.
    const context = pdf.context2d as unknown as {
      autoPaging: boolean | "text";
      posX: number;
      posY: number;
      margin: number[];
      fontFaces: unknown[];
      save(all?: boolean): void;
      restore(all?: boolean): void;
    };
    context.autoPaging = "text";
    context.posX = 0;
    context.posY = 0;
    context.margin = [PAGE.margin, PAGE.margin, PAGE.margin, PAGE.margin];
    // The fonts added above are the ones the drawing's font names resolve to.
    context.fontFaces = [];
    context.save(true);
    await html2canvas(inner.body, {
      ...canvasOptions((PAGE.width - 2 * PAGE.margin) / width, width),
      canvas: (pdf as unknown as { canvas: HTMLCanvasElement }).canvas,
      windowHeight: Math.max(inner.body.scrollHeight, inner.body.offsetHeight),
    });
    context.restore(true);
    throwIfCancelled();
    pdf.setProperties({ title: filename.replace(/\.pdf$/i, "") });
    return pdf.output("blob");
  });
}
