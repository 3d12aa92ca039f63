// The files behind an editor's previews: which output of a conversion is the preview, how in-page data
// becomes a file the native editor can open, the GIF's playback movie, PDF drafts and page samples, the
// size a finished stage stands for, and letting a preview go with everything it brought.
import { isAudioFormat, isVideoFormat, nameWithoutExtension, type Format } from "../planner";
import { invoke, stat, writeFile } from "../shell/desktop";
import { getMaxInMemoryFileSizeBytes } from "../shell/settings";
import type { ConversionResult, ConverterResult } from "./entry";
import { inMemoryBytes, pathBackedFile } from "./files";
import { isPandocBundleDownload } from "./pandoc/bundle";
import type { PreviewStage } from "./preview-stages";

export const NO_PREVIEW_ENTRYPOINT = "The converted document has no preview entrypoint.";
export const PREVIEW_OVER_MEMORY_LIMIT = "Preview exceeds the memory limit in Settings. The converted file can still be saved.";
export const PAGES_OUT_OF_RANGE = "A document preview must contain between one and three pages.";
export const PDF_WITHOUT_PAGES = "This PDF has no pages to preview.";

export interface PreviewOutput {
  filename?: string;
  tempFilePath?: string;
  url?: string;
  blob?: Blob;
  playbackPath?: string;
  /** Files that go with the output: a GIF's playback movie, a bundle's companion files. */
  previewResources?: PreviewOutput[];
  draft?: boolean;
  displayOnly?: boolean;
  displayFormat?: string;
  estimatedBytesPerSecond?: number;
}

export const isMediaPair = (input: Format, target: Format) =>
  (isVideoFormat(input) || isAudioFormat(input)) && (isVideoFormat(target) || isAudioFormat(target));

const memoryLimit = () => getMaxInMemoryFileSizeBytes().catch(() => 100 * 1024 * 1024);

/** The output to show and the ones the preview does not use. */
export function pickPreviewOutput(result: ConversionResult): { output: PreviewOutput; unused: PreviewOutput[] } {
  if (result.kind === "single") return { output: result.output, unused: [] };
  if (result.kind === "bundle" || isPandocBundleDownload(result.output)) {
    const bundle = result.output as { filename: string; artifacts: PreviewOutput[] };
    const at = bundle.artifacts.findIndex((artifact) => artifact.filename === bundle.filename);
    if (at < 0) throw new Error(NO_PREVIEW_ENTRYPOINT);
    const rest = bundle.artifacts.filter((_, i) => i !== at);
    return { output: { ...bundle.artifacts[at], previewResources: rest }, unused: [] };
  }
  const outputs = result.output as (PreviewOutput & ConverterResult)[];
  const primary = outputs.findIndex((entry) => entry.role === "primary" && /\.(md|markdown)$/i.test(entry.filename ?? ""));
  if (primary >= 0) {
    const entry = outputs[primary];
    const stem = nameWithoutExtension(entry.filename);
    const referenced = outputs.filter((other, i) => i !== primary && typeof other.filename === "string" && other.filename.startsWith(`${stem}`));
    return { output: { ...entry, previewResources: referenced }, unused: outputs.filter((other, i) => i !== primary && !referenced.includes(other)) };
  }
  return { output: outputs[0], unused: outputs.slice(1) };
}

/** An output that exists only in the page is written to a converter-owned temporary file. */
export async function previewFile(output: PreviewOutput, target: Format): Promise<PreviewOutput> {
  if (output.tempFilePath || !(output.url || output.blob)) return output;
  const blob = output.blob ?? (await (await fetch(output.url!)).blob());
  if (blob.size > (await memoryLimit())) throw new Error(PREVIEW_OVER_MEMORY_LIMIT);
  const path = await invoke<string>("write_temp_file", { fileBytes: [], extension: target });
  try {
    await writeFile(path, new Uint8Array(await blob.arrayBuffer()));
  } catch (failure) {
    await invoke("remove_owned_temp_file", { filePath: path }).catch(() => {});
    throw failure;
  }
  return { ...output, tempFilePath: path };
}

/** A GIF plays in the editor through a movie made from it. */
export async function prepareGifPlayback(output: PreviewOutput, target: Format, sourcePreview = false): Promise<PreviewOutput> {
  if (target.toLowerCase() !== "gif" || !output.tempFilePath || output.playbackPath || sourcePreview) return output;
  try {
    const movie = await invoke<string>("gif_preview_movie", { path: output.tempFilePath });
    output.playbackPath = movie;
    output.previewResources = [...(output.previewResources ?? []), { tempFilePath: movie }];
  } catch (failure) {
    console.warn("GIF playback preview unavailable", failure);
  }
  return output;
}

