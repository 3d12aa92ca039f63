// What setup would install: the kinds of files the user picks, the outside tools their sample conversions
// need, and how many conversions the result makes possible. Pure; the page renders it.
import {
  AUDIO_FORMATS,
  builtInTools,
  COMIC_FORMATS,
  conversionCoverage,
  conversionRoutes,
  desktopCatalogue,
  DOC_FORMATS,
  EMAIL_FORMATS,
  IMAGE_FORMATS,
  INSTALLABLE_TOOLS,
  OUT_DOCS,
  allPairs,
  stepTools,
  SUBTITLE_FORMAT_LIST,
  VIDEO_FORMATS,
  type ConversionRoute,
} from "../../planner";
import type { ToolInfo, ToolsOverview } from "../../tools/tools-overview";

export const CATEGORIES = [
  { id: "photos", label: "Photos & images" },
  { id: "video", label: "Videos" },
  { id: "audio", label: "Audio" },
  { id: "documents", label: "Documents & ebooks" },
  { id: "office", label: "Office files" },
  { id: "createpdf", label: "Create PDFs" },
  { id: "pdfs", label: "Existing PDFs" },
  { id: "subtitles", label: "Subtitles" },
  { id: "comics", label: "Comics" },
  { id: "email", label: "Email" },
] as const;
export type CategoryId = (typeof CATEGORIES)[number]["id"];
export const ALL_CATEGORIES: CategoryId[] = CATEGORIES.map((category) => category.id);

export const TOOL_TEXTS: Record<string, { name: string; description: string; done: string; title: string }> = {
  ffmpeg: { name: "FFmpeg", description: "Multimedia CLI tool", done: "Videos and audio? You’re covered.", title: "Video & audio" },
  magick: { name: "ImageMagick", description: "Image conversion CLI tool", done: "Images? You’re covered.", title: "Photos, HEIC & RAW" },
  pandoc: { name: "Pandoc", description: "Document conversion CLI tool", done: "Documents and ebooks, handled.", title: "Documents" },
  libreoffice: { name: "LibreOffice", description: "Office conversion CLI tool", done: "Office files are on board.", title: "Office files" },
  tex: { name: "TeX (TinyTeX)", description: "PDF typesetting CLI tool", done: "PDFs too, naturally.", title: "PDF typesetting" },
};

export function toolName(id: string, row?: ToolInfo): string {
  return row?.name || TOOL_TEXTS[id]?.name || id;
}

const pairs = (text: string) => text.split(" ").map((pair) => pair.split(">") as [string, string]);
const image = new Set(IMAGE_FORMATS);
const comic = new Set(COMIC_FORMATS);

const SAMPLES: Record<CategoryId, (routes: readonly ConversionRoute[]) => ConversionRoute[]> = {
  photos: (routes) => routes.filter((route) => image.has(route.from) && image.has(route.to)),
  video: (routes) => named(routes, "mov>mp4 mkv>mp4"),
  audio: (routes) => named(routes, "wav>mp3 m4a>wav"),
  documents: (routes) => named(routes, "md>docx docx>md html>epub"),
  office: (routes) => named(routes, "docx>pdf xlsx>csv pptx>pdf"),
  createpdf: (routes) => named(routes, "md>pdf epub>pdf"),
  pdfs: (routes) => named(routes, "pdf>txt pdf>png"),
  subtitles: (routes) => named(routes, "srt>vtt vtt>srt"),
  comics: (routes) =>
    routes.filter((route) => (comic.has(route.from) && (route.to === "pdf" || route.to === "png")) || (route.from === "pdf" && comic.has(route.to))),
  email: (routes) => named(routes, "eml>pdf msg>eml"),
};

// A sample the route table lacks is a fault of the build, so it stops the page at once.
function named(routes: readonly ConversionRoute[], text: string): ConversionRoute[] {
  return pairs(text).map(([from, to]) => {
    const route = routes.find((candidate) => candidate.from === from && candidate.to === to);
    if (!route) throw new Error(`Missing file-category route: ${from}>${to}`);
    return route;
  });
}

