// What the source already has, so that settings left on "Auto" keep it wherever the output container
// allows: the same video encoder, pixel format, audio codec, sample rate and channel count, and audio
// samples that are not made coarser. The source is described by FFmpeg's own diagnostic text for the
// input, which is parsed here, and by the pixel formats the installed FFmpeg accepts per encoder. Both
// come from the native side through the host the caller hands in.

import { type Format } from "./catalogue";
import type { ArgItem, ArgList } from "./args";
import { AUDIO_CONTAINERS, audioRulesFor, defaultVideoCodec, VIDEO_CONTAINERS } from "./containers";
import { leadingNumber } from "./adapt";
import { parseClockTime } from "./edits";
import type { SettingDefinition, SettingScalar } from "./settings";

export type EncoderPixelMap = Readonly<Record<string, readonly string[]>>;

export interface AudioPrecision {
  readonly kind: "integer" | "float";
  readonly bits: number;
}

/** Source values under setting keys; numbers where the value is a count or rate. Absent when not found. */
export interface ProbeValues {
  /** The encoder for the video codec. */
  readonly "c:v"?: string;
  readonly pix_fmt?: string;
  /** "WxH", as displayed (rotation applied). */
  readonly s?: string;
  readonly r?: number;
  /** Display aspect "a:b". */
  readonly aspect?: string;
  /** kb/s. */
  readonly "b:v"?: number;
  /** The encoder for the audio codec, or the PCM codec itself. */
  readonly acodec?: string;
  readonly ar?: number;
  readonly ac?: number;
  readonly sample_fmt?: string;
  readonly "b:a"?: number;
  /** The duration as printed, "HH:MM:SS.ff". */
  readonly t?: string;
  /** "00:00:00" when a duration is known. */
  readonly ss?: string;
  readonly [key: string]: string | number | undefined;
}

export interface ParsedDiagnostic {
  readonly codec: string | null;
  readonly audioCodec: string | null;
  readonly values: ProbeValues;
  readonly audioPrecision: AudioPrecision | null;
  /** FFmpeg's text up to the first "Output #". */
  readonly diagnostic: string;
}

export interface SourceProbe extends ParsedDiagnostic {
  /** Encoder to the pixel formats the installed FFmpeg accepts (empty: not available); null: unknown. */
  readonly encoderPixels: EncoderPixelMap | null;
}

// ---- tables ------------------------------------------------------------------------------------------

export const VIDEO_ENCODER_FOR_CODEC: Readonly<Record<string, string>> = Object.freeze({
  h264: "libx264",
  hevc: "libx265",
  vp8: "libvpx",
  vp9: "libvpx-vp9",
  av1: "libaom-av1",
  prores: "prores_ks",
  mpeg4: "mpeg4",
  mpeg2video: "mpeg2video",
  mpeg1video: "mpeg1video",
  ffv1: "ffv1",
  mjpeg: "mjpeg",
  huffyuv: "huffyuv",
  theora: "libtheora",
});

export const AUDIO_ENCODER_FOR_CODEC: Readonly<Record<string, string>> = Object.freeze({
  aac: "aac",
  mp3: "libmp3lame",
  opus: "libopus",
  vorbis: "libvorbis",
  flac: "flac",
  alac: "alac",
  ac3: "ac3",
  eac3: "eac3",
  wavpack: "wavpack",
  tta: "tta",
});

/** Encoders kept as the source's when a target size percentage is set. */
export const SIZE_TARGET_ENCODERS: ReadonlySet<string> = new Set([
  "libx264",
  "libx265",
  "libvpx",
  "libvpx-vp9",
  "libaom-av1",
  "mpeg4",
  "mpeg2video",
  "mpeg1video",
  "libtheora",
]);

export const ENCODER_LABELS: Readonly<Record<string, string>> = Object.freeze({
  libx264: "H.264",
  libopenh264: "H.264 (OpenH264)",
  libx265: "H.265 / HEVC",
  mpeg4: "MPEG-4",
  libvpx: "VP8",
  "libvpx-vp9": "VP9",
  "libaom-av1": "AV1",
  prores_ks: "ProRes (Kostya)",
  prores: "ProRes",
  prores_aw: "ProRes (Anatoliy)",
  libmp3lame: "MP3",
  libopus: "Opus",
  libvorbis: "Vorbis",
  aac: "AAC",
  flac: "FLAC",
  alac: "ALAC",
});

const BASE_8 = ["yuv420p", "yuv422p", "yuv444p"];
const BITS_10 = ["yuv420p10le", "yuv422p10le", "yuv444p10le"];
const BITS_12 = ["yuv420p12le", "yuv422p12le", "yuv444p12le"];
const PRORES = ["yuv422p10le", "yuv444p10le", "yuva444p10le"];

