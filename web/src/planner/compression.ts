// Compression presets: "Compress" keeps a file's format and makes it smaller. Every compressible format
// has exactly one setting that carries its compression, found in its same-format settings list; a preset
// ("balanced", "smallest") or an adjust level from 0 to 100 becomes a value of that setting, snapped to its
// range or choices, and then arguments. mp4, mov and mkv kept in their own container get a target size
// as a percentage of the source instead.

import { allPairs, desktopCatalogue, type Format } from "./catalogue";
import { type ArgItem, type ArgList, sourceCopyAllowed } from "./args";
import { applySetting } from "./adapt";
import { findConversionPath } from "./route";
import { type SettingDefinition, type SettingScalar, settingsForPair } from "./settings";

export const COMPRESSION_PRESETS = ["balanced", "smallest"] as const;
export type CompressionPreset = (typeof COMPRESSION_PRESETS)[number] | "adjust";

/** The keys that may carry a format's compression, in order of preference. */
export const COMPRESSION_KEYS = ["compressionLevel", "compression", "crf", "b:v", "b:a", "compression_level"] as const;
export type CompressionKey = (typeof COMPRESSION_KEYS)[number];

export const CHOOSE_COMPRESSION_LEVEL = "Choose a compression level before compressing";
export const UNKNOWN_COMPRESSION_PRESET = "Unknown compression preset";

export interface PresetTarget {
  readonly definition: SettingDefinition;
  readonly value: number;
}

/** What the native compression editor shows as the lossless point or range. */
export interface LosslessIndicator {
  readonly kind: "range" | "point";
  readonly position?: number;
  readonly scope: "image" | "file" | "video" | "audio" | "document";
}

const definitions = new Map<Format, SettingDefinition | null>();

/** The one setting that carries the format's compression, or null; kept per format for the page's life. */
export function compressionDefinition(format: Format): SettingDefinition | null {
  const f = format.toLowerCase();
  if (definitions.has(f)) return definitions.get(f) ?? null;
  let found: SettingDefinition | null = null;
  const route = findConversionPath(f, f, desktopCatalogue.fromToMappings, 3);
  if (route && route.length > 0) {
    const list = settingsForPair(f, f);
    for (const key of COMPRESSION_KEYS) {
      found = list.find((d) => d.key === key && !d.readonly && !d.showIf) ?? null;
      if (found) break;
    }
  }
  definitions.set(f, found);
  return found;
}

export function hasCompressionControl(format: Format): boolean {
  return compressionDefinition(format) !== null;
}

let compressible: readonly Format[] | null = null;

/** The formats that have a same-format pair in the catalogue and a compression setting, sorted. */
export function compressibleFormats(): Format[] {
  compressible ??= Object.freeze(
    [
      ...new Set(
        allPairs(desktopCatalogue.fromToMappings)
          .filter((p) => p.from === p.to)
          .map((p) => p.from),
      ),
    ]
      .filter(hasCompressionControl)
      .sort(),
  );
  return [...compressible];
}

const SIZE_TARGET_CONTAINERS = new Set(["mp4", "mov", "mkv"]);

function presetValue(definition: SettingDefinition, format: Format, preset: CompressionPreset, m: number): number {
  const balanced = preset === "balanced";
  const smallest = preset === "smallest";
  switch (definition.key as CompressionKey) {
    case "crf":
      if (balanced) return 28;
      if (smallest) return 32;
      return SIZE_TARGET_CONTAINERS.has(format) && m <= 50 ? (m * 28) / 50 : 18 + m * 0.2;
    case "b:v":
      return balanced ? 2500 : smallest ? 1000 : 8000 - m * 75;
    case "b:a":
      if (balanced) return 128;
      if (smallest) return 96;
      return m <= 50 ? 256 - m * 2.56 : 128 - (m - 50) * 1.28;
    case "compressionLevel":
      if (balanced) return 3;
      if (smallest) return 6;
      return m <= 50 ? 1 + m * 0.04 : 3 + (m - 50) * 0.12;
    case "compression":
      if (balanced) return 60;
      if (smallest) return 80;
      return m <= 50 ? 10 + m : 60 + (m - 50) * 0.6;
    case "compression_level": {
      const min = definition.min ?? 0;
      const max = definition.max ?? 0;
      if (balanced) {
        const own = definition.default;
        return typeof own === "number" ? own : own !== undefined && own !== "" && Number.isFinite(Number(own)) ? Number(own) : Math.round((min + max) / 2);
      }
      if (smallest) return max;
      return min + (m * (max - min)) / 100;
    }
    default:
      return NaN;
  }
}

function snap(definition: SettingDefinition, value: number): number {
  if (definition.type === "dropdown") {
    let best: number | null = null;
    for (const option of definition.options ?? []) {
      const n = typeof option === "number" ? option : option.trim() === "" ? NaN : Number(option);
      if (!Number.isFinite(n)) continue;
      if (best === null || Math.abs(n - value) < Math.abs(best - value)) best = n;
    }
    return best ?? value;
  }
  const min = definition.min ?? 0;
  const max = definition.max ?? Infinity;
  const step = definition.step ?? 1;
  const snapped = min + Math.round((value - min) / step) * step;
  // Steps such as 0.1 leave binary noise behind; the setting's own precision is enough.
  const clean = Number(snapped.toFixed(10));
  return Math.min(max, Math.max(min, clean));
}

function checkPreset(preset: string, level: unknown): void {
  if (preset === "adjust") {
    if (typeof level !== "number" || !Number.isInteger(level) || level < 0 || level > 100) throw new Error(CHOOSE_COMPRESSION_LEVEL);
  } else if (preset !== "balanced" && preset !== "smallest") {
    throw new Error(UNKNOWN_COMPRESSION_PRESET);
  }
}