// The installable tools each category needs, in order of first appearance.
export function categoryNeeds(routes: readonly ConversionRoute[], platform: string): Record<CategoryId, string[]> {
  const allowed = new Set<string>([...INSTALLABLE_TOOLS, ...builtInTools(platform)]);
  const installable = new Set<string>(INSTALLABLE_TOOLS);
  return Object.fromEntries(
    CATEGORIES.map(({ id }) => {
      const tools: string[] = [];
      for (const route of SAMPLES[id](routes)) {
        if (!route.tools.every((tool) => allowed.has(tool))) continue;
        for (const tool of [...route.tools, ...route.soft]) if (installable.has(tool) && !tools.includes(tool)) tools.push(tool);
      }
      return [id, tools];
    }),
  ) as Record<CategoryId, string[]>;
}

// Checked when the page module loads: every sample pair is in the shipped table.
categoryNeeds(conversionRoutes(), "");

// The formats a category's "See formats" list names first, when they occur.
const LISTED_FIRST: Record<CategoryId, readonly string[]> = {
  photos: ["heic", "jpg", "png"],
  video: ["mov", "mp4", "mkv"],
  audio: ["mp3", "wav", "m4a"],
  documents: ["docx", "md", "epub"],
  office: ["docx", "xlsx", "pptx"],
  createpdf: ["md", "epub", "html"],
  pdfs: ["txt", "png", "docx"],
  subtitles: ["srt", "vtt", "ass"],
  comics: ["cbz", "cbt", "cbr"],
  email: ["eml", "msg"],
};

const officeFormats = desktopCatalogue.libreOfficeFormats.flatMap((pair) => [pair.from, pair.to]).filter((format) => format !== "pdf");
const FORMATS_OF: Partial<Record<CategoryId, ReadonlySet<string>>> = {
  photos: image,
  video: new Set(VIDEO_FORMATS),
  audio: new Set(AUDIO_FORMATS),
  documents: new Set([...DOC_FORMATS, ...OUT_DOCS]),
  office: new Set(officeFormats),
  subtitles: new Set(SUBTITLE_FORMAT_LIST),
  comics: comic,
  email: new Set(EMAIL_FORMATS),
};
const documentInputs = new Set(DOC_FORMATS);
// Formats whose one conversion is to themselves ("eps" copied as it is); the route table has no row for them.
const selfOnly = (() => {
  const targets = new Map<string, Set<string>>();
  for (const { from, to } of allPairs(desktopCatalogue.fromToMappings)) targets.set(from, (targets.get(from) ?? new Set()).add(to));
  return [...targets].filter(([from, to]) => to.size === 1 && to.has(from)).map(([from]) => from);
})();

// The formats a category's tools (with the platform's own) make convertible: its first formats as listed,
// then the rest in order.
export function categoryFormats(id: CategoryId, platform: string, routes: readonly ConversionRoute[] = conversionRoutes()): string[] {
  const allowed = new Set([...categoryNeeds(routes, platform)[id], ...builtInTools(platform)]);
  const found = new Set<string>();
  for (const route of routes) {
    if (!route.tools.every((tool) => allowed.has(tool))) continue;
    if (id === "createpdf") {
      if (route.to === "pdf" && documentInputs.has(route.from)) found.add(route.from);
    } else if (id === "pdfs") {
      if (route.from === "pdf") found.add(route.to);
    } else if (FORMATS_OF[id]!.has(route.from) && FORMATS_OF[id]!.has(route.to)) {
      found.add(route.from);
      found.add(route.to);
    }
  }
  for (const format of selfOnly) {
    const requirement = stepTools(format, format);
    if (FORMATS_OF[id]?.has(format) && requirement?.tools.every((tool) => allowed.has(tool))) found.add(format);
  }
  const first = LISTED_FIRST[id].filter((format) => found.has(format));
  return [...first, ...[...found].filter((format) => !first.includes(format)).sort()];
}