export const ENCODER_PIXEL_FORMATS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  libx264rgb: ["rgb24", "bgr24", "bgr0"],
  libx264: [...BASE_8, ...BITS_10],
  libx265: [...BASE_8, ...BITS_10, ...BITS_12],
  "libvpx-vp9": [...BASE_8, "yuva420p", ...BITS_10, ...BITS_12],
  "libaom-av1": [...BASE_8, ...BITS_10],
  libvpx: ["yuv420p", "yuva420p"],
  libtheora: BASE_8,
  mpeg4: ["yuv420p"],
  libopenh264: ["yuv420p"],
  mpeg2video: ["yuv420p", "yuv422p"],
  mpeg1video: ["yuv420p"],
  mjpeg: [...BASE_8, "yuvj420p", "yuvj422p", "yuvj444p"],
  ffv1: [...BASE_8, ...BITS_10, ...BITS_12, "yuv420p16le", "yuv422p16le", "yuv444p16le", "bgra", "bgr0", "rgb48le", "rgba64le", "gray", "gray16le"],
  huffyuv: ["yuv422p", "rgb24", "bgra"],
  utvideo: [...BASE_8, "gbrp", "gbrap"],
  magicyuv: [...BASE_8, "gbrp", "gbrap", "yuva444p", "gray"],
  prores: PRORES,
  prores_ks: PRORES,
  prores_aw: PRORES,
  png: ["rgb24", "rgba", "rgb48be", "rgba64be", "gray", "gray16be"],
  gif: ["rgb8", "bgr8", "gray", "pal8"],
});

/** Formats of one family hold the same samples. */
export const PIXEL_FORMAT_FAMILIES: readonly (readonly string[])[] = Object.freeze([
  ["rgba", "bgra", "argb", "abgr", "gbrap", "pal8"],
  ["rgb24", "bgr24", "bgr0", "rgb0", "0rgb", "0bgr", "gbrp"],
  ["rgb48le", "rgb48be", "gbrp16le", "gbrp16be"],
  ["rgba64le", "rgba64be", "gbrap16le", "gbrap16be"],
  ["gray16le", "gray16be"],
]);

// ---- parsing FFmpeg's description of the input -------------------------------------------------------

const PIXEL_AND_SIZE = /,\s*([A-Za-z][A-Za-z0-9]*)(?:\([^)]*\))?\s*,\s*(\d+)x(\d+)/;
const SAMPLE_FORMAT = /,\s*(u8p?|s16p?|s24p?|s32p?|fltp?|dblp?)(?=[\s,]|$)/;
const CHANNEL_NAMES: Readonly<Record<string, number>> = { mono: 1, stereo: 2, "5.1": 6, "7.1": 8 };

const wordAfter = (line: string, label: string) => new RegExp(`${label}\\s*([A-Za-z0-9_]+)`).exec(line)?.[1] ?? null;

interface StreamBlock {
  readonly line: string;
  /** The stream's own lines after its stream line, up to the next stream line. */
  readonly body: string;
}

