// Between the setting definitions and the argument list. adaptSetting decides whether one definition
// applies to a pair, its route and the current arguments, and narrows its range or choices to what the
// output container and codec accept. applySetting writes one chosen value into the argument list, keeps
// options that exclude one another apart, and turns the abstract settings ("compression", "vf_scale",
// "lossless", "background_custom") into the tool's real options.

import {
  allPairs,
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
  pairKey,
} from "./catalogue";
import { type ArgItem, type ArgList, type ArgValue, removeArg, setArg } from "./args";
import { audioRulesFor, VIDEO_CONTAINERS } from "./containers";
import type { Route, Step } from "./route";
import type { SettingDefinition, SettingsCategory } from "./settings";

export interface AdaptContext {
  readonly inputFormat?: Format | null;
  readonly outputFormat?: Format | null;
  readonly category?: SettingsCategory | null;
  readonly conversionPath?: Route | null;
  readonly args?: ArgList;
}

let directPairs: ReadonlySet<string> | null = null;
/** A pair listed in any category of the catalogue. */
export function isDirectPair(input: Format, output: Format): boolean {
  directPairs ??= new Set(allPairs(desktopCatalogue.fromToMappings).map((p) => pairKey(p.from, p.to)));
  return directPairs.has(pairKey(input, output));
}

// ---- route steps -------------------------------------------------------------------------------------

/** The route's steps in lower case; without a route the single step input to output; none without a format. */
export function routeSteps(context: AdaptContext): Step[] {
  const route = context.conversionPath;
  if (route && route.length > 0) return route.map((s) => ({ from: s.from.toLowerCase(), to: s.to.toLowerCase() }));
  if (!context.inputFormat || !context.outputFormat) return [];
  return [{ from: context.inputFormat.toLowerCase(), to: context.outputFormat.toLowerCase() }];
}

const VECTOR = new Set(["svg", "svgz"]);
// A drawing becomes a PDF page of its own as it is, drawn as vectors: never a picture on a paper size.
const VECTOR_PEERS = new Set(["svg", "svgz", "jpg", "jpeg", "png", "webp", "pdf"]);
const VECTOR_SOURCES = new Set(["jpg", "jpeg", "png", "webp"]);

export function isVectorStep(step: Step | null | undefined): boolean {
  if (!step) return false;
  return (VECTOR.has(step.from) && VECTOR_PEERS.has(step.to)) || (VECTOR_SOURCES.has(step.from) && VECTOR.has(step.to));
}

export function isMagickStep(step: Step | null | undefined): boolean {
  if (!step || (step.from === "pdf" && step.to === "png")) return false;
  return step.from === "heic" || isMagickPair(step.from, step.to);
}

export function isFfmpegStep(step: Step | null | undefined): boolean {
  if (!step || isVectorStep(step)) return false;
  const { from, to } = step;
  if (isImageFormat(from) && (to === "pdf" || to === "html")) return false;
  if (from === "pdf" || isDocFormat(from) || isComicFormat(from) || isComicFormat(to) || isEmailFormat(from)) return false;
  if (isIconutilPair(from, to) || isAfconvertPair(from, to) || isMagickPair(from, to) || from === "heic") return false;
  return isAudioFormat(to) || isVideoFormat(to) || isImageFormat(to);
}

// ---- key and format sets -----------------------------------------------------------------------------

const set = (items: string): ReadonlySet<string> => new Set(items.split(" "));