// A format as the list shows it: capitals, its first "_" a space, and the notes two formats carry.
export function formatLabel(format: string): { name: string; note?: string } {
  const name = format.toUpperCase().replace("_", " ");
  if (format === "eps") return { name, note: "copy only" };
  if (format === "psd") return { name, note: "PSD output only" };
  return { name };
}

const TOOL_ORDER: readonly string[] = INSTALLABLE_TOOLS;
const inToolOrder = (tools: Iterable<string>) => [...new Set(tools)].sort((a, b) => TOOL_ORDER.indexOf(a) - TOOL_ORDER.indexOf(b));

export function isUpdateCandidate(row: ToolInfo): boolean {
  const source = row.detected?.source;
  return row.installed && row.installable && row.updateAvailable && (source === "bundle" || source === "managed");
}

export interface SetupPlan {
  byId: Map<string, ToolInfo>;
  available: string[];
  missing: string[];
  blocked: string[];
  queued: string[];
  states: Record<CategoryId, { checked: boolean; supported: boolean }>;
  downloadSize: number;
  sizeKnown: boolean;
  baseline: number;
  total: number;
}

export function setupPlan(selected: readonly string[], overview: ToolsOverview | null, updates: ReadonlySet<string>, routes = conversionRoutes()): SetupPlan {
  const platform = overview?.platform ?? "";
  const needs = categoryNeeds(routes, platform);
  const byId = new Map((overview?.tools ?? []).map((row) => [row.id, row]));
  const available = [...byId.values()].filter((row) => row.installed).map((row) => row.id);
  const missing: string[] = [];
  for (const { id } of CATEGORIES) {
    if (!selected.includes(id)) continue;
    for (const tool of needs[id]) if (!missing.includes(tool) && !available.includes(tool)) missing.push(tool);
  }
  const blocked = missing.filter((tool) => !byId.get(tool)?.installable);
  const queued = inToolOrder([
    ...missing.filter((tool) => byId.get(tool)?.installable),
    ...[...updates].filter((tool) => byId.get(tool) && isUpdateCandidate(byId.get(tool)!)),
  ]);
  const states = Object.fromEntries(
    CATEGORIES.map(({ id }) => [id, { checked: selected.includes(id), supported: overview !== null && needs[id].every((tool) => available.includes(tool)) }]),
  ) as SetupPlan["states"];
  const sizes = queued.map((tool) => byId.get(tool)?.downloadSize);
  return {
    byId,
    available,
    missing,
    blocked,
    queued,
    states,
    downloadSize: sizes.reduce<number>((sum, size) => sum + (typeof size === "number" && Number.isFinite(size) ? size : 0), 0),
    sizeKnown: sizes.every((size) => typeof size === "number" && Number.isFinite(size) && size > 0),
    baseline: conversionCoverage(available, platform).total,
    total: conversionCoverage([...available, ...queued], platform).total,
  };
}

export interface LabelInput {
  plan: SetupPlan;
  firstRun: boolean;
  failed: boolean;
  installing: boolean;
}

export function primaryLabel({ plan, firstRun, failed, installing }: LabelInput): string {
  if (installing) return "Installing…";
  if (failed) return "Try again";
  const { queued, byId, states } = plan;
  if (queued.length === 0) return firstRun ? "Continue" : "Done";
  const candidates = queued.filter((tool) => isUpdateCandidate(byId.get(tool)!));
  if (candidates.some((tool) => byId.get(tool)?.detected?.source === "managed")) return "Install selected";
  if (candidates.length > 0 && queued.some((tool) => !byId.get(tool)?.installed)) return "Install & update";
  if (candidates.length === queued.length) return "Update";
  return Object.values(states).every((state) => state.supported || state.checked) ? "Install recommended" : "Install selected";
}
