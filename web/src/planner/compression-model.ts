// One compression strength for every format: 0 keeps quality, 100 makes the smallest file, and 101 keeps
// the original encoding. The model of an output says which option carries its compression for the codec
// and source at hand, in what range and direction, where the current arguments put the strength, and
// whether the encode can be lossless; compressionArgs turns a strength back into arguments.

import { type Format, isAudioFormat, isImageFormat, isMagickPair, isVideoFormat } from "./catalogue";
import { type ArgItem, type ArgList, removeArg, sourceCopyAllowed } from "./args";
import { AUDIO_CONTAINERS, VIDEO_CONTAINERS, audioRulesFor, defaultVideoCodec, type AudioRules } from "./containers";
import { compressionDefinition, type LosslessIndicator, losslessIndicatorFor } from "./compression";
import { audioEncodeLossless, choosePixelFormat, LOSSLESS_AUDIO_CODEC, type SourceProbe, sourceAudioDefaults, sourceVideoEncoder } from "./probe";

export const KEEP_ORIGINAL_STRENGTH = 101;
export const CHOOSE_VALID_COMPRESSION = "Choose a valid compression setting";

/** Constant-rate-factor range and default per encoder (null: the encoder has no default). */
export const CRF_TABLE: Readonly<Record<string, { readonly min: number; readonly max: number; readonly default: number | null }>> = Object.freeze({
  libx264: { min: 0, max: 51, default: 23 },
  libx264rgb: { min: 0, max: 51, default: 23 },
  libx265: { min: 0, max: 51, default: 28 },
  libvpx: { min: 4, max: 63, default: null },
  "libvpx-vp9": { min: 0, max: 63, default: 32 },
  "libaom-av1": { min: 0, max: 63, default: 32 },
});

export type CompressionTool = "PDF compressor" | "ImageMagick" | "FFmpeg";

export interface CompressionModel {
  readonly tool: CompressionTool;
  readonly codec: string | null;
  readonly key: string;
  readonly min: number;
  readonly max: number;
  readonly inverted: boolean;
  readonly choices: readonly number[] | null;
  readonly audioOnly: boolean;
  readonly defaultValue: number | null;
  readonly defaultStrength: number | null;
  readonly strength: number | null;
  readonly usingDefault: boolean;
  readonly sourceDefault: boolean;
  readonly lossless: LosslessIndicator | null;
  readonly explicitLossless: boolean;
  readonly output: Format;
  readonly input: Format;
  readonly magick: boolean;
  readonly adjustable: boolean;
  readonly preserveSource: boolean;
}

export interface CompressionModelOptions {
  readonly inputFormat?: Format;
  readonly args?: ArgList;
  readonly media?: SourceProbe | null;
}

const VIDEO_KEYS = ["crf", "b:v", "q:v", "video_size_percent", "two_pass", "lossless"];
const AUDIO_KEYS = ["b:a", "q:a", "compression_level"];
const ALL_KEYS = [
  "crf",
  "b:v",
  "b:a",
  "q:a",
  "video_size_percent",
  "two_pass",
  "compression",
  "quality",
  "q:v",
  "compression_level",
  "compressionLevel",
  "lossless",
];

/** The options that carry compression for an output. */
export function compressionKeysFor(outputFormat: Format, audioOnly = false): string[] {
  const output = outputFormat.toLowerCase();
  if (Object.hasOwn(VIDEO_CONTAINERS, output) && !audioOnly) return [...VIDEO_KEYS];
  if (Object.hasOwn(AUDIO_CONTAINERS, output)) return [...AUDIO_KEYS];
  return [...ALL_KEYS];
}

const LOSSLESS_X265 = "lossless=1";

/** The arguments without any compression option of the output, nor an x265 lossless request. */
export function stripCompressionArgs(args: ArgList, outputFormat: Format, audioOnly = false): ArgItem[] {
  let out: ArgItem[] = [...args];
  for (const key of compressionKeysFor(outputFormat, audioOnly)) out = removeArg(out, key);
  const kept: ArgItem[] = [];
  for (let i = 0; i < out.length; i++) {
    if (String(out[i]) === "-x265-params" && i + 1 < out.length && String(out[i + 1]) === LOSSLESS_X265) {
      i++;
      continue;
    }
    kept.push(out[i]);
  }
  return kept;
}