function streamBlocks(diagnostic: string): StreamBlock[] {
  const lines = diagnostic.split(/\r?\n/);
  const blocks: { line: string; body: string[] }[] = [];
  for (const line of lines) {
    if (/^\s*Stream #/.test(line)) blocks.push({ line, body: [] });
    else blocks.at(-1)?.body.push(line);
  }
  return blocks.map((b) => ({ line: b.line, body: b.body.join("\n") }));
}

const isVideoStream = (b: StreamBlock) => b.line.includes("Video:") && !b.line.includes("attached pic");

/** The probe fields FFmpeg's diagnostic text for an input gives. */
export function parseFfmpegDiagnostic(text: string): ParsedDiagnostic {
  const cut = text.indexOf("Output #");
  const diagnostic = cut >= 0 ? text.slice(0, cut) : text;
  const blocks = streamBlocks(diagnostic);
  const video = blocks.find(isVideoStream);
  const audio = blocks.find((b) => b.line.includes("Audio:"));
  const values: Record<string, string | number> = {};

  const codec = video ? wordAfter(video.line, "Video:") : null;
  if (video) {
    if (codec && Object.hasOwn(VIDEO_ENCODER_FOR_CODEC, codec)) values["c:v"] = VIDEO_ENCODER_FOR_CODEC[codec];
    const shape = PIXEL_AND_SIZE.exec(video.line);
    if (shape) {
      values.pix_fmt = shape[1];
      values.s = `${shape[2]}x${shape[3]}`;
    }
    const fps = /(\d+(?:\.\d+)?) fps/.exec(video.line);
    if (fps) values.r = Number(fps[1]);
    const dar = /DAR ([\d:]+)/.exec(video.line);
    if (dar) values.aspect = dar[1];
    const rate = /,\s*(\d+(?:\.\d+)?) kb\/s/.exec(video.line);
    if (rate) values["b:v"] = Number(rate[1]);
  }

  const audioCodec = audio ? wordAfter(audio.line, "Audio:") : null;
  let bitCount: number | undefined;
  if (audio) {
    if (audioCodec) {
      if (Object.hasOwn(AUDIO_ENCODER_FOR_CODEC, audioCodec)) values.acodec = AUDIO_ENCODER_FOR_CODEC[audioCodec];
      else if (audioCodec.startsWith("pcm_")) values.acodec = audioCodec;
    }
    const hz = /(\d+) Hz/.exec(audio.line);
    if (hz) values.ar = Number(hz[1]);
    const named = /,\s*(mono|stereo|5\.1|7\.1)(?=[\s,(]|$)/.exec(audio.line);
    const counted = /(\d+) channels/.exec(audio.line);
    if (named) values.ac = CHANNEL_NAMES[named[1]];
    else if (counted) values.ac = Number(counted[1]);
    const sampleFormat = SAMPLE_FORMAT.exec(audio.line);
    if (sampleFormat) values.sample_fmt = sampleFormat[1];
    const rate = /,\s*(\d+(?:\.\d+)?) kb\/s/.exec(audio.line);
    if (rate) values["b:a"] = Number(rate[1]);
    const bits = /\((\d+) bit\)/.exec(audio.line);
    if (bits) bitCount = Number(bits[1]);
  }

  const duration = /Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?)/.exec(diagnostic);
  if (duration) {
    values.t = `${duration[1]}:${duration[2]}:${duration[3]}`;
    values.ss = "00:00:00";
  }
  const rotation = /rotation of (-?\d+(?:\.\d+)?) degrees/.exec(diagnostic);
  if (rotation) {
    const quarter = Number(rotation[1]) % 180;
    if (quarter === 90 || quarter === -90) {
      if (typeof values.s === "string") values.s = values.s.split("x").reverse().join("x");
      if (typeof values.aspect === "string" && /^\d+:\d+$/.test(values.aspect)) values.aspect = values.aspect.split(":").reverse().join(":");
    }
  }

  // Alpha travels beside the colour planes: as stream metadata in VP8 and VP9, as a second grey stream
  // in AVIF.
  if (video && (codec === "vp8" || codec === "vp9") && /alpha_mode\s*:\s*1[ \t]*$/m.test(video.body)) {
    values.pix_fmt = "yuva420p";
  }
  const videoStreams = blocks.filter(isVideoStream);
  if (
    /major_brand\s*:\s*avi[fs]\b/.test(diagnostic) &&
    videoStreams.length === 2 &&
    wordAfter(videoStreams[1].line, "Video:") === "av1" &&
    ["gray", "gray10le", "gray12le"].includes(PIXEL_AND_SIZE.exec(videoStreams[1].line)?.[1] ?? "") &&
    typeof values.pix_fmt === "string"
  ) {
    values.pix_fmt = values.pix_fmt.replace(/^yuv/, "yuva").replace(/^gbrp/, "gbrap");
  }

  const sampleFormat = typeof values.sample_fmt === "string" ? values.sample_fmt : null;
  const audioPrecision = (audioCodec ? samplePrecision(audioCodec) : null) ?? (sampleFormat ? samplePrecision(sampleFormat, bitCount) : null);
  return { codec, audioCodec, values, audioPrecision, diagnostic };
}

// ---- the probe and its cache -------------------------------------------------------------------------

// The native commands the probes ask (names of the native command table).
export type ProbeCommand = "video_encoder_pixel_formats" | "compression_source_headers";
export type NativeInvoke = <T>(command: ProbeCommand, args: Record<string, unknown>) => Promise<T>;

export interface FileStat {
  readonly size: number;
  /** Modification time in milliseconds (or as a date); null when unknown. */
  readonly mtime?: number | Date | null;
}

/** What a probe asks of the native side. */
export interface ProbeHost {
  readonly invoke: NativeInvoke;
  stat(path: string): Promise<FileStat>;
}

export interface ProbeOptions extends ProbeHost {
  /** The FFmpeg program the user chose; empty for the default. */
  readonly customPath?: string;
}

export const PROBE_CACHE_LIMIT = 24;
const probes = new Map<string, Promise<SourceProbe>>();

/** Forgets every cached probe. */
export function clearSourceProbes(): void {
  probes.clear();
}

/** The pixel formats the installed FFmpeg accepts per encoder; null when that cannot be asked. */
export async function encoderPixelSupport(customPath: string, host: Pick<ProbeHost, "invoke">): Promise<EncoderPixelMap | null> {
  try {
    const map = await host.invoke<Record<string, unknown>>("video_encoder_pixel_formats", { manualToolPath: customPath });
    if (!map || typeof map !== "object") return null;
    const clean: Record<string, readonly string[]> = {};
    for (const [encoder, list] of Object.entries(map)) {
      if (Array.isArray(list)) clean[encoder] = list.filter((f): f is string => typeof f === "string");
    }
    return clean;
  } catch {
    return null;
  }
}

const millis = (mtime: FileStat["mtime"]) => (mtime instanceof Date ? mtime.getTime() : typeof mtime === "number" ? mtime : null);

/**
 * The source's description, shared by every caller while the file and the tool are unchanged. A failed
 * stat or diagnostic fails the probe and leaves nothing cached.
 */
export async function probeSource(path: string, options: ProbeOptions): Promise<SourceProbe> {
  const customPath = options.customPath ?? "";
  const info = await options.stat(path);
  const key = JSON.stringify([path, info.size, millis(info.mtime), customPath]);
  const cached = probes.get(key);
  if (cached) return cached;
  const pending = (async () => {
    const [text, encoderPixels] = await Promise.all([
      options.invoke<string>("compression_source_headers", { path, manualToolPath: customPath }),
      encoderPixelSupport(customPath, options),
    ]);
    return { ...parseFfmpegDiagnostic(String(text ?? "")), encoderPixels };
  })();
  probes.set(key, pending);
  pending.catch(() => {
    if (probes.get(key) === pending) probes.delete(key);
  });
  if (probes.size > PROBE_CACHE_LIMIT) probes.delete(probes.keys().next().value as string);
  return pending;
}

// ---- audio precision ---------------------------------------------------------------------------------

const MAX_SAMPLE_BITS = 64;

/** The precision a sample format or PCM codec name stands for, or null. */
export function samplePrecision(name: string | null | undefined, bits?: number | null): AudioPrecision | null {
  if (!name) return null;
  if (name.startsWith("flt") || name.startsWith("pcm_f32")) return { kind: "float", bits: 32 };
  if (name.startsWith("dbl") || name.startsWith("pcm_f64")) return { kind: "float", bits: 64 };
  const match = /^(?:pcm_)?[su](\d+)(?!\d)/.exec(name);
  if (!match) return null;
  const count = typeof bits === "number" && Number.isFinite(bits) && bits > 0 ? bits : Number(match[1]);
  return count > 0 && count <= MAX_SAMPLE_BITS ? { kind: "integer", bits: count } : null;
}

export function audioPrecisionOf(probe: Pick<ParsedDiagnostic, "audioPrecision" | "audioCodec" | "values"> | null | undefined): AudioPrecision | null {
  if (!probe) return null;
  const format = probe.values.sample_fmt;
  return probe.audioPrecision ?? samplePrecision(probe.audioCodec) ?? samplePrecision(typeof format === "string" ? format : null);
}

/** Whether output samples hold every value of the source samples. */
export function precisionFits(source: AudioPrecision | null | undefined, output: AudioPrecision | null | undefined): boolean {
  if (!source || !output) return false;
  if (source.kind === output.kind) return output.bits >= source.bits;
  if (source.kind === "integer") return (output.bits >= 64 ? 53 : 24) >= source.bits;
  return false;
}

function lastValue(args: ArgList, option: string): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (String(args[i]) === option) return String(args[i + 1]);
  return undefined;
}
const hasOption = (args: ArgList, option: string) => args.some((a) => String(a) === option);
const STRICT_EXPERIMENTAL = new Set(["-2", "experimental"]);

