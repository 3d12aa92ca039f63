// How one file becomes one target: plan the route (with a preprocessing step in front and a PDF
// compression step behind where the arguments ask for them), hand routes of several steps to the
// multi-step runner, and for one step pick exactly one converter.
import {
  buildCatalogue,
  categoryTargets,
  desktopCatalogue,
  plannedRoute,
  formatOfName,
  isAfconvertPair,
  isAudioFormat,
  isComicFormat,
  isDocFormat,
  isEmailFormat,
  isIconutilPair,
  isImageFormat,
  isLibreOfficePair,
  isMagickPair,
  isSubtitleFormat,
  isTransparencyAwarePair,
  isVectorStep,
  isVideoFormat,
  preservesOriginal,
  withExtension,
  type ArgItem,
  type ArgList,
  type Catalogue,
  type Format,
  type Route,
} from "../planner";
import { invoke, isDesktop, readFileHead, remove } from "../shell/desktop";
import { cancellableDelay, throwIfCancelled, yieldToEventLoop } from "./active-conversion";
import type { ConversionJob, ConverterOutput, ConverterResult, LogCallback } from "./entry";
import { assertFileWithinMemoryLimit, isPathBacked, nativePathOf, readFileWithinMemoryLimit } from "./files";
import { convertFileWithFFmpeg, ffmpeg_local, FLATTEN_BACKGROUND_OPTION } from "./ffmpeg";
import { cbr_local } from "./comic";
import { imageToHtml } from "../converters/html-image";
import { convertSubtitles } from "../converters/subtitle";
import { libreoffice_local } from "./libreoffice";
import { magick_local } from "./magick";
import { afconvert_local, iconutil_local, vector_local } from "./macos-tools";
import { runMultiStepConversion } from "./multi-step";
import { pandoc_local } from "./pandoc";
import { missingToolFromError } from "./failures";
import { runnerMissing } from "./pending";
import { measure, now, timed } from "./timing";

// What the dispatcher can be handed: a browser file, a path-backed file, or an intermediate on disk.
export type EngineFile = File | { name: string; path: string; size?: number; type?: string };

const PREPROCESSING_FLAGS = new Set(["vf", "pix_fmt", "r", "s", "c:v", "b:v", "q:v", "aspect", "an", "ss", "t", "frames:v"].map((f) => `-${f}`));

let browserCatalogue: Catalogue | undefined;
export function catalogueFor(local: boolean): Catalogue {
  if (local) return desktopCatalogue;
  browserCatalogue ??= buildCatalogue({ desktop: false });
  return browserCatalogue;
}

function isMediaToMedia(from: Format, to: Format): boolean {
  if (isImageFormat(from) && isImageFormat(to)) return true;
  if (isVideoFormat(from) && (isVideoFormat(to) || isImageFormat(to) || isAudioFormat(to))) return true;
  return isAudioFormat(from) && (isAudioFormat(to) || isVideoFormat(to));
}

function wholeNumberAfter(args: ArgList, flag: string): number | null {
  const at = args.findIndex((item) => item === flag);
  if (at < 0 || at + 1 >= args.length) return null;
  const value = parseInt(String(args[at + 1]), 10);
  return Number.isNaN(value) ? null : value;
}

function isDemoPair(from: Format, to: Format, catalogue: Catalogue): boolean {
  return Object.values(catalogue.fromToMappings).some((pairs) =>
    pairs.some((pair) => pair.from === from && pair.to === to && (pair as { demo?: boolean }).demo === true),
  );
}

let libreOfficeBusy = false;