export const AUDIO_KEYS = set("b:a q:a compression_level ar ac sample_fmt acodec");
export const VIDEO_KEYS = set("crf preset b:v video_size_percent two_pass r pix_fmt c:v");
const EMAIL_RENDER_OUTPUTS = set("pdf png jpeg jpg");
const EMAIL_RENDER_KEYS = set("downloadImages width scale");
const ICONUTIL_KEYS = set("exclude_retina max_size");
/** Outputs that have no compression setting. */
export const NO_COMPRESSION_OUTPUTS = set("bmp pcx psd tga tiff");
const NO_ASPECT_OUTPUTS = set("flv rm mpeg mpg");
const ICO_SIZES = ["16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "multi"];
const GIF_INPUT_ANIMATION_KEYS = set("delay loop dispose coalesce deconstruct optimize scene");
const GIF_OUTPUT_ANIMATION_KEYS = set("delay loop dispose coalesce deconstruct optimize");
const PDF_TEXT_OUTPUTS = set("md markdown txt plain docx");
const SIZE_TARGET_CONTAINERS = set("mp4 mov mkv");
const PRESET_ENCODERS = set("libx264 libx264rgb libx265");

const HIGHLIGHT_INPUTS = set("commonmark commonmark_x docbook dokuwiki epub gfm html ipynb jats jira markdown md mediawiki native opml org rst txt");
const HIGHLIGHT_OUTPUTS = set("docx epub epub2 epub3 html man odt pptx slideous slidy dzslides revealjs s5");
const METADATA_OUTPUTS = set(
  "docbook docbook4 docbook5 docx epub epub2 epub3 fb2 html ipynb jats jats_archiving jats_articleauthoring jats_publishing odt opml opendocument pptx rtf slideous slidy dzslides revealjs s5 tei pdf",
);
const NUMBERING_INPUTS = set(
  "commonmark commonmark_x docbook docx dokuwiki epub fb2 gfm haddock html ipynb jats jira markdown md mediawiki man muse native odt opml org rtf rst textile txt",
);
const NUMBERING_OUTPUTS = set(
  "docx epub epub2 epub3 html jats jats_archiving jats_articleauthoring jats_publishing ms pdf slideous slidy dzslides revealjs s5",
);
const STANDALONE_CAPABLE_OUTPUTS = set(
  "asciidoc asciidoctor beamer commonmark_x context gfm latex man markdown md mmd ms muse native org plain txt rst texinfo zimwiki",
);
const CITEPROC_INPUTS = set("markdown md native");
const CITEPROC_OUTPUT_LIST =
  "asciidoc asciidoctor beamer commonmark commonmark_x context docbook docbook4 docbook5 docx dokuwiki epub epub2 epub3 fb2 gfm haddock html icml ipynb jats jats_archiving jats_articleauthoring jats_publishing jira latex man mmd phpextra markua mediawiki ms muse native odt opendocument plain pptx rst rtf texinfo textile slideous slidy dzslides revealjs s5 tei xwiki zimwiki pdf";
const CITEPROC_OUTPUTS = set(CITEPROC_OUTPUT_LIST);
const TRACK_CHANGES_OUTPUTS = set(`${CITEPROC_OUTPUT_LIST} markdown md opml org txt`);

/** Pandoc outputs that are always written standalone. */
export const STANDALONE_OUTPUTS: ReadonlySet<string> = set(
  "html slidy slideous dzslides revealjs s5 docbook docbook4 docbook5 icml jats jats_archiving jats_articleauthoring jats_publishing opendocument opml rtf tei",
);

/** The Pandoc format sets each document option applies to. */
export const PANDOC_FORMAT_SETS = {
  highlightInputs: HIGHLIGHT_INPUTS,
  highlightOutputs: HIGHLIGHT_OUTPUTS,
  metadataOutputs: METADATA_OUTPUTS,
  numberingInputs: NUMBERING_INPUTS,
  numberingOutputs: NUMBERING_OUTPUTS,
  standaloneOutputs: STANDALONE_CAPABLE_OUTPUTS,
  citeprocInputs: CITEPROC_INPUTS,
  citeprocOutputs: CITEPROC_OUTPUTS,
  trackChangesOutputs: TRACK_CHANGES_OUTPUTS,
} as const;

const MARKDOWNISH_EXCEPTIONS = "commonmark dokuwiki haddock jira mediawiki rtf textile txt";
const STANDALONE_EXCEPTIONS: Readonly<Record<string, ReadonlySet<string>>> = {
  asciidoc: set("commonmark dokuwiki haddock ipynb jira mediawiki rtf textile txt"),
  asciidoctor: set("commonmark dokuwiki haddock ipynb mediawiki rtf textile txt"),
  ...Object.fromEntries("commonmark_x gfm markdown org plain txt".split(" ").map((o) => [o, set(MARKDOWNISH_EXCEPTIONS)])),
  md: set("commonmark dokuwiki haddock jira mediawiki rtf textile"),
  mmd: set("commonmark dokuwiki haddock ipynb jira mediawiki rtf textile txt"),
  rst: set("commonmark dokuwiki haddock ipynb jira mediawiki rtf textile txt"),
  muse: set("commonmark dokuwiki haddock ipynb jira textile txt"),
};
const EPUB_ROUTE_OUTPUTS = set("asciidoc asciidoctor commonmark_x gfm markdown mmd muse org plain rst");

function standaloneExcepted(input: Format, output: Format, route: Route | null | undefined, last: Step | undefined): boolean {
  const source = last ? last.from : input;
  if (STANDALONE_EXCEPTIONS[output]?.has(source)) return true;
  if (!route) return false;
  const chain = route.map((s) => `${s.from.toLowerCase()}>${s.to.toLowerCase()}`);
  if (input === "epub" && chain.length === 3 && chain[0] === "epub>pdf" && chain[1] === "pdf>md" && EPUB_ROUTE_OUTPUTS.has(output)) {
    return true;
  }
  return input === "opml" && chain.length === 2 && chain[0] === "opml>commonmark_x" && (output === "org" || output === "rst");
}

// ---- adaptation --------------------------------------------------------------------------------------

type Definition = SettingDefinition;
type Mutable<T> = { -readonly [K in keyof T]: T[K] };

const copy = (d: Definition, changes: Partial<Definition> = {}): Definition => ({ ...d, ...changes });
const bareKey = (key: string) => key.replace(/^-+/, "");

/** A copy offering exactly the list (no custom value), or nothing for an empty or missing list. */
export function restrictOptions(definition: Definition, list: readonly (string | number)[] | null | undefined): Definition | null {
  if (!list || list.length === 0) return null;
  return copy(definition, { options: [...list], allowCustom: false });
}

interface Range {
  readonly min: number;
  readonly max: number;
  readonly step?: number;
  readonly default?: number;
  readonly description?: string;
}

function mergeRange(definition: Definition, range: Range): Definition {
  const merged: Mutable<Definition> = { ...definition, min: range.min, max: range.max };
  if (range.step !== undefined) merged.step = range.step;
  if (range.default !== undefined) merged.default = range.default;
  if (range.description !== undefined) merged.description = range.description;
  if (definition.rangeWitnesses) merged.rangeWitnesses = definition.rangeWitnesses.filter((w) => w >= range.min && w <= range.max);
  return merged;
}

/** The audio settings narrowed to the output container and the codec the arguments choose. */
export function adaptAudioSetting(definition: Definition, output: Format, args: ArgList = []): Definition | null {
  const key = bareKey(definition.key);
  const audioKey = AUDIO_KEYS.has(key);
  if (output === "ra" && (audioKey || key === "map")) return null;
  const rules = audioRulesFor(output, args);
  if (!rules) return audioKey ? null : copy(definition);
  switch (key) {
    case "q:a":
      return rules.quality ? mergeRange(definition, rules.quality) : null;
    case "compression_level":
      return rules.effort ? mergeRange(definition, rules.effort) : null;
    case "b:a": {
      const bitrate = rules.bitrate;
      if (!bitrate) return null;
      if ("options" in bitrate) {
        const { min: _min, max: _max, step: _step, ...rest } = definition;
        return { ...rest, type: "dropdown", options: [...bitrate.options], default: "", description: "Audio bitrate (kbps)" };
      }
      return mergeRange(definition, bitrate);
    }
    case "ar":
      return restrictOptions(definition, rules.sampleRates);
    case "ac": {
      const counts = rules.channelCounts ?? Array.from({ length: rules.maxChannels }, (_, i) => i + 1);
      const { min: _min, max: _max, step: _step, ...rest } = definition;
      return restrictOptions({ ...rest, type: "dropdown", default: Math.min(2, rules.maxChannels), description: "Audio channels" }, counts);
    }
    case "sample_fmt":
      return restrictOptions(copy(definition, { description: "Audio sample format" }), rules.sampleFormats);
    case "acodec":
      return restrictOptions(definition, rules.codecs);
    default:
      return copy(definition);
  }
}

const VIDEO_CODEC_OPTION = /^-(?:c:v|codec:v|vcodec|c|codec)(?::\d+)?$/;

/** The value after the last video codec option, or undefined. */
function lastVideoCodec(args: ArgList): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (VIDEO_CODEC_OPTION.test(String(args[i]))) return String(args[i + 1]);
  return undefined;
}

