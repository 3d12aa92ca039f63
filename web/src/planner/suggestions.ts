// Output suggestions: the likely targets of a selection first. These functions only order the targets
// they are given; which targets are reachable at all is the route finder's business.

import {
  allPairs,
  buildCatalogue,
  type Format,
  type FromToMappings,
  isAudioFormat,
  isComicFormat,
  isEmailFormat,
  isImageFormat,
  isSubtitleFormat,
  isVideoFormat,
  AUDIO_FORMATS,
  DOC_FORMATS,
  EMAIL_FORMATS,
  IMAGE_FORMATS,
  VIDEO_FORMATS,
} from "./catalogue";

export type SuggestionCategory = "image" | "video" | "audio" | "document" | "spreadsheet" | "presentation" | "email" | "comic" | "subtitle";

const list = (text: string): readonly Format[] => Object.freeze(text.split(" "));

/** Preferred targets per kind of file, most preferred first. */
export const SUGGESTIONS_BY_CATEGORY: Readonly<Record<SuggestionCategory, readonly Format[]>> = Object.freeze({
  image: list("jpg png webp avif pdf tiff gif ico"),
  video: list("mp4 mov webm gif mkv mp3 m4a avi"),
  audio: list("mp3 m4a wav flac aac ogg opus"),
  document: list("pdf docx txt md html epub odt rtf"),
  spreadsheet: list("xlsx csv ods pdf tsv"),
  presentation: list("pdf pptx png jpg"),
  email: list("pdf html txt png jpg"),
  comic: list("pdf cbz png jpg cbt"),
  subtitle: list("srt vtt ass ssa sbv txt docx pdf"),
});

/** Preferred targets of particular input formats; they replace the kind's list. */
export const SUGGESTIONS_BY_FORMAT: Readonly<Record<Format, readonly Format[]>> = Object.freeze({
  jpg: list("webp png avif pdf tiff gif ico"),
  jpeg: list("webp png avif pdf tiff gif ico"),
  gif: list("mp4 webm mov webp png jpg pdf"),
  svg: list("png pdf webp jpg svgz ico"),
  svgz: list("svg png pdf webp jpg ico"),
  ico: list("png webp jpg icns tiff"),
  icns: list("png ico webp jpg tiff"),
  aac: list("m4a mp3 wav flac ogg opus"),
  pdf: list("docx txt png md jpg pptx odt epub"),
  docx: list("pdf odt txt md html rtf epub"),
  odt: list("docx pdf txt md html rtf epub"),
  rtf: list("docx pdf txt odt md html"),
  cbr: list("cbz pdf png jpg cbt"),
  cbt: list("cbz pdf png jpg"),
});

/** Formats that stand for another when two formats are compared for sameness. */
export const FORMAT_ALIASES: Readonly<Record<Format, Format>> = Object.freeze({ jpeg: "jpg", aif: "aiff" });

export const formatAlias = (format: Format): Format => (Object.hasOwn(FORMAT_ALIASES, format) ? FORMAT_ALIASES[format] : format);

const SPREADSHEETS = new Set(["xlsx", "ods", "csv", "tsv"]);

/** The kind of a format; the order of the tests makes gif and rm video. */
export function suggestionCategory(format: Format): SuggestionCategory {
  if (SPREADSHEETS.has(format)) return "spreadsheet";
  if (format === "pptx") return "presentation";
  if (isSubtitleFormat(format)) return "subtitle";
  if (isEmailFormat(format)) return "email";
  if (isComicFormat(format)) return "comic";
  if (isVideoFormat(format)) return "video";
  if (isAudioFormat(format)) return "audio";
  if (isImageFormat(format)) return "image";
  return "document";
}

const preferenceList = (input: Format): readonly Format[] =>
  Object.hasOwn(SUGGESTIONS_BY_FORMAT, input) ? SUGGESTIONS_BY_FORMAT[input] : SUGGESTIONS_BY_CATEGORY[suggestionCategory(input)];

const distinctLower = (formats: readonly Format[]): Format[] => [...new Set(formats.map((f) => f.toLowerCase()))];

/** The key of a selection: its distinct lower-cased formats, sorted and joined with ",". */
export function inputKey(formats: readonly Format[]): string {
  return distinctLower(formats).sort().join(",");
}

let browserMappings: FromToMappings | null = null;
const demoPairCache = new WeakMap<FromToMappings, ReadonlySet<string>>();
function demoPairs(mappings: FromToMappings): ReadonlySet<string> {
  let set = demoPairCache.get(mappings);
  if (!set) {
    set = new Set(
      allPairs(mappings)
        .filter((p) => p.demo === true)
        .map((p) => `${p.from}>${p.to}`),
    );
    demoPairCache.set(mappings, set);
  }
  return set;
}

export interface RecommendOptions {
  /** Browser build: targets that the page can reach by itself come first. */
  readonly browser?: boolean;
  readonly limit?: number;
  /** The catalogue pairs with their demo marks (default: those of a browser catalogue). */
  readonly mappings?: FromToMappings;
}

const ABSENT = 100;

