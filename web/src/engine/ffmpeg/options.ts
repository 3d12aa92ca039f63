// Reading and rewriting FFmpeg-style argument lists. An option is one or two dashes and a name, with its
// value in the next item or inline after "="; negative numbers are values, never options.
//
// Two lookups live here because the rules use two: the normalisers match an option by its exact name and
// read its first occurrence, the local runner also accepts a stream specifier after the name ("-c:v:0"
// names "c:v") and reads the last occurrence.

export interface ParsedOption {
  /** The dashes as written ("-" or "--"). */
  dashes: string;
  name: string;
  /** The text after the first "=", or null when the value is not inline. */
  inline: string | null;
}

const OPTION = /^(--?)([^-=][^=]*)(?:=([\s\S]*))?$/;
const NEGATIVE_NUMBER = /^-\d+(?:\.\d+)?$/;

export function parseOption(item: string): ParsedOption | null {
  if (NEGATIVE_NUMBER.test(item)) return null;
  const match = OPTION.exec(item);
  if (!match) return null;
  return { dashes: match[1], name: match[2], inline: match[3] ?? null };
}

export const isNegativeNumber = (item: string): boolean => NEGATIVE_NUMBER.test(item);

/** The value of the option at index i: its inline value, else the next item, else "". */
function valueAt(args: readonly string[], i: number, parsed: ParsedOption): string {
  return parsed.inline ?? args[i + 1] ?? "";
}

// ——— exact names, first occurrence ———

export function hasOption(args: readonly string[], name: string): boolean {
  return args.some((item) => parseOption(item)?.name === name);
}

export function hasAnyOption(args: readonly string[], names: readonly string[]): boolean {
  return names.some((name) => hasOption(args, name));
}

/** The value of the first occurrence, or undefined when the option is absent. */
export function optionValue(args: readonly string[], name: string): string | undefined {
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (parsed?.name === name) return valueAt(args, i, parsed);
  }
  return undefined;
}

/** The first of the names that is present, and its option value. */
export function firstOptionValue(args: readonly string[], names: readonly string[]): string | undefined {
  for (const name of names) {
    const value = optionValue(args, name);
    if (value !== undefined) return value;
  }
  return undefined;
}

// ——— names with a stream specifier, last occurrence ———

/** Whether the item names the option: exactly, or followed by ":" and a stream specifier. */
export function namesOption(item: string, name: string): boolean {
  const parsed = parseOption(item);
  return parsed !== null && (parsed.name === name || parsed.name.startsWith(`${name}:`));
}

export function mentionsOption(args: readonly string[], name: string): boolean {
  return args.some((item) => namesOption(item, name));
}

/** The value of the last occurrence (stream specifiers allowed), or undefined when absent. */
export function lastOptionValue(args: readonly string[], names: string | readonly string[]): string | undefined {
  const list = typeof names === "string" ? [names] : names;
  let found: string | undefined;
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (parsed && list.some((name) => parsed.name === name || parsed.name.startsWith(`${name}:`))) {
      found = valueAt(args, i, parsed);
    }
  }
  return found;
}

/** The list without the options: inline forms alone, separate forms with the item after them. */
export function withoutOptions(args: readonly string[], names: readonly string[]): string[] {
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (parsed && names.some((name) => parsed.name === name || parsed.name.startsWith(`${name}:`))) {
      if (parsed.inline === null) i++;
      continue;
    }
    out.push(args[i]);
  }
  return out;
}

/** The list without every occurrence of a flag that takes no value. */
export function withoutFlag(args: readonly string[], name: string): string[] {
  return args.filter((item) => {
    const parsed = parseOption(item);
    return !(parsed && parsed.inline === null && parsed.name === name);
  });
}

// ——— codec options ———

const codecPattern = (names: string) => new RegExp(`^(?:${names})(?::\\d+)?$`);
const VIDEO_CODEC_NAME = codecPattern("c:v|codec:v|vcodec");
const AUDIO_CODEC_NAME = codecPattern("c:a|codec:a|acodec");
const AUDIO_COPY_NAME = codecPattern("c|codec|acodec|c:a|codec:a");

function lastMatching(args: readonly string[], pattern: RegExp): string | undefined {
  let found: string | undefined;
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (parsed && pattern.test(parsed.name)) found = valueAt(args, i, parsed);
  }
  return found;
}

/** The lower-cased value of the last "-c:v", "-codec:v" or "-vcodec" (with an optional stream index). */
export function lastVideoCodec(args: readonly string[]): string | undefined {
  return lastMatching(args, VIDEO_CODEC_NAME)?.toLowerCase();
}

/** The lower-cased value of the last "-c:a", "-codec:a" or "-acodec" (with an optional stream index). */
export function lastAudioCodec(args: readonly string[]): string | undefined {
  return lastMatching(args, AUDIO_CODEC_NAME)?.toLowerCase();
}