/** The video settings narrowed to the output container and its current encoder. */
export function adaptVideoSetting(definition: Definition, output: Format, args: ArgList = []): Definition | null {
  const key = bareKey(definition.key);
  const row = Object.hasOwn(VIDEO_CONTAINERS, output) ? VIDEO_CONTAINERS[output] : null;
  if (!row) return VIDEO_KEYS.has(key) ? null : copy(definition);
  const encoder = lastVideoCodec(args) ?? row.codecs[0];
  const asDropdown = (d: Definition, extra: Partial<Definition> = {}): Definition => {
    const { min: _min, max: _max, step: _step, ...rest } = d;
    return { ...rest, type: "dropdown", ...extra };
  };
  switch (key) {
    case "video_size_percent":
      return SIZE_TARGET_CONTAINERS.has(output) ? copy(definition) : null;
    case "crf":
      if (!row.crf) return null;
      return row.crfRange ? mergeRange(definition, row.crfRange) : copy(definition);
    case "preset":
      return PRESET_ENCODERS.has(encoder) ? copy(definition) : null;
    case "two_pass":
      return row.twoPass ? copy(definition) : null;
    case "r":
      return row.frameRates ? restrictOptions(asDropdown(definition), row.frameRates) : copy(definition);
    case "aspect":
      return row.aspectRatios ? restrictOptions(asDropdown(definition, { default: "" }), row.aspectRatios) : copy(definition);
    case "pix_fmt":
      return restrictOptions(definition, row.pixelFormats);
    case "c:v":
      return restrictOptions(definition, row.codecs);
    default:
      return copy(definition);
  }
}

