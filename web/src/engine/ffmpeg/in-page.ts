// FFmpeg compiled to WebAssembly, run inside the page. It serves conversions only when the pages run in a
// plain browser; inside the desktop application the converter's preview uses it to decode a first frame.
// Images the engine cannot read (PCX, and PNG going to JPEG) are drawn by the browser first, and simple
// JPEG encodes are done by the canvas without starting the engine at all.
import { formatOfName, isAudioFormat, isImageFormat, isVideoFormat, trimFilterGraph, withExtension, type ArgList, type TrimEdit } from "../../planner";
import { activeConversionSignal, cancellationError, onConversionStop, throwIfCancelled } from "../active-conversion";
import type { ConversionJob, ConverterResult } from "../entry";
import { getMimeType } from "../files";
import { NO_AUDIO_TRACK_MESSAGE } from "../failures";
import { prepareFfmpegArgs } from "./normalizers";
import { hasOption, lastVideoCodec, lastOptionValue, parseOption, withoutFlag, withoutOptions } from "./options";
import { decodePcx, fixPcxPaletteInfo } from "./pcx";
import { appendFilter, editInPreview, withoutCopyCodecs } from "./trim-window";
import { errorMessage } from "./tool-output";

export const DEFAULT_CORE_URL = "/ffmpeg-core.js";
export const DEFAULT_WASM_URL = "/ffmpeg-core.wasm";
const ENGINE_KEEP_MS = 30_000;
const KEPT_LOG_LINES = 40;
const PREVIEW_FOLDER = "/preview-input";
const MAX_PREVIEW_SECONDS = 20;

export interface InPageOptions {
  coreURL?: string;
  wasmURL?: string;
}

export interface InPageResult extends ConverterResult {
  url: string;
  filename: string;
  blob: Blob;
}

/** The part of the WebAssembly FFmpeg that the run uses. */
export interface InPageEngine {
  loaded: boolean;
  load(config: { coreURL: string; wasmURL: string }, options?: { signal?: AbortSignal }): Promise<unknown>;
  exec(args: string[]): Promise<number>;
  writeFile(path: string, data: Uint8Array): Promise<unknown>;
  readFile(path: string): Promise<Uint8Array | string>;
  deleteFile(path: string): Promise<unknown>;
  listDir(path: string): Promise<{ name: string; isDir: boolean }[]>;
  createDir(path: string): Promise<unknown>;
  mount(fsType: string, options: { files?: File[]; blobs?: { name: string; data: Blob }[] }, mountPoint: string): Promise<unknown>;
  unmount(mountPoint: string): Promise<unknown>;
  terminate(): void;
  on(event: "log", callback: (event: { type: string; message: string }) => void): void;
  off(event: "log", callback: (event: { type: string; message: string }) => void): void;
}

export type InPageEngineFactory = () => InPageEngine | Promise<InPageEngine>;

const defaultFactory: InPageEngineFactory = async () => {
  const { FFmpeg } = await import("@ffmpeg/ffmpeg");
  return new FFmpeg() as unknown as InPageEngine;
};
let engineFactory: InPageEngineFactory = defaultFactory;

/** Replaces the engine the run starts (tests); null restores the WebAssembly FFmpeg. */
export function setInPageEngineFactory(factory: InPageEngineFactory | null): void {
  engineFactory = factory ?? defaultFactory;
  releaseCachedEngine();
}

interface CachedEngine {
  key: string;
  engine: InPageEngine;
  timer: ReturnType<typeof setTimeout>;
}
let cached: CachedEngine | null = null;

/** Terminates the engine kept from the last run, if any. */
export function releaseCachedEngine(): void {
  if (!cached) return;
  clearTimeout(cached.timer);
  cached.engine.terminate();
  cached = null;
}

// ——— browser images ———

type Canvas = HTMLCanvasElement | OffscreenCanvas;
type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function newCanvas(width: number, height: number): Canvas {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

async function canvasBlob(canvas: Canvas, type: string, quality?: number): Promise<Blob | null> {
  try {
    if ("convertToBlob" in canvas) return await canvas.convertToBlob({ type, quality });
    return await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality));
  } catch {
    return null;
  }
}

const isJpeg = (target: string) => target === "jpg" || target === "jpeg";

function lastValue(args: readonly string[], option: string): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (args[i] === option) return args[i + 1];
  return undefined;
}

async function decodeInBrowser(file: Blob): Promise<ImageBitmap | null> {
  if (typeof createImageBitmap !== "function") return null;
  try {
    return await createImageBitmap(file);
  } catch {
    return null;
  }
}

/**
 * PCX sources, and PNG sources going to JPEG, as a PNG the engine reads; for JPEG the picture lies on the
 * "-background" colour (white when none is given). Everything else is returned as it is.
 */
