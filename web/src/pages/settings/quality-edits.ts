// How the settings panel's edits and changing inputs reach its two values, the settings and the argument
// string. Each step takes the current pair and gives the next one, so the panel can apply several edits
// before React renders again.
import {
  type ArgItem,
  type ArgList,
  type CompressionModel,
  type ConversionRule,
  type Format,
  type SettingScalar,
  type SourceAwareDefinition,
  type SourceProbe,
  applySetting,
  compressionArgs,
  compressionFromArgs,
  joinArgs,
  removeArg,
  ruleDefaults,
  sameAsSourceSettings,
  settingsForPair,
  shownSettingValue,
  splitArgs,
  stripCompressionArgs,
  vexlineArgs,
  vexlinePreset,
} from "../../planner";

export type SettingsValues = Record<string, SettingScalar>;

export interface PanelValues {
  readonly settings: SettingsValues;
  readonly argsString: string;
}

export interface EditContext {
  readonly inputFormat: Format;
  readonly outputFormat: Format;
  readonly model: CompressionModel | null;
  readonly activeRules: readonly ConversionRule[];
  readonly media: readonly SourceProbe[] | null;
  /** The definitions the panel shows, by key, with what "Auto" keeps from the sources. */
  readonly shown: ReadonlyMap<string, SourceAwareDefinition>;
}

export const EMPTY_VALUES: PanelValues = Object.freeze({ settings: {}, argsString: "" });

const isEmpty = (v: unknown) => v === undefined || v === null || v === "";
const without = (settings: SettingsValues, ...keys: string[]) => Object.fromEntries(Object.entries(settings).filter(([k]) => !keys.includes(k)));

/** The options a list sets: the items at even positions that start with "-". */
function optionsOf(args: ArgList): Set<string> {
  const found = new Set<string>();
  for (let i = 0; i < args.length; i += 2) if (String(args[i]).startsWith("-")) found.add(String(args[i]));
  return found;
}

/** One key applied with a value: CRF and bitrate exclude each other, and CRF 0 asks for lossless. */
export function applyKey(values: PanelValues, key: string, value: SettingScalar, ctx: EditContext): PanelValues {
  let settings = values.settings;
  const list = splitArgs(values.argsString);
  if (!isEmpty(value) && key === "crf") settings = without(settings, "b:v");
  if (!isEmpty(value) && key === "b:v") settings = without(settings, "crf");
  if (!isEmpty(value) && key === "compression") {
    const compression = compressionFromArgs(ctx.outputFormat, applySetting([], "compression", value, { outputFormat: ctx.outputFormat }), {
      compression: value,
    });
    const { lossless: _lossless, ...read } = compression;
    settings = { ...settings, ...(read as SettingsValues) };
  }
  if (key === "crf" && Number(value) === 0 && !isEmpty(value) && ctx.model?.key === "crf") {
    const lossless = [...stripCompressionArgs(list, ctx.outputFormat, ctx.model.audioOnly), ...compressionArgs(ctx.model, 0)];
    return { settings, argsString: joinArgs(lossless) };
  }
  const ensureFrameUpdate = ctx.activeRules.some((r) => r.key === "gif_to_image");
  return { settings, argsString: joinArgs(applySetting(list, key, value, { outputFormat: ctx.outputFormat, ensureFrameUpdate })) };
}

/** A setting changed by the user. */
export function changeSetting(values: PanelValues, key: string, raw: SettingScalar, ctx: EditContext): PanelValues {
  const definition = ctx.shown.get(key);
  const shownValue = definition ? (shownSettingValue(definition, raw) ?? "") : raw;
  let current = values;

  if (key === "c:v") {
    let list = applySetting(splitArgs(current.argsString), "c:v", shownValue, { outputFormat: ctx.outputFormat });
    const decorated = sameAsSourceSettings(
      settingsForPair(ctx.inputFormat, ctx.outputFormat, { includeInline: false, args: list }),
      ctx.media ?? [],
      ctx.outputFormat,
      list,
    );
    const pixel = decorated.find((d) => d.key === "pix_fmt");
    const chosenPixel = lastValue(list, "-pix_fmt");
    let settings = current.settings;
    if (chosenPixel !== undefined && !(pixel?.options ?? []).some((o) => String(o) === chosenPixel)) {
      list = removeArg(list, "pix_fmt");
      settings = without(settings, "pix_fmt");
    }
    if (!decorated.some((d) => d.key === "preset")) {
      list = removeArg(list, "preset");
      settings = without(settings, "preset");
    }
    current = { settings, argsString: joinArgs(list) };
  }
  if (key === "vexline_preset") {
    const settings = vexlinePreset(isEmpty(shownValue) ? "balanced" : String(shownValue));
    return { settings, argsString: joinArgs(vexlineArgs(settings)) };
  }
  if (key === "background" && shownValue === "custom") {
    const colour = isEmpty(current.settings.background_custom) ? "#FFFFFF" : current.settings.background_custom;
    const settings = { ...current.settings, background: "custom", background_custom: colour };
    return { settings, argsString: joinArgs(applySetting(splitArgs(current.argsString), "background", colour, { outputFormat: ctx.outputFormat })) };
  }

  const stored = { ...current, settings: { ...current.settings, [key]: shownValue } };
  if (key.endsWith("_custom")) return applyKey(stored, key.slice(0, -"_custom".length), shownValue, ctx);
  if (shownValue === "Custom") return { ...stored, argsString: joinArgs(removeArg(splitArgs(stored.argsString), key)) };
  return applyKey(stored, key, shownValue, ctx);
}

function lastValue(args: ArgList, option: string): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (String(args[i]) === option) return String(args[i + 1]);
  return undefined;
}

/** The rule arguments merged into the list when the output changes within the same settings. */
export function mergeRuleArgs(args: ArgList, input: Format, output: Format, rules: readonly ConversionRule[]): ArgItem[] | null {
  const defaults = ruleDefaults(input, output);
  const own = optionsOf(defaults.args);
  const byRules = new Set<string>();
  for (const rule of rules) for (const option of optionsOf(rule.args ?? [])) byRules.add(option);
  let list: ArgItem[] = [...args];
  for (const option of byRules) if (!own.has(option)) list = removeArg(list, option);
  const held = new Set(list.map(String));
  for (let i = 0; i < defaults.args.length; i++) {
    const item = defaults.args[i];
    const next = defaults.args[i + 1];
    const pair = item.startsWith("-") && next !== undefined && !next.startsWith("-");
    if (!held.has(item)) list.push(item, ...(pair ? [next] : []));
    if (pair) i++;
  }
  return JSON.stringify(list.map(String)) === JSON.stringify(args.map(String)) ? null : list;
}

/** A GIF takes no quality option: every "-quality" goes with its value. */
export function withoutGifQuality(args: ArgList): ArgItem[] {
  return removeArg(args, "quality");
}

const CROP_PART = /(^|,)crop=[^,]*/;

/** The video filter with the crop written into it, or taken out of it (null: remove the filter). */
export function cropFilter(filter: string, crop: { width: number; height: number; x: number; y: number } | null): string | null {
  if (crop) {
    const part = `crop=${[crop.width, crop.height, crop.x, crop.y].join(":")}`;
    if (!filter) return part;
    if (CROP_PART.test(filter)) return filter.replace(CROP_PART, (_m, comma: string) => `${comma}${part}`);
    return `${filter},${part}`;
  }
  const rest = filter
    .replace(CROP_PART, "")
    .replace(/,{2,}/g, ",")
    .replace(/^,+|,+$/g, "");
  return rest === "" ? null : rest;
}
