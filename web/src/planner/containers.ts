// What each output container accepts, so settings offer only values the container can hold and its
// players read. Rows are keyed by the output extension in lower case; a container that is not in a
// table has no rules of that kind.

import { type Format, isVideoFormat } from "./catalogue";
import type { ArgList } from "./args";

export interface BitrateRange {
  readonly min: number;
  readonly max: number;
  readonly step: number;
  readonly default: number;
}
export interface BitrateChoices {
  readonly options: readonly number[];
}
export type AudioBitrate = BitrateRange | BitrateChoices | null;

export interface AudioContainerRule {
  readonly defaultCodec: string;
  readonly codecs: readonly string[];
  /** Allowed sample rates in Hz. */
  readonly sampleRates: readonly number[];
  readonly maxChannels: number;
  /** Explicit channel choices, or null for every count from 1 to maxChannels. */
  readonly channelCounts: readonly number[] | null;
  /** Allowed sample formats, or null: the sample-format setting is then not offered. */
  readonly sampleFormats: readonly string[] | null;
  /** kbps; null: no audio bitrate setting. */
  readonly bitrate: AudioBitrate;
}

export interface RangeWithText {
  readonly min: number;
  readonly max: number;
  readonly step: number;
  readonly default?: number;
  readonly description: string;
}

export interface AudioRules extends AudioContainerRule {
  /** Variable-bit-rate quality range of the chosen codec, or null. */
  readonly quality: RangeWithText | null;
  /** Lossless compression effort of the chosen codec, or null. */
  readonly effort: RangeWithText | null;
}

const FULL_RATES = [8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000];
const AAC_RATES = [22050, 44100, 48000, 96000];
const MPEG_RATES = [22050, 32000, 44100, 48000];
const range = (min: number, max: number, step: number, dflt: number): BitrateRange => ({ min, max, step, default: dflt });
const RANGE_A = range(32, 288, 8, 192);
const RANGE_M = range(32, 320, 8, 192);
const RANGE_V = range(64, 192, 8, 128);
const RANGE_O = range(32, 256, 8, 128);
const RANGE_W = range(32, 192, 8, 128);
const AC3_CHOICES = [64, 80, 96, 112, 128, 160, 224, 256, 320, 384, 448];
const MP2_CHOICES = [64, 80, 96, 112, 128, 160, 192, 224, 256, 320];

const PCM_BE = ["pcm_s16be", "pcm_s24be", "pcm_s32be", "pcm_f32be", "pcm_f64be"];
const MATROSKA_AUDIO = ["aac", "libmp3lame", "libopus", "libvorbis", "flac", "ac3", "eac3", "wavpack"];

type AudioRow = [
  container: string,
  defaultCodec: string,
  codecs: readonly string[],
  sampleRates: readonly number[],
  maxChannels: number,
  channelCounts: readonly number[] | null,
  sampleFormats: readonly string[] | null,
  bitrate: AudioBitrate,
];