export async function dispatchConversion(job: ConversionJob): Promise<ConverterOutput> {
  await yieldToEventLoop();
  const planning = now();
  const { target, local, log, sourcePath: originalPath } = job;
  const file = job.source;
  const args: ArgItem[] = [...job.args];
  let source = formatOfName(file.name);
  const catalogue = catalogueFor(local);
  const mappings = catalogue.fromToMappings;

  if (!job.step) {
    let route: Route | null = plannedRoute(source, target, mappings);
    if (
      route &&
      args.some((item) => PREPROCESSING_FLAGS.has(String(item))) &&
      !isMediaToMedia(route[0].from, route[0].to) &&
      (isImageFormat(source) || isVideoFormat(source))
    ) {
      route = [{ from: source, to: source }, ...route];
      log(`Added FFmpeg preprocessing step (${source} → ${source}) to apply filters/parameters`);
    }
    const level = wholeNumberAfter(args, "-compressionLevel") ?? 0;
    if (target === "pdf" && source !== "pdf" && level > 0) {
      route = [...(route ?? [{ from: source, to: "pdf" }]), { from: "pdf", to: "pdf" }];
      log(`PDF compression enabled (level ${level}) - adding compression step`);
    }
    if (route && route.length > 1) {
      log(`Found multi-step conversion path for ${source} → ${target}`);
      measure("planning", planning);
      return runMultiStepConversion({ ...job, args }, route);
    }
    if (!route) throw new Error(`No conversion path found from ${source} to ${target}`);
  }
  measure("planning", planning);

  if ((source === "eps" && target === "eps") || preservesOriginal(source, target, args)) {
    log(`Preserving the original ${source.toUpperCase()} file without re-encoding`);
    return preserveOriginal(file, target, log, originalPath);
  }

  if (isSubtitleFormat(source)) {
    await assertFileWithinMemoryLimit(file as { size?: number }, originalPath);
    return convertSubtitles(file, target, log, originalPath, args);
  }

  // A text file takes Markdown's routes; the file keeps its name, so that Pandoc's runner reads it as
  // the plain text it is.
  if (source === "txt") source = "md";

  // A drawing is the vector converter's, also on its way to a PDF.
  const vector = isVectorStep({ from: source, to: target });
  const inPageClass =
    (source === "pdf" && ["md", "markdown", "txt", "plain", "docx", "pdf"].includes(target)) ||
    (isImageFormat(source) && !vector && (target === "pdf" || target === "html")) ||
    isComicFormat(source) ||
    isComicFormat(target) ||
    isEmailFormat(source);
  if (inPageClass) await assertFileWithinMemoryLimit(file as { size?: number }, originalPath);

  if (source === "md" && target === "pdf") {
    if (!local) return runnerMissing("Pandoc");
    log("Converting Markdown to PDF using Pandoc with LaTeX...");
    return pandoc_local({ ...job, source: file, target: "pdf", args });
  }
  if (source === "pdf" && target === "png") {
    const { pdfRenderOptions, renderPdfToPng } = await import("../converters/pdf-helpers");
    const pages = await renderPdfToPng(file as File, log, originalPath, pdfRenderOptions(args, 144).options);
    if (Array.isArray(pages)) log(`Multi-page PDF converted to ${pages.length} PNG files`);
    return pages;
  }
  if (source === "pdf" && isImageFormat(target)) {
    if (!local) return runnerMissing("Magick");
    const { renderPdfToImages } = await import("../converters/pdf-images");
    return renderPdfToImages({ ...job, source: file, args });
  }
  if (source === "pdf" && (target === "md" || target === "markdown")) {
    const { pdfToMarkdown } = await import("../converters/pdf-markdown-convert");
    return pdfToMarkdown(file as File, log, originalPath);
  }
  if (source === "pdf" && (target === "txt" || target === "plain")) {
    const { pdfToText } = await import("../converters/pdf-text");
    return pdfToText(file as File, log, originalPath);
  }
  if (source === "pdf" && target === "docx") {
    const { pdfToWord } = await import("../converters/pdf-docx");
    return pdfToWord(file as File, log, originalPath);
  }
  if (source === "pdf" && target === "pdf") {
    const level = wholeNumberAfter(args, "-compressionLevel") ?? 3;
    log(`PDF compression selected with level ${level}`);
    const { compressPdfInPage } = await import("../converters/pdf-compression");
    return compressPdfInPage(file as File, log, originalPath, level);
  }
  if (isImageFormat(source) && !vector && target === "pdf") {
    if (local && ["heic", "tga", "tiff"].includes(source)) {
      const { imageToPdfViaMagick } = await import("../converters/image-to-pdf");
      return imageToPdfViaMagick({ ...job, source: file, args });
    }
    const { imageToPdf } = await import("../converters/image-to-pdf");
    return imageToPdf(file as File, log, originalPath);
  }
  if (isImageFormat(source) && target === "html") {
    log("Converting image to HTML with base64 encoding...");
    const blob = await imageToHtml(file, file.name, originalPath);
    log("Image to HTML conversion completed successfully!");
    return { blob, url: URL.createObjectURL(blob), filename: withExtension(file.name, "html") };
  }
  if (local && source === "cbr" && (target === "cbz" || target === "cbt")) return cbr_local({ ...job, source: file });
  if (isComicFormat(source) || isComicFormat(target)) {
    // The comic and e-mail readers, with their PDF, archive and mail libraries, load with their first file.
    const { comicToComic, comicToImages, comicToPdf, pdfToComic } = await import("../converters/comic");
    if (isComicFormat(source) && target === "pdf") return comicToPdf(file, log, originalPath);
    if (source === "pdf" && isComicFormat(target)) return pdfToComic(file, target, log, originalPath);
    if (isComicFormat(source) && isComicFormat(target)) return comicToComic({ ...job, source: file });
    if (isComicFormat(source) && isImageFormat(target)) return comicToImages(file, target, log, originalPath);
    throw new Error(`Unsupported comic conversion: ${source} to ${target}`);
  }
  if (isEmailFormat(source) && ["eml", "pdf", "html", "png", "jpeg", "jpg", "txt", "plain"].includes(target)) {
    const { emailToHtml, emailToJpeg, emailToPdf, emailToPng, emailToText, msgToEml, readEmailRenderOptions } = await import("../converters/email");
    const options = readEmailRenderOptions(args);
    if (source === "msg" && target === "eml") return msgToEml(file, log);
    if (target === "pdf") return emailToPdf(file, log, options);
    if (target === "html") return emailToHtml(file, log, options);
    if (target === "png") return emailToPng(file, log, options);
    if (target === "jpeg" || target === "jpg") return emailToJpeg(file, log, options);
    if (target === "txt" || target === "plain") return emailToText(file, log);
  }
  if (vector) {
    if (!local) throw new Error("Native vector conversion is only available in the desktop app.");
    return vector_local({ ...job, source: file, args });
  }

  const audioTargets = categoryTargets(mappings, "audio");
  const videoTargets = categoryTargets(mappings, "video");
  const imageTargets = categoryTargets(mappings, "image");
  const ffmpeg = (list: ArgList) => {
    const run = { ...job, source: file, args: [...list] };
    return local ? ffmpeg_local(run) : convertFileWithFFmpeg(run);
  };

  if (audioTargets.has(target) || videoTargets.has(target) || (imageTargets.has(target) && !isDocFormat(source))) {
    if (isIconutilPair(source, target, catalogue)) {
      if (!local) {
        throw new Error("iconutil is required for ICNS conversion and is only available in the desktop app on macOS.");
      }
      return iconutil_local({ ...job, source: file, args });
    }
    if (isAfconvertPair(source, target, catalogue)) {
      if (!local) {
        throw new Error("afconvert is required for SD2 conversion and is only available in the desktop app on macOS.");
      }
      return afconvert_local({ ...job, source: file, args });
    }
    if (isTransparencyAwarePair(source, target, catalogue)) {
      const magick: Flattener = (list) => magick_local({ ...job, source: file, args: list });
      return transparencyRule(file, args, local, log, ffmpeg, magick);
    }
    if (local && isJpegCrop(source, target, args)) return cropJpeg(args, ffmpeg, (list) => magick_local({ ...job, source: file, args: list }), log);
    if (isMagickPair(source, target, catalogue) || source === "heic") {
      if (local) return magick_local({ ...job, source: file, args });
      if (isDemoPair(source, target, catalogue)) return ffmpeg(args);
      return runnerMissing("Magick");
    }
    return ffmpeg(args);
  }

  if (categoryTargets(mappings, "doc").has(target)) {
    if (isLibreOfficePair(source, target, catalogue)) {
      while (libreOfficeBusy) {
        await cancellableDelay(100);
        throwIfCancelled();
      }
      throwIfCancelled();
      libreOfficeBusy = true;
      try {
        if (!local) return runnerMissing("LibreOffice");
        return await libreoffice_local({ ...job, source: file, args });
      } finally {
        libreOfficeBusy = false;
      }
    }
    if (!local) return runnerMissing("Pandoc");
    return pandoc_local({ ...job, source: file, args });
  }

  throw new Error(`No conversion method implemented for ${target}`);
}

