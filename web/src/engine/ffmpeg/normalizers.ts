// Rules that repair an FFmpeg argument list for an input extension and a target format before it runs:
// FFmpeg accepts many lists that give files other players refuse, or that fail on one container or codec.
// Both FFmpeg runners apply them in one fixed order, through prepareFfmpegArgs.
import { ToolId, filterToolArgs, isAudioFormat, isImageFormat, isVideoFormat } from "../../planner";
import { splitAudioMaps } from "./audio-maps";
import {
  addAudioFilterInFront,
  addVideoFilter,
  copiesAudio,
  disablesAudio,
  firstOptionValue,
  hasAnyOption,
  hasComplexFilter,
  hasOption,
  lastAudioCodec,
  lastOptionValue,
  lastVideoCodec,
  optionValue,
  parseOption,
  parseSize,
  removeNamed,
  roundSizeArgs,
  withoutOptions,
} from "./options";

const set = (...items: string[]): ReadonlySet<string> => new Set(items);

const LEGACY_MPEG_CONTAINERS = set("m2ts", "mpeg", "mpg", "mts", "ts", "vob");
const MPEG_VIDEO_CODECS = set("mpeg1video", "mpeg2video");
const REALVIDEO_CODECS = set("rv10", "rv20");
const H264_DEFAULT_CONTAINERS = set("mp4", "mov", "m4v", "mkv", "ts", "m2ts", "mts", "f4v");
const EVEN_SIZE_CODECS = set("wmv1", "wmv2", "prores", "prores_aw");
const ISO_MEDIA_CONTAINERS = set("mp4", "mov", "m4v", "f4v");
const MPEG_AUDIO_CONTAINERS = set("mpeg", "mpg", "mts", "ts", "vob");
const REALMEDIA_INPUTS = set("ra", "rm");
const LOW_RATE_AUDIO_INPUTS = set("ra", "rm", "paf");
const ASF_INPUTS = set("asf", "wma", "wmv");

export const MPEG_SIZE_CAP = "scale=w='min(4094,iw)':h='min(4094,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2";
export const MACROBLOCK_PAD = "pad=ceil(iw/16)*16:ceil(ih/16)*16";
const RV_FACTOR = "sqrt(4095/(ceil(iw/16)*ceil(ih/16)))";
export const REALVIDEO_SCALE =
  `scale=w='if(gte(ceil(iw/16)*ceil(ih/16),4096),min(65520,max(16,trunc(iw*${RV_FACTOR}/16)*16)),iw)'` +
  `:h='if(gte(ceil(iw/16)*ceil(ih/16),4096),min(trunc(1048320/ow/16)*16,max(16,trunc(ih*${RV_FACTOR}/16)*16)),ih)'`;
export const EVEN_PAD = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
export const OPENH264_CAP = "scale=w='min(3072,iw)':h='min(3072,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,pad=ceil(iw/2)*2:ceil(ih/2)*2";
export const THEORA_PAD = "pad=w='max(18,ceil(iw/2)*2)':h=ih:x='(ow-iw)/2':y=0";
export const SMALL_FRAME_PAD = "pad=w='max(32,iw)':h='max(32,ih)'";
export const SAMPLE_CLOCK_TIMESTAMPS = "asetpts=N/SR/TB";
export const REALMEDIA_TIMESTAMPS = "asetpts=STARTPTS+N/SR/TB";

export const GIF_PALETTE_FILTER = "palettegen=max_colors=256:stats_mode=diff";
export const GIF_PALETTE_USE_FILTER = "paletteuse=dither=sierra2_4a:diff_mode=rectangle";

const lower = (format: string) => format.toLowerCase();
const isAudioOnly = (format: string) => isAudioFormat(format) && !isVideoFormat(format);
const hasSampleRate = (args: readonly string[]) => hasOption(args, "ar") || hasOption(args, "sample_rate");
/** "-an", audio copy or a complex filter: the audio filters and rates of these rules do not apply. */
const audioUntouchable = (args: readonly string[]) => disablesAudio(args) || copiesAudio(args) || hasComplexFilter(args);
const namedVideoCodec = (args: readonly string[]) => firstOptionValue(args, ["c:v", "codec:v", "vcodec"])?.toLowerCase();