/** For a deep source going to FLAC, the options that let FLAC keep 32-bit samples. */
export function flacPrecisionArgs(args: ArgList, probe: SourceProbe | ParsedDiagnostic | null | undefined, codec: string | null | undefined): ArgItem[] {
  const list = [...args];
  if (codec !== "flac") return list;
  const requestedBits = lastValue(args, "-bits_per_raw_sample");
  const source = audioPrecisionOf(probe);
  const deep = requestedBits !== undefined ? Number(requestedBits) > 24 : source !== null && source.kind === "integer" && source.bits > 24;
  if (!deep) return list;
  const sampleFormat = lastValue(args, "-sample_fmt");
  if (sampleFormat !== undefined && sampleFormat !== "s32") return list;
  const strict = lastValue(args, "-strict");
  if (strict !== undefined && !STRICT_EXPERIMENTAL.has(strict)) return list;
  if (requestedBits === undefined) list.push("-bits_per_raw_sample", "32");
  if (strict === undefined) list.push("-strict", "-2");
  return list;
}

const AUDIO_CHANGERS = ["-af", "-filter:a", "-filter_complex", "-channel_layout", "-ch_layout"];

/** Whether encoding the source's audio with the codec and arguments keeps every sample exactly. */
export function audioEncodeLossless(probe: SourceProbe | ParsedDiagnostic | null | undefined, codec: string | null | undefined, args: ArgList = []): boolean {
  const source = audioPrecisionOf(probe);
  if (!probe || !source || !codec) return false;
  for (const [option, key] of [
    ["-ar", "ar"],
    ["-ac", "ac"],
  ] as const) {
    const requested = lastValue(args, option);
    if (requested !== undefined && Number(requested) !== Number(probe.values[key])) return false;
  }
  if (AUDIO_CHANGERS.some((o) => hasOption(args, o))) return false;
  const requestedFormat = samplePrecision(lastValue(args, "-sample_fmt"));
  let output = samplePrecision(codec);
  if (codec === "wavpack") {
    output = requestedFormat ?? { kind: source.kind, bits: Math.min(32, source.bits) };
  } else if (codec === "alac" || codec === "tta") {
    output = { kind: "integer", bits: Math.min(24, requestedFormat?.bits ?? 24) };
  } else if (codec === "flac") {
    const effective = flacPrecisionArgs(args, probe, codec);
    const raw = lastValue(effective, "-bits_per_raw_sample");
    const strict = lastValue(effective, "-strict");
    const bits = Math.min(requestedFormat?.bits ?? 32, raw === undefined ? 24 : Number(raw), strict !== undefined && STRICT_EXPERIMENTAL.has(strict) ? 32 : 24);
    output = { kind: "integer", bits };
  }
  return precisionFits(source, output);
}

// ---- encoders and pixel formats ----------------------------------------------------------------------

/** The pixel formats an encoder may write into the container, as far as the installed FFmpeg allows. */
export function encoderPixelFormats(encoder: string | null | undefined, container: Format, map?: EncoderPixelMap | null): string[] {
  const own = encoder && Object.hasOwn(ENCODER_PIXEL_FORMATS, encoder) ? ENCODER_PIXEL_FORMATS[encoder] : null;
  const row = Object.hasOwn(VIDEO_CONTAINERS, container) ? VIDEO_CONTAINERS[container] : null;
  let list = [...(own ?? row?.pixelFormats ?? [])];
  if ((encoder === "libvpx" || encoder === "libvpx-vp9") && container !== "webm" && container !== "mkv") {
    list = list.filter((f) => !f.startsWith("yuva"));
  }
  if (map && encoder && Object.hasOwn(map, encoder)) list = list.filter((f) => map[encoder].includes(f));
  return list;
}