/** The afconvert settings: only m4a output offers them, with the bitrate in bits per second. */
export function adaptAfconvertSetting(definition: Definition, output: Format): Definition | null {
  if (output !== "m4a") return null;
  const key = bareKey(definition.key);
  if (key === "b") return copy(definition, { min: 64000, max: 256000, step: 8000, default: 192000, description: "AAC bitrate (bits per second)" });
  return key === "q" || key === "s" ? copy(definition) : null;
}

const DOC_RULE_KEYS = set("highlight-style metadata number-sections standalone citeproc track-changes");

/**
 * The definition as it applies to the context: a narrowed copy, or null when it does not apply. Checks
 * run in order; each either hides the definition, decides its final form, or lets the next check look.
 */
export function adaptSetting(definition: Definition | null | undefined, context: AdaptContext): Definition | null {
  if (!definition) return null;
  if (!context.outputFormat) return copy(definition);
  const input = (context.inputFormat ?? "").toLowerCase();
  const output = context.outputFormat.toLowerCase();
  const category = context.category ?? null;
  const args = context.args ?? [];
  const route = context.conversionPath;
  const key = bareKey(definition.key);
  const steps = routeSteps(context);
  const last = steps.at(-1);
  const beforeLast = steps.length >= 2 ? steps[steps.length - 2] : undefined;

  // What never applies.
  if (last && isSubtitleFormat(last.from)) return null;
  if (definition.readonly) return null;
  if (key === "video_size_percent" && (input !== output || !SIZE_TARGET_CONTAINERS.has(output))) return null;
  if (key === "aspect" && NO_ASPECT_OUTPUTS.has(last?.to ?? output)) return null;
  if (last && isLibreOfficePair(last.from, last.to)) return null;
  if (last && last.from === "pdf" && PDF_TEXT_OUTPUTS.has(last.to)) return null;
  if (key === "map" && last && isAfconvertPair(last.from, last.to)) return null;
  if (key === "vf" && isMagickStep(last)) return null;

  if (key === "markdown_syntax" && last?.from === "html" && beforeLast && isImageFormat(beforeLast.from) && beforeLast.to === "html") return null;
  if (key === "ss" && input === "gif" && steps.length === 1 && (last?.to === "ico" || last?.to === "pcx") && isMagickStep(last)) return null;
  if ((key === "ss" || key === "t") && !isAudioFormat(input) && !isVideoFormat(input)) return null;
  if (category === "pdfToPng") return null;
  if (input === "eps" && output === "eps") return null;

  // E-mail rendered as a document or picture: only the render settings.
  if ((input === "eml" || input === "msg") && EMAIL_RENDER_OUTPUTS.has(output)) {
    if (key === "downloadImages" && input === "msg") return null;
    if (key === "width" && output === "pdf") return null;
    return EMAIL_RENDER_KEYS.has(key) ? copy(definition) : null;
  }
  if (category === "iconutil") return ICONUTIL_KEYS.has(key) ? copy(definition) : null;
  if (category === "ico") {
    if (key === "resize") {
      return copy(definition, {
        type: "dropdown",
        options: [...ICO_SIZES],
        default: "",
        allowCustom: false,
        description: "ICO size (multi creates all sizes)",
      });
    }
    if (key === "compression" || key === "quality") return null;
  }

  let adapted = definition;
  if (key === "background" && (output === "jpg" || output === "jpeg") && definition.options) {
    adapted = copy(definition, {
      options: definition.options.filter((o) => !["none", "transparent"].includes(String(o).toLowerCase())),
    });
  }

  if (category === "libreoffice") return null;
  if (VECTOR.has(input) && VECTOR_PEERS.has(output)) return null;
  if (isComicFormat(input) && isImageFormat(output) && isDirectPair(input, output)) return null;
  if (category === "image" && key === "pix_fmt") return null;
  if (key === "compression" && NO_COMPRESSION_OUTPUTS.has(output)) return null;
  if (input === "png" && (output === "jpg" || output === "jpeg") && key === "flatten") return null;
  if (category === "doc" && key === "pdf-engine" && output !== "pdf") return null;
  if (key === "markdown_syntax" && !(category === "doc" && (output === "md" || output === "markdown"))) return null;

  // Document options apply only where Pandoc honours them. Other document keys (PDF compression
  // among them) are not judged here.
  if (category === "doc" && DOC_RULE_KEYS.has(key)) {
    const single = !!route && route.length === 1 && route[0].from.toLowerCase() === input && route[0].to.toLowerCase() === output;
    const applies =
      key === "highlight-style"
        ? single && HIGHLIGHT_INPUTS.has(input) && HIGHLIGHT_OUTPUTS.has(output)
        : key === "metadata"
          ? METADATA_OUTPUTS.has(output)
          : key === "number-sections"
            ? single && NUMBERING_INPUTS.has(input) && NUMBERING_OUTPUTS.has(output)
            : key === "standalone"
              ? STANDALONE_CAPABLE_OUTPUTS.has(output) && !standaloneExcepted(input, output, route, last)
              : key === "citeproc"
                ? single && CITEPROC_INPUTS.has(input) && CITEPROC_OUTPUTS.has(output)
                : single && input === "docx" && TRACK_CHANGES_OUTPUTS.has(output);
    if (!applies) return null;
  }

  if (category === "doc" && key === "standalone" && STANDALONE_OUTPUTS.has(output)) return null;
  if (category === "image-magick" && GIF_INPUT_ANIMATION_KEYS.has(key) && input !== "gif") return null;
  if (category === "image-magick" && GIF_OUTPUT_ANIMATION_KEYS.has(key) && output !== "gif" && output !== "webp") return null;

  if (category === "afconvert") return adaptAfconvertSetting(adapted, output);
  if (category === "audio") return key === "map" ? null : adaptAudioSetting(adapted, output, args);
  if (category === "video") {
    const videoInput = isVideoFormat(input) && input !== "gif";
    if (!videoInput && (AUDIO_KEYS.has(key) || key === "af" || key === "an" || key === "map")) return null;
    return AUDIO_KEYS.has(key) ? adaptAudioSetting(adapted, output, args) : adaptVideoSetting(adapted, output, args);
  }
  return copy(adapted);
}