/** A GIF going to VP8/VP9 keeps its transparency. */
export function normalizeGifVpxAlphaArgs(args: readonly string[], input: string): string[] {
  const out = [...args];
  const codec = lastVideoCodec(out);
  if (lower(input) !== "gif" || (codec !== "libvpx" && codec !== "libvpx-vp9")) return out;
  if (!hasOption(out, "pix_fmt")) out.push("-pix_fmt", "yuva420p");
  if (codec === "libvpx" && !hasOption(out, "auto-alt-ref") && !hasOption(out, "auto_alt_ref")) {
    out.push("-auto-alt-ref", "0");
  }
  return out;
}

/** A still image encoded as HEVC into an ISO media file carries no B-frames, which some readers refuse. */
export function normalizeImageHevcIsoBmffArgs(args: readonly string[], input: string, target: string): string[] {
  const out = [...args];
  if (!isImageFormat(lower(input)) || !ISO_MEDIA_CONTAINERS.has(lower(target))) return out;
  if (lastVideoCodec(out) !== "libx265" || hasOption(out, "bf")) return out;
  const params = optionValue(out, "x265-params") ?? "";
  if (/(?:^|:)bframes=/.test(params)) return out;
  out.push("-bf", "0");
  return out;
}

export function forceFlvAudioOutputArgs(args: readonly string[], target: string): string[] {
  const out = [...args];
  if (lower(target) !== "flv" || disablesAudio(out)) return out;
  let codec = firstOptionValue(out, ["c:a", "codec:a", "acodec"]);
  if (codec === undefined) {
    out.push("-c:a", "aac");
    codec = "aac";
  }
  if (["aac", "libmp3lame", "mp3"].includes(codec.toLowerCase()) && !hasSampleRate(out)) out.push("-ar", "44100");
  return out;
}

export function forceM2tsAudioOutputArgs(args: readonly string[], target: string): string[] {
  const out = [...args];
  if (lower(target) !== "m2ts") return out;
  let codec = firstOptionValue(out, ["c:a", "codec:a", "acodec"]);
  if (codec === undefined) {
    out.push("-c:a", "ac3");
    codec = "ac3";
  }
  if (codec.toLowerCase() === "ac3" && !hasSampleRate(out)) out.push("-ar", "48000");
  return out;
}

const BITRATE = /^(\d+(?:\.\d+)?)([kmg]?)$/i;
const BITRATE_FACTORS: Readonly<Record<string, number>> = { "": 1, k: 1e3, m: 1e6, g: 1e9 };

function lastBitrate(args: readonly string[], name: string): number | null {
  let value: string | undefined;
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (parsed?.name === name) value = parsed.inline ?? args[i + 1];
  }
  const match = value === undefined ? null : BITRATE.exec(value.trim());
  return match ? Number(match[1]) * BITRATE_FACTORS[match[2].toLowerCase()] : null;
}

/** MP2 above 160 kb/s in an MPEG container needs 48 kHz. */
export function forceMpegAudioOutputArgs(args: readonly string[], target: string): string[] {
  const out = [...args];
  if (!MPEG_AUDIO_CONTAINERS.has(lower(target)) || audioUntouchable(out)) return out;
  const codec = lastAudioCodec(out);
  const bitrate = lastBitrate(out, "b:a");
  if ((codec === undefined || codec === "mp2") && bitrate !== null && bitrate > 160_000 && !hasSampleRate(out)) {
    out.push("-ar", "48000");
  }
  return out;
}

/** Replaces every "-s" by nothing and returns the size the last one named, if it was W x H. */
function takeSize(args: readonly string[]): { rest: string[]; size: { width: number; height: number } | null } {
  const rest: string[] = [];
  let size: { width: number; height: number } | null = null;
  let first = true;
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (parsed?.name !== "s") {
      rest.push(args[i]);
      continue;
    }
    const value = parsed.inline ?? args[i + 1];
    if (parsed.inline === null) i++;
    if (first) size = parseSize(value);
    first = false;
  }
  return { rest, size };
}