const familyOf = (format: string) => PIXEL_FORMAT_FAMILIES.find((family) => family.includes(format)) ?? null;
/** Whether a chosen format holds the source's samples: the source itself or a sibling (pal8 never, as a choice). */
const holdsSamples = (chosen: string, source: string) =>
  chosen === source || (chosen !== "pal8" && familyOf(chosen) !== null && familyOf(chosen) === familyOf(source));

function bitDepth(format: string): number {
  const match = /(?:p|gray)(9|10|12|14|16)(?:le|be)?$/.exec(format);
  if (match) return Number(match[1]);
  return /48|64/.test(format) ? 16 : 8;
}
const hasAlpha = (format: string) => /^(?:yuva|gbrap|rgba|bgra|argb|abgr|pal8)/.test(format);

export interface PixelChoice {
  readonly pixel: string | null;
  /** True when the chosen format holds the source's samples unchanged. */
  readonly preserves: boolean;
}

/** The pixel format to encode with, preferring one that keeps the source's samples. */
export function choosePixelFormat(
  source: string | null | undefined,
  encoder: string | null | undefined,
  container: Format,
  requested: string | null | undefined,
  map?: EncoderPixelMap | null,
): PixelChoice {
  const allowed = encoderPixelFormats(encoder, container, map);
  if (requested && requested !== "+") {
    const pixel = requested.replace(/^\+/, "");
    return { pixel, preserves: !!source && holdsSamples(pixel, source) && allowed.includes(pixel) };
  }
  if (source && allowed.includes(source)) return { pixel: source, preserves: true };
  if (source) {
    const sibling = familyOf(source)?.find((f) => f !== "pal8" && allowed.includes(f));
    if (sibling) return { pixel: sibling, preserves: true };
  }
  if (!source) return { pixel: null, preserves: false };
  const depth = bitDepth(source);
  const alpha = hasAlpha(source);
  const candidates: string[] = [];
  if (depth > 8) {
    candidates.push(alpha ? "rgba64be" : "rgb48be", alpha ? "rgba64le" : "rgb48le", depth <= 10 ? "yuv444p10le" : "yuv444p12le");
  }
  if (alpha) candidates.push("rgba", "bgra", "gbrap", "yuva420p");
  candidates.push("rgb24", "gbrp", "bgr0", "yuv444p", "yuv422p", "yuv420p");
  const pixel = candidates.find((c) => allowed.includes(c)) ?? allowed[0] ?? null;
  return { pixel, preserves: false };
}

/** How a setting's value is shown: encoder names by their label, sizes with a multiplication sign. */
export function settingValueLabel(key: string, value: SettingScalar | null | undefined): string {
  const text = value === null || value === undefined ? "" : String(value);
  if (key === "c:v" || key === "acodec") return Object.hasOwn(ENCODER_LABELS, text) ? ENCODER_LABELS[text] : text;
  if (key === "s") return text.replace(/x/g, " × ");
  return text;
}

const text = (v: string | number | undefined) => (v === undefined ? undefined : String(v));

/** The source's own video encoder when the container takes it, or null. */
export function sourceVideoEncoder(probe: SourceProbe | null | undefined, container: Format, sizeTarget = false): string | null {
  const row = Object.hasOwn(VIDEO_CONTAINERS, container) ? VIDEO_CONTAINERS[container] : null;
  const encoder = text(probe?.values["c:v"]);
  const map = probe?.encoderPixels;
  if (
    row &&
    encoder &&
    row.codecs.includes(encoder) &&
    !(map && Object.hasOwn(map, encoder) && map[encoder].length === 0) &&
    (!sizeTarget || SIZE_TARGET_ENCODERS.has(encoder))
  ) {
    return encoder;
  }
  return sizeTarget && row?.codecs.includes("libx264") ? "libx264" : null;
}

/** Codecs that store every sample as it was given; their decoded sample format is the source's depth. */
export const LOSSLESS_AUDIO_CODEC = /^(?:alac|flac|wavpack|tta|pcm_[sfu]\d.*)$/;

/**
 * The audio codec that keeps the source's audio in the container, or null for the container's own codec.
 * A lossless source going into a sound container whose own codec is lossy gets that codec (a .ogg holds
 * Vorbis, as FFmpeg writes it; a video container keeps what it takes); a lossy source's decoded samples (often float) say nothing of its depth, so only a
 * lossless source chooses a deeper PCM codec.
 */
export function sourceAudioEncoder(probe: SourceProbe | null | undefined, container: Format): string | null {
  if (!probe || !Object.hasOwn(AUDIO_CONTAINERS, container)) return null;
  const { codecs, defaultCodec } = AUDIO_CONTAINERS[container];
  const own = text(probe.values.acodec);
  const lossless = own !== undefined && LOSSLESS_AUDIO_CODEC.test(own);
  if (lossless && !LOSSLESS_AUDIO_CODEC.test(defaultCodec) && !Object.hasOwn(VIDEO_CONTAINERS, container)) return null;
  if (own && codecs.includes(own)) return own;
  const pcm = own ? /^(pcm_[sf]\d+)(le|be)$/.exec(own) : null;
  if (pcm) {
    const swapped = `${pcm[1]}${pcm[2] === "le" ? "be" : "le"}`;
    if (codecs.includes(swapped)) return swapped;
  }
  const source = lossless ? audioPrecisionOf(probe) : null;
  if (!source) return null;
  const holding = codecs
    .filter((c) => c.startsWith("pcm_"))
    .map((c) => ({ codec: c, precision: samplePrecision(c) }))
    .filter((c): c is { codec: string; precision: AudioPrecision } => c.precision !== null && precisionFits(source, c.precision))
    .sort((a, b) => Number(a.precision.kind !== source.kind) - Number(b.precision.kind !== source.kind) || a.precision.bits - b.precision.bits);
  return holding[0]?.codec ?? null;
}