/** Up to `limit` (8) candidates, best first, by the preference lists of the inputs. */
export function recommendedTargets(
  inputFormats: readonly Format[],
  candidateTargets: readonly Format[],
  { browser = false, limit = 8, mappings }: RecommendOptions = {},
): Format[] {
  const inputs = distinctLower(inputFormats);
  if (inputs.length === 0) return [];
  const lists = inputs.map(preferenceList);
  const inputAliases = new Set(inputs.map(formatAlias));
  const candidates = distinctLower(candidateTargets).filter((c) => !inputAliases.has(formatAlias(c)) && lists.some((l) => l.includes(c)));
  let demo: ReadonlySet<string> | null = null;
  if (browser) {
    browserMappings ??= buildCatalogue({ desktop: false }).fromToMappings;
    demo = demoPairs(mappings ?? browserMappings);
  }
  const ranked = candidates.map((c) => {
    const positions = lists.map((l) => (l.includes(c) ? l.indexOf(c) : ABSENT));
    return {
      format: c,
      inPage: demo !== null && inputs.every((i) => demo.has(`${i}>${c}`)),
      worst: Math.max(...positions),
      sum: positions.reduce((a, b) => a + b, 0),
    };
  });
  ranked.sort((a, b) => Number(b.inPage) - Number(a.inPage) || a.worst - b.worst || a.sum - b.sum || (a.format < b.format ? -1 : a.format > b.format ? 1 : 0));
  return ranked.slice(0, limit).map((r) => r.format);
}

export interface TargetOption {
  readonly value: Format;
  readonly [extra: string]: unknown;
}
export interface OptionGroup<O extends TargetOption = TargetOption> {
  readonly label: string;
  readonly options: readonly O[];
}

export const RECOMMENDED_LABEL = "Recommended";

/** The caller's groups with a "Recommended" group on top and its options taken out of the others. */
export function groupTargetOptions<O extends TargetOption>(
  groups: readonly OptionGroup<O>[],
  inputFormats: readonly Format[],
  options: Pick<RecommendOptions, "browser" | "mappings"> = {},
): OptionGroup<O>[] {
  const byValue = new Map<Format, O>();
  for (const group of groups) for (const option of group.options) byValue.set(option.value, option);
  const recommended = recommendedTargets(inputFormats, [...byValue.keys()], options);
  const shown = new Set(recommended);
  const kept: OptionGroup<O>[] = [];
  for (const group of groups) {
    const keep = group.options.filter((o) => !shown.has(o.value));
    keep.forEach((o) => shown.add(o.value));
    if (keep.length > 0) kept.push({ ...group, options: keep });
  }
  if (recommended.length === 0) return kept;
  const top: OptionGroup<O> = {
    label: RECOMMENDED_LABEL,
    options: recommended.map((v) => byValue.get(v)).filter((o): o is O => o !== undefined),
  };
  return [top, ...kept];
}

/** The format the user last picked, and the input key of the selection it was picked for. */
export interface RememberedChoice {
  readonly format: Format;
  readonly inputKey: string;
}

export interface InitialTargetContext {
  readonly choice?: RememberedChoice | null;
  readonly outputFormat?: Format | null;
  readonly pageInputFormat?: Format | null;
}

const PAGE_KINDS: Readonly<Record<string, readonly Format[]>> = {
  video: VIDEO_FORMATS,
  audio: AUDIO_FORMATS,
  image: IMAGE_FORMATS,
  document: DOC_FORMATS,
  email: EMAIL_FORMATS,
  word: ["doc", "docx"],
};

/** Whether an input matches a page's input format (a kind such as "image", or one format). */
export function matchesPageInput(input: Format, pageInputFormat: Format): boolean {
  const i = input.toLowerCase();
  const page = pageInputFormat.toLowerCase();
  if (Object.hasOwn(PAGE_KINDS, page)) return PAGE_KINDS[page].includes(i);
  return formatAlias(i) === formatAlias(page);
}

/** The format to preselect among the offered values (in display order), or null. */
export function initialTarget(
  inputs: readonly Format[],
  offered: readonly Format[],
  { choice, outputFormat, pageInputFormat }: InitialTargetContext = {},
): Format | null {
  const remembered = choice && (choice.inputKey === "" || choice.inputKey === inputKey(inputs)) ? choice.format : null;
  const page = outputFormat && (!pageInputFormat || inputs.every((i) => matchesPageInput(i, pageInputFormat))) ? outputFormat : null;
  for (const wanted of [remembered, page]) {
    if (wanted && offered.includes(wanted.toLowerCase())) return wanted.toLowerCase();
  }
  return offered[0] ?? null;
}

export interface PageFormats {
  readonly pageInputFormat: Format | null;
  readonly outputFormat: Format | null;
}

const CONVERSION_PAGE = /^([A-Za-z0-9_]+)-to-([A-Za-z0-9_]+)$/;

/** The formats a page path names ("/jpg-to-png"), or nulls when it names no conversion. */
export function pageFormats(path: string): PageFormats {
  const cut = path.split(/[?#]/, 1)[0].replace(/\/+$/, "");
  const segment = cut.slice(cut.lastIndexOf("/") + 1);
  const match = CONVERSION_PAGE.exec(segment);
  return match ? { pageInputFormat: match[1].toLowerCase(), outputFormat: match[2].toLowerCase() } : { pageInputFormat: null, outputFormat: null };
}
