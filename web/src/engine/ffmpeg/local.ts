// One FFmpeg conversion in the desktop application: the planner's argument list for this step becomes one
// FFmpeg command line (two for a two-pass encode or the GIF palette pipeline) that the native tool runner
// executes under the active conversion, so that a cancel kills it. On the way the engine's own markers
// are consumed, the source's codecs kept where the arguments name none, the container rules applied and
// the arguments filtered; a same-container compression that came out no smaller keeps the source.
import {
  AUDIO_CONTAINERS,
  VIDEO_CONTAINERS,
  audioRulesFor,
  TOOLS,
  choosePixelFormat,
  flacPrecisionArgs,
  formatOfName,
  isAudioFormat,
  isImageFormat,
  isVideoFormat,
  keptSections,
  nameExtension,
  parseClockTime,
  probeSource,
  sourceCopyAllowed,
  sourceMatchingArgs,
  sourceRateArgs,
  sourceVideoEncoder,
  toolLogEvent,
  trimFilterGraph,
  withExtension,
  type ArgList,
  type NativeInvoke,
  type SourceProbe,
  type TrimEdit,
} from "../../planner";
import { invoke, joinPath, stat, type InvokeArgs, type Unlisten } from "../../shell/desktop";
import { invokeForConversion, isCancellationError } from "../active-conversion";
import { readToolPathSetting } from "../tool-paths";
import type { ConversionJob, ConverterResult, LogCallback } from "../entry";
import { NoAudioTrackError, withKindOf, ToolMissingError } from "../failures";
import { followToolLog } from "../tool-log";
import { inMemoryBytes, nativePathOf, SOURCE_KEPT_LINE, sourceKeptRecord } from "../files";
import { timed } from "../timing";
import { buildGifPaletteCommandArgs, buildGifPaletteUseFilter, planOptimizedGifPipeline } from "./gif-palette";
import { prepareFfmpegArgs } from "./normalizers";
import { addVideoFilter, hasOption, lastOptionValue, mentionsOption, withoutFlag, withoutOptions } from "./options";
import {
  cleanupFfmpegTemporaryFiles,
  errorMessage,
  FFMPEG_MISSING_MESSAGE,
  formatFfmpegCommandArguments,
  isFfmpegMissingExecutableError,
  isFfmpegMissingExecutableResult,
} from "./tool-output";
import { appendFilter, editInPreview, withoutCopyCodecs } from "./trim-window";
import { copiesExactly, packetListingArgs, plainCut, type PlainCut } from "./exact-cut";
import {
  buildTwoPassControl,
  normalizeTwoPassRateControl,
  removeTwoPassSentinel,
  resolveTwoPassInputSizeBytes,
  selectTwoPassDefaultVideoBitrate,
} from "./two-pass";

export type Probe = SourceProbe;

export interface LocalFfmpegResult extends ConverterResult {
  tempFilePath: string;
  filename: string;
  estimatedBytesPerSecond?: number;
}

/** A source as the engine hands it over: a browser file, a path-backed file or an intermediate on disk. */
export type FfmpegSource = File | { name: string; path?: string; size?: number; arrayBuffer?: () => Promise<ArrayBuffer> };

export const FFMPEG_TOOL_PATH_KEY = "ffmpeg_install_location";
const MP4_FAMILY = new Set(["mp4", "mov", "m4v", "mkv", "ts", "m2ts", "mts", "f4v"]);
const FASTSTART_TARGETS = new Set(["mp4", "mov", "m4v", "f4v"]);
const TRANSPORT_STREAMS = new Set(["ts", "mts", "m2ts"]);
const RGB_PIXEL_FORMATS = new Set(["rgb24", "bgr24", "rgba", "bgra", "argb", "abgr", "rgb0", "bgr0", "0rgb", "0bgr", "gbrp", "pal8"]);
const LOSSLESS_ENCODERS = new Set(["ffv1", "huffyuv", "utvideo", "magicyuv", "png"]);
const ALAC_LAYOUTS = new Set(["mono", "stereo", "3.0", "4.0", "5.0", "5.1", "6.1(back)", "7.1(wide)"]);
const BUDGET_SAFETY = 0.97;
const STILL_PICTURE_SECONDS = 5;
const ANIMATED_PICTURE = /Input #\d+, apng\b/;
const STILL_PICTURE_FILTER = `tpad=stop_mode=clone:stop_duration=${STILL_PICTURE_SECONDS}`;
const BUDGET_CACHE_SIZE = 16;
const RM_QUALITY_FLOOR = 2;
const RM_QUALITY_CEILING = 31;
const RM_FRAME_LIMIT = /Muxing packets larger than 64 kB \(\d+\) is not supported/;
const RM_LIMIT_MESSAGE =
  "RealMedia cannot store this image within its 64 KB frame limit at this resolution. Choose a smaller resolution or a modern video format.";