// In table order: audioRulesFor takes the first row whose default codec is the chosen codec.
const AUDIO_ROWS: readonly AudioRow[] = [
  ["aac", "aac", ["aac"], AAC_RATES, 8, null, null, RANGE_A],
  ["aif", "pcm_s16be", PCM_BE, FULL_RATES, 8, null, null, null],
  ["aiff", "pcm_s16be", PCM_BE, FULL_RATES, 8, null, null, null],
  ["au", "pcm_s16be", [...PCM_BE, "pcm_mulaw", "pcm_alaw"], FULL_RATES, 8, null, null, null],
  ["caf", "pcm_s16be", ["pcm_s16be", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le", "flac", "alac"], FULL_RATES, 8, null, null, null],
  ["flac", "flac", ["flac"], FULL_RATES, 8, null, ["s16", "s32"], null],
  ["m4a", "aac", ["aac", "alac", "ac3"], AAC_RATES, 8, null, null, RANGE_A],
  ["m4v", "aac", ["aac"], AAC_RATES, 8, null, null, RANGE_A],
  ["mka", "libvorbis", MATROSKA_AUDIO, FULL_RATES, 8, null, null, RANGE_V],
  ["mp3", "libmp3lame", ["libmp3lame"], MPEG_RATES, 2, null, null, RANGE_M],
  ["ogg", "libvorbis", ["libvorbis", "libopus", "flac"], FULL_RATES, 8, null, null, RANGE_V],
  ["opus", "libopus", ["libopus"], [48000], 8, [1, 2, 5, 6, 7, 8], null, RANGE_O],
  ["rm", "ac3", ["ac3"], [44100, 48000], 6, null, null, { options: AC3_CHOICES }],
  ["tta", "tta", ["tta"], FULL_RATES, 8, null, ["u8", "s16", "s32"], null],
  ["wav", "pcm_s16le", ["pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le", "pcm_mulaw", "pcm_alaw"], FULL_RATES, 8, null, null, null],
  ["wma", "wmav2", ["wmav1", "wmav2"], MPEG_RATES, 2, null, null, RANGE_W],
  ["wv", "wavpack", ["wavpack"], FULL_RATES, 8, null, ["u8p", "s16p", "s32p", "fltp"], null],
  ["asf", "wmav2", ["wmav1", "wmav2"], MPEG_RATES, 2, null, null, RANGE_W],
  ["avi", "libmp3lame", ["libmp3lame", "pcm_s16le"], MPEG_RATES, 2, null, null, RANGE_M],
  ["f4v", "aac", ["aac"], AAC_RATES, 8, null, null, RANGE_A],
  ["flv", "aac", ["aac", "libmp3lame"], MPEG_RATES, 2, null, null, RANGE_A],
  ["m2ts", "ac3", ["ac3"], [44100, 48000], 6, null, null, { options: AC3_CHOICES.filter((k) => k <= 384) }],
  ["mts", "mp2", ["mp2", "aac", "ac3"], MPEG_RATES, 2, null, null, { options: MP2_CHOICES }],
  ["ts", "mp2", ["mp2", "aac", "ac3"], MPEG_RATES, 2, null, null, { options: MP2_CHOICES }],
  ["mkv", "libvorbis", MATROSKA_AUDIO, FULL_RATES, 8, null, null, RANGE_V],
  ["mov", "aac", ["aac", "alac", "ac3"], AAC_RATES, 8, null, null, RANGE_A],
  ["mp4", "aac", ["aac", "alac", "ac3"], AAC_RATES, 8, null, null, RANGE_A],
  ["mpeg", "mp2", ["mp2", "ac3"], MPEG_RATES, 2, null, null, { options: MP2_CHOICES }],
  ["mpg", "mp2", ["mp2", "ac3"], MPEG_RATES, 2, null, null, { options: MP2_CHOICES }],
  ["ogv", "libvorbis", ["libvorbis", "libopus", "flac"], FULL_RATES, 8, null, null, RANGE_V],
  ["vob", "mp2", ["mp2", "ac3"], MPEG_RATES, 2, null, null, { options: MP2_CHOICES }],
  ["webm", "libvorbis", ["libvorbis", "libopus"], FULL_RATES, 8, null, null, RANGE_V],
  ["wmv", "wmav2", ["wmav1", "wmav2"], MPEG_RATES, 2, null, null, RANGE_W],
];

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

export const AUDIO_CONTAINERS: Readonly<Record<Format, AudioContainerRule>> = deepFreeze(
  Object.fromEntries(
    AUDIO_ROWS.map(([container, defaultCodec, codecs, sampleRates, maxChannels, channelCounts, sampleFormats, bitrate]) => [
      container,
      { defaultCodec, codecs: [...codecs], sampleRates: [...sampleRates], maxChannels, channelCounts, sampleFormats, bitrate },
    ]),
  ),
);

export interface VideoContainerRule {
  /** Accepted video encoders; the first is the container's default. */
  readonly codecs: readonly string[];
  readonly pixelFormats: readonly string[];
  /** Whether the constant-rate-factor setting is offered. */
  readonly crf: boolean;
  readonly crfRange: { readonly min: number; readonly max: number } | null;
  readonly preset: boolean;
  readonly twoPass: boolean;
  /** A closed list of frame rates, or null for any. */
  readonly frameRates: readonly number[] | null;
  /** A closed list of display aspect ratios, or null for any. */
  readonly aspectRatios: readonly string[] | null;
}

const YUV420 = ["yuv420p"];
const BROADCAST_RATES = [24, 25, 30, 50, 60];
const TV_ASPECTS = ["4:3", "16:9"];
const video = (codecs: string[], rest: Partial<Omit<VideoContainerRule, "codecs">> = {}): VideoContainerRule => ({
  codecs,
  pixelFormats: YUV420,
  crf: false,
  crfRange: null,
  preset: false,
  twoPass: false,
  frameRates: null,
  aspectRatios: null,
  ...rest,
});
const MODERN = { crf: true, preset: true, twoPass: true } as const;

export const VIDEO_CONTAINERS: Readonly<Record<Format, VideoContainerRule>> = deepFreeze({
  asf: video(["wmv1", "wmv2"]),
  avi: video(["mpeg4", "libx264", "mjpeg", "ffv1", "huffyuv"]),
  f4v: video(["libx264", "libopenh264"], MODERN),
  flv: video(["flv", "libx264", "libopenh264"]),
  m2ts: video(["mpeg2video", "libx264", "libx265"], { frameRates: BROADCAST_RATES, aspectRatios: TV_ASPECTS }),
  m4v: video(["mpeg4", "libx264", "libopenh264"]),
  mkv: video(
    [
      "libx264",
      "libx265",
      "libvpx",
      "libvpx-vp9",
      "libaom-av1",
      "mpeg4",
      "mpeg2video",
      "mjpeg",
      "ffv1",
      "huffyuv",
      "utvideo",
      "magicyuv",
      "libtheora",
      "libopenjpeg",
      "libopenh264",
      "prores",
      "prores_ks",
      "prores_aw",
      "png",
      "gif",
    ],
    { ...MODERN, pixelFormats: ["yuv420p", "yuv422p", "yuv444p", "yuv420p10le", "yuv422p10le", "yuv444p10le"] },
  ),
  mov: video(
    [
      "libx264",
      "libx265",
      "mpeg4",
      "mjpeg",
      "prores",
      "prores_ks",
      "prores_aw",
      "ffv1",
      "huffyuv",
      "utvideo",
      "magicyuv",
      "libopenjpeg",
      "libopenh264",
      "png",
      "gif",
    ],
    MODERN,
  ),
  mp4: video(["libx264", "libx265", "mpeg4", "libaom-av1", "libvpx-vp9", "libopenh264"], MODERN),
  mpeg: video(["mpeg1video", "mpeg2video"], { frameRates: BROADCAST_RATES }),
  mpg: video(["mpeg1video", "mpeg2video"], { frameRates: BROADCAST_RATES }),
  mts: video(["mpeg2video", "libx264", "libx265"], { frameRates: BROADCAST_RATES, aspectRatios: TV_ASPECTS }),
  ogv: video(["libtheora", "libvpx"], { pixelFormats: ["yuv420p", "yuv422p", "yuv444p"] }),
  rm: video(["rv10", "rv20"]),
  ts: video(["mpeg2video", "libx264", "libx265"], { frameRates: BROADCAST_RATES, aspectRatios: TV_ASPECTS }),
  vob: video(["mpeg1video", "mpeg2video"], { frameRates: BROADCAST_RATES, aspectRatios: TV_ASPECTS }),
  webm: video(["libvpx", "libvpx-vp9", "libaom-av1"], { crf: true, crfRange: { min: 4, max: 63 } }),
  wmv: video(["wmv1", "wmv2"]),
});

/** The value after the last occurrence of any of the options, as text. */
function lastValueOf(args: ArgList, options: readonly string[]): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (options.includes(String(args[i]))) return String(args[i + 1]);
  return undefined;
}

const QUALITY: Readonly<Record<string, RangeWithText>> = {
  libmp3lame: { min: 0, max: 9, step: 1, description: "VBR quality (0 = highest)" },
  libvorbis: { min: -1, max: 10, step: 1, description: "VBR quality (10 = highest)" },
};
const EFFORT: Readonly<Record<string, RangeWithText>> = {
  flac: { min: 0, max: 12, step: 1, default: 5, description: "Lossless compression effort" },
  wavpack: { min: 0, max: 8, step: 1, description: "Lossless compression effort" },
};

const isRange = (b: AudioBitrate): b is BitrateRange => b !== null && "min" in b;

/** The audio rules in force for a container once the arguments have chosen a codec, or null. */
export function audioRulesFor(container: Format, args: ArgList = []): AudioRules | null {
  if (!Object.hasOwn(AUDIO_CONTAINERS, container)) return null;
  const row = AUDIO_CONTAINERS[container];
  const codec = lastValueOf(args, ["-acodec", "-c:a", "-codec:a"]) ?? row.defaultCodec;
  const home = Object.values(AUDIO_CONTAINERS).find((r) => r.defaultCodec === codec);
  let rules: AudioContainerRule = { ...row, ...home, codecs: row.codecs, defaultCodec: codec };

  const arText = lastValueOf(args, ["-ar"]);
  const ar = arText === undefined ? undefined : Number(arText);

  if (codec === "eac3") {
    const rate = ar === 32000 || ar === 44100 || ar === 48000 ? ar : 32000;
    const max = Math.floor((rate * 128) / 1000 / 32) * 32;
    rules = {
      ...rules,
      sampleRates: [32000, 44100, 48000],
      maxChannels: 6,
      channelCounts: null,
      sampleFormats: null,
      bitrate: { min: 32, max, step: 32, default: 448 },
    };
  }
  if (container === "flv" && codec === "libmp3lame") rules = { ...rules, sampleRates: [22050, 44100] };
  if (codec === "libvorbis") {
    rules = { ...rules, sampleRates: [22050, 44100, 48000, 96000] };
    if (ar !== undefined && ar <= 24000) rules = { ...rules, bitrate: { ...RANGE_V, max: 128 } };
    else if (ar !== undefined && ar > 48000) rules = { ...rules, bitrate: null };
    const channels = Number(lastValueOf(args, ["-ac"]) ?? 2);
    if (channels > 2 && isRange(rules.bitrate)) {
      if (ar !== undefined && ar <= 24000) {
        rules = { ...rules, bitrate: null };
      } else {
        const min = channels >= 7 ? 256 : channels === 5 ? 192 : 128;
        rules = { ...rules, bitrate: { ...RANGE_V, min, max: 512 } };
      }
    }
  }
  if (codec.startsWith("pcm_") || codec === "alac") {
    rules = { ...rules, bitrate: null, sampleFormats: null, sampleRates: FULL_RATES, maxChannels: 8, channelCounts: null };
  }
  const maxChannels = Math.min(row.maxChannels, rules.maxChannels);
  const channelCounts = rules.channelCounts?.filter((n) => n <= maxChannels) ?? null;
  return {
    ...rules,
    maxChannels,
    channelCounts,
    quality: QUALITY[codec] ?? null,
    effort: EFFORT[codec] ?? null,
  };
}

/** The container's default video encoder, or null when it has no video row. */
export function defaultVideoCodec(container: Format, inputFormat?: Format | null): string | null {
  if (!Object.hasOwn(VIDEO_CONTAINERS, container)) return null;
  if (container === "webm" && inputFormat && !isVideoFormat(inputFormat)) return "libvpx-vp9";
  return VIDEO_CONTAINERS[container].codecs[0];
}
