// The settings a user may change for a pair of formats: a fixed list per settings category, special-case
// rules that add settings, default arguments and notes for particular pairs, and the raster-to-vector
// presets. settingsForPair joins them and narrows every definition to the pair, the route and the current
// arguments through adaptSettings.

import {
  desktopCatalogue,
  type Format,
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
  isVideoFormat,
  OUT_DOCS,
} from "./catalogue";
import type { ArgList } from "./args";
import { adaptSettings, isDirectPair } from "./adapt";
import { findConversionPath, type Route } from "./route";

export type SettingType = "slider" | "dropdown" | "text" | "boolean" | "color";
export type SettingScalar = string | number | boolean;

export interface SettingRegion {
  readonly start: number;
  readonly end: number;
  readonly label: string;
  readonly color: string;
}

/** One control of the settings panel. Every field but key, type and description is optional. */
export interface SettingDefinition {
  /** The option name without dash ("crf", "b:v"); "-track-changes" alone carries one. */
  readonly key: string;
  readonly type: SettingType;
  readonly min?: number;
  readonly max?: number;
  /** A slider without a step moves in steps of 1. */
  readonly step?: number;
  /** Empty text means the option is not set (the control shows "Auto"). */
  readonly default?: SettingScalar;
  readonly options?: readonly (string | number)[];
  /** Display text per choice, keyed by the choice's text. */
  readonly optionLabels?: Readonly<Record<string, string>>;
  /** Display text of the empty choice. */
  readonly defaultLabel?: string;
  readonly allowCustom?: boolean;
  /** The label text (a translation key). */
  readonly description: string;
  /** A fixed value that is never shown. */
  readonly readonly?: boolean;
  /** Shown only while another setting has that value. */
  readonly showIf?: { readonly key: string; readonly value: SettingScalar };
  readonly warning?: string;
  readonly desktopOnly?: boolean;
  readonly regions?: readonly SettingRegion[];
  /** Sample values narrowed together with the range. */
  readonly rangeWitnesses?: readonly number[];
}

export type SettingsCategory =
  "afconvert" | "iconutil" | "ico" | "libreoffice" | "pdfToPng" | "pdfToImage" | "audio" | "video" | "image" | "image-magick" | "doc";

export interface ConversionRule {
  readonly key: string;
  /** Both formats in lower case. */
  readonly matcher: (input: Format, output: Format) => boolean;
  readonly args?: readonly string[];
  readonly settings?: Readonly<Record<string, SettingScalar>>;
  readonly uiElements?: readonly SettingDefinition[];
  readonly messageElement?: SettingDefinition | readonly SettingDefinition[] | string;
  readonly message?: string;
  readonly ignoreDefaults?: boolean;
}

// ---- definition builders -----------------------------------------------------------------------------

type Extra = Partial<Omit<SettingDefinition, "key" | "type" | "description">>;

const slider = (
  key: string,
  min: number,
  max: number,
  step: number | undefined,
  dflt: SettingScalar,
  description: string,
  extra: Extra = {},
): SettingDefinition => ({
  key,
  type: "slider",
  min,
  max,
  ...(step === undefined ? {} : { step }),
  default: dflt,
  description,
  ...extra,
});
const dropdown = (key: string, options: readonly (string | number)[], dflt: SettingScalar, description: string, extra: Extra = {}): SettingDefinition => ({
  key,
  type: "dropdown",
  default: dflt,
  options,
  description,
  ...extra,
});
const text = (key: string, dflt: string, description: string, extra: Extra = {}): SettingDefinition => ({
  key,
  type: "text",
  default: dflt,
  description,
  ...extra,
});
const boolean = (key: string, dflt: boolean, description: string, extra: Extra = {}): SettingDefinition => ({
  key,
  type: "boolean",
  default: dflt,
  description,
  ...extra,
});
const labelled = (options: readonly string[], labels: readonly string[]): Readonly<Record<string, string>> =>
  Object.fromEntries(options.map((o, i) => [o, labels[i]]));
const custom = { allowCustom: true } as const;

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object" && !Object.isFrozen(value)) {
    Object.freeze(value);
    Object.values(value).forEach(deepFreeze);
  }
  return value;
}

// ---- category settings -------------------------------------------------------------------------------

const START_TIME = text("ss", "00:00:00", "Start time (HH:MM:SS)");
const DURATION = text("t", "", "Duration (HH:MM:SS) - leave empty for full length");