/** The definitions adapted to the context, without the hidden ones. */
export function adaptSettings(definitions: readonly Definition[], context: AdaptContext): Definition[] {
  const out: Definition[] = [];
  for (const d of definitions) {
    const adapted = adaptSetting(d, context);
    if (adapted) out.push(adapted);
  }
  return out;
}

// ---- application -------------------------------------------------------------------------------------

export type SettingInput = ArgValue | { readonly custom: ArgValue };

export interface ApplyOptions {
  readonly outputFormat?: Format;
  readonly ensureFrameUpdate?: boolean;
}

/** The leading number of a text ("288k" is 288), or NaN. */
export function leadingNumber(value: ArgItem | null | undefined): number {
  if (typeof value === "number") return value;
  const match = /^\s*[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[-+]?\d+)?/i.exec(String(value ?? ""));
  return match ? Number(match[0]) : NaN;
}

function lastValue(args: ArgList, option: string): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (String(args[i]) === option) return String(args[i + 1]);
  return undefined;
}

const isEmpty = (v: ArgValue) => v === undefined || v === null || v === "";
const AUDIO_FOLLOW_UP_KEYS = ["b:a", "q:a", "compression_level", "sample_fmt", "ar", "ac"];

/** Options whose current value the audio rules of the new codec, rate or channels no longer accept, removed. */
function dropUnfitAudioOptions(args: ArgItem[], output: Format): ArgItem[] {
  if (!audioRulesFor(output, args)) return args;
  let out = args;
  for (const key of AUDIO_FOLLOW_UP_KEYS) {
    const current = lastValue(out, `-${key}`);
    if (current === undefined) continue;
    const adapted = adaptAudioSetting({ key, type: "dropdown", description: "" }, output, out);
    let unfit = adapted === null;
    // Bitrates are written with a unit ("160k"); a choice list holds the bare numbers.
    const same = (o: string | number) =>
      key === "b:a" ? leadingNumber(o) === leadingNumber(current) && Number.isFinite(leadingNumber(current)) : String(o) === current;
    if (adapted?.options && !adapted.options.some(same)) unfit = true;
    if (adapted && adapted.min !== undefined && adapted.max !== undefined) {
      const n = leadingNumber(current);
      if (Number.isFinite(n) && (n < adapted.min || n > adapted.max)) unfit = true;
    }
    if (unfit) out = removeArg(out, key);
  }
  return out;
}