/** Too big (or of unknown size) to be previewed in the page. */
export async function previewIsLarge(file: { size?: number }, path: string | null): Promise<boolean> {
  let size: number | null = null;
  if (path)
    size = await stat(path).then(
      (info) => info.size,
      () => null,
    );
  if (size === null && typeof file.size === "number") size = file.size;
  return size === null || !Number.isFinite(size) || size > (await memoryLimit());
}

export async function pdfDraftPoster(_file: File, path: string | null, native: boolean): Promise<PreviewOutput> {
  if (!native || !path) throw new Error("A draft needs the desktop app");
  const poster = await invoke<string>("sample_pdf_preview", { filePath: path, pages: 1, poster: true });
  return { tempFilePath: poster, filename: "draft.png", displayFormat: "png", draft: true };
}

export interface PageSample {
  file: File;
  path: string | null;
  dispose: () => Promise<void>;
}

/** The first pages of a PDF as a document of their own; the whole document when no count is given. */
export async function pdfPageSample(file: File, path: string | null, native: boolean, pages?: number, large = false): Promise<PageSample> {
  if (pages === undefined) return { file, path, dispose: async () => {} };
  if (!Number.isInteger(pages) || pages < 1 || pages > 3) throw new Error(PAGES_OUT_OF_RANGE);
  if (native && path && large) {
    const sample = await invoke<string>("sample_pdf_preview", { filePath: path, pages, poster: false });
    const size = await stat(sample).then(
      (info) => info.size,
      () => null,
    );
    return {
      file: pathBackedFile(sample, size),
      path: sample,
      dispose: async () => {
        await invoke("remove_owned_temp_file", { filePath: sample }).catch((failure) => console.warn("Could not remove a PDF sample:", failure));
      },
    };
  }
  const bytes = await inMemoryBytes(file);
  if (bytes.length > (await memoryLimit())) throw new Error(PREVIEW_OVER_MEMORY_LIMIT);
  // The PDF library loads with the first sample made in the page, not with every page that runs jobs.
  const { PDFDocument } = await import("pdf-lib");
  const source = await PDFDocument.load(bytes, { ignoreEncryption: true });
  const count = source.getPageCount();
  if (count === 0) throw new Error(PDF_WITHOUT_PAGES);
  const sample = await PDFDocument.create();
  const copied = await sample.copyPages(
    source,
    Array.from({ length: Math.min(count, pages) }, (_, i) => i),
  );
  for (const page of copied) sample.addPage(page);
  const written = await sample.save();
  return { file: new File([written as BlobPart], file.name, { type: "application/pdf" }), path: null, dispose: async () => {} };
}

// The output's size in bytes, from its file or its blob; 0 when neither can be read.
async function outputBytes(output: PreviewOutput): Promise<number> {
  if (output.tempFilePath)
    return stat(output.tempFilePath).then(
      (info) => info.size,
      () => 0,
    );
  return output.blob?.size ?? 0;
}

/** The whole output's size as a part stage shows it; nothing for the whole file itself. */
export async function sampledPreviewBytes(output: PreviewOutput, stage: PreviewStage, span: number): Promise<number | null> {
  if (stage.stage === "full") return null;
  const rate = output.estimatedBytesPerSecond;
  if (typeof rate === "number" && rate > 0 && span > 0) return Math.round(rate * span);
  const size = await outputBytes(output);
  const duration = stage.duration ?? 0;
  return size > 0 && duration >= 0.25 && span > 0 ? Math.round((size * span) / duration) : null;
}

/**
 * The whole PDF's size as a sample of its first pages shows it: the source's size changed in the proportion the
 * sample's pages changed; the output's own size when the sample held the whole document.
 */
export async function sampledPdfBytes(output: PreviewOutput, sampleBytes: number, sourceBytes: number | null | undefined): Promise<number | null> {
  const size = await outputBytes(output);
  if (!(size > 0) || !(sampleBytes > 0) || !(typeof sourceBytes === "number" && sourceBytes > 0)) return null;
  return Math.round((size * sourceBytes) / sampleBytes);
}

const removeOwned = (path: string) =>
  invoke("remove_owned_temp_file", { filePath: path }).catch((failure) => console.warn("Could not remove a preview file:", failure));

/** Lets an output go: its companions first, then its in-page data and its file. */
export async function discardPreviewOutput(output: PreviewOutput | null | undefined): Promise<void> {
  if (!output) return;
  for (const resource of output.previewResources ?? []) await discardPreviewOutput(resource);
  if (output.url?.startsWith("blob:")) URL.revokeObjectURL(output.url);
  if (output.tempFilePath) await removeOwned(output.tempFilePath);
}