/** The source's pixel format when the encoder may write it into the container, or null. */
export function sourcePixelFormat(probe: SourceProbe | null | undefined, encoder: string | null | undefined, container: Format = ""): string | null {
  const pixel = text(probe?.values.pix_fmt);
  if (!pixel) return null;
  return encoderPixelFormats(encoder, container, probe?.encoderPixels).includes(pixel) ? pixel : null;
}

// ---- arguments that keep the source ------------------------------------------------------------------

const AUDIO_CODEC_OPTIONS = new Set(["-acodec", "-c:a", "-codec:a"]);
const VIDEO_CODEC_ANY = /^-(?:c:v|codec:v|vcodec|c|codec)(?::\d+)?$/;
const VIDEO_CODEC_NAMED = /^-(?:c:v|codec:v|vcodec)(?::\d+)?$/;
const VIDEO_CODEC_GENERAL = /^-(?:c|codec)(?::\d+)?$/;
const AUDIO_CODEC_ANY = /^-(?:c|codec|c:a|codec:a|acodec)(?::\d+)?$/;

function lastMatching(args: ArgList, pattern: RegExp): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (pattern.test(String(args[i]))) return String(args[i + 1]);
  return undefined;
}

/** The one value every entry shares, or undefined when they differ, one is missing or there are none. */
function common<T>(values: readonly (T | null | undefined)[]): T | undefined {
  if (values.length === 0) return undefined;
  const first = values[0];
  if (first === null || first === undefined) return undefined;
  return values.every((v) => v !== null && v !== undefined && String(v) === String(first)) ? first : undefined;
}

/** The audio codec and sample rate every source shares, added where the arguments choose none. */
export function sourceAudioDefaults(args: ArgList, probes: readonly SourceProbe[], container: Format): ArgItem[] {
  const list: ArgItem[] = [...args];
  if (probes.length === 0) return list;
  if (!args.some((a) => AUDIO_CODEC_OPTIONS.has(String(a)))) {
    const codec = common(probes.map((p) => sourceAudioEncoder(p, container)));
    if (codec && AUDIO_CONTAINERS[container]?.codecs.includes(codec)) list.push("-acodec", codec);
  }
  if (!hasOption(args, "-ar")) {
    const rates = probes.map((p) => p.values.ar);
    if (rates.every((r) => r !== undefined && Number.isFinite(Number(r)))) list.push("-ar", String(Math.min(...rates.map(Number))));
  }
  return list;
}

/** The settings panel's effective arguments: the sources' codecs where the arguments leave them open. */
export function sameAsSourceArgs(args: ArgList, probes: readonly SourceProbe[], container: Format, inputFormat: Format = ""): ArgItem[] {
  const list = sourceAudioDefaults(args, probes, container);
  if (args.some((a) => VIDEO_CODEC_ANY.test(String(a)))) return list;
  const sizeTarget = hasOption(args, "-video_size_percent");
  const encoders = probes.map((p) => sourceVideoEncoder(p, container, sizeTarget));
  const shared = common(encoders);
  if (shared) return [...list, "-c:v", shared];
  if (inputFormat && container === "webm" && encoders.every((e) => e === null)) {
    const fallback = defaultVideoCodec("webm", inputFormat);
    if (fallback) return [...list, "-c:v", fallback];
  }
  return list;
}

/** A job's arguments with the source's encoder, pixel format and audio codec where none is chosen. */
export function sourceMatchingArgs(args: ArgList, probe: SourceProbe | null | undefined, container: Format): ArgItem[] {
  const list: ArgItem[] = [...args];
  let encoder: string | null | undefined = lastMatching(args, VIDEO_CODEC_NAMED) ?? lastMatching(args, VIDEO_CODEC_GENERAL);
  if (encoder === undefined) {
    encoder = sourceVideoEncoder(probe, container);
    if (encoder) list.push("-c:v", encoder);
  }
  const pixel = sourcePixelFormat(probe, encoder, container);
  if (pixel && !hasOption(args, "-pix_fmt")) list.push("-pix_fmt", pixel);
  const audio = sourceAudioEncoder(probe, container);
  if (audio && AUDIO_CONTAINERS[container]?.codecs.includes(audio) && !args.some((a) => AUDIO_CODEC_ANY.test(String(a)))) {
    list.push("-c:a", audio);
  }
  return list;
}

const VIDEO_RATE_OPTIONS = ["-crf", "-b:v", "-q:v", "-qscale:v", "-qp", "-video_size_percent", "-lossless", "-vn"];
const AUDIO_RATE_OPTIONS = ["-b:a", "-q:a", "-qscale:a", "-compression_level", "-an"];
const RATED_AUDIO_ENCODERS: ReadonlySet<string> = new Set(["aac", "libmp3lame", "libopus", "libvorbis", "ac3", "eac3"]);

