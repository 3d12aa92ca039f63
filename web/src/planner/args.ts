// Operations on the flat argument list that travels with a file to the engine: FFmpeg-style items (an
// option and its value, an option with its value after "=", bare flags, negative numbers as values).
// Every operation compares items by their text form and returns a new list.

import { type Format, type FromToMappings } from "./catalogue";
import { plannedRoute, type Route } from "./route";
import { fileExtension, nameExtension, nameWithoutExtension } from "./file-names";

export type ArgItem = string | number;
export type ArgList = readonly ArgItem[];
export type ArgValue = string | number | boolean | null | undefined;

/** Options that never take the following item as their value. */
export const VALUELESS_OPTIONS: ReadonlySet<string> = new Set([
  "an",
  "auto-gamma",
  "auto-level",
  "citeproc",
  "coalesce",
  "deconstruct",
  "despeckle",
  "downloadImages",
  "exclude_retina",
  "flatten",
  "normalize",
  "number-sections",
  "optimize",
  "standalone",
  "two_pass",
]);

/** Containers whose source may be copied instead of encoded when only the compression changes. */
export const COPY_CONTAINERS: ReadonlySet<Format> = new Set(["mp4", "mov", "mkv"]);
export const EVEN_SIZE_PAD_FILTER = "pad=ceil(iw/2)*2:ceil(ih/2)*2";

const NEGATIVE_NUMBER = /^-\d+(?:\.\d+)?$/;
const text = (item: ArgItem) => String(item);
const stripDashes = (name: string) => name.replace(/^-+/, "");

/** The list without any occurrence of the option (and the value of each bare occurrence). */
export function removeArg(args: ArgList = [], option: string): ArgItem[] {
  const name = stripDashes(option);
  const bare = new Set([`-${name}`, `--${name}`]);
  const inline = [`-${name}=`, `--${name}=`];
  const takesValue = !VALUELESS_OPTIONS.has(name);
  const out: ArgItem[] = [];
  for (let i = 0; i < args.length; i++) {
    const item = text(args[i]);
    if (inline.some((prefix) => item.startsWith(prefix))) continue;
    if (!bare.has(item)) {
      out.push(args[i]);
      continue;
    }
    if (takesValue && i + 1 < args.length) {
      const next = text(args[i + 1]);
      if (!next.startsWith("-") || NEGATIVE_NUMBER.test(next)) i++;
    }
  }
  return out;
}

/** The list with the option set once, at the end; an empty, absent or false value removes it. */
export function setArg(args: ArgList, name: string, value: ArgValue): ArgItem[] {
  const out = removeArg(args, name);
  if (value === "" || value === undefined || value === null || value === false) return out;
  if (value === true) return [...out, `-${name}`];
  const bitrate = (name === "b:v" || name === "b:a") && typeof value === "number";
  return [...out, `-${name}`, bitrate ? `${value}k` : String(value)];
}

const DOUBLE_QUOTE_ESCAPES: Readonly<Record<string, string>> = { n: "\n", r: "\r", t: "\t", '"': '"', "\\": "\\" };

/** One typed line into an argument list, honouring single and double quotes. */
export function splitArgs(line = ""): string[] {
  const items: string[] = [];
  let quote: '"' | "'" | null = null;
  let token = "";
  let begun = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quote === null) {
      if (c === '"' || c === "'") {
        quote = c;
        begun = true;
      } else if (/\s/.test(c)) {
        if (begun) items.push(token);
        token = "";
        begun = false;
      } else {
        token += c;
        begun = true;
      }
    } else if (c === quote) {
      quote = null;
    } else if (quote === '"' && c === "\\" && i + 1 < line.length && line[i + 1] in DOUBLE_QUOTE_ESCAPES) {
      token += DOUBLE_QUOTE_ESCAPES[line[++i]];
    } else {
      token += c;
    }
  }
  if (begun) items.push(token);
  return items;
}

/** The list as one editable line; items that need it are written as JSON strings. */
export function joinArgs(args: ArgList = []): string {
  return args
    .map((item) => {
      const s = text(item);
      return s === "" || /[\s"']/.test(s) ? JSON.stringify(s) : s;
    })
    .join(" ");
}

const MERGE_OPTION = /^--?[A-Za-z]/;
const optionName = (item: string) => stripDashes(item).split("=")[0];

/** A pair's defaults with the user's own items over them: defaults the user sets again are dropped. */
export function mergeDefaultArgs(defaults: ArgList, user: ArgList): ArgItem[] {
  const given = new Set(
    user
      .map(text)
      .filter((s) => MERGE_OPTION.test(s))
      .map(optionName),
  );
  if (["crf", "b:v", "video_size_percent"].some((n) => given.has(n))) {
    given.add("crf").add("b:v").add("video_size_percent");
  }
  if (given.has("video_size_percent")) given.add("two_pass");
  const kept: ArgItem[] = [];
  for (let i = 0; i < defaults.length; i++) {
    const item = text(defaults[i]);
    if (!MERGE_OPTION.test(item) || !given.has(optionName(item))) {
      kept.push(defaults[i]);
      continue;
    }
    if (!item.includes("=") && i + 1 < defaults.length && !MERGE_OPTION.test(text(defaults[i + 1]))) i++;
  }
  return [...kept, ...user];
}

/** Whether a same-container video job may keep its source: only compression items are allowed. */
export function sourceCopyAllowed(input: Format, output: Format, args: ArgList = []): boolean {
  const from = input.toLowerCase();
  if (from !== output.toLowerCase() || !COPY_CONTAINERS.has(from)) return false;
  for (let i = 0; i < args.length; i += 2) {
    if (i + 1 >= args.length) return false;
    const option = text(args[i]);
    const value = text(args[i + 1]);
    if (option === "-crf") {
      if (value.trim() === "" || !Number.isFinite(Number(value))) return false;
    } else if (option === "-video_size_percent") {
      const percent = value.trim() === "" ? NaN : Number(value);
      if (!(percent >= 10 && percent <= 100)) return false;
    } else if (option !== "-vf" || value !== EVEN_SIZE_PAD_FILTER) {
      return false;
    }
  }
  return true;
}

function lastValue(args: ArgList, option: string): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (text(args[i]) === option) return text(args[i + 1]);
  return undefined;
}

