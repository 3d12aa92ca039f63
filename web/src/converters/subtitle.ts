// Subtitle files converted in the page: to another subtitle format through the subtitle model, or into
// a transcript (text forms, Word, PDF or page images).
import { yieldToEventLoop } from "../engine/active-conversion";
import type { ConverterOutput, ConverterResult, LogCallback } from "../engine/entry";
import { nativePathOf, readFileWithinMemoryLimit } from "../engine/files";
import {
  decodeSubtitleText,
  fileExtension,
  isSubtitleFormatName,
  nameWithoutExtension,
  parseSubtitles,
  writeSubtitles,
  type ArgList,
  type SubtitleCue,
} from "../planner";
import { isDesktop } from "../shell/desktop";
import { transcriptDocx } from "./subtitle-docx";
import { transcriptPages, type PageCanvas } from "./subtitle-pages";
import { A4_POINTS, canvasPicture, picturePdf, type PdfPicturePage } from "./subtitle-pdf";
import { transcriptText } from "./subtitle-text";

export const TRANSCRIPT_FORMATS = ["txt", "plain", "html", "md", "markdown", "docx", "pdf", "png", "jpg", "jpeg", "webp", "json", "csv", "tsv"] as const;
const PAGE_IMAGE_FORMATS = new Set(["png", "jpg", "jpeg", "webp"]);

export interface SubtitleDocument {
  blob: Blob;
  filename: string;
}

/** Whether the time-stamp option applies to a target: a transcript format other than plain text. */
export function isSubtitleDocumentTarget(format: string | null | undefined): boolean {
  return !!format && !["srt", "vtt", "ass", "ssa", "sbv", "txt", "plain"].includes(format);
}

/** Encoded the way the page was asked for, or the one sentence saying the platform cannot. */
export type PageEncoder = (canvas: PageCanvas, type: string) => Promise<Blob>;

async function canvasEncoder(canvas: PageCanvas, type: string): Promise<Blob> {
  const blob = await new Promise<Blob | null>((resolve) => (canvas as HTMLCanvasElement).toBlob(resolve, type, 0.95));
  if (blob && blob.type === type) return blob;
  // Canvases of some platforms cannot write WebP: the pixels go through the WebAssembly encoder instead.
  if (type === "image/webp") {
    const context = (canvas as HTMLCanvasElement).getContext("2d");
    if (context) {
      const { encode } = await import("@jsquash/webp");
      const bytes = await encode(context.getImageData(0, 0, canvas.width, canvas.height), { quality: 95 });
      return new Blob([bytes], { type });
    }
  }
  throw new Error(`This browser cannot export ${type} images`);
}

function releaseCanvas(canvas: PageCanvas): void {
  canvas.width = 0;
  canvas.height = 0;
}

export interface RenderEnvironment {
  createCanvas: () => PageCanvas;
  encode: PageEncoder;
}

const browserEnvironment = (): RenderEnvironment => ({ createCanvas: () => document.createElement("canvas"), encode: canvasEncoder });

export async function renderSubtitleDocument(
  cues: readonly SubtitleCue[],
  format: string,
  title: string,
  stamps = true,
  environment: RenderEnvironment = browserEnvironment(),
): Promise<SubtitleDocument[]> {
  if (!(TRANSCRIPT_FORMATS as readonly string[]).includes(format)) throw new Error(`Unsupported subtitle document format: ${format}`);
  if (format === "docx") {
    const bytes = await transcriptDocx(cues, title, stamps);
    const type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    return [{ blob: new Blob([bytes], { type }), filename: `${title}.docx` }];
  }
  if (format === "pdf") {
    const pages: PdfPicturePage[] = [];
    for await (const canvas of transcriptPages(cues, title, stamps, environment.createCanvas)) {
      pages.push({ ...A4_POINTS, image: await canvasPicture(canvas) });
      releaseCanvas(canvas);
      await yieldToEventLoop();
    }
    const bytes = picturePdf(pages, { title, creator: "Morphelio" });
    return [{ blob: new Blob([bytes], { type: "application/pdf" }), filename: `${title}.pdf` }];
  }
  if (PAGE_IMAGE_FORMATS.has(format)) {
    const type = format === "jpg" || format === "jpeg" ? "image/jpeg" : `image/${format}`;
    const blobs: Blob[] = [];
    for await (const canvas of transcriptPages(cues, title, stamps, environment.createCanvas)) {
      blobs.push(await environment.encode(canvas, type));
      releaseCanvas(canvas);
      await yieldToEventLoop();
    }
    if (blobs.length === 1) return [{ blob: blobs[0], filename: `${title}.${format}` }];
    return blobs.map((blob, i) => ({ blob, filename: `${title}-${String(i + 1).padStart(3, "0")}.${format}` }));
  }
  const text = transcriptText(cues, format, title, stamps)!;
  const type = format === "html" ? "text/html;charset=utf-8" : "text/plain;charset=utf-8";
  return [{ blob: new Blob([text], { type }), filename: `${title}.${format}` }];
}

function isAbsolute(path: string | null | undefined): path is string {
  return typeof path === "string" && (path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\"));
}

async function sourceBytes(file: File | { name: string; path?: string }, sourcePath: string | null): Promise<Uint8Array> {
  const path = sourcePath ?? nativePathOf(file);
  if (isDesktop() && isAbsolute(path)) return readFileWithinMemoryLimit(path);
  return new Uint8Array(await (file as File).arrayBuffer());
}

function timestampsWanted(args: ArgList): boolean {
  const at = args.findIndex((item) => String(item) === "-subtitle-timestamps");
  return !(at >= 0 && String(args[at + 1]) === "false");
}

export async function convertSubtitles(
  file: File | { name: string; path?: string },
  target: string,
  log: LogCallback,
  sourcePath: string | null,
  args: ArgList,
  environment?: RenderEnvironment,
): Promise<ConverterOutput> {
  const source = fileExtension({ name: file.name }).toLowerCase();
  const bytes = await sourceBytes(file, sourcePath);
  await yieldToEventLoop();
  const cues = parseSubtitles(decodeSubtitleText(bytes), source, { preserveStyles: true });
  log(`Converting ${cues.length} subtitle cues from ${source.toUpperCase()} to ${target.toUpperCase()}`);
  const base = nameWithoutExtension(file.name);
  if (!isSubtitleFormatName(target)) {
    const documents = await renderSubtitleDocument(cues, target, base, timestampsWanted(args), environment);
    await yieldToEventLoop();
    const results: ConverterResult[] = documents.map(({ blob, filename }) => ({ blob, filename, url: URL.createObjectURL(blob) }));
    return results.length === 1 ? results[0] : results;
  }
  const text = writeSubtitles(cues, target);
  await yieldToEventLoop();
  const blob = new Blob([text], { type: target === "vtt" ? "text/vtt;charset=utf-8" : "text/plain;charset=utf-8" });
  return { blob, filename: `${base}.${target}`, url: URL.createObjectURL(blob) };
}