const JPEG = new Set(["jpg", "jpeg"]);
const CROP_FILTER = /^crop=\d+:\d+:\d+:\d+$/;

/** A JPEG going to a JPEG with nothing asked of it but a crop. */
export function isJpegCrop(source: Format, target: Format, args: ArgList): boolean {
  return JPEG.has(source) && JPEG.has(target) && args.length === 2 && args[0] === "-vf" && CROP_FILTER.test(String(args[1]));
}

/**
 * A cropped photo keeps its quality: ImageMagick writes the JPEG with the source's own quality and chroma
 * subsampling, so its quantiser tables stay those of the source, where FFmpeg's encoder would use its
 * default quality and halve the colour resolution. Without ImageMagick, FFmpeg crops at its finest quality.
 */
async function cropJpeg(args: ArgItem[], ffmpeg: (list: ArgList) => Promise<ConverterOutput>, magick: Flattener, log: LogCallback): Promise<ConverterOutput> {
  try {
    log("Cropping the JPEG with ImageMagick, keeping the source's quality and chroma subsampling");
    return await magick(args);
  } catch (failure) {
    if (missingToolFromError(failure)?.tool !== "magick") throw failure;
    log("ImageMagick is not installed - cropping with FFmpeg at its finest quality");
  }
  return ffmpeg([...args, "-q:v", "2"]);
}