/** Frame sizes, rates and rate limits that the older video codecs and containers need. */
export function forceLegacyVideoOutputArgs(args: readonly string[], target: string): string[] {
  let out = [...args];
  const format = lower(target);
  const codec = namedVideoCodec(out);

  if (LEGACY_MPEG_CONTAINERS.has(format) && (codec === undefined || MPEG_VIDEO_CODECS.has(codec))) {
    if (!hasOption(out, "r")) out.push("-r", "25");
    return addVideoFilter(out, MPEG_SIZE_CAP);
  }
  if (format === "rm" && (codec === undefined || REALVIDEO_CODECS.has(codec))) {
    const size = parseSize(optionValue(out, "s"));
    if (size && !hasComplexFilter(out)) {
      out = takeSize(out).rest;
      out = addVideoFilter(out, `scale=${size.width}:${size.height}`);
    }
    out = addVideoFilter(out, `${REALVIDEO_SCALE},${MACROBLOCK_PAD}`);
    if (!hasAnyOption(out, ["q:v", "qscale:v", "bufsize"])) {
      if (!hasOption(out, "maxrate")) {
        const rate = firstOptionValue(out, ["b:v", "bitrate:v"]);
        out.push("-maxrate", rate ? rate : "200k");
      }
      out.push("-bufsize", "400k");
    }
    return out;
  }
  if (format === "ogv" && (codec === undefined || codec === "libtheora")) return addVideoFilter(out, THEORA_PAD);
  if (codec === "libopenh264") return addVideoFilter(roundSizeArgs(out, 3072), OPENH264_CAP);
  const h26x = codec !== undefined && (codec.includes("264") || codec.includes("265") || ["h264", "hevc", "h265"].includes(codec));
  if (h26x || (codec !== undefined && EVEN_SIZE_CODECS.has(codec)) || (codec === undefined && H264_DEFAULT_CONTAINERS.has(format))) {
    return addVideoFilter(roundSizeArgs(out), EVEN_PAD);
  }
  return out;
}

/** RealAudio holds one mono 8 kHz stream of the 14.4 codec and nothing else. */
export function forceRealAudioOutputArgs(args: readonly string[], target: string): string[] {
  if (lower(target) !== "ra") return [...args];
  const { rest, maps } = splitAudioMaps(args);
  const kept = removeNamed(
    rest,
    set("an", "vn", "map", "c:a", "codec:a", "acodec", "b:a", "bitrate:a", "ar", "sample_rate", "ac", "channels"),
    set("an", "vn"),
  );
  return [...kept, "-vn", ...maps, "-c:a", "real_144", "-ar", "8000", "-ac", "1"];
}

/** Outputs that hold audio alone get only audio maps. */
export function forceAudioOnlyOutputArgs(args: readonly string[], input: string, target: string): string[] {
  const format = lower(target);
  if (format === "ra") return forceRealAudioOutputArgs(args, target);
  const out = [...args];
  const audioOnlyInput = isAudioOnly(lower(input));
  if ((audioOnlyInput || hasOption(out, "vn")) && ["mpeg", "mpg", "vob"].includes(format) && lastAudioCodec(out) === "ac3" && !hasOption(out, "packetsize")) {
    out.push("-packetsize", "512");
  }
  if (isAudioFormat(format) && (format !== "rm" || audioOnlyInput)) {
    const { rest, maps } = splitAudioMaps(out);
    return [...rest, "-vn", ...maps];
  }
  return out;
}

/** A cut audio-only output counts its timestamps by samples, so the cut lands where asked. */
export function normalizeTimedAudioOnlyOutputTimestampArgs(args: readonly string[], input: string, target: string): string[] {
  const from = lower(input);
  const format = lower(target);
  if (!hasOption(args, "t") || !isAudioFormat(format) || (format === "rm" && !isAudioOnly(from)) || REALMEDIA_INPUTS.has(from) || audioUntouchable(args)) {
    return [...args];
  }
  return addAudioFilterInFront(args, SAMPLE_CLOCK_TIMESTAMPS);
}

/** ASF sources have timestamps a cut cannot rely on. */
export function normalizeTimedAsfInputTimestampArgs(args: readonly string[], input: string): string[] {
  if (!ASF_INPUTS.has(lower(input)) || !hasOption(args, "t") || audioUntouchable(args)) return [...args];
  return addAudioFilterInFront(args, SAMPLE_CLOCK_TIMESTAMPS);
}