/** Two numbers joined by ":" with a decimal point become their quotient (2.35:1 is 2.35); other text stays. */
export function normaliseAspect(value: string | null | undefined): string | null | undefined {
  if (value === null || value === undefined) return value;
  const trimmed = String(value).trim();
  const match = /^(\d+(?:\.\d*)?|\.\d+):(\d+(?:\.\d*)?|\.\d+)$/.exec(trimmed);
  if (!match || !trimmed.includes(".")) return trimmed;
  const denominator = Number(match[2]);
  if (denominator === 0) return trimmed;
  return String(Number((Number(match[1]) / denominator).toFixed(8)));
}

const SS_FORMS = /^--?ss(?:=|$)/;

/** The list with one setting written in; abstract settings become the tool's own options. */
export function applySetting(args: ArgList = [], settingKey: string, rawValue: SettingInput, options: ApplyOptions = {}): ArgItem[] {
  const key = bareKey(settingKey);
  const output = (options.outputFormat ?? "").toLowerCase();
  const value: ArgValue =
    rawValue !== null && typeof rawValue === "object" && Object.hasOwn(rawValue, "custom") ? (rawValue as { custom: ArgValue }).custom : (rawValue as ArgValue);
  let list: ArgItem[] = [...args];

  if ((key === "q:a" || key === "b:a") && !isEmpty(value)) list = removeArg(list, key === "q:a" ? "b:a" : "q:a");

  switch (key) {
    case "acodec":
    case "ar":
    case "ac":
      return dropUnfitAudioOptions(setArg(list, key, value), output);
    case "lossless": {
      list = removeArg(list, "lossless");
      if (isEmpty(value)) return list;
      const on = value === true || value === "true" || value === 1 || value === "1";
      return [...list, "-lossless", on ? "1" : "0"];
    }
    case "vf_scale":
      list = removeArg(list, "vf");
      return isEmpty(value) || String(value) === "0" ? list : [...list, "-vf", `scale=${value}:-1`];
    case "compression":
      return applyCompression(list, value, output);
    case "background_custom":
      return setArg(removeArg(list, "background_custom"), "background", value);
    case "aspect":
      return setArg(list, "aspect", isEmpty(value) ? value : normaliseAspect(String(value)));
    case "metadata":
      list = removeArg(list, "metadata");
      return isEmpty(value) ? list : [...list, `--metadata=${value}`];
    case "ss":
    case "t": {
      const text = isEmpty(value) ? "" : String(value);
      if (text === "" || text === "0" || text === "00:00:00") {
        if (key === "ss" && text !== "") {
          const forms = list.filter((item) => SS_FORMS.test(String(item)));
          const at = list.findIndex((item) => String(item) === "-ss");
          if (forms.length === 1 && at >= 0 && String(list[at + 1]) === "0") return list;
        }
        return removeArg(list, key);
      }
      return setArg(list, key, value);
    }
  }
  if (key === "track-changes" && value === "accept") return removeArg(list, "track-changes");

  if (key === "crf" || key === "b:v" || key === "video_size_percent") {
    list = removeLosslessVideo(list);
    if (!isEmpty(value)) {
      for (const other of ["crf", "b:v", "video_size_percent"]) if (other !== key) list = removeArg(list, other);
      if (key === "video_size_percent") list = removeArg(list, "two_pass");
    }
  }
  list = setArg(list, key, value);

  if (options.ensureFrameUpdate) {
    const items = list.map(String);
    if (items.includes("-frames:v")) {
      if (!items.includes("-update")) list = [...list, "-update", "1"];
    } else {
      list = removeArg(list, "update");
    }
  }
  return list;
}