// The tool that lays a transparent PNG on its background colour in the desktop application: ImageMagick,
// and FFmpeg's filter graph when ImageMagick cannot.
type Flattener = (args: ArgItem[]) => Promise<ConverterOutput>;

async function transparencyRule(
  file: EngineFile,
  args: ArgItem[],
  local: boolean,
  log: LogCallback,
  ffmpeg: (list: ArgList) => Promise<ConverterOutput>,
  magick: Flattener,
): Promise<ConverterOutput> {
  let transparent: boolean;
  try {
    log("Checking PNG image for transparency...");
    transparent = await timed("source_check", () => hasTransparentPixels(file));
  } catch (failure) {
    throwIfCancelled();
    log(`Warning: Could not check transparency (${(failure as Error)?.message ?? failure}) - proceeding with FFmpeg`);
    return ffmpeg(args);
  }
  if (!transparent) {
    log("No transparency detected - using FFmpeg for standard conversion");
    return ffmpeg(args);
  }
  const flattened = withFlattenBackground(args);
  const colour = String(flattened[flattened.length - 2]);
  log(`Using background color: ${colour}`);
  if (!local) {
    log("Transparency detected - compositing the browser image before JPEG encoding");
    return ffmpeg(flattened);
  }
  log("Transparency detected - using ImageMagick with background color");
  try {
    return await magick(flattened);
  } catch (failure) {
    throwIfCancelled();
    log(`Warning: ImageMagick could not flatten the image (${(failure as Error)?.message ?? failure}) - flattening with FFmpeg`);
  }
  return ffmpeg([...flattened, FLATTEN_BACKGROUND_OPTION, colour]);
}