export function supportsMovFaststart(format: string): boolean {
  return FASTSTART_TARGETS.has(String(format).toLowerCase());
}

const isVideoContainer = (format: string) => Object.hasOwn(VIDEO_CONTAINERS, format);
const isContainer = (format: string) => isVideoContainer(format) || Object.hasOwn(AUDIO_CONTAINERS, format);

/**
 * Whether the container holds the source's streams as they are: at most one picture and one sound stream
 * (what FFmpeg maps by default), each of a codec the container takes, and nothing else.
 */
export function streamsFitContainer(media: Pick<Probe, "diagnostic" | "codec" | "audioCodec" | "values">, target: string): boolean {
  // The source's own stream lines, not the "Stream mapping:" lines that follow them.
  const streams = media.diagnostic.split(/\r?\n/).filter((line) => /^\s*Stream #\d+:\d+\S*: \w+:/.test(line));
  const kinds = streams.map((line) => (line.includes("attached pic") ? "other" : /\bVideo:/.test(line) ? "video" : /\bAudio:/.test(line) ? "audio" : "other"));
  if (streams.length === 0 || kinds.includes("other")) return false;
  if (kinds.filter((k) => k === "video").length > 1 || kinds.filter((k) => k === "audio").length > 1) return false;
  const video = media.values["c:v"];
  if (media.codec !== null && !(video !== undefined && VIDEO_CONTAINERS[target]?.codecs.includes(video))) return false;
  const audio = media.values.acodec;
  return media.audioCodec === null || (audio !== undefined && AUDIO_CONTAINERS[target]?.codecs.includes(audio) === true);
}
const texts = (list: ArgList | readonly unknown[]) => Array.from(list, String);

/** The FFmpeg program the user chose in the settings, or "" for the detected one. */
export function readFfmpegToolPath(): Promise<string> {
  return readToolPathSetting(FFMPEG_TOOL_PATH_KEY);
}

function probe(path: string, toolPath: string): Promise<Probe> {
  const host: NativeInvoke = (command, args) => invoke(command, ...([args] as InvokeArgs<typeof command>));
  return probeSource(path, { invoke: host, stat, customPath: toolPath });
}

// ——— encoder speed ———

export const ENCODER_THREADS = String(Math.max(1, Math.min(16, globalThis.navigator?.hardwareConcurrency ?? 4)));
const VP8_THREADS = String(Math.min(2, Number(ENCODER_THREADS)));
// What users of these encoders set: the libraries' defaults are their slowest modes, several times slower
// for about the same size at the same quality. A setting the arguments give stays.
const ENCODER_SPEED: Readonly<Record<string, readonly (readonly [string, string])[]>> = {
  // VP8 above cpu-used 0 misses its bitrate and loses detail for little speed. Its threads wait on one
  // another row by row: past two they cost more time than they save, most of all on a busy machine, and
  // each one more makes the file larger at a lower SSIM.
  libvpx: [
    ["deadline", "good"],
    ["threads", VP8_THREADS],
  ],
  "libvpx-vp9": [
    ["deadline", "good"],
    ["cpu-used", "4"],
    ["row-mt", "1"],
    ["threads", ENCODER_THREADS],
  ],
  "libaom-av1": [
    ["cpu-used", "4"],
    ["row-mt", "1"],
    ["threads", ENCODER_THREADS],
  ],
};

// A single picture is coded once, so AV1 can afford a closer search there than for a film: one step slower
// than a film's, and one quality step lower than the encoder's own default, which that search more than
// makes up (smaller than FFmpeg's default AVIF at a higher SSIM, in a fraction of its time).
const AV1_STILL: readonly (readonly [string, string])[] = [
  ["cpu-used", "3"],
  ["row-mt", "1"],
  ["threads", ENCODER_THREADS],
  ["still-picture", "1"],
];
const AV1_STILL_CRF = "33";

/** The encoder's speed settings the arguments leave open; a single picture into AV1 is coded as a still. */
export function encoderSpeedArgs(args: readonly string[], encoder: string | undefined, stillPicture: boolean): string[] {
  const still = encoder === "libaom-av1" && stillPicture;
  const settings = still ? [...AV1_STILL] : encoder !== undefined && Object.hasOwn(ENCODER_SPEED, encoder) ? [...ENCODER_SPEED[encoder]] : [];
  // Only where the arguments ask for no quality or rate of their own.
  if (still && !["crf", "b:v", "b", "q:v", "qscale:v"].some((name) => hasOption(args, name))) settings.push(["crf", AV1_STILL_CRF]);
  return settings.filter(([name]) => !hasOption(args, name)).flatMap(([name, value]) => [`-${name}`, value]);
}

// ——— ALAC layout ———

/** ALAC keeps the source's speaker layout when the encoder can name it, and refuses one it cannot. */
export function preserveAlacLayout(args: readonly string[], source: Pick<Probe, "diagnostic">, target: string): string[] {
  const out = [...args];
  if (audioRulesFor(target, out)?.defaultCodec !== "alac") return out;
  if (["ac", "channels", "af", "filter_complex", "channel_layout", "ch_layout"].some((name) => hasOption(out, name))) return out;
  const audioLine = (source.diagnostic ?? "").split(/\r?\n/).find((line) => line.includes("Stream #") && line.includes("Audio:"));
  const match = audioLine ? /\d+\s*Hz\s*,([^,]*)/.exec(audioLine) : null;
  const layout = match?.[1].trim();
  if (!layout) return out;
  if (!ALAC_LAYOUTS.has(layout)) {
    throw new Error(
      `ALAC cannot preserve the source ${layout} speaker layout. Choose FLAC or PCM to keep it unchanged, or explicitly set Audio channels to remap it.`,
    );
  }
  out.push("-channel_layout", layout);
  return out;
}

// ——— source-relative size budget ———

interface BudgetMeasurement {
  duration: number;
  videoRate: number;
  otherRate: number;
  bytes: number;
  media: Probe;
}

const measurements = new Map<string, BudgetMeasurement>();

function remember(key: string, value: BudgetMeasurement) {
  measurements.delete(key);
  measurements.set(key, value);
  while (measurements.size > BUDGET_CACHE_SIZE) measurements.delete(measurements.keys().next().value!);
}

export function clearBudgetMeasurements(): void {
  measurements.clear();
}

const streamRate = (line: string): number | null => {
  const match = /,\s*(\d+(?:\.\d+)?)\s*kb\/s/.exec(line);
  return match ? Number(match[1]) * 1000 : null;
};

async function measureSource(inputPath: string, toolPath: string): Promise<BudgetMeasurement> {
  const info = await stat(inputPath);
  const key = JSON.stringify([inputPath, info.size, info.mtime, toolPath]);
  const cached = measurements.get(key);
  if (cached) return cached;
  const media = await probe(inputPath, toolPath);
  const diagnostic = (media.diagnostic ?? "").split("Output #")[0];
  const clock = /Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?)/.exec(diagnostic);
  const duration = clock ? Number(clock[1]) * 3600 + Number(clock[2]) * 60 + Number(clock[3]) : 0;
  const bytes = info.size;
  if (!(duration > 0) || !(bytes > 0)) throw new Error("Could not measure this video for source-relative compression.");
  const streams = diagnostic.split(/\r?\n/).filter((l) => l.includes("Stream #") && (l.includes("Video:") || l.includes("Audio:")));
  const video = streams.find((l) => l.includes("Video:"));
  if (!video) throw new Error("This file has no video stream to compress.");
  const total = (bytes * 8) / duration;
  const audio = streams.filter((l) => l.includes("Audio:")).reduce((sum, line) => sum + (streamRate(line) ?? Math.min(128_000, total / 4)), 0);
  const videoRate = Math.min(streamRate(video) ?? total - audio, total - audio);
  if (!(videoRate > 0)) throw new Error("Could not measure the video bitrate.");
  const measurement = { duration, videoRate, otherRate: Math.max(0, total - videoRate), bytes, media };
  remember(key, measurement);
  return measurement;
}