export type ParsedNumber =
  { readonly status: "clear" } | { readonly status: "invalid" } | { readonly status: "value"; readonly value: number; readonly clamped: boolean };

const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/** Typed text as a number within min and max; blank clears, anything but a decimal number is invalid. */
export function parseNumberText(text: string, min?: number | null, max?: number | null): ParsedNumber {
  const trimmed = String(text ?? "").trim();
  if (trimmed === "") return { status: "clear" };
  if (!DECIMAL.test(trimmed)) return { status: "invalid" };
  const n = Number(trimmed);
  if (!Number.isFinite(n)) return { status: "invalid" };
  let value = n;
  if (typeof min === "number" && Number.isFinite(min)) value = Math.max(min, value);
  if (typeof max === "number" && Number.isFinite(max)) value = Math.min(max, value);
  return { status: "value", value, clamped: value !== n };
}

function lastValue(args: ArgList, options: readonly string[]): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (options.includes(String(args[i]))) return String(args[i + 1]);
  return undefined;
}
const has = (args: ArgList, option: string) => args.some((a) => String(a) === option);

const VIDEO_CODEC_OPTIONS = ["-c:v", "-codec:v", "-vcodec"];
const QV_WIDE = new Set(["mjpeg", "prores", "prores_ks", "prores_aw"]);
const QV_REAL = new Set(["rv10", "rv20"]);
const BITRATE_CODECS = new Set(["mpeg4", "mpeg2video", "mpeg1video", "libopenh264", "wmv1", "wmv2", "flv", "libtheora"]);
const LOSSLESS_VIDEO_CODECS = new Set(["ffv1", "huffyuv", "utvideo", "magicyuv", "png"]);
const CRF_LOSSLESS_CODECS = new Set(["libx264", "libx265", "libvpx-vp9", "libaom-av1"]);
const LOSSLESS_SAFE_OPTIONS = new Set(["-crf", "-b:v", "-b:a", "-video_size_percent", "-lossless", ...VIDEO_CODEC_OPTIONS]);

/** Whether the arguments hold nothing but compression and codec choices (each with its value). */
function onlyLosslessSafe(args: ArgList): boolean {
  for (let i = 0; i < args.length; i += 2) {
    if (i + 1 >= args.length) return false;
    const option = String(args[i]);
    if (option === "-x265-params") {
      if (String(args[i + 1]) !== LOSSLESS_X265) return false;
    } else if (!LOSSLESS_SAFE_OPTIONS.has(option)) return false;
  }
  return true;
}

const explicitLosslessOf = (args: ArgList) => lastValue(args, ["-lossless"]) === "1" || lastValue(args, ["-x265-params"]) === LOSSLESS_X265;