export async function prepareImageForFfmpeg(file: File, format: string, args: ArgList): Promise<File> {
  const source = formatOfName(file.name);
  if (source !== "pcx" && !(source === "png" && isJpeg(format))) return file;
  const list = Array.from(args, String);

  let picture: CanvasImageSource | null = null;
  let width = 0;
  let height = 0;
  if (source === "pcx") {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const decoded = decodePcx(fixPcxPaletteInfo(bytes), file.name);
    ({ width, height } = decoded);
    const staging = newCanvas(width, height);
    const context = staging.getContext("2d") as Context2D | null;
    if (!context) throw new Error("Could not decode the selected image");
    context.putImageData(new ImageData(new Uint8ClampedArray(decoded.rgba), width, height), 0, 0);
    picture = staging;
  } else {
    const bitmap = await decodeInBrowser(file);
    if (!bitmap) throw new Error("Could not decode the selected image");
    ({ width, height } = bitmap);
    picture = bitmap;
  }

  const canvas = newCanvas(width, height);
  const context = canvas.getContext("2d") as Context2D | null;
  if (!context) throw new Error("Could not decode the selected image");
  if (isJpeg(format)) {
    context.fillStyle = lastValue(list, "-background") ?? "white";
    context.fillRect(0, 0, width, height);
  }
  context.drawImage(picture, 0, 0);
  const png = await canvasBlob(canvas, "image/png");
  if (!png) throw new Error("Could not prepare the selected image for conversion");
  return new File([png], withExtension(file.name, "png"), { type: "image/png" });
}

const JPEG_FLAGS = new Set(["-strip", "-flatten"]);
const JPEG_VALUED = new Set(["-q:v", "-qscale:v", "-quality", "-background", "-alpha", "-update", "-frames:v"]);

function canvasJpegOnly(args: readonly string[]): boolean {
  for (let i = 0; i < args.length; i++) {
    if (JPEG_FLAGS.has(args[i])) continue;
    if (!JPEG_VALUED.has(args[i]) || i + 1 >= args.length) return false;
    if (args[i] === "-frames:v" && args[i + 1] !== "1") return false;
    i++;
  }
  return true;
}

function jpegQuality(args: readonly string[]): number {
  const quality = lastValue(args, "-quality");
  const scale = lastValue(args, "-q:v") ?? lastValue(args, "-qscale:v");
  let value = 0.9;
  if (quality !== undefined && Number.isFinite(Number(quality))) value = Number(quality) / 100;
  else if (scale !== undefined && Number.isFinite(Number(scale))) value = (101 - 3.2 * Number(scale)) / 100;
  return Math.min(1, Math.max(0.01, value));
}

/** A JPEG made by the canvas when the arguments ask for nothing else; null when FFmpeg is needed. */
export async function encodeJpegInPage(file: File, format: string, args: ArgList): Promise<InPageResult | null> {
  const list = Array.from(args, String);
  if (!isJpeg(format) || !canvasJpegOnly(list)) return null;
  const bitmap = await decodeInBrowser(file);
  if (!bitmap) return null;
  const canvas = newCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d") as Context2D | null;
  if (!context) return null;
  context.fillStyle = lastValue(list, "-background") ?? "white";
  context.fillRect(0, 0, bitmap.width, bitmap.height);
  context.drawImage(bitmap, 0, 0);
  throwIfCancelled();
  const blob = await canvasBlob(canvas, "image/jpeg", jpegQuality(list));
  throwIfCancelled();
  if (!blob) throw new Error("Could not encode the JPEG image");
  return { url: URL.createObjectURL(blob), filename: withExtension(file.name, format), blob };
}

// ——— the engine run ———