/**
 * A file re-encoded into its own format (a trim, a crop) keeps the source's bitrates when the arguments
 * name no rate of their own: the encoders' defaults would otherwise leave a camera clip at half its bitrate.
 * Only a stream that is re-encoded with the source's own encoder is given the source's rate.
 */
export function sourceRateArgs(args: ArgList, probe: SourceProbe | ParsedDiagnostic | null | undefined): ArgItem[] {
  const list: ArgItem[] = [...args];
  if (!probe) return list;
  const named = (options: readonly string[]) => args.some((a) => options.includes(String(a)));
  const videoEncoder = lastMatching(args, VIDEO_CODEC_NAMED) ?? lastMatching(args, VIDEO_CODEC_GENERAL);
  const videoRate = probe.values["b:v"];
  if (typeof videoRate === "number" && videoRate > 0 && videoEncoder === probe.values["c:v"] && SIZE_TARGET_ENCODERS.has(videoEncoder ?? "")) {
    if (!named(VIDEO_RATE_OPTIONS)) list.push("-b:v", `${Math.round(videoRate)}k`);
  }
  const audioEncoder = lastMatching(args, AUDIO_CODEC_ANY);
  const audioRate = probe.values["b:a"];
  if (typeof audioRate === "number" && audioRate > 0 && audioEncoder === probe.values.acodec && RATED_AUDIO_ENCODERS.has(audioEncoder ?? "")) {
    if (!named(AUDIO_RATE_OPTIONS)) list.push("-b:a", `${Math.round(audioRate)}k`);
  }
  return list;
}

// ---- "Same as source" in the settings panel ----------------------------------------------------------

/** A decorated definition: what "Auto" stands for with these sources. */
export interface SourceAwareDefinition extends SettingDefinition {
  readonly sourceValue?: SettingScalar;
  readonly sourceVaries?: boolean;
  readonly inheritedValue?: SettingScalar;
}

const seconds = (v: string | number | undefined) => (v === undefined ? null : parseClockTime(v));

/** The shortest source duration in seconds, when every source has one. */
export function shortestSourceDuration(probes: readonly SourceProbe[]): number | null {
  if (probes.length === 0) return null;
  const durations = probes.map((p) => seconds(p.values.t));
  if (!durations.every((d): d is number => d !== null && d > 0)) return null;
  return Math.min(...(durations as number[]));
}

/** The start and duration settings limited to the shortest source. */
export function capTimeSettings<D extends SettingDefinition>(definitions: readonly D[], probes: readonly SourceProbe[]): D[] {
  const max = shortestSourceDuration(probes);
  if (max === null) return [...definitions];
  return definitions.map((d) => (d.key === "ss" || d.key === "t" ? { ...d, max } : d));
}

/** A time text beyond the maximum becomes the maximum. */
export function clampTimeText(value: string, max: number | null | undefined): string {
  if (value === "" || typeof max !== "number" || !Number.isFinite(max)) return value;
  const s = parseClockTime(value);
  return s !== null && s > max ? String(max) : value;
}

const FRONT_KEYS = ["c:v", "acodec", "s", "r", "pix_fmt"];
const FILTER_OPTIONS = ["-vf", "-filter:v", "-filter_complex"];
const PRESET_ENCODERS = new Set(["libx264", "libx264rgb", "libx265"]);