/** The compression model of an output for the given input, arguments and source probe, or null. */
export function compressionModel(outputFormat: Format, options: CompressionModelOptions = {}): CompressionModel | null {
  const output = outputFormat.toLowerCase();
  const input = (options.inputFormat ?? outputFormat).toLowerCase();
  const args = options.args ?? [];
  const media = options.media ?? null;
  const videoRow = Object.hasOwn(VIDEO_CONTAINERS, output);
  const audioRow = Object.hasOwn(AUDIO_CONTAINERS, output);

  const audioOnly = audioRow && (!videoRow || (media !== null && !!media.audioCodec && !media.codec) || (isAudioFormat(input) && !isVideoFormat(input)));
  const rules: AudioRules | null = audioOnly ? audioRulesFor(output, sourceAudioDefaults(args, media ? [media] : [], output)) : null;

  let base: { key: string; min?: number; max?: number } | null = null;
  if (rules?.effort) base = { key: "compression_level", min: rules.effort.min, max: rules.effort.max };
  else if (rules && videoRow) {
    const b = rules.bitrate;
    base = { key: "b:a", ...(b && "min" in b ? { min: b.min, max: b.max } : {}) };
  } else {
    const d = compressionDefinition(output);
    if (d) base = { key: d.key, min: d.min, max: d.max };
  }
  if (!base) return null;

  const magick = (input === "heic" && output !== "avif") || isMagickPair(input, output);
  const codec =
    lastValue(args, VIDEO_CODEC_OPTIONS) ??
    sourceVideoEncoder(media, output) ??
    defaultVideoCodec(output, input) ??
    (output === "avif" && !magick ? "libaom-av1" : null);

  let key = base.key;
  let min = base.min ?? 0;
  let max = base.max ?? 100;
  let defaultValue: number | null = null;
  let inverted = false;
  let choices: number[] | null = null;
  let lossless: LosslessIndicator | null = null;
  let adjustable = true;

  if (videoRow && !audioOnly) {
    if (codec && Object.hasOwn(CRF_TABLE, codec)) key = "crf";
    else if (codec && QV_WIDE.has(codec)) [key, min, max] = ["q:v", 1, 31];
    else if (codec && QV_REAL.has(codec)) [key, min, max] = ["q:v", 2, 31];
    else if (codec && BITRATE_CODECS.has(codec)) [key, min, max] = ["b:v", 100, 50000];
    else adjustable = false;
  }

  switch (key) {
    case "crf": {
      const row = codec && Object.hasOwn(CRF_TABLE, codec) ? CRF_TABLE[codec] : null;
      if (row) [min, max, defaultValue] = [row.min, row.max, row.default];
      break;
    }
    case "compressionLevel":
      [min, max, defaultValue] = [0, 9, 3];
      break;
    case "compression":
      if (output === "avif") {
        if (magick) [key, min, max, inverted] = ["quality", 0, 100, true];
        else [key, min, max, defaultValue] = ["crf", 0, 63, 32];
      } else if (output === "png") {
        [key, min, max, defaultValue] = ["compression_level", 0, 9, magick ? 7 : 6];
        lossless = { kind: "range", scope: "image" };
      } else {
        key = magick ? "quality" : "q:v";
        min = 1;
        max = key === "q:v" && output !== "webp" ? 31 : 100;
        inverted = key === "quality" || output === "webp";
        if (output === "webp" && !magick) defaultValue = 75;
      }
      break;
    case "b:a":
    case "b:v":
      inverted = true;
      break;
  }

  if (rules) {
    const bitrate = rules.bitrate;
    if (rules.effort) {
      key = "compression_level";
      [min, max, defaultValue, inverted] = [rules.effort.min, rules.effort.max, rules.effort.default ?? null, false];
      lossless = { kind: "range", scope: "audio" };
    } else if (rules.quality && (has(args, "-q:a") || !bitrate)) {
      key = "q:a";
      [min, max, defaultValue, inverted] = [rules.quality.min, rules.quality.max, null, rules.defaultCodec === "libvorbis"];
    } else if (bitrate && "min" in bitrate) {
      [key, min, max, defaultValue, inverted] = ["b:a", bitrate.min, bitrate.max, null, true];
    } else if (bitrate) {
      choices = [...bitrate.options];
      [key, min, max, defaultValue, inverted] = ["b:a", Math.min(...choices), Math.max(...choices), null, true];
    } else {
      adjustable = false;
      defaultValue = null;
      if (LOSSLESS_AUDIO_CODEC.test(rules.defaultCodec)) lossless = { kind: "range", scope: "audio" };
    }
  }

  const strengthOf = (v: number) => {
    const raw = ((inverted ? max - v : v - min) / (max - min)) * 100;
    return Math.min(100, Math.max(0, raw));
  };

  if (output === "pdf") lossless = { kind: "point", position: strengthOf(1), scope: "document" };
  if (output === "webp") lossless = { kind: "point", position: 0, scope: "image" };
  if (key === "crf" && codec && CRF_LOSSLESS_CODECS.has(codec) && onlyLosslessSafe(args)) lossless = { kind: "point", position: 0, scope: "video" };
  if (key === "crf" && sourceCopyAllowed(input, output, args)) lossless = { kind: "point", position: 0, scope: "file" };
  if (codec && LOSSLESS_VIDEO_CODECS.has(codec) && videoRow && !audioOnly) {
    adjustable = false;
    defaultValue = null;
    lossless = { kind: "range", scope: "video" };
  }
  if (lossless) {
    const pix = media?.values.pix_fmt;
    if (
      (lossless.scope === "audio" && media && !audioEncodeLossless(media, rules?.defaultCodec, args)) ||
      (lossless.scope === "video" && pix && !choosePixelFormat(pix, codec, output, lastValue(args, ["-pix_fmt"]), media?.encoderPixels).preserves) ||
      output === "avif" ||
      (videoRow && isImageFormat(input) && !isVideoFormat(input)) ||
      (output === "png" && !losslessIndicatorFor(output, args, input))
    ) {
      lossless = null;
    }
  }

  const sourceDefault = sourceCopyAllowed(input, output, stripCompressionArgs(args, output, audioOnly));
  let defaultStrength: number | null;
  if (sourceDefault) {
    defaultStrength = 0;
    defaultValue = key === "crf" ? 0 : null;
  } else defaultStrength = defaultValue === null ? null : strengthOf(defaultValue);

  const explicitLossless = explicitLosslessOf(args);
  const own = lastValue(args, [`-${key}`]);
  const quality = output === "png" && magick ? lastValue(args, ["-quality"]) : undefined;
  let strength: number | null = defaultStrength;
  if (quality !== undefined && Number.isFinite(parseFloat(quality))) strength = strengthOf(Math.floor(parseFloat(quality) / 10));
  else if (own !== undefined && Number.isFinite(parseFloat(own))) strength = strengthOf(parseFloat(own));
  if (explicitLossless) strength = 0;
  if (has(args, "-video_size_percent")) strength = null;

  const usingDefault = !compressionKeysFor(output, audioOnly).some((k) => has(args, `-${k}`)) && !explicitLossless;
  return {
    tool: output === "pdf" ? "PDF compressor" : magick ? "ImageMagick" : "FFmpeg",
    codec,
    key,
    min,
    max,
    inverted,
    choices,
    audioOnly,
    defaultValue,
    defaultStrength,
    strength,
    usingDefault,
    sourceDefault,
    lossless,
    explicitLossless,
    output,
    input,
    magick,
    adjustable,
    preserveSource: sourceCopyAllowed(input, output, args),
  };
}