export interface SourceRelativeBudget {
  args: string[];
  targetVideoBitrate: number;
  estimatedBytesPerSecond: number;
  sourceBytes: number;
  keepSource: boolean;
  evidence: {
    sourceBytes: number;
    duration: number;
    sourceVideoBitrate: number;
    otherBitrate: number;
    percent: number;
    targetVideoBitrate: number;
  };
}

/** Encodes the video at a share of the source's own video bitrate, in two passes. */
export async function planSourceRelativeBudget(
  args: readonly string[],
  file: { name: string },
  inputPath: string,
  target: string,
  toolPath: string,
): Promise<SourceRelativeBudget> {
  const input = formatOfName(file.name);
  const percentText = lastOptionValue(args, "video_size_percent");
  const percent = percentText === undefined || percentText.trim() === "" ? NaN : Number(percentText);
  const keepSource = sourceCopyAllowed(input, target, args);
  const measured = await measureSource(inputPath, toolPath);
  if (!(percent >= 10 && percent <= 100)) throw new Error("Video size must be between 10 and 100 percent.");
  const targetVideoBitrate = Math.max(1, Math.floor(((measured.videoRate * percent) / 100) * BUDGET_SAFETY));
  const estimatedBytesPerSecond = (targetVideoBitrate + measured.otherRate) / 8;

  let out = withoutOptions(args, ["video_size_percent", "crf", "b:v"]);
  out = withoutFlag(out, "two_pass");
  const encoder = sourceVideoEncoder(measured.media, target, true) ?? "libx264";
  if (keepSource) {
    out.push("-map", "0", "-c", "copy", "-c:v:0", encoder);
  } else if (input === target && !["c:a", "codec:a", "acodec", "b:a", "af", "ar", "ac", "an"].some((n) => hasOption(out, n))) {
    out.push("-c:a", "copy");
  }
  if (!["c:v", "codec:v", "vcodec"].some((n) => mentionsOption(out, n))) out.push("-c:v", encoder);
  out.push("-b:v", String(targetVideoBitrate), "-two_pass");
  out = texts(sourceMatchingArgs(out, measured.media, target));
  return {
    args: out,
    targetVideoBitrate,
    estimatedBytesPerSecond,
    sourceBytes: measured.bytes,
    keepSource,
    evidence: {
      sourceBytes: measured.bytes,
      duration: measured.duration,
      sourceVideoBitrate: measured.videoRate,
      otherBitrate: measured.otherRate,
      percent,
      targetVideoBitrate,
    },
  };
}