/** Low-rate sources re-encoded at a chosen bitrate are resampled to 48 kHz. */
export function normalizeLowRateInputAudioBitrateArgs(args: readonly string[], input: string): string[] {
  const out = [...args];
  if (!LOW_RATE_AUDIO_INPUTS.has(lower(input)) || !hasOption(out, "b:a") || hasSampleRate(out) || audioUntouchable(out)) {
    return out;
  }
  out.push("-ar", "48000");
  return out;
}

/** RealMedia sources get timestamps rebuilt from the sample count. */
export function normalizeRealMediaInputTimestampArgs(args: readonly string[], input: string): string[] {
  if (!REALMEDIA_INPUTS.has(lower(input)) || audioUntouchable(args)) return [...args];
  return addAudioFilterInFront(args, REALMEDIA_TIMESTAMPS);
}

const UPDATE_TARGETS = set("bmp", "png", "jpg", "jpeg", "webp", "tiff", "tif");
const COPY_CANDIDATES = set("mp4", "mov", "m4v", "mkv");
const COPY_BLOCKERS = ["b:v", "crf", "q:v", "preset", "vf", "filter:v", "filter_complex", "s", "r", "pix_fmt", "ss", "t", "to"];
const SCALED_TARGETS = set("mkv", "rm", "avi", "wmv", "flv", "mp4", "mov", "m4v", "mpg", "mpeg", "asf", "ts", "mts", "m2ts", "vob");
const SCALED_CODECS = set("mpeg4", "msmpeg4", "msmpeg4v2", "mpeg1video", "mpeg2video", "rv10", "rv20", "wmv1", "wmv2", "flv", "flv1");

const IN_PAGE_GIF_GRAPH = (fps: string) =>
  `[0:v] ${fps}scale=trunc(iw/2)*2:trunc(ih/2)*2 [v0]; [v0] split [v1][v2]; [v1] ${GIF_PALETTE_FILTER} [palette]; [v2][palette] ${GIF_PALETTE_USE_FILTER}`;

/**
 * The container and codec rules for one input extension and target. The first rules extend the given
 * list in place; the returned list carries the named normalisers on top.
 */
export function addAdditionalArgs(args: string[], inputExtension: string, target: string, inPage: boolean): string[] {
  const input = lower(inputExtension);
  const format = lower(target);
  const videoCodecNamed = () => lastVideoCodec(args) !== undefined;
  const audioCodecNamed = () => lastAudioCodec(args) !== undefined;

  if (UPDATE_TARGETS.has(format) && !hasOption(args, "update")) args.push("-update", "1");
  if (format === "ico") {
    if (!hasOption(args, "vf")) args.push("-vf", "scale=48:48");
    if (!hasOption(args, "frames:v") && !hasOption(args, "vframes")) args.push("-frames:v", "1");
  }
  if ((input === "gif" || input === "webm") && format === "webp" && !hasOption(args, "loop")) args.push("-loop", "0");
  if (input === "gif" && format === "gif") {
    if (inPage && !hasOption(args, "filter_complex") && !hasOption(args, "vf")) {
      args.push("-filter_complex", IN_PAGE_GIF_GRAPH(hasOption(args, "r") ? "" : "fps=30,"));
    }
    if (!hasOption(args, "gifflags")) args.push("-gifflags", "-offsetting");
    if (!hasOption(args, "map_metadata")) args.push("-map_metadata", "-1");
    if (!hasOption(args, "disposition")) args.push("-disposition", "attached_pic");
  }
  if (format === "webm" && isVideoFormat(input)) {
    if (!hasOption(args, "fflags")) args.push("-fflags", "+genpts");
    if (!videoCodecNamed()) args.push("-c:v", "libvpx");
    if (!audioCodecNamed()) args.push("-c:a", "libvorbis");
  }
  if (format === "webm" && isImageFormat(input) && !isVideoFormat(input) && !videoCodecNamed()) {
    args.push("-c:v", "libvpx-vp9");
    if (!hasOption(args, "pix_fmt") && !hasOption(args, "lossless")) args.push("-pix_fmt", "yuva420p");
  }
  if (inPage && isVideoFormat(input) && !videoCodecNamed()) {
    if (COPY_CANDIDATES.has(input) && COPY_CANDIDATES.has(format) && !hasAnyOption(args, COPY_BLOCKERS)) {
      args.push("-c:v", "copy");
    }
  }
  if (inPage && (isImageFormat(input) || isVideoFormat(input))) {
    const codec = lastVideoCodec(args);
    if ((codec === undefined && SCALED_TARGETS.has(format)) || (codec !== undefined && SCALED_CODECS.has(codec))) {
      const size = parseSize(optionValue(args, "s"));
      let next: string[] = args;
      if (size && !hasComplexFilter(args)) {
        next = addVideoFilter(takeSize(args).rest, `scale=${size.width}:${size.height}`);
      }
      next = addVideoFilter(next, SMALL_FRAME_PAD);
      args.splice(0, args.length, ...next);
    }
  }

  return forceLegacyVideoOutputArgs(
    forceMpegAudioOutputArgs(
      forceM2tsAudioOutputArgs(forceFlvAudioOutputArgs(normalizeImageHevcIsoBmffArgs(normalizeGifVpxAlphaArgs(args, input), input, format), format), format),
      format,
    ),
    format,
  );
}