/** The arguments that give the model's output a strength from 0 to 100, or none for 101. */
export function compressionArgs(model: CompressionModel | null | undefined, strength: number): string[] {
  if (strength === KEEP_ORIGINAL_STRENGTH) return [];
  if (!model || typeof strength !== "number" || !(strength >= 0 && strength <= 100)) throw new Error(CHOOSE_VALID_COMPRESSION);
  if (!model.adjustable) return [];
  const { output, min, max, key, magick, codec } = model;
  if (output === "webp" && strength === 0) return magick ? ["-lossless", "1", "-quality", "100"] : ["-lossless", "1"];
  let c = Math.round(model.inverted ? max - (strength / 100) * (max - min) : min + (strength / 100) * (max - min));
  if (model.choices && model.choices.length > 0) {
    c = model.choices.reduce((best, choice) => (Math.abs(choice - c) < Math.abs(best - c) ? choice : best));
  }
  if (output === "avif") return magick ? ["-quality", String(Math.max(1, c))] : ["-crf", String(c), "-b:v", "0"];
  if (key === "crf" && strength === 0 && !model.preserveSource) {
    if (codec === "libx265") return ["-x265-params", LOSSLESS_X265];
    if (codec === "libvpx-vp9") return ["-lossless", "1"];
    if (codec === "libaom-av1") return ["-crf", "0", "-b:v", "0"];
  }
  if (output === "png" && magick) return ["-quality", String(c * 10 + 5)];
  return [`-${key}`, key === "b:v" || key === "b:a" ? `${c}k` : String(c)];
}