/** Whether the job may keep the source file unchanged: copy allowed and no change asked for. */
export function preservesOriginal(input: Format, output: Format, args: ArgList): boolean {
  if (!sourceCopyAllowed(input, output, args)) return false;
  const items = args.map(text);
  if (!items.includes("-crf") && !items.includes("-video_size_percent")) return true;
  const crf = lastValue(args, "-crf");
  const percent = lastValue(args, "-video_size_percent");
  return (crf !== undefined && Number(crf) === 0) || (percent !== undefined && Number(percent) === 100);
}

/** A file as the pages pass it around; path-backed files carry the engine's intake properties. */
export type InputFile = File & {
  originalPath?: string;
  actualSize?: number;
  pathBacked?: boolean;
};

/** The distinct extensions of the files, sorted. */
export function inputExtensions(files: readonly { readonly name?: string }[]): string[] {
  return [...new Set(files.map(fileExtension))].sort();
}

// Routes per mappings object (dropped with it) and per "input->target".
const routeMemo = new WeakMap<FromToMappings, Map<string, Route | null>>();

/** One route (or null) per input extension, in input order; memoised per mappings object. */
export function routesForInputs(inputs: readonly Format[], target: Format, mappings: FromToMappings): (Route | null)[] {
  if (inputs.length === 0 || !target) return [];
  let memo = routeMemo.get(mappings);
  if (!memo) routeMemo.set(mappings, (memo = new Map()));
  return inputs.map((input) => {
    const key = `${input}->${target}`;
    if (!memo.has(key)) memo.set(key, plannedRoute(input, target, mappings));
    return memo.get(key) ?? null;
  });
}

/** True when there are inputs and every one of them has a route to the target. */
export function allInputsRoutable(inputs: readonly Format[], target: Format, mappings: FromToMappings): boolean {
  const routes = routesForInputs(inputs, target, mappings);
  return routes.length > 0 && routes.every((r) => r !== null && r.length > 0);
}

const OUTPUT_SEPARATORS = new Set(["-", "_", "."]);

/**
 * The files of one batch, renamed where their outputs would land on the same name. A name clashes with
 * a name already given, and with any name that continues it with "-", "_" or "." (the multi-file
 * outputs of another input, such as numbered pages). Unchanged files are passed on as the same object.
 */
export function uniqueOutputNames<F extends InputFile>(files: readonly F[]): F[] {
  const bases = new Set<string>();
  // Every text that some name of B or T continues with a separator: clash checks are one lookup.
  const continued = new Set<string>();
  const noteContinuations = (lower: string) => {
    for (let i = 0; i < lower.length; i++) if (OUTPUT_SEPARATORS.has(lower[i])) continued.add(lower.slice(0, i));
  };
  for (const f of files) {
    const lower = nameWithoutExtension(f.name).toLowerCase();
    bases.add(lower);
    noteContinuations(lower);
  }
  const taken = new Set<string>();
  const clashes = (candidate: string) => {
    const lower = candidate.toLowerCase();
    return taken.has(lower) || continued.has(lower);
  };
  return files.map((file) => {
    const base = nameWithoutExtension(file.name);
    let name = base;
    let counter = 2;
    while (clashes(name)) {
      do {
        name = `${base} (${counter++})`;
      } while (bases.has(name.toLowerCase()));
    }
    const lower = name.toLowerCase();
    taken.add(lower);
    noteContinuations(lower);
    return name === base ? file : renamed(file, `${name}.${nameExtension(file.name).toLowerCase()}`);
  });
}

const INTAKE_PROPERTIES = ["originalPath", "actualSize", "size", "pathBacked"] as const;
const READERS = ["arrayBuffer", "bytes", "text", "stream", "slice"] as const;

function renamed<F extends InputFile>(file: F, name: string): F {
  const copy = new File([file], name, { type: file.type, lastModified: file.lastModified }) as F;
  for (const key of INTAKE_PROPERTIES) {
    if (Object.hasOwn(file, key)) {
      Object.defineProperty(copy, key, { value: file[key], writable: true, enumerable: true, configurable: true });
    }
  }
  // A path-backed file reads its bytes from disk through readers of its own; keep them.
  if (file.pathBacked) {
    for (const key of READERS) {
      if (Object.hasOwn(file, key)) {
        Object.defineProperty(copy, key, { value: (file as unknown as Record<string, unknown>)[key], writable: true, configurable: true });
      }
    }
  }
  return copy;
}