async function fileBytes(file: EngineFile): Promise<ArrayBuffer> {
  if ("arrayBuffer" in file && typeof file.arrayBuffer === "function") return file.arrayBuffer();
  const bytes = await readFileWithinMemoryLimit((file as { path: string }).path);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/**
 * What a PNG's chunk list says about its alpha before any pixel is decoded: null when the bytes are no
 * PNG; "none" when it cannot carry any (grey, RGB or palette without a transparency chunk, or a palette
 * whose every entry is opaque); "maybe" when only its pixels can tell. Given only the file's first bytes
 * (`ended` false), "more" when they stop before the chunks that tell.
 */
export function pngAlphaFromChunks(bytes: Uint8Array, ended = true): "none" | "maybe" | "more" | null {
  const signed = PNG_SIGNATURE.every((byte, i) => i >= bytes.length || bytes[i] === byte);
  if (signed && !ended && bytes.length < 33) return "more";
  if (!signed || bytes.length < 33) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const type = (at: number) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  if (type(12) !== "IHDR") return null;
  const colourType = bytes[25];
  if (colourType === 4 || colourType === 6) return "maybe";
  // A transparency chunk stands before the first image data, so the walk ends there.
  for (let at = 8; ;) {
    if (at + 8 > bytes.length) return ended ? "none" : "more";
    const length = view.getUint32(at);
    const name = type(at + 4);
    if (name === "IDAT" || name === "IEND") return "none";
    if (name === "tRNS") {
      if (!ended && at + 8 + length > bytes.length) return "more";
      const entries = bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + length));
      return colourType === 3 && entries.every((alpha) => alpha === 255) ? "none" : "maybe";
    }
    at += 12 + length;
  }
}

// The chunks before a PNG's image data are a few dozen bytes in most files; a file whose first mebibyte
// does not reach them is read whole.
const PNG_HEAD_LIMIT = 1024 * 1024;

/** What the chunks of a PNG the page does not hold say, read from the start of its file alone; null when they cannot tell. */
async function pngAlphaOnDisk(file: EngineFile): Promise<"none" | "maybe" | null | undefined> {
  const held = file instanceof File && !isPathBacked(file);
  const path = held ? null : nativePathOf(file);
  if (!path) return undefined;
  const head = await readFileHead(path, (bytes) => pngAlphaFromChunks(bytes, false) !== "more", PNG_HEAD_LIMIT).catch(() => null);
  if (!head) return undefined;
  const alpha = pngAlphaFromChunks(head.bytes, head.ended);
  return alpha === "more" ? undefined : alpha;
}

/**
 * Whether a grey+alpha or RGBA PNG (8 or 16 bits, not interlaced) has a pixel that is not fully opaque,
 * read from its own inflated rows; undefined for any other PNG, or where the page cannot inflate, so
 * that the browser decodes it instead.
 */
export async function pngRowsHaveAlpha(bytes: Uint8Array): Promise<boolean | undefined> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const [depth, colourType, interlace] = [bytes[24], bytes[25], bytes[28]];
  if ((colourType !== 4 && colourType !== 6) || (depth !== 8 && depth !== 16) || interlace !== 0) return undefined;
  if (typeof DecompressionStream !== "function") return undefined;
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  const data: Uint8Array<ArrayBuffer>[] = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = view.getUint32(at);
    const name = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
    if (name === "IDAT") data.push(bytes.slice(at + 8, at + 8 + length));
    if (name === "IEND") break;
    at += 12 + length;
  }
  const inflated = new Uint8Array(await new Response(new Blob(data).stream().pipeThrough(new DecompressionStream("deflate"))).arrayBuffer());
  const channels = colourType === 6 ? 4 : 2;
  const pixel = (channels * depth) / 8;
  const stride = width * pixel;
  if (inflated.length < height * (stride + 1)) throw new Error("Failed to load image for transparency analysis");
  let previous = new Uint8Array(stride);
  let row = new Uint8Array(stride);
  const alphaAt = pixel - depth / 8;
  for (let y = 0; y < height; y++) {
    const start = y * (stride + 1);
    const filter = inflated[start];
    const raw = inflated.subarray(start + 1, start + 1 + stride);
    for (let i = 0; i < stride; i++) {
      const left = i >= pixel ? row[i - pixel] : 0;
      const up = previous[i];
      const upLeft = i >= pixel ? previous[i - pixel] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      row[i] = (raw[i] + predicted) & 255;
    }
    for (let i = alphaAt; i < stride; i += pixel) {
      if (row[i] !== 255 || (depth === 16 && row[i + 1] !== 255)) return true;
    }
    [previous, row] = [row, previous];
  }
  return false;
}