function removeLosslessVideo(args: ArgItem[]): ArgItem[] {
  const out = removeArg(args, "lossless");
  const kept: ArgItem[] = [];
  for (let i = 0; i < out.length; i++) {
    if (String(out[i]) === "-x265-params" && String(out[i + 1]) === "lossless=1") {
      i++;
      continue;
    }
    kept.push(out[i]);
  }
  return kept;
}

const COMPRESSION_OWNED = ["compression", "q:v", "quality", "compression_level", "lossless"];

function applyCompression(args: ArgItem[], value: ArgValue, output: Format): ArgItem[] {
  let list = args;
  for (const option of COMPRESSION_OWNED) list = removeArg(list, option);
  if (output === "avif") list = removeArg(removeArg(list, "crf"), "b:v");
  if (isEmpty(value)) return list;
  const read = leadingNumber(typeof value === "boolean" ? Number(value) : value);
  if (!Number.isFinite(read)) return list;
  const n = Math.round(read);
  const c = String(Math.max(1, 100 - n));
  const d = String(Math.round(1 + (n * 30) / 100));
  const l = Math.round((n * 9) / 100);
  switch (output) {
    case "png":
      return [...list, "-quality", String(l * 10 + 5), "-compression_level", String(l)];
    case "webp":
      return [...list, "-q:v", c, "-quality", c, "-lossless", n === 0 ? "1" : "0"];
    case "avif":
      return [...list, "-crf", String(Math.round((n * 63) / 100)), "-b:v", "0", "-quality", c];
    default:
      return [...list, "-q:v", d, ...(output === "gif" ? [] : ["-quality", c]), "-compression_level", String(l)];
  }
}