// ——— RealMedia frame limit ———

const isFrameLimitFailure = (failure: unknown) => RM_FRAME_LIMIT.test(errorMessage(failure));

/**
 * Runs a still image into RealMedia, whose packets may not exceed 64 kB: when the command as built is
 * refused for that, the best quality that fits is searched between the given "-q:v" (2 at least) and 31.
 */
export async function fitRealMediaFrameLimit(command: readonly string[], run: (args: string[]) => Promise<string>, log: LogCallback): Promise<string> {
  const attempt = (args: string[]) => {
    log(`Local FFmpeg command: ffmpeg ${formatFfmpegCommandArguments(args)}`);
    return run(args);
  };
  try {
    return await attempt([...command]);
  } catch (failure) {
    if (!isFrameLimitFailure(failure)) throw failure;
  }
  const last = command.length - 1;
  let givenAt = -1;
  for (let i = 0; i < last - 1; i++) if (command[i] === "-q:v") givenAt = i;
  const given = givenAt >= 0 ? Number(command[givenAt + 1]) : NaN;
  let low = Math.max(RM_QUALITY_FLOOR, Number.isFinite(given) ? given : RM_QUALITY_FLOOR);
  let high = RM_QUALITY_CEILING;
  const withQuality = (q: number) => {
    const out = [...command];
    if (givenAt >= 0) out[givenAt + 1] = String(q);
    else out.splice(last, 0, "-q:v", String(q));
    return out;
  };
  const fits = async (q: number) => {
    try {
      await attempt(withQuality(q));
      return true;
    } catch (failure) {
      if (isFrameLimitFailure(failure)) return false;
      throw failure;
    }
  };
  if (!(await fits(high))) throw new Error(RM_LIMIT_MESSAGE);
  while (high - low > 1) {
    const mid = Math.floor((high + low) / 2);
    if (await fits(mid)) high = mid;
    else low = mid;
  }
  log(`RealMedia's 64 KB frame limit requires quality ${high} at this resolution; using the highest supported quality.`);
  return attempt(withQuality(high));
}

// ——— the run ———

// Whether a plain trim of the source into its own container can take the source's packets as they are.
async function cutCopiesExactly(cut: PlainCut, inputPath: string, media: Probe | null, execute: (command: string[]) => Promise<string>): Promise<boolean> {
  if (!media || media.codec === null || !streamsFitContainer(media, nameExtension(inputPath).toLowerCase())) return false;
  let listing: string;
  try {
    listing = await execute(packetListingArgs(inputPath, cut.start));
  } catch (failure) {
    if (isCancellationError(failure) || failure instanceof MissingFfmpeg) throw failure;
    return false;
  }
  return copiesExactly(listing, cut, parseClockTime(media.values.t));
}

class MissingFfmpeg extends Error {
  constructor() {
    super(FFMPEG_MISSING_MESSAGE);
  }
}