const EDITED_JPEG_OPTIONS = new Set(["vf", "filter:v", "s", "frames:v", "update", "background", "alpha", "flatten", "quality", "q:v", "qscale:v", "strip"]);
const QUALITY_OPTIONS = ["quality", "q:v", "qscale:v"];
const ERROR_WORDS = /invalid|unknown|not found|not supported|cannot|error opening|muxing packets/i;
const MISSING_AUDIO = /stream map '[^']*:a[^']*' matches no streams/i;

function onlyOptionsFrom(args: readonly string[], allowed: ReadonlySet<string>): boolean {
  return args.every((item) => {
    const parsed = parseOption(item);
    return parsed === null || allowed.has(parsed.name);
  });
}

async function loadEngine(options: InPageOptions): Promise<{ engine: InPageEngine; key: string; addresses: string[] }> {
  const coreURL = options.coreURL ?? DEFAULT_CORE_URL;
  const wasmURL = options.wasmURL ?? DEFAULT_WASM_URL;
  const key = JSON.stringify([coreURL, wasmURL]);
  if (cached && cached.key === key && cached.engine.loaded) {
    const { engine } = cached;
    clearTimeout(cached.timer);
    cached = null;
    return { engine, key, addresses: [] };
  }
  releaseCachedEngine();
  const signal = activeConversionSignal();
  const fetchAddress = async (url: string, type: string) => {
    let response: Response;
    try {
      response = await fetch(url, { signal });
    } catch (failure) {
      if (signal?.aborted) throw cancellationError();
      throw new Error(`Could not load conversion engine (${errorMessage(failure) || "network error"})`);
    }
    if (!response.ok) throw new Error(`Could not load conversion engine (${response.status})`);
    return URL.createObjectURL(new Blob([await response.arrayBuffer()], { type }));
  };
  const addresses: string[] = [];
  try {
    addresses.push(await fetchAddress(coreURL, "text/javascript"));
    addresses.push(await fetchAddress(wasmURL, "application/wasm"));
    const engine = await engineFactory();
    await engine.load({ coreURL: addresses[0], wasmURL: addresses[1] }, { signal });
    return { engine, key, addresses };
  } catch (failure) {
    for (const address of addresses) URL.revokeObjectURL(address);
    throw failure;
  }
}

interface PreparedArgs {
  inputArgs: string[];
  args: string[];
}

/** The run's arguments: the seek moved before the input, edits and the container rules applied. */
function inPageFfmpegArgs(argList: ArgList, input: string, target: string, preview: boolean): PreparedArgs {
  let list = Array.from(argList, String);
  const trimText = lastOptionValue(list, "mph-trim-edit");
  let trim: TrimEdit | null = null;
  if (trimText !== undefined) {
    trim = JSON.parse(trimText);
    list = withoutOptions(list, ["mph-trim-edit"]);
  }
  const previewText = lastOptionValue(list, "mph-preview-start");
  const previewStart = previewText === undefined ? null : Number(previewText);
  list = withoutOptions(list, ["mph-preview-start"]);

  let seek: string | null = null;
  if (previewText !== undefined && Number.isFinite(previewStart)) {
    seek = String(previewStart);
  } else if (trim === null) {
    const ss = lastOptionValue(list, "ss");
    if (ss !== undefined) {
      seek = ss;
      list = withoutOptions(list, ["ss"]);
    }
  }
  if (trim === null) {
    if (seek !== null) {
      list = appendFilter(list, "-vf", "setpts=PTS-STARTPTS");
      list = appendFilter(list, "-af", "asetpts=PTS-STARTPTS");
    }
  } else {
    let edit = trim;
    if (previewStart !== null && Number.isFinite(previewStart)) ({ edit, args: list } = editInPreview(edit, previewStart, list));
    list = appendFilter(list, "-vf", trimFilterGraph(edit, false));
    list = appendFilter(list, "-af", trimFilterGraph(edit, true));
    list = withoutCopyCodecs(list);
  }
  list = list.filter((item) => item !== "-mph-preserve-animation");
  // The size budget and two-pass encoding need the desktop runner; the page encodes in one pass.
  list = withoutFlag(withoutOptions(list, ["video_size_percent"]), "two_pass");

  list = prepareFfmpegArgs(list, input, target, {
    inPage: true,
    log: (line) => console.warn(line),
    between: (filtered) => {
      const codec = lastVideoCodec(filtered);
      if (preview && (codec === "libvpx" || codec === "libvpx-vp9")) {
        if (!hasOption(filtered, "deadline")) filtered.push("-deadline", "realtime");
        if (!hasOption(filtered, "cpu-used")) filtered.push("-cpu-used", "8");
        if (!hasOption(filtered, "lag-in-frames")) filtered.push("-lag-in-frames", "0");
      }
      return filtered;
    },
  });
  return { inputArgs: seek === null ? [] : ["-ss", seek], args: list };
}

function isPreview(args: readonly string[], input: string): boolean {
  if (!isAudioFormat(input) && !isVideoFormat(input)) return false;
  const start = Number(lastOptionValue(args, "mph-preview-start"));
  const length = Number(lastOptionValue(args, "t"));
  return Number.isFinite(start) && start >= 0 && length > 0 && length <= MAX_PREVIEW_SECONDS;
}

export interface InPageFailure extends Error {
  encoderLog?: string[];
}

function runFailure(code: number, lines: readonly string[]): InPageFailure {
  let message: string;
  if (lines.some((line) => MISSING_AUDIO.test(line))) {
    message = NO_AUDIO_TRACK_MESSAGE;
  } else {
    const line = [...lines].reverse().find((l) => ERROR_WORDS.test(l)) ?? lines[lines.length - 1] ?? "The encoder rejected these settings.";
    message = `FFmpeg conversion failed (exit code ${code}): ${line}`;
  }
  const failure: InPageFailure = new Error(message);
  failure.encoderLog = [...lines];
  return failure;
}

/** One conversion with the WebAssembly FFmpeg; the result is a blob in the page. */
export async function convertFileWithFFmpeg(job: ConversionJob): Promise<InPageResult> {
  const { source, target: format, log } = job;
  if (!(source instanceof Blob)) throw new Error("The selected file cannot be read in the page");
  const file = source instanceof File ? source : new File([source], (source as { name?: string }).name ?? "input");
  const args = Array.from(job.args, String);

  if (isImageFormat(formatOfName(file.name))) {
    const direct = await encodeJpegInPage(file, format, args);
    if (direct) return { ...direct, filename: `output.${format}` };
    if (isJpeg(format) && onlyOptionsFrom(args, EDITED_JPEG_OPTIONS)) {
      const png = await convertFileWithFFmpeg({ ...job, source: file, target: "png", args: withoutOptions(args, QUALITY_OPTIONS) });
      const pngFile = new File([png.blob], withExtension(file.name, "png"), { type: "image/png" });
      URL.revokeObjectURL(png.url);
      const jpegArgs: string[] = [];
      for (const name of [...QUALITY_OPTIONS, "background"]) {
        const value = lastOptionValue(args, name);
        if (value !== undefined) jpegArgs.push(`-${name}`, value);
      }
      const jpeg = await encodeJpegInPage(pngFile, format, jpegArgs);
      if (!jpeg) throw new Error("Could not encode the edited JPEG");
      return { ...jpeg, filename: `output.${format}` };
    }
  }

  const prepared = await prepareImageForFfmpeg(file, format, args);
  throwIfCancelled();
  const input = formatOfName(prepared.name);

  const { engine, key, addresses } = await loadEngine(job.inPage);
  let stopped = false;
  let unregister = () => {};
  try {
    unregister = onConversionStop(() => {
      stopped = true;
      engine.terminate();
    });
  } catch (failure) {
    engine.terminate();
    for (const address of addresses) URL.revokeObjectURL(address);
    throw failure;
  }

  const lines: string[] = [];
  const onLog = (event: { type: string; message: string }) => {
    lines.push(event.message);
    if (lines.length > KEPT_LOG_LINES) lines.shift();
    log(event.message);
  };
  engine.on("log", onLog);

  const preview = isPreview(args, input);
  const output = `output.${format}`;
  let mounted = false;
  let succeeded = false;
  try {
    let inputPath: string;
    if (preview) {
      try {
        await engine.createDir(PREVIEW_FOLDER);
        await engine.mount("WORKERFS", { files: [prepared] }, PREVIEW_FOLDER);
      } catch {
        throw new Error("This conversion engine cannot read a large preview by ranges.");
      }
      mounted = true;
      inputPath = `${PREVIEW_FOLDER}/${prepared.name}`;
    } else {
      inputPath = `input.${input}`;
      await engine.writeFile(inputPath, new Uint8Array(await prepared.arrayBuffer()));
    }
    throwIfCancelled();

    const { inputArgs, args: runArgs } = inPageFfmpegArgs(args, input, format, preview);
    const code = await engine.exec([...inputArgs, "-i", inputPath, ...runArgs, output]);
    throwIfCancelled();
    if (code !== 0) throw runFailure(code, lines);

    let data = await engine.readFile(output);
    if (typeof data === "string") data = new TextEncoder().encode(data);
    if (format === "pcx") data = fixPcxPaletteInfo(data);
    const blob = new Blob([data as BlobPart], { type: getMimeType(output) });
    log(`File converted to ${format} format.`);
    succeeded = true;
    return { url: URL.createObjectURL(blob), filename: output, blob };
  } catch (failure) {
    if (stopped) throw cancellationError();
    throw failure;
  } finally {
    engine.off("log", onLog);
    unregister();
    if (succeeded && !stopped) {
      await tidyEngine(engine, mounted);
      releaseCachedEngine();
      const timer = setTimeout(() => {
        if (cached?.engine === engine) cached = null;
        engine.terminate();
      }, ENGINE_KEEP_MS);
      cached = { key, engine, timer };
    } else {
      engine.terminate();
    }
    for (const address of addresses) URL.revokeObjectURL(address);
  }
}

async function tidyEngine(engine: InPageEngine, mounted: boolean): Promise<void> {
  try {
    if (mounted) await engine.unmount(PREVIEW_FOLDER);
    for (const node of await engine.listDir("/")) {
      if (!node.isDir) await engine.deleteFile(`/${node.name}`);
    }
  } catch (failure) {
    console.warn("Could not tidy the in-page conversion engine:", failure);
  }
}