const AUDIO_SETTINGS: readonly SettingDefinition[] = [
  slider("b:a", 32, 512, 1, 128, "Audio bitrate (kbps)"),
  slider("q:a", 0, 9, 1, "", "VBR quality"),
  slider("compression_level", 0, 12, 1, "", "Lossless compression effort"),
  dropdown("ar", [22050, 44100, 48000, 96000], "", "Audio sampling rate (Hz)", custom),
  slider("ac", 1, 8, 1, 2, "Audio channels"),
  dropdown("sample_fmt", ["u8", "u8p", "s16", "s16p", "s24", "s32", "s32p", "flt", "fltp", "dbl", "dblp"], "", "Bit depth", custom),
  dropdown(
    "acodec",
    [
      "aac",
      "libmp3lame",
      "libopus",
      "libvorbis",
      "flac",
      "ac3",
      "eac3",
      "dca",
      "truehd",
      "alac",
      "wavpack",
      "tta",
      "libgsm",
      "libgsm_ms",
      "libspeex",
      "libtwolame",
      "libshine",
      "mp2",
      "wmav1",
      "wmav2",
      "copy",
    ],
    "",
    "Audio codec",
    custom,
  ),
  dropdown("map", ["0:a", "0:a:0"], "", "Audio stream selection - '0:a' selects all compatible audio, '0:a:0' selects the first track"),
  text("af", "", "Audio filters (e.g., 'volume=0.5')"),
  START_TIME,
  DURATION,
];

const VIDEO_OWN_SETTINGS: readonly SettingDefinition[] = [
  slider("video_size_percent", 10, 100, 0.1, "", "Video size (% of source)", { desktopOnly: true }),
  slider("crf", 0, 51, undefined, 23, "Constant Rate Factor - Quality-based encoding (lower = better quality, overrides bitrate)"),
  dropdown("preset", ["ultrafast", "fast", "medium", "slow", "veryslow"], "", "Encoding speed vs. compression"),
  slider("b:v", 100, 50000, 100, 5000, "Video bitrate (value in kbps, overrides CRF)"),
  boolean("two_pass", false, "Two-pass encoding - More precise bitrate allocation (slower, works best with bitrate mode)"),
  slider("r", 10, 120, 0.001, 30, "Frame rate (fps)"),
  text("s", "", "Video resolution (e.g., 1920x1080)"),
  dropdown("aspect", ["1:1", "4:3", "3:2", "16:10", "5:4", "16:9", "21:9", "2.35:1", "2.39:1"], "", "Aspect ratio", custom),
  dropdown(
    "pix_fmt",
    [
      "yuv420p",
      "yuv422p",
      "yuv444p",
      "yuv420p10le",
      "yuv422p10le",
      "yuv444p10le",
      "nv12",
      "nv21",
      "rgb24",
      "bgr24",
      "rgba",
      "bgra",
      "argb",
      "abgr",
      "gray",
      "gray16le",
      "yuva420p",
      "yuva444p",
    ],
    "",
    "Pixel format",
    custom,
  ),
  text("vf", "", "Video filters (e.g., 'scale=1280:-1')"),
  dropdown(
    "c:v",
    [
      "libx264",
      "libx265",
      "libvpx",
      "libvpx-vp9",
      "libaom-av1",
      "dnxhd",
      "prores",
      "prores_ks",
      "prores_aw",
      "prores_videotoolbox",
      "h264_videotoolbox",
      "hevc_videotoolbox",
      "mpeg4",
      "mpeg2video",
      "mpeg1video",
      "mjpeg",
      "ffv1",
      "huffyuv",
      "utvideo",
      "magicyuv",
      "libtheora",
      "libopenjpeg",
      "libopenh264",
      "libxvid",
      "png",
      "gif",
      "libwebp",
      "libwebp_anim",
      "copy",
    ],
    "",
    "Video codec",
    custom,
  ),
  boolean("an", false, "Remove audio from video"),
  dropdown("map", ["0", "0:v"], "", "Stream mapping - '0' preserves all compatible streams, '0:v' selects video only"),
  START_TIME,
  DURATION,
];

const IMAGE_SETTINGS: readonly SettingDefinition[] = [
  text("vf", "", "Image filters (e.g., 'crop=100:100:10:10')"),
  dropdown(
    "pix_fmt",
    ["rgb24", "rgba", "bgr24", "bgra", "argb", "abgr", "yuv420p", "yuv422p", "yuv444p", "gray", "gray16le", "rgb48le", "rgba64le"],
    "",
    "Pixel format",
    custom,
  ),
];