/** The definitions decorated with the value "Auto" keeps from the sources. */
export function sameAsSourceSettings(
  definitions: readonly SettingDefinition[],
  probes: readonly SourceProbe[],
  container: Format,
  args: ArgList = [],
): SourceAwareDefinition[] {
  const rules = audioRulesFor(container, sourceAudioDefaults(args, probes, container));
  const row = Object.hasOwn(VIDEO_CONTAINERS, container) ? VIDEO_CONTAINERS[container] : null;
  const sizeTarget = hasOption(args, "-video_size_percent");
  const percent = Number(lastValue(args, "-video_size_percent"));
  const named = lastMatching(args, VIDEO_CODEC_NAMED) ?? lastMatching(args, VIDEO_CODEC_GENERAL);
  const fallback = row?.codecs[0] ?? null;
  const encoderOf = (p: SourceProbe) => named ?? sourceVideoEncoder(p, container, sizeTarget) ?? fallback;
  const inPlay = (named ? [named] : probes.length > 0 ? probes.map(encoderOf) : [fallback]).filter((e): e is string => !!e);

  const maps = probes.map((p) => p.encoderPixels);
  const pixelChoices = inPlay.length
    ? encoderPixelFormats(inPlay[0], container).filter(
        (f) =>
          inPlay.every((e) => encoderPixelFormats(e, container).includes(f)) &&
          maps.every((m) => inPlay.every((e) => encoderPixelFormats(e, container, m).includes(f))),
      )
    : [];
  const unavailable = (codec: string | number) => maps.some((m) => m && Object.hasOwn(m, String(codec)) && m[String(codec)].length === 0);
  const filtered = FILTER_OPTIONS.some((o) => hasOption(args, o));

  const inheritedFor = (key: string, p: SourceProbe): SettingScalar | null => {
    const v = p.values;
    switch (key) {
      case "c:v":
        return sourceVideoEncoder(p, container, sizeTarget);
      case "b:v":
        return sizeTarget && v["b:v"] !== undefined && Number.isFinite(percent) ? Math.round(((Number(v["b:v"]) * percent) / 100) * 0.97) : null;
      case "pix_fmt":
        return sourcePixelFormat(p, encoderOf(p), container);
      case "acodec":
        return sourceAudioEncoder(p, container);
      case "s":
        return filtered ? null : (v.s ?? null);
      case "ar":
        return v.ar !== undefined && !(rules && !rules.sampleRates.includes(Number(v.ar))) ? v.ar : null;
      case "ac":
        return v.ac !== undefined && !(rules && Number(v.ac) > rules.maxChannels) ? v.ac : null;
      case "b:a":
      case "sample_fmt":
        return null;
      default:
        return v[key] ?? null;
    }
  };

  const prepared: SettingDefinition[] = [];
  for (const d of capTimeSettings(definitions, probes)) {
    if (d.key === "preset" && !inPlay.every((e) => PRESET_ENCODERS.has(e))) continue;
    if (d.key === "pix_fmt") prepared.push({ ...d, options: pixelChoices });
    else if (d.key === "c:v") prepared.push({ ...d, options: (d.options ?? []).filter((o) => !unavailable(o)) });
    else prepared.push(d);
  }

  const decorated = prepared.map((d): SourceAwareDefinition => {
    const candidates = probes.map((p) => inheritedFor(d.key, p));
    let inherited = candidates.every((c) => c !== "") ? common(candidates) : undefined;
    const checksChoices = d.type === "dropdown" && d.key !== "c:v" && d.key !== "pix_fmt";
    if (inherited !== undefined && checksChoices && !(d.options ?? []).some((o) => String(o) === String(inherited))) inherited = undefined;
    const varies = probes.length > 0 && candidates.every((c) => c !== null && c !== "") && new Set(candidates.map(String)).size > 1;
    const sourceValue = common(probes.map((p) => p.values[d.key] ?? null));
    const out: SourceAwareDefinition = {
      ...d,
      defaultLabel: inherited !== undefined ? settingValueLabel(d.key, inherited) : varies ? "Same as source" : (d.defaultLabel ?? "Auto"),
      ...(sourceValue !== undefined ? { sourceValue } : {}),
      sourceVaries: varies,
      ...(inherited !== undefined ? { inheritedValue: inherited } : {}),
      ...(d.key === "c:v" || d.key === "acodec" ? { optionLabels: { ...ENCODER_LABELS, ...(d.optionLabels ?? {}) } } : {}),
    };
    return out;
  });

  const front = FRONT_KEYS.flatMap((k) => decorated.filter((d) => d.key === k));
  return [...front, ...decorated.filter((d) => !FRONT_KEYS.includes(d.key))];
}

/** Whether a chosen value is the one "Auto" already gives. */
export function equalsInherited(key: string, value: SettingScalar | null | undefined, inherited: SettingScalar | null | undefined): boolean {
  if (value === undefined || value === null || value === "" || inherited === undefined || inherited === null || inherited === "") return false;
  if (key === "ss" || key === "t") {
    const a = parseClockTime(String(value));
    const b = parseClockTime(String(inherited));
    return a !== null && b !== null && Math.abs(a - b) <= 0.001;
  }
  if (key === "b:v" || key === "b:a") {
    const a = leadingNumber(String(value));
    return Number.isFinite(a) && a === leadingNumber(String(inherited));
  }
  if (key === "r" || key === "ar" || key === "ac") {
    const a = Number(value);
    return Number.isFinite(a) && a === Number(inherited);
  }
  return String(value) === String(inherited);
}

/** The value a control shows: empty (the "Auto" choice) when it equals what "Auto" keeps. */
export function shownSettingValue(definition: SourceAwareDefinition, value: SettingScalar | null | undefined): SettingScalar | null | undefined {
  return equalsInherited(definition.key, value, definition.inheritedValue) ? "" : value;
}

/** The arguments without options that only repeat what "Auto" keeps (bitrates excepted). */
export function dropInheritedArgs(args: ArgList, definitions: readonly SourceAwareDefinition[]): ArgItem[] {
  let list: ArgItem[] = [...args];
  for (const d of definitions) {
    if (d.key === "b:v" || d.key === "b:a" || d.inheritedValue === undefined) continue;
    const option = `-${d.key}`;
    for (let i = list.length - 2; i >= 0; i--) {
      if (String(list[i]) === option && equalsInherited(d.key, String(list[i + 1]), d.inheritedValue)) list = [...list.slice(0, i), ...list.slice(i + 2)];
    }
  }
  return list;
}

/** The value the panel may fill a control with from the sources, "" for "Auto", or undefined for none. */
export function sourcePrefill(definition: SourceAwareDefinition): SettingScalar | undefined {
  const value = definition.sourceValue;
  if (definition.readonly || value === undefined || value === "") return undefined;
  if (equalsInherited(definition.key, value, definition.inheritedValue)) return "";
  if (definition.type === "dropdown" && !(definition.options ?? []).some((o) => String(o) === String(value))) return undefined;
  if (definition.type === "slider") {
    const n = Number(value);
    if (!Number.isFinite(n) || (definition.min !== undefined && n < definition.min) || (definition.max !== undefined && n > definition.max)) return undefined;
  }
  return value;
}