/** A codec option that copies the audio: "-c", "-codec", "-acodec", "-c:a" or "-codec:a" with "copy". */
export function copiesAudio(args: readonly string[]): boolean {
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (parsed && AUDIO_COPY_NAME.test(parsed.name) && valueAt(args, i, parsed) === "copy") return true;
  }
  return false;
}

export const disablesAudio = (args: readonly string[]): boolean => args.some((a) => a === "-an" || a === "--an");

export const hasComplexFilter = (args: readonly string[]): boolean => hasOption(args, "filter_complex") || hasOption(args, "lavfi");

// ——— filters ———

function isVideoFilterName(name: string): boolean {
  return name === "vf" || name === "filter:v";
}

/**
 * Adds a video filter: at the first "-vf"/"-filter:v" it is appended after a comma (unless the value holds
 * it already), with neither present a new "-vf" pair is appended. A complex filter graph leaves the list
 * as it is.
 */
export function addVideoFilter(args: readonly string[], filter: string): string[] {
  const out = [...args];
  if (hasComplexFilter(out)) return out;
  const join = (value: string) => (value === "" ? filter : value.includes(filter) ? value : `${value},${filter}`);
  for (let i = 0; i < out.length; i++) {
    const parsed = parseOption(out[i]);
    if (!parsed || !isVideoFilterName(parsed.name)) continue;
    if (parsed.inline !== null) out[i] = `${parsed.dashes}${parsed.name}=${join(parsed.inline)}`;
    else if (i + 1 < out.length) out[i + 1] = join(out[i + 1]);
    else out.push(filter);
    return out;
  }
  out.push("-vf", filter);
  return out;
}

const AUDIO_FILTER_NAME = /^(?:af|filter:a)(?::\d+)?$/;

/** Puts an audio filter in front of every "-af"/"-filter:a" value; with none, appends "-af" and it. */
export function addAudioFilterInFront(args: readonly string[], filter: string): string[] {
  const out = [...args];
  const join = (value: string) => (value === "" ? filter : value.includes(filter) ? value : `${filter},${value}`);
  let found = false;
  for (let i = 0; i < out.length; i++) {
    const parsed = parseOption(out[i]);
    if (!parsed || !AUDIO_FILTER_NAME.test(parsed.name)) continue;
    found = true;
    if (parsed.inline !== null) {
      out[i] = `${parsed.dashes}${parsed.name}=${join(parsed.inline)}`;
    } else if (i + 1 < out.length && !out[i + 1].startsWith("-")) {
      out[i + 1] = join(out[i + 1]);
      i++;
    }
  }
  if (!found) out.push("-af", filter);
  return out;
}

const SIZE = /^(\d+)[xX](\d+)$/;

export function parseSize(value: string | undefined): { width: number; height: number } | null {
  const match = value === undefined ? null : SIZE.exec(value);
  return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
}

/**
 * Rewrites every "-s" of the form WxH to even sides: within the cap (scaled down, keeping the aspect,
 * and rounded down to even) when one is given and the size exceeds it, else rounded up to even.
 */
export function roundSizeArgs(args: readonly string[], cap?: number): string[] {
  const round = (value: string): string => {
    const size = parseSize(value);
    if (!size) return value;
    const { width, height } = size;
    const factor = cap === undefined ? 1 : Math.min(1, cap / width, cap / height);
    const side = factor < 1 ? (n: number) => Math.max(2, Math.floor((n * factor) / 2) * 2) : (n: number) => Math.max(2, Math.ceil(n / 2) * 2);
    return `${side(width)}x${side(height)}`;
  };
  const out = [...args];
  for (let i = 0; i < out.length; i++) {
    const parsed = parseOption(out[i]);
    if (parsed?.name !== "s") continue;
    if (parsed.inline !== null) out[i] = `${parsed.dashes}s=${round(parsed.inline)}`;
    else if (i + 1 < out.length) out[i + 1] = round(out[++i]);
  }
  return out;
}

/**
 * Drops every item whose text after its leading dashes is one of the names, with the item after it
 * unless the name is a flag without value. Inline forms are not matched.
 */
export function removeNamed(args: readonly string[], names: ReadonlySet<string>, valueless: ReadonlySet<string> = new Set()): string[] {
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const item = args[i];
    const name = item.startsWith("-") ? item.replace(/^-+/, "") : null;
    if (name !== null && names.has(name)) {
      if (!valueless.has(name)) i++;
      continue;
    }
    out.push(item);
  }
  return out;
}

/** A filter chain split at the commas outside single quotes (a backslash escapes the next character). */
export function splitFilterChain(chain: string): string[] {
  const parts: string[] = [];
  let current = "";
  let quoted = false;
  for (let i = 0; i < chain.length; i++) {
    const c = chain[i];
    if (c === "\\" && i + 1 < chain.length) {
      current += c + chain[++i];
    } else if (c === "'") {
      quoted = !quoted;
      current += c;
    } else if (c === "," && !quoted) {
      parts.push(current);
      current = "";
    } else {
      current += c;
    }
  }
  parts.push(current);
  return parts;
}