/** The engine's own option, with a colour after it, that asks for a picture's transparency to be flattened. */
export const FLATTEN_BACKGROUND_OPTION = "-mph-flatten-background";
// Colour names, "#RRGGBB[AA]" and "0xRRGGBB" with an optional "@alpha": nothing that could end a filter.
const FILTER_COLOUR = /^[#\w.@]+$/;

/**
 * The picture lies on the colour: a colour source scaled to the picture's size, the picture overlaid on
 * it, blended in RGB so that a white background stays exactly white in the JPEG. The user's video
 * filters run after the overlay; a complex graph of the user's own is left as it is.
 */
export function flattenOntoBackgroundArgs(args: readonly string[], colour: string): string[] {
  if (hasComplexFilter(args)) return [...args];
  if (!FILTER_COLOUR.test(colour)) throw new Error(`Invalid background color: ${colour}`);
  const userFilters = lastOptionValue(args, ["vf", "filter:v"]);
  const graph = `color=c=${colour},format=rgb24[bg];[bg][0:v]scale2ref[bg][fg];[bg][fg]overlay=format=rgb:shortest=1` + (userFilters ? `,${userFilters}` : "");
  return [...withoutOptions(args, ["vf", "filter:v"]), "-filter_complex", graph];
}

function takeFlattenBackground(args: readonly string[]): { colour: string | undefined; rest: string[] } {
  let colour: string | undefined;
  const rest: string[] = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === FLATTEN_BACKGROUND_OPTION && i + 1 < args.length) colour = args[++i];
    else rest.push(args[i]);
  }
  return { colour, rest };
}

export interface FfmpegArgsPreparation {
  /** The in-page engine's variant of the container rules. */
  inPage: boolean;
  /** Where the options dropped for FFmpeg are reported. */
  log: (line: string) => void;
  /** The runner's own changes, made on the filtered list before the rules that must see the final one. */
  between?: (list: string[]) => string[];
}

/**
 * The preparation both FFmpeg runners give the user's arguments: the container and codec rules, the
 * options FFmpeg is not given dropped, the runner's own changes, the flattening the engine asked for,
 * then the audio-only, timestamp and bitrate rules.
 */
export function prepareFfmpegArgs(
  args: readonly string[],
  input: string,
  target: string,
  { inPage, log, between = (list) => list }: FfmpegArgsPreparation,
): string[] {
  const flatten = takeFlattenBackground(args);
  let list = addAdditionalArgs(flatten.rest, input, target, inPage);
  list = between(Array.from(filterToolArgs(list, ToolId.FFMPEG, log), String));
  if (flatten.colour !== undefined) list = flattenOntoBackgroundArgs(list, flatten.colour);
  list = forceAudioOnlyOutputArgs(list, input, target);
  list = normalizeTimedAudioOnlyOutputTimestampArgs(list, input, target);
  list = normalizeTimedAsfInputTimestampArgs(list, input);
  list = normalizeLowRateInputAudioBitrateArgs(list, input);
  return normalizeRealMediaInputTimestampArgs(list, input);
}