export async function hasTransparentPixels(file: EngineFile): Promise<boolean> {
  if (!file.name.toLowerCase().endsWith(".png")) return false;
  // A file on disk is read whole only when its pixels have to tell.
  const onDisk = await pngAlphaOnDisk(file);
  if (onDisk === null) throw new Error("Failed to load image for transparency analysis");
  if (onDisk === "none") return false;
  const bytes = await fileBytes(file);
  const alpha = pngAlphaFromChunks(new Uint8Array(bytes));
  if (alpha === null) throw new Error("Failed to load image for transparency analysis");
  if (alpha === "none") return false;
  // The page's canvas is slow to hand back pixels; the rows themselves answer for most PNGs with alpha.
  const fromRows = await pngRowsHaveAlpha(new Uint8Array(bytes));
  if (fromRows !== undefined) return fromRows;
  const blob = new Blob([bytes], { type: "image/png" });
  const url = URL.createObjectURL(blob);
  try {
    let image: HTMLImageElement;
    try {
      image = await new Promise<HTMLImageElement>((resolve, reject) => {
        const element = new Image();
        element.onload = () => resolve(element);
        element.onerror = () => reject(new Error("decode"));
        element.src = url;
      });
    } catch {
      throw new Error("Failed to load image for transparency analysis");
    }
    try {
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      if (!context) throw new Error("no drawing context");
      context.drawImage(image, 0, 0);
      const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
      for (let i = 3; i < data.length; i += 4) if (data[i] < 255) return true;
      return false;
    } catch (failure) {
      throw new Error(`Error analyzing image transparency: ${(failure as Error)?.message ?? failure}`);
    }
  } finally {
    URL.revokeObjectURL(url);
  }
}

export function withFlattenBackground(args: ArgList, defaultColour = "white"): ArgItem[] {
  const kept: ArgItem[] = [];
  let background: string | undefined;
  let custom: string | undefined;
  for (let i = 0; i < args.length; i++) {
    const item = String(args[i]);
    if (item === "-background" || item === "-background_custom") {
      const value = i + 1 < args.length ? String(args[i + 1]) : undefined;
      if (item === "-background") background = value;
      else custom = value;
      i++;
    } else if (item === "-flatten") {
      if (i + 1 < args.length && (args[i + 1] === "true" || args[i + 1] === "false")) i++;
    } else {
      kept.push(args[i]);
    }
  }
  const colour = background !== undefined && background.toLowerCase() !== "custom" ? background : (custom ?? defaultColour);
  return [...kept, "-background", colour, "-flatten"];
}

export async function preserveOriginal(file: EngineFile, target: Format, log: LogCallback, originalPath: string | null): Promise<ConverterResult> {
  const filename = withExtension(file.name, target);
  if (typeof window !== "undefined" && !isDesktop()) {
    let bytes: ArrayBuffer;
    try {
      bytes = await fileBytes(file);
    } catch {
      throw new Error("The selected file cannot be read for a lossless copy");
    }
    const blob = new Blob([bytes], { type: (file as File).type || "application/octet-stream" });
    return { url: URL.createObjectURL(blob), blob, filename };
  }
  const sourcePath = originalPath ?? nativePathOf(file);
  const fileBytesList = sourcePath ? new Uint8Array() : new Uint8Array(await fileBytes(file));
  const created = await invoke<string>("write_temp_file", { fileBytes: fileBytesList, extension: target });
  log(`Created temporary output file: ${created}`);
  try {
    if (sourcePath) await invoke("copy_file_preserving_resources", { source: sourcePath, destination: created });
    log(`Lossless ${target.toUpperCase()} copy completed successfully`);
    return { tempFilePath: created, filename };
  } catch (failure) {
    await remove(created).catch((cleanup) => log(`Warning: Could not clean up copied output ${created}: ${(cleanup as Error)?.message ?? cleanup}`));
    throw failure;
  }
}