const IMAGE_MAGICK_SETTINGS: readonly SettingDefinition[] = [
  slider("colors", 2, 256, 1, 128, "Number of colors (2-256)"),
  boolean("optimize", false, "Optimize output file size"),
  text("resize", "", "Resize dimensions (e.g., '800x600')"),
  dropdown("dither", ["none", "riemersma", "floyd-steinberg"], "", "Dithering method"),
  slider("delay", 1, 100, 1, 10, "Animation delay (1/100s)"),
  slider("loop", 0, 100, 1, 0, "Loop count (0 = infinite)"),
  dropdown("dispose", ["none", "background", "previous"], "", "Frame disposal method"),
  dropdown("background", ["white", "black", "transparent", "none", "#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF"], "", "Background color"),
  boolean("coalesce", false, "Coalesce animation frames before conversion"),
  boolean("deconstruct", false, "Optimize animation (remove redundant pixels)"),
  text("scene", "", "Frame selection (e.g., '0,3,6')"),
];

const PDF_TO_IMAGE_SETTINGS: readonly SettingDefinition[] = [
  slider("density", 72, 600, 1, 300, "DPI resolution for PDF rendering"),
  slider("compression", 0, 100, 1, 20, "Compression (↑ smaller file size)"),
  dropdown("alpha", ["on", "off", "remove", "background"], "", "Alpha channel handling"),
  dropdown("colorspace", ["RGB", "sRGB", "CMYK", "Gray"], "", "Color space"),
  text("resize", "", "Resize dimensions (e.g., '1024x768')"),
  text("page", "", "Page number to convert (1 = first page)"),
  boolean("flatten", false, "Flatten image (remove transparency)"),
  text("background", "", "Background color"),
];

const DOC_SETTINGS: readonly SettingDefinition[] = [
  dropdown("markdown_syntax", ["html"], "", "Markdown syntax", {
    defaultLabel: "Standard Markdown (default)",
    optionLabels: { html: "Markdown with HTML" },
  }),
  boolean("standalone", false, "Produce standalone output (e.g., for HTML)"),
  boolean("citeproc", false, "Run citations through citeproc"),
  text("metadata", "", "Add metadata fields (e.g., 'author=John Doe')"),
  text("pdf-engine", "", "Specify PDF engine (e.g., xelatex, pdflatex)"),
  boolean("number-sections", false, "Number sections in output"),
  text("highlight-style", "", "Highlighting style (e.g., pygments, tango)"),
  dropdown("-track-changes", ["accept", "reject", "all"], "", "How to handle tracked changes from Word documents"),
];

const ICONUTIL_SETTINGS: readonly SettingDefinition[] = [
  boolean("exclude_retina", false, "Exclude Retina (@2x) icon variants"),
  dropdown("max_size", ["512", "1024"], "1024", "Maximum icon pixel size to generate"),
];