export async function ffmpeg_local(job: ConversionJob): Promise<LocalFfmpegResult> {
  const { target, log, outputPath } = job;
  const file: FfmpegSource = job.source;
  const rawExtension = nameExtension(file.name);
  const input = rawExtension.toLowerCase();
  let list = texts(job.args);

  // Markers that never reach FFmpeg; their failures are reported as they are.
  let trimEdit: TrimEdit | null = null;
  const trimText = lastOptionValue(list, "mph-trim-edit");
  if (trimText !== undefined) {
    trimEdit = JSON.parse(trimText) as TrimEdit;
    keptSections(trimEdit);
    list = withoutOptions(list, ["mph-trim-edit"]);
  }
  const preserveAnimation = list.includes("-mph-preserve-animation");
  list = list.filter((item) => item !== "-mph-preserve-animation");
  let previewStart: number | null = null;
  const previewText = lastOptionValue(list, "mph-preview-start");
  if (previewText !== undefined) {
    previewStart = previewText.trim() === "" ? NaN : Number(previewText);
    if (!Number.isFinite(previewStart) || previewStart < 0) throw new Error("Invalid preview start time");
    list = withoutOptions(list, ["mph-preview-start"]);
  }

  const filename = withExtension(file.name, target);
  const copyAllowed = trimEdit === null && sourceCopyAllowed(input, target, list);
  const sourcePath = job.sourcePath || nativePathOf(file);
  if (sourcePath) log(`Original file path: ${sourcePath}`);
  log("Making temporary copy of file...");
  // Read below, once the output's temporary file has been asked for beside it.
  let toolPath = "";

  const owned = new Set<string>();
  let output: string | null = null;
  let outputOwned = false;
  let succeeded = false;
  let unlisten: Unlisten | null = null;

  const execute = async (command: string[]): Promise<string> => {
    let sent = command;
    if (previewStart !== null) {
      const seek = ["-ss", String(previewStart)];
      const at = TRANSPORT_STREAMS.has(input) ? command.length - 1 : command.indexOf("-i");
      sent = [...command.slice(0, at), ...seek, ...command.slice(at)];
    }
    let answer: unknown;
    try {
      answer = await timed("tool_run", () =>
        invokeForConversion("call_local_tool", { tool: TOOLS.ffmpeg, args: sent, manualToolPath: toolPath, workingDir: null }),
      );
    } catch (failure) {
      if (isFfmpegMissingExecutableError(failure)) throw new MissingFfmpeg();
      throw failure;
    }
    if (isFfmpegMissingExecutableResult(answer)) throw new MissingFfmpeg();
    return typeof answer === "string" ? answer : answer === null || answer === undefined ? "" : String(answer);
  };
  const tempFile = async (extension: string) => {
    const path = await timed("temporary_input", () => invoke<string>("write_temp_file", { fileBytes: [], extension }));
    owned.add(path);
    return path;
  };

  try {
    const animated = preserveAnimation && input === "webp" && target === "png";
    const makeOutput = async () => {
      output = await timed("temporary_input", () => invoke<string>("write_temp_file", { fileBytes: [], extension: target }));
      outputOwned = true;
      log(`Created temporary output file: ${output}`);
    };
    // For a file on disk the tool's path and the output's temporary file are asked for together: each is a
    // trip to the native side, which a busy machine makes slow, and neither needs the other. A source held
    // in memory is written out first, and an animation may need no output file at all.
    const early = outputPath || animated || !sourcePath ? null : makeOutput();
    const pathReading = timed("tool_path", readFfmpegToolPath);
    // Between containers the source's streams decide the arguments: a file on disk is probed beside the
    // output's temporary file rather than after it (the tool's path is read once for a whole batch).
    let sourceProbe: Promise<Probe | null> | null =
      sourcePath && !animated && isContainer(input) && isContainer(target) && !mentionsOption(list, "video_size_percent")
        ? pathReading.then((path) => timed("probe", () => probe(sourcePath, path))).catch(() => null)
        : null;
    const [pathRead, outputMade] = await Promise.allSettled([pathReading, early]);
    if (pathRead.status === "rejected") throw pathRead.reason;
    if (outputMade.status === "rejected") throw outputMade.reason;
    toolPath = pathRead.value;

    let inputPath: string;
    if (sourcePath) {
      inputPath = sourcePath;
      log(`Using original file path: ${sourcePath}`);
    } else {
      const bytes = await inMemoryBytes(file);
      inputPath = await timed("temporary_input", () => invoke<string>("write_temp_file", { fileBytes: bytes, extension: rawExtension }));
      owned.add(inputPath);
    }

    if (preserveAnimation && input === "webp" && target === "png") {
      const frames = await invokeForConversion<string | null>("prepare_animated_image", { inputPath });
      if (frames) {
        log("Preserved every animation frame in a lossless PNG intermediate");
        succeeded = true;
        return { tempFilePath: frames, filename };
      }
    }

    if (outputPath) {
      const last = outputPath.replace(/\/+$/, "").split("/").pop() ?? "";
      output = last.includes(".") ? outputPath : joinPath(outputPath, filename);
      log(`Using pre-selected output path: ${output}`);
    } else if (!outputOwned) {
      await makeOutput();
    }
    if (output === null) throw new Error("No output file for the conversion");

    const probed = () => (sourceProbe ??= timed("probe", () => probe(inputPath, toolPath)).catch(() => null));

    // A video without sound cannot become a sound file: the probe says so before FFmpeg is asked.
    if (isContainer(input) && isAudioFormat(target) && !isVideoFormat(target)) {
      const media = await probed();
      if (media && media.codec !== null && media.audioCodec === null) throw new NoAudioTrackError();
    }

    // Nothing to encode: a container that holds the source's streams gets them as they are.
    const copyStreams =
      list.length === 0 && trimEdit === null && previewStart === null && input !== target && isVideoContainer(input) && isVideoContainer(target);
    const copied = copyStreams ? await probed() : null;
    const cut = trimEdit === null && previewStart === null && input === target && isVideoContainer(input) ? plainCut(list) : null;
    if (copied && streamsFitContainer(copied, target)) {
      list = ["-c:v", "copy", "-c:a", "copy"];
      log(`Copying the streams of ${file.name}: ${target.toUpperCase()} holds them as they are`);
    } else if (cut && (await cutCopiesExactly(cut, inputPath, await probed(), execute))) {
      list = [...list, "-c:v", "copy", "-c:a", "copy"];
      log(`Copying the streams of ${file.name}: the cut starts on a key frame and ends where the source's pictures allow it`);
    } else if (!mentionsOption(list, "video_size_percent") && isContainer(input) && isContainer(target)) {
      const media = await probed();
      if (media) {
        list = texts(sourceMatchingArgs(list, media, target));
        if (input === target) list = texts(sourceRateArgs(list, media));
        list = preserveAlacLayout(list, media, target);
        list = texts(flacPrecisionArgs(list, media, audioRulesFor(target, list)?.defaultCodec ?? ""));
      }
    }

    const edit = trimEdit;
    list = prepareFfmpegArgs(list, input, target, {
      inPage: false,
      log,
      between: (filtered) => {
        if (!edit) return filtered;
        let shifted = edit;
        let out = filtered;
        if (previewStart !== null) ({ edit: shifted, args: out } = editInPreview(edit, previewStart, out));
        out = appendFilter(out, "-vf", trimFilterGraph(shifted, false));
        out = appendFilter(out, "-af", trimFilterGraph(shifted, true));
        return withoutCopyCodecs(out);
      },
    });

    let budget: SourceRelativeBudget | null = null;
    if (mentionsOption(list, "video_size_percent")) {
      budget = await planSourceRelativeBudget(list, file, inputPath, target, toolPath);
      list = budget.args;
      log(`Source-relative budget: ${JSON.stringify(budget.evidence)}`);
      log(`Source-relative estimate: ${budget.estimatedBytesPerSecond} bytes/s`);
    }

    const gifPipeline = target === "gif" && !hasOption(list, "filter_complex") && !hasOption(list, "lavfi");
    const twoPass = removeTwoPassSentinel(list);
    if (twoPass) {
      const bitrateGiven = mentionsOption(list, "b:v");
      const inputBytes = await resolveTwoPassInputSizeBytes(file, inputPath, stat);
      const bitrate = selectTwoPassDefaultVideoBitrate(input, inputBytes);
      normalizeTwoPassRateControl(list, bitrate);
      if (!bitrateGiven) {
        const size = Number.isFinite(inputBytes) ? String(inputBytes) : "unknown";
        log(`Two-pass implicit rate control: input=${input} size=${size} bitrate=${bitrate}`);
      }
    }

    log(`Local FFmpeg: converting ${file.name} -> ${filename}`);
    log(`Extra ffmpeg arguments: ${formatFfmpegCommandArguments(list)}`);
    if (twoPass) {
      log("Two-pass encoding enabled - this will take approximately twice as long but provide more precise bitrate allocation");
    }

    // Codec facts behind the pixel-format, profile and fast-start rules.
    const mp4Family = MP4_FAMILY.has(target);
    let encoder = lastOptionValue(list, ["c:v", "codec:v", "vcodec"]) || undefined;
    const stillImage = isImageFormat(input) && !isVideoFormat(input) && Object.hasOwn(VIDEO_CONTAINERS, target);
    const pixelFormat = () => lastOptionValue(list, "pix_fmt") || undefined;
    // A picture is one frame: held for a few seconds it becomes a video a player shows. An animated
    // picture (the frames of an animation kept in a PNG) plays as it is.
    if (stillImage && target !== "gif" && !mentionsOption(list, "frames:v") && !ANIMATED_PICTURE.test((await probed())?.diagnostic ?? "")) {
      list = addVideoFilter(list, STILL_PICTURE_FILTER);
    }

    if (
      stillImage &&
      encoder === undefined &&
      mp4Family &&
      (lastOptionValue(list, "crf") === "0" || lastOptionValue(list, "qp") === "0") &&
      pixelFormat() === undefined
    ) {
      const media = await probed();
      const sourcePixels = media?.values?.pix_fmt;
      if (sourcePixels && RGB_PIXEL_FORMATS.has(sourcePixels)) {
        encoder = "libx264rgb";
        list.push("-c:v", "libx264rgb", "-pix_fmt", "rgb24");
        log("Highest quality: preserving 8-bit RGB colors with RGB H.264. H.264 does not retain image transparency.");
      }
    }

    const codec = encoder?.toLowerCase();
    const h264Family = codec === undefined || codec.includes("264") || codec.includes("265") || ["h264", "hevc", "h265"].includes(codec);

    if (codec === "libvpx") {
      if (pixelFormat() === undefined && target === "ogv") list.push("-pix_fmt", "yuv420p");
      const pixels = pixelFormat();
      if ((pixels === undefined || pixels.startsWith("yuva")) && !hasOption(list, "auto-alt-ref")) list.push("-auto-alt-ref", "0");
    }
    if (stillImage && codec === "libvpx-vp9" && pixelFormat() === undefined && lastOptionValue(list, "lossless") !== "1") {
      list.push("-pix_fmt", target === "webm" ? "yuva420p" : "yuv420p");
    }
    list.push(...encoderSpeedArgs(list, codec ?? (target === "avif" ? "libaom-av1" : undefined), isImageFormat(input) && !isVideoFormat(input)));

    let x264Lossless = false;
    if ((codec === undefined && mp4Family) || codec === "libx264" || codec === "libx264rgb") {
      for (let i = 0; i < list.length - 1; i++) {
        if (list[i] === "-crf" && list[i + 1] === "0") {
          list.splice(i, 2, "-qp", "0");
          x264Lossless = true;
        }
      }
    }
    const lossless =
      x264Lossless ||
      (codec === "libx265" && (lastOptionValue(list, "x265-params") ?? "").split(":").includes("lossless=1")) ||
      (codec === "libvpx-vp9" && lastOptionValue(list, "lossless") === "1") ||
      (codec === "libaom-av1" && lastOptionValue(list, "crf") === "0") ||
      (codec !== undefined && LOSSLESS_ENCODERS.has(codec));
    if (lossless && Object.hasOwn(VIDEO_CONTAINERS, target)) {
      const media = await probed();
      if (media) {
        const sourcePixels = media.values?.pix_fmt;
        const choice = choosePixelFormat(sourcePixels, codec ?? "libx264", target, pixelFormat(), media.encoderPixels);
        if (choice.pixel) {
          const written = choice.pixel === sourcePixels ? `+${choice.pixel}` : choice.pixel;
          let at = -1;
          for (let i = 0; i < list.length - 1; i++) if (list[i] === "-pix_fmt") at = i;
          if (at >= 0) list[at + 1] = written;
          else list.push("-pix_fmt", written);
          if (!choice.preserves) {
            log("Highest quality for the selected codec requires a pixel-format conversion; source pixels or transparency may change.");
          }
        }
      }
    }

    const containerRule = h264Family && (mp4Family || encoder !== undefined);
    const pixels = pixelFormat();
    const additions = (twoPassCommand: boolean): string[] => {
      if (!containerRule) return [];
      const out: string[] = [];
      if (pixels === undefined && (twoPassCommand || !lossless)) out.push("-pix_fmt", "yuv420p");
      if (supportsMovFaststart(target)) out.push("-movflags", "+faststart");
      if (!lossless && (pixels === undefined || pixels.toLowerCase() === "yuv420p") && !mentionsOption(list, "profile:v")) {
        out.push("-profile:v", "main");
      }
      return out;
    };

    unlisten = followToolLog(toolLogEvent(TOOLS.ffmpeg), log, job.toolLog);

    if (gifPipeline) {
      log("GIF conversion: Generating optimized color palette...");
      const palette = await tempFile("png");
      const plan = planOptimizedGifPipeline(list);
      const paletteCommand = buildGifPaletteCommandArgs(inputPath, palette, list, plan.userFilters);
      log(`Palette generation command: ffmpeg ${formatFfmpegCommandArguments(paletteCommand)}`);
      await execute(paletteCommand);
      log("Palette generated. Creating GIF with optimized colors...");
      const rate = lastOptionValue(list, "r");
      const creation = [
        "-nostdin",
        "-y",
        "-i",
        inputPath,
        "-i",
        palette,
        ...plan.remainingArgs,
        "-filter_complex",
        buildGifPaletteUseFilter(plan.userFilters, rate),
        output,
      ];
      log(`GIF creation command: ffmpeg ${formatFfmpegCommandArguments(creation)}`);
      await execute(creation);
      log("High-quality GIF created successfully!");
    } else if (twoPass) {
      log("Starting Pass 1/2: Analysis pass...");
      const prefix = await tempFile("ffmpeg-passlog");
      const first = buildTwoPassControl(1, prefix, codec);
      for (const path of first.ownedPaths) owned.add(path);
      const discard = await tempFile(target);
      const pass1 = ["-nostdin", "-y", "-i", inputPath, ...additions(true), ...list, ...first.args, "-an", discard];
      log(`Pass 1 command: ffmpeg ${formatFfmpegCommandArguments(pass1)}`);
      await execute(pass1);
      log("Pass 1 completed. Starting Pass 2/2: Final encoding...");
      const second = buildTwoPassControl(2, prefix, codec);
      const pass2 = ["-nostdin", "-y", "-i", inputPath, ...additions(true), ...list, ...second.args, output];
      log(`Pass 2 command: ffmpeg ${formatFfmpegCommandArguments(pass2)}`);
      await execute(pass2);
      log("Two-pass encoding completed successfully!");
    } else {
      // A cut from the middle of a long clip seeks before the input: FFmpeg then jumps to the cut instead of
      // decoding everything in front of it, and still starts on the exact frame, since it re-encodes.
      let seek: string[] = [];
      const start = trimEdit === null && previewStart === null && !TRANSPORT_STREAMS.has(input) ? lastOptionValue(list, "ss") : undefined;
      if (start !== undefined) {
        list = withoutOptions(list, ["ss"]);
        seek = ["-ss", start];
      }
      const command = ["-nostdin", "-y", ...seek, "-i", inputPath, ...additions(false), ...list, output];
      let answer: string;
      if (stillImage && target === "rm") {
        answer = await fitRealMediaFrameLimit(command, execute, log);
      } else {
        log(`Local FFmpeg command: ffmpeg ${formatFfmpegCommandArguments(command)}`);
        answer = await execute(command);
      }
      log(answer.trim() !== "" ? answer : "Local FFmpeg finished successfully");
    }

    const sourceKept =
      trimEdit === null &&
      previewStart === null &&
      (budget?.keepSource || copyAllowed) &&
      (await keepSmallerSource(inputPath, output, budget?.sourceBytes, log));

    succeeded = true;
    const result: LocalFfmpegResult = { tempFilePath: output, filename };
    if (budget) result.estimatedBytesPerSecond = budget.estimatedBytesPerSecond;
    if (sourceKept) result.sourceKept = true;
    return result;
  } catch (failure) {
    if (failure instanceof MissingFfmpeg) throw new ToolMissingError(FFMPEG_MISSING_MESSAGE, "ffmpeg");
    if (failure instanceof NoAudioTrackError) throw failure;
    // A cancel stays recognisable as one, so that callers stay silent.
    if (isCancellationError(failure)) throw failure;
    throw withKindOf(failure, `FFmpeg conversion failed: ${errorMessage(failure) || "Unknown error"}`);
  } finally {
    unlisten?.();
    if (outputOwned && !succeeded && output) owned.add(output);
    await timed("clean_up", () => cleanupFfmpegTemporaryFiles(owned, log));
  }
}

/** When the encode is not smaller than the source, the source itself becomes the output. */
async function keepSmallerSource(inputPath: string, output: string, budgetBytes: number | undefined, log: LogCallback): Promise<boolean> {
  let originalBytes = budgetBytes;
  if (originalBytes === undefined) {
    try {
      originalBytes = (await stat(inputPath)).size;
    } catch {
      return false;
    }
  }
  if (!(typeof originalBytes === "number" && originalBytes > 0)) return false;
  let encodedBytes: number;
  try {
    encodedBytes = (await stat(output)).size;
  } catch {
    return false;
  }
  if (encodedBytes < originalBytes) return false;
  await invoke("copy_file_preserving_resources", { source: inputPath, destination: output });
  log(sourceKeptRecord(originalBytes, encodedBytes));
  log(SOURCE_KEPT_LINE);
  return true;
}