/** The compression setting and the value a preset or adjust level gives it, or null. */
export function presetTarget(format: Format, preset: CompressionPreset | string, level?: number): PresetTarget | null {
  checkPreset(preset, level);
  const definition = compressionDefinition(format);
  if (!definition) return null;
  const raw = presetValue(definition, format.toLowerCase(), preset as CompressionPreset, level ?? 0);
  return { definition, value: snap(definition, raw) };
}

/** The arguments of a preset for the output format, or null when the format has no compression setting. */
export function compressionPresetArgs(
  outputFormat: Format,
  preset: CompressionPreset | string,
  level?: number,
  inputFormat: Format = outputFormat,
): ArgItem[] | null {
  const target = presetTarget(outputFormat, preset, level);
  if (!target) return null;
  if (sourceCopyAllowed(inputFormat, outputFormat, [])) {
    const m = preset === "adjust" ? (level as number) : preset === "smallest" ? 80 : 50;
    if (m === 0) return ["-crf", "0"];
    return ["-video_size_percent", String(Math.round((100 - m * 0.9) * 10) / 10)];
  }
  return applySetting([], target.definition.key, target.value, { outputFormat: outputFormat.toLowerCase() });
}

// ---- reading compression back ------------------------------------------------------------------------

const READ_KEYS = ["compressionLevel", "compression", "crf", "b:v", "b:a", "compression_level", "video_size_percent", "q:v", "q:a", "quality"] as const;

export type CompressionValues = {
  [K in (typeof READ_KEYS)[number]]?: K extends "compression" ? SettingScalar : string;
} & { readonly lossless: boolean };

function lastValue(args: ArgList, option: string): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (String(args[i]) === option) return String(args[i + 1]);
  return undefined;
}

const clampPercent = (n: number) => Math.min(100, Math.max(0, Math.round(n)));
const present = (v: SettingScalar | null | undefined): v is SettingScalar => v !== undefined && v !== null && v !== "";

/** The compression values an argument list holds, with the abstract "compression" worked back out. */
export function compressionFromArgs(
  format: Format,
  args: ArgList,
  settings: Readonly<Record<string, SettingScalar | null | undefined>> = {},
): CompressionValues {
  const f = format.toLowerCase();
  const values: Record<string, SettingScalar | undefined> = {};
  for (const key of READ_KEYS) {
    const v = lastValue(args, `-${key}`);
    if (v !== undefined) values[key] = v;
  }
  const lossless = ["1", "true"].includes(lastValue(args, "-lossless") ?? "");
  const chosen = settings.compression;

  if (f === "avif" && values.crf !== undefined) {
    const written = present(chosen) ? lastValue(applySetting([], "compression", chosen, { outputFormat: "avif" }), "-crf") : undefined;
    if (present(chosen) && written === values.crf) values.compression = chosen;
    else {
      const crf = Number(values.crf);
      if (Number.isFinite(crf)) values.compression = clampPercent((crf * 100) / 63);
    }
  }

  const encoded = ["q:v", "quality", "compression_level"] as const;
  if (values.compression === undefined && encoded.some((k) => values[k] !== undefined)) {
    const own = present(chosen) ? applySetting([], "compression", chosen, { outputFormat: f }) : null;
    if (own && encoded.every((k) => lastValue(own, `-${k}`) === values[k])) {
      values.compression = chosen as SettingScalar;
    } else {
      const quality = values.quality === undefined ? undefined : Number(values.quality);
      const qv = values["q:v"] === undefined ? undefined : Number(values["q:v"]);
      let computed: number;
      if (f === "png" && quality !== undefined) computed = (Math.floor(quality / 10) * 100) / 9;
      else if (quality !== undefined) computed = 100 - quality;
      else if (qv !== undefined) computed = f === "webp" ? 100 - qv : ((qv - 1) * 100) / 30;
      else computed = (Number(values.compression_level) * 100) / 9;
      if (Number.isFinite(computed)) values.compression = clampPercent(computed);
    }
  }
  if (f === "webp" && lossless) values.compression = 0;
  return { ...values, lossless } as CompressionValues;
}

const INDICATOR_BLOCKERS = /^-(?:profile|vprofile|x264opts|x264-params|x265-params|two_pass|pass|qp|qscale)(?:$|[:=])/;
const OTHER_STREAM_CODEC = /^-(?:c|codec):[as](?:$|[:=])/;
const VIDEO_CODEC_FORM = /^-(?:c|codec|vcodec)(?:$|[:=])/;

/** Where the compression editor may show a lossless setting for this job, or null. */
export function losslessIndicatorFor(outputFormat: Format, args: ArgList = [], inputFormat?: Format | null): LosslessIndicator | null {
  const output = outputFormat.toLowerCase();
  let codec: string | undefined;
  for (let i = 0; i < args.length; i++) {
    const item = String(args[i]);
    if (INDICATOR_BLOCKERS.test(item)) return null;
    if (OTHER_STREAM_CODEC.test(item)) {
      if (!item.includes("=")) i++;
      continue;
    }
    if (VIDEO_CODEC_FORM.test(item)) {
      if (item !== "-c:v" && item !== "-codec:v" && item !== "-vcodec") return null;
      codec = i + 1 < args.length ? String(args[++i]) : undefined;
    }
  }
  if (output === "png" && (codec === undefined || codec === "png")) return { kind: "range", scope: "image" };
  if (inputFormat && sourceCopyAllowed(inputFormat, output, args)) return { kind: "point", position: 0, scope: "file" };
  return null;
}