export const ICO_SIZES = ["16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "multi"] as const;

const ICO_SETTINGS: readonly SettingDefinition[] = [
  dropdown("resize", ICO_SIZES, "", "ICO size (multi creates all sizes)"),
  dropdown("background", ["transparent", "white", "black", "#FF0000", "#00FF00", "#0000FF"], "", "Background color for transparent areas"),
  slider("quality", 1, 100, 1, 90, "Output quality"),
];

const AUDIO_IN_VIDEO = ["b:a", "q:a", "compression_level", "ar", "ac", "sample_fmt", "acodec", "af"];

export const CATEGORY_SETTINGS: Readonly<Record<SettingsCategory, readonly SettingDefinition[]>> = deepFreeze({
  afconvert: [],
  pdfToPng: [],
  libreoffice: [],
  video: [...VIDEO_OWN_SETTINGS, ...AUDIO_SETTINGS.filter((d) => AUDIO_IN_VIDEO.includes(d.key))],
  audio: AUDIO_SETTINGS,
  image: IMAGE_SETTINGS,
  "image-magick": IMAGE_MAGICK_SETTINGS,
  pdfToImage: PDF_TO_IMAGE_SETTINGS,
  doc: DOC_SETTINGS,
  iconutil: ICONUTIL_SETTINGS,
  ico: ICO_SETTINGS,
});

// ---- shared definitions ------------------------------------------------------------------------------

const WIDTHS = ["0", "320", "480", "640", "720", "1080"];

export const outputWidthSetting: SettingDefinition = deepFreeze(
  dropdown("vf_scale", WIDTHS, "0", "Output width (height auto-scaled) - ↓ for smaller file", {
    optionLabels: labelled(WIDTHS, ["Original size", "320px width", "480px width", "640px width", "720px width", "1080px width"]),
  }),
);

export const gifFrameRateSetting: SettingDefinition = deepFreeze(slider("r", 5, 60, 0.001, 15, "Frame rate (fps) - ↓ for smaller file size"));

// ---- raster-to-vector presets ------------------------------------------------------------------------

export const VEXLINE_KEYS = [
  "preset",
  "color_mode",
  "hierarchical",
  "mode",
  "filter_speckle",
  "color_precision",
  "layer_difference",
  "corner_threshold",
  "length_threshold",
  "max_iterations",
  "splice_threshold",
  "path_precision",
] as const;

export type VexlineValues = Readonly<Record<string, SettingScalar>>;

type PresetRow = [string, string, string, number, number, number, number, number, number, number, number];
const PRESET_ROWS: Readonly<Record<string, PresetRow>> = {
  balanced: ["color", "stacked", "spline", 4, 6, 16, 60, 4, 10, 45, 2],
  clean_logo: ["color", "stacked", "spline", 8, 8, 16, 75, 4, 10, 45, 2],
  poster: ["color", "stacked", "spline", 4, 8, 16, 60, 4, 10, 45, 2],
  photo: ["color", "stacked", "spline", 10, 8, 48, 180, 4, 10, 45, 2],
  bw: ["binary", "stacked", "spline", 4, 6, 16, 60, 4, 10, 45, 2],
};

export const VEXLINE_PRESETS: Readonly<Record<string, VexlineValues>> = deepFreeze(
  Object.fromEntries(
    Object.entries(PRESET_ROWS).map(([name, row]) => [
      name,
      Object.fromEntries([["vexline_preset", name], ...VEXLINE_KEYS.slice(1).map((k, i) => [`vexline_${k}`, row[i]])]),
    ]),
  ),
);

/** The named preset's 12 values, the balanced one for an unknown name. */
export function vexlinePreset(name = "balanced"): Record<string, SettingScalar> {
  const used = Object.hasOwn(VEXLINE_PRESETS, name) ? name : "balanced";
  return { ...VEXLINE_PRESETS[used], vexline_preset: used };
}

/** The values as argument pairs in the fixed key order; absent and empty values are skipped. */
export function vexlineArgs(values: Readonly<Record<string, SettingScalar | null | undefined>>): string[] {
  const out: string[] = [];
  for (const key of VEXLINE_KEYS) {
    const value = values[`vexline_${key}`];
    if (value === undefined || value === null || value === "") continue;
    out.push(`-vexline_${key}`, String(value));
  }
  return out;
}

// ---- rules -------------------------------------------------------------------------------------------

const mappings = desktopCatalogue.fromToMappings;
const route = (input: Format, output: Format): Route | null => findConversionPath(input, output, mappings, 3);
const throughGif = (r: Route | null) => r !== null && r.some((s) => s.to === "gif");

/** True in a page that runs outside the desktop application. */
function outsideDesktop(): boolean {
  // The planner stays free of the shell's door, so it reads the door's marker itself, without using it.
  const page = (globalThis as { window?: { __QUORVEX_INTERNALS__?: unknown } }).window;
  // eslint-disable-next-line no-restricted-syntax
  return page !== undefined && page.__QUORVEX_INTERNALS__ === undefined;
}

export const RAW_CAMERA_INPUTS: ReadonlySet<Format> = new Set(["dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2", "sr2", "raw"]);
const VECTOR_FORMATS = new Set(["svg", "svgz"]);
const QUICK_CRF_OUTPUTS = new Set(["mp4", "mkv", "webm", "mov"]);
const rawToMagick = (input: Format, output: Format) =>
  RAW_CAMERA_INPUTS.has(input) && (output === "ico" || (isDirectPair(input, output) && isMagickPair(input, output)));
const videoToImage = (input: Format, output: Format) => output !== "gif" && output !== "webp" && isVideoFormat(input) && isImageFormat(output);

const FRAME_TIME = slider("ss", 0, 300, 0.1, 0, "Frame time to extract (seconds from start of video)");
const ONE_FRAME = slider("frames:v", 1, 1, undefined, 1, "Number of frames to extract (fixed at 1 for single image output)", { readonly: true });
const COMPRESSION = slider("compression", 0, 100, undefined, 20, "Compression (↑ smaller file size)");
const DOWNLOAD_IMAGES = boolean("downloadImages", false, "Download external images", {
  warning: "⚠️ Only enable if you trust the email source",
});

const vexlinePresetSetting = (description: string) =>
  dropdown("vexline_preset", ["balanced", "clean_logo", "poster", "photo", "bw"], "balanced", description, {
    optionLabels: labelled(["balanced", "clean_logo", "poster", "photo", "bw"], ["Balanced", "Clean logo", "Poster", "Smooth photo", "Black & white"]),
  });
const speckle = (description: string) => slider("vexline_filter_speckle", 0, 16, 1, 4, description);
const lengthThreshold = (description: string) => slider("vexline_length_threshold", 3.5, 10, 0.1, 4, description);

const rawCompression = slider("compression", 0, 100, undefined, 5, "Compression (↑ smaller file size)");
const rawBoolean = (key: string, description: string) => boolean(key, false, description);
const afconvertBitrate = (description: string) => slider("b", 64, 320, 8, 256, description);

const RULES: ConversionRule[] = [
  {
    key: "web_h264_format_warning",
    matcher: (_input: Format, output: Format) => outsideDesktop() && ["ts", "m2ts", "mts", "f4v", "3gp", "3g2"].includes(output),
    message: "Adjusting quality for this format requires codecs only available in the desktop app.",
  },
  {
    key: "gif_to_image",
    matcher: (input: Format, output: Format) => input === "gif" && isImageFormat(output) && output !== "gif" && output !== "webp",
    args: ["-frames:v", "1", "-update", "1"],
    settings: { "frames:v": 1 },
    message: "Extracting the first GIF frame",
  },
  {
    key: "multi_step_conversion",
    matcher: (input: Format, output: Format) => {
      if (!input || !output) return false;
      const r = route(input, output);
      if (isVideoFormat(input) && isImageFormat(output) && throughGif(r)) return false;
      if (isDirectPair(input, output)) return false;
      return r !== null && r.length > 1;
    },
    message: "Multi-step conversion will be used",
  },
  {
    key: "video_to_image_direct",
    matcher: (input: Format, output: Format) => videoToImage(input, output) && isDirectPair(input, output),
    args: ["-ss", "0", "-frames:v", "1"],
    settings: { "frames:v": 1, ss: "0" },
    uiElements: [FRAME_TIME, ONE_FRAME],
    message: "Extracting frame from video",
  },
  {
    key: "video_to_image_via_gif",
    matcher: (input: Format, output: Format) => {
      if (!videoToImage(input, output) || isDirectPair(input, output)) return false;
      const r = route(input, output);
      return r !== null && r.length > 1 && throughGif(r);
    },
    args: ["-frames:v", "1", "-update", "1"],
    settings: { "frames:v": 1, ss: "0" },
    uiElements: [FRAME_TIME, ONE_FRAME],
    message: "Multi-step conversion extracting first frame",
  },
  {
    key: "png_to_jpg_with_transparency",
    matcher: (input: Format, output: Format) => input === "png" && (output === "jpg" || output === "jpeg"),
    args: ["-background", "white", "-flatten"],
    settings: { background: "white", flatten: true, compression: 20 },
    uiElements: [
      dropdown(
        "background",
        ["white", "black", "#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF", "custom"],
        "white",
        "Background color for transparent areas",
      ),
      { key: "background_custom", type: "color", default: "#FFFFFF", description: "Custom background color", showIf: { key: "background", value: "custom" } },
      boolean("flatten", true, "Flatten transparency with background color"),
      COMPRESSION,
    ],
    message: "JPEG doesn't support transparency - setting background color",
    ignoreDefaults: true,
  },
  {
    key: "email_to_visual",
    matcher: (input: Format, output: Format) => (input === "eml" || input === "msg") && ["pdf", "png", "jpeg", "jpg"].includes(output),
    settings: { downloadImages: false, width: 800, scale: 2 },
    uiElements: [
      DOWNLOAD_IMAGES,
      slider("width", 400, 1600, undefined, 800, "Email render width (pixels)"),
      slider("scale", 1, 4, undefined, 2, "Image scale/quality (higher = better quality, larger file)"),
    ],
    messageElement: DOWNLOAD_IMAGES,
    ignoreDefaults: true,
  },
  {
    key: "video_crf_quick",
    matcher: (input: Format, output: Format) => isVideoFormat(input) && QUICK_CRF_OUTPUTS.has(output),
    settings: { crf: 23 },
    messageElement: slider("crf", 0, 51, undefined, 23, "Quality (CRF - ↑ smaller file size)"),
  },
  {
    key: "video_bitrate_quick",
    matcher: (input: Format, output: Format) => isVideoFormat(input) && isVideoFormat(output) && !QUICK_CRF_OUTPUTS.has(output) && output !== "gif",
    settings: { "b:v": 5000 },
    messageElement: slider("b:v", 500, 20000, 100, 5000, "Video bitrate (kbps - ↓ smaller file size)"),
  },
  {
    key: "universal_image_compression",
    matcher: (input: Format, output: Format) =>
      isImageFormat(output) &&
      output !== "gif" &&
      !rawToMagick(input, output) &&
      !VECTOR_FORMATS.has(input) &&
      !VECTOR_FORMATS.has(output) &&
      !(input === "png" && (output === "jpg" || output === "jpeg")),
    settings: { compression: 20 },
    messageElement: COMPRESSION,
  },
  {
    key: "gif_to_gif_size",
    matcher: (input: Format, output: Format) => input === "gif" && output === "gif",
    settings: { vf_scale: "0" },
    uiElements: [
      slider("ss", 0, 3600, 0.01, 0, "Start time (seconds)"),
      slider("t", 0, 3600, 0.01, 0, "Duration (seconds) - 0 = use entire animation"),
      gifFrameRateSetting,
      outputWidthSetting,
    ],
    messageElement: [gifFrameRateSetting, outputWidthSetting],
    ignoreDefaults: true,
  },
  {
    key: "raster_to_vector_vexline",
    matcher: (input: Format, output: Format) => !VECTOR_FORMATS.has(input) && VECTOR_FORMATS.has(output),
    args: vexlineArgs(vexlinePreset("balanced")),
    settings: vexlinePreset("balanced"),
    uiElements: [
      vexlinePresetSetting("Vector trace preset"),
      speckle("Speckle cleanup (↑ removes tiny artifacts)"),
      slider("vexline_corner_threshold", 0, 180, 1, 60, "Corner smoothing (↑ fewer sharp corners)"),
      lengthThreshold("Segment length (↑ smoother paths)"),
      slider("vexline_color_precision", 1, 8, 1, 6, "Color precision (↑ more color detail)"),
      slider("vexline_layer_difference", 1, 80, 1, 16, "Layer difference (↑ fewer flatter color layers)"),
      dropdown("vexline_mode", ["spline", "polygon", "pixel"], "spline", "Path fitting mode", {
        optionLabels: labelled(["spline", "polygon", "pixel"], ["Spline", "Polygon", "Pixel"]),
      }),
      dropdown("vexline_hierarchical", ["stacked", "cutout"], "stacked", "Layer hierarchy", {
        optionLabels: labelled(["stacked", "cutout"], ["Stacked", "Cutout"]),
      }),
      dropdown("vexline_color_mode", ["color", "binary"], "color", "Color mode", {
        optionLabels: labelled(["color", "binary"], ["Color", "Black & white"]),
      }),
      slider("vexline_splice_threshold", 0, 180, 1, 45, "Spline splice threshold"),
      slider("vexline_max_iterations", 1, 20, 1, 10, "Smoothing iterations"),
      slider("vexline_path_precision", 0, 6, 1, 2, "SVG path decimal precision"),
    ],
    messageElement: [vexlinePresetSetting("Preset"), speckle("Speckle cleanup"), lengthThreshold("Smoothing")],
    ignoreDefaults: true,
  },
  {
    key: "raw_camera_format_conversion",
    matcher: rawToMagick,
    settings: { compression: 5, resize: "", normalize: false, "auto-level": false, "auto-gamma": false, "contrast-stretch": false, despeckle: false },
    uiElements: [
      rawCompression,
      text("resize", "", "Resize output (e.g., '3000x2000' or '50%' or leave empty for original size)"),
      rawBoolean("normalize", "Normalize brightness (auto-adjust tonal range)"),
      rawBoolean("auto-level", "Auto-level (replace camera auto-bright with exact min/max leveling)"),
      rawBoolean("auto-gamma", "Auto-gamma (adjust mid-tones)"),
      rawBoolean("contrast-stretch", "Contrast stretch (clip histogram extremes, removes outliers)"),
      rawBoolean("despeckle", "Despeckle (reduce noise by smoothing edges)"),
    ],
    messageElement: [
      rawCompression,
      rawBoolean("normalize", "Normalize brightness (auto-adjust tonal range)"),
      rawBoolean("auto-level", "Auto-level (replace camera auto-bright with exact min/max leveling)"),
      rawBoolean("auto-gamma", "Auto-gamma (adjust mid-tones)"),
      rawBoolean("contrast-stretch", "Contrast stretch (clip histogram extremes)"),
      rawBoolean("despeckle", "Despeckle (reduce noise)"),
    ],
    ignoreDefaults: true,
  },
  {
    key: "sd2_afconvert_quality",
    matcher: (input: Format, output: Format) => isAfconvertPair(input, output),
    uiElements: [
      afconvertBitrate("Audio bitrate (kbps) - for compressed formats like AAC, MP3, M4A"),
      slider("q", 0, 127, 1, 127, "Audio quality (0-127, higher = better quality)"),
      dropdown("s", ["0", "1", "2", "3"], "0", "Bitrate strategy - 0: CBR, 1: ABR, 2: VBR constrained, 3: VBR"),
    ],
    messageElement: afconvertBitrate("Audio bitrate (kbps) - applies to compressed formats like AAC, MP3, M4A"),
    ignoreDefaults: true,
  },
  {
    key: "audio_bitrate_quick",
    matcher: (input: Format, output: Format) => !isAfconvertPair(input, output) && (isAudioFormat(input) || isVideoFormat(input)) && isAudioFormat(output),
    settings: { "b:a": 192 },
    messageElement: slider("b:a", 32, 512, 8, 192, "Audio bitrate (kbps - ↓ smaller file size)"),
  },
  {
    key: "video_to_gif",
    matcher: (input: Format, output: Format) => isVideoFormat(input) && input !== "gif" && output === "gif",
    args: ["-r", "15"],
    settings: { r: 15, ss: "0", t: "", vf_scale: "0" },
    uiElements: [
      slider("ss", 0, 3600, 0.1, 0, "Start time (seconds) - trim from beginning"),
      slider("t", 0, 60, 0.1, 0, "Duration (seconds) - 0 = use entire video from start time"),
      gifFrameRateSetting,
      outputWidthSetting,
    ],
    messageElement: [
      gifFrameRateSetting,
      outputWidthSetting,
      slider("ss", 0, 3600, 0.1, 0, "Start time (seconds)"),
      slider("t", 0, 60, 0.1, 0, "Duration (seconds) - 0 = entire video"),
    ],
    message: "Video to GIF conversion",
    ignoreDefaults: true,
  },
  {
    key: "webp_lossless",
    matcher: (_input: Format, output: Format) => output === "webp",
    uiElements: [boolean("lossless", false, "Lossless encoding")],
  },
  {
    key: "pdf_compression",
    matcher: (input: Format, output: Format) => input === "pdf" && output === "pdf",
    settings: { compressionLevel: 3 },
    messageElement: slider("compressionLevel", 0, 9, undefined, 3, "Compression (↑ smaller file size)", {
      regions: [
        { start: 0, end: 0, label: "None", color: "#6b7280" },
        { start: 1, end: 1, label: "Lossless", color: "#10b981" },
        { start: 2, end: 9, label: "Lossy", color: "#f59e0b" },
      ],
    }),
    ignoreDefaults: true,
  },
];

export const CONVERSION_RULES: readonly ConversionRule[] = deepFreeze(RULES);

// ---- category ----------------------------------------------------------------------------------------

const OUT_DOC_SET: ReadonlySet<Format> = new Set(OUT_DOCS);
const EMAIL_TEXT_TARGETS = new Set(["pdf", "html", "txt", "plain"]);
const PDF_TEXT_TARGETS = new Set(["md", "markdown", "txt", "plain", "docx"]);
const directMagick = (input: Format, output: Format) => isDirectPair(input, output) && isMagickPair(input, output);

/** Which settings list a pair gets, or null for none. */
export function settingsCategory(inputFormat: Format | null | undefined, outputFormat: Format | null | undefined): SettingsCategory | null {
  if (!inputFormat || !outputFormat) return null;
  const input = inputFormat.toLowerCase();
  const output = outputFormat.toLowerCase();
  if (isSubtitleFormat(input)) return null;
  if (isAfconvertPair(input, output)) return "afconvert";
  if (output === "icns") return "iconutil";
  if (output === "ico") return "ico";
  if (isIconutilPair(input, output)) return "iconutil";
  if (isLibreOfficePair(input, output)) return "libreoffice";
  if ((input === "pdf" || isDocFormat(input)) && output === "png") return "pdfToPng";
  if (input === "pdf" && directMagick(input, output)) return "pdfToImage";
  if (isAudioFormat(input) && !isVideoFormat(input) && isVideoFormat(output)) return "audio";
  if (output === "rm") return "video";
  if (isAudioFormat(output)) return "audio";
  if (isImageFormat(output)) return directMagick(input, output) ? "image-magick" : "image";
  if (isVideoFormat(output)) return directMagick(input, output) ? "image-magick" : "video";
  if (output === "pdf" || OUT_DOC_SET.has(output)) {
    if (isComicFormat(input)) return null;
    if (isEmailFormat(input) && EMAIL_TEXT_TARGETS.has(output)) return null;
    if ((output === "pdf" || output === "html") && input !== "pdf" && !isDocFormat(input)) return null;
    if (input === "pdf" && PDF_TEXT_TARGETS.has(output)) return null;
    return "doc";
  }
  return null;
}

// ---- settings of a pair ------------------------------------------------------------------------------

export interface PairSettingsOptions {
  /** Add the rules' inline settings (default true). */
  readonly includeInline?: boolean;
  /** The category whose list is used when a format is missing. */
  readonly fileType?: string;
  readonly args?: ArgList;
}

function matchingRules(input: Format, output: Format): ConversionRule[] {
  return CONVERSION_RULES.filter((rule) => rule.matcher(input, output));
}

function inlineDefinitions(rule: ConversionRule): SettingDefinition[] {
  const element = rule.messageElement;
  if (element === undefined || typeof element === "string") return [];
  const list: readonly SettingDefinition[] = Array.isArray(element) ? element : [element as SettingDefinition];
  return list.filter((d) => d && typeof d === "object" && typeof d.key === "string");
}

/** The adapted setting definitions a pair offers. */
export function settingsForPair(
  inputFormat: Format | null | undefined,
  outputFormat: Format | null | undefined,
  options: PairSettingsOptions = {},
): SettingDefinition[] {
  const { includeInline = true, fileType, args = [] } = options;
  const input = (inputFormat ?? "").toLowerCase();
  const output = (outputFormat ?? "").toLowerCase();
  const both = input !== "" && output !== "";
  const category = settingsCategory(input, output);
  const rules = both ? matchingRules(input, output) : [];

  const collected: SettingDefinition[] = rules.flatMap((r) => r.uiElements ?? []);
  if (category === "ico" || !rules.some((r) => r.ignoreDefaults)) {
    if (category !== null) collected.push(...CATEGORY_SETTINGS[category]);
    else if (!both && fileType && Object.hasOwn(CATEGORY_SETTINGS, fileType)) {
      collected.push(...CATEGORY_SETTINGS[fileType as SettingsCategory]);
    }
  }
  if (includeInline) for (const rule of rules) collected.push(...inlineDefinitions(rule));

  const seen = new Set<string>();
  const unique: SettingDefinition[] = [];
  for (const d of collected) {
    if (seen.has(d.key)) continue;
    seen.add(d.key);
    unique.push(d);
  }
  return adaptSettings(unique, {
    inputFormat: input,
    outputFormat: output,
    category,
    conversionPath: both ? route(input, output) : null,
    args,
  });
}

/** The default arguments and panel values of the first rule that matches the pair. */
export function ruleDefaults(inputFormat: Format, outputFormat: Format): { args: string[]; settings: Record<string, SettingScalar> } {
  const rule = CONVERSION_RULES.find((r) => r.matcher(inputFormat, outputFormat));
  return { args: [...(rule?.args ?? [])], settings: { ...(rule?.settings ?? {}) } };
}

/** The notes of the rules that hold for every input against the output, in rule order. */
export function ruleMessages(inputs: readonly Format[], outputFormat: Format | null | undefined): string[] {
  if (inputs.length === 0 || !outputFormat) return [];
  const output = outputFormat.toLowerCase();
  const lowered = inputs.map((f) => f.toLowerCase());
  const messages: string[] = [];
  for (const rule of CONVERSION_RULES) {
    if (!lowered.every((input) => rule.matcher(input, output))) continue;
    const note = rule.message ?? (typeof rule.messageElement === "string" ? rule.messageElement : "");
    if (note) messages.push(note);
  }
  return messages;
}

/** The definitions that every input of a batch offers with identical content. */
export function sharedSettings(inputs: readonly Format[], outputFormat: Format | null | undefined, options: PairSettingsOptions = {}): SettingDefinition[] {
  if (!outputFormat || inputs.length < 2) return [];
  const lists = inputs.map((input) => settingsForPair(input, outputFormat, options));
  const texts = lists.slice(1).map((list) => new Set(list.map((d) => JSON.stringify(d))));
  const kept = lists[0].filter((d) => texts.every((t) => t.has(JSON.stringify(d))));
  const keys = new Set(kept.map((d) => d.key));
  return kept.filter((d) => !d.showIf || keys.has(d.showIf.key));
}
