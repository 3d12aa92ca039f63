// Which outside tools a conversion needs. The per-step rule classifies one catalogue pair; the per-route
// rule joins the steps of the route that the route finder returns.

import {
  categoryTargets,
  desktopCatalogue,
  type Format,
  type FromToMappings,
  isAfconvertPair,
  isComicFormat,
  isDocFormat,
  isEmailFormat,
  isIconutilPair,
  isImageFormat,
  isLibreOfficePair,
  isMagickPair,
  isSubtitleFormat,
  isTransparencyAwarePair,
  isVideoFormat,
} from "./catalogue";
import { isDesktopPlatform } from "./platform";
import { plannedRoute } from "./route";

/** The identifiers of the tools the application can install, as the native side knows them. */
export const TOOLS = Object.freeze({
  ffmpeg: "ffmpeg",
  magick: "magick",
  pandoc: "pandoc",
  libreoffice: "libreoffice",
  tex: "tex",
} as const);
/** Tools the application can install, in the order they are always listed. */
export const INSTALLABLE_TOOLS = [TOOLS.ffmpeg, TOOLS.magick, TOOLS.pandoc, TOOLS.libreoffice, TOOLS.tex] as const;
export type InstallableTool = (typeof INSTALLABLE_TOOLS)[number];
/** The names the user reads for the installable tools. */
export const TOOL_DISPLAY_NAMES: Readonly<Record<InstallableTool, string>> = Object.freeze({
  ffmpeg: "FFmpeg",
  magick: "ImageMagick",
  pandoc: "Pandoc",
  libreoffice: "LibreOffice",
  tex: "TeX/LaTeX",
});
// The tools whose runs the native side reports under an event of their own; every other tool's lines,
// Pandoc's and TeX's included, arrive as FFmpeg's.
const OWN_LOG_EVENTS = new Set(["sips", "magick", "iconutil", "libreoffice"]);

/** The event that carries a tool's output lines while it runs, one line per event. */
export function toolLogEvent(tool: string): string {
  return `${OWN_LOG_EVENTS.has(tool) ? tool : TOOLS.ffmpeg}-log`;
}
/** Tools the desktop platform provides itself (on Linux, the application's own shims). */
export const BUILT_IN_TOOL_IDS = ["iconutil", "afconvert"] as const;
export type BuiltInTool = (typeof BUILT_IN_TOOL_IDS)[number];
/** A tool a route may need: an installable one or one the desktop platform provides. */
export type ToolName = InstallableTool | BuiltInTool;

/** `tools` are required; `soft` are used for some inputs when present and done without otherwise. */
export interface StepRequirement {
  readonly tools: readonly ToolName[];
  readonly soft: readonly ToolName[];
}
export interface RouteRequirement extends StepRequirement {
  readonly steps: number;
}

const need = (tools: ToolName[] = [], soft: ToolName[] = []): StepRequirement => ({ tools, soft });

/** The formats whose conversion to pdf needs ImageMagick. */
export function needsMagickForPdf(format: Format): boolean {
  return ["heic", "tga", "tiff"].includes(format.toLowerCase());
}

interface TargetSets {
  readonly audio: ReadonlySet<Format>;
  readonly video: ReadonlySet<Format>;
  readonly image: ReadonlySet<Format>;
  readonly doc: ReadonlySet<Format>;
}
let targetSets: TargetSets | null = null;
function catalogueTargets(): TargetSets {
  const m = desktopCatalogue.fromToMappings;
  targetSets ??= {
    audio: categoryTargets(m, "audio"),
    video: categoryTargets(m, "video"),
    image: categoryTargets(m, "image"),
    doc: categoryTargets(m, "doc"),
  };
  return targetSets;
}

const PDF_WITHOUT_TOOLS = new Set(["md", "markdown", "txt", "plain", "pdf", "docx"]);
const EMAIL_TARGETS = new Set(["pdf", "html", "png", "jpeg", "jpg", "txt", "plain"]);
const VECTOR = new Set(["svg", "svgz"]);
const VECTOR_PEERS = new Set(["svg", "svgz", "jpg", "jpeg", "png", "webp"]);
const VECTOR_SOURCES = new Set(["jpg", "jpeg", "png", "webp"]);

/** The requirement of one step, or null for a step of an unsupported kind. */
export function stepTools(fromFormat: Format, toFormat: Format): StepRequirement | null {
  let from = fromFormat.toLowerCase();
  const to = toFormat.toLowerCase();

  if (from === to && from === "eps") return need();
  if (isSubtitleFormat(from)) return need();
  if (from === "txt") from = "md";
  if (from === "md" && to === "pdf") return need(["pandoc", "tex"]);
  if (from === "pdf") {
    if (to === "png") return need();
    if (isImageFormat(to)) return need(["magick"]);
    if (PDF_WITHOUT_TOOLS.has(to)) return need();
  }
  if (isImageFormat(from) && to === "pdf") return need(needsMagickForPdf(from) ? ["magick"] : []);
  if (isImageFormat(from) && to === "html") return need();
  if (isComicFormat(from) || isComicFormat(to)) {
    const comicFrom = isComicFormat(from);
    const comicTo = isComicFormat(to);
    const inPage = (comicFrom && to === "pdf") || (from === "pdf" && comicTo) || (comicFrom && comicTo) || (comicFrom && isImageFormat(to));
    return inPage ? need() : null;
  }
  if (isEmailFormat(from) && ((from === "msg" && to === "eml") || (from === "eml" && to === "msg") || EMAIL_TARGETS.has(to))) {
    return need();
  }
  if ((VECTOR.has(from) && VECTOR_PEERS.has(to)) || (VECTOR_SOURCES.has(from) && VECTOR.has(to))) return need();

  const targets = catalogueTargets();
  if (targets.audio.has(to) || targets.video.has(to) || (targets.image.has(to) && !isDocFormat(from))) {
    if (isIconutilPair(from, to)) return need(["iconutil"]);
    if (isAfconvertPair(from, to)) return need(["afconvert"]);
    if (isTransparencyAwarePair(from, to)) return need(["ffmpeg"], ["magick"]);
    if (isMagickPair(from, to) || from === "heic") return need(["magick"]);
    return need(["ffmpeg"]);
  }
  if (targets.doc.has(to)) {
    if (isLibreOfficePair(from, to)) return need(["libreoffice"]);
    return need(to === "pdf" ? ["pandoc", "tex"] : ["pandoc"]);
  }
  return null;
}

/** The joined requirement of the route between two formats, or null (no route, or an unsupported step). */
export function routeTools(fromFormat: Format, toFormat: Format, mappings: FromToMappings = desktopCatalogue.fromToMappings): RouteRequirement | null {
  const from = fromFormat.toLowerCase();
  const to = toFormat.toLowerCase();
  const route = plannedRoute(from, to, mappings);
  if (!route || route.length === 0) return null;
  const tools = new Set<ToolName>();
  const soft = new Set<ToolName>();
  for (const step of route) {
    const requirement = stepTools(step.from, step.to);
    if (!requirement) return null;
    requirement.tools.forEach((t) => tools.add(t));
    requirement.soft.forEach((t) => soft.add(t));
  }
  // A webp source may be animated or transparent; ImageMagick flattens it best before FFmpeg encodes.
  if (from === "webp" && isVideoFormat(to) && to !== "gif") soft.add("magick");
  for (const t of tools) soft.delete(t);
  return { tools: [...tools].sort(), soft: [...soft].sort(), steps: route.length };
}

/** The built-in tools of a platform key. */
export function builtInTools(platform: string): BuiltInTool[] {
  return isDesktopPlatform(platform) ? [...BUILT_IN_TOOL_IDS] : [];
}

/** The built-in tools of the platform and the installed ones. */
export function availableTools(installed: readonly string[] = [], platform = ""): Set<string> {
  return new Set<string>([...builtInTools(platform), ...installed]);
}

/** The required tools of a requirement that are not available, in requirement order. */
export function missingTools(requirement: StepRequirement | null, available: ReadonlySet<string> | readonly string[]): ToolName[] {
  if (!requirement) return [];
  const has = (t: string) => ("has" in available ? available.has(t) : available.includes(t));
  return requirement.tools.filter((t) => !has(t));
}

/** Display text of a conversion: "PNG, JPG → PDF". */
export function conversionLabel(inputs: readonly Format[], target: Format): string {
  const distinct = [...new Set(inputs.map((f) => f.toUpperCase()))];
  return `${distinct.join(", ")} → ${target.toUpperCase()}`;
}

/** What the native side answers about tools; the page's bridge provides it. */
export interface ToolHost {
  /**
   * The installed tool ids (the `installed_tools` command with refresh false); with `among`, only those
   * tools are looked for and answered.
   */
  installedTools(among?: readonly string[]): Promise<readonly string[]>;
  /** The platform key (the `get_user_os` command). */
  platform(): Promise<string>;
}

// The platform key is kept per host once it was answered; a failed query counts as the empty key for
// that call only, so one failure does not take the built-in tools away from every later answer.
const platformAnswers = new WeakMap<ToolHost, Promise<string>>();
/** The host's platform key, asked once and kept after an answer; "" for a failed query. Never fails. */
export function platformKey(host: ToolHost): Promise<string> {
  let answer = platformAnswers.get(host);
  if (!answer) {
    answer = host.platform().then(String, () => {
      platformAnswers.delete(host);
      return "";
    });
    platformAnswers.set(host, answer);
  }
  return answer;
}

/**
 * The installable tools still missing for converting every input to the target, in installable order.
 * Built-in tools missing on another platform and soft tools are never reported. Fails when the
 * installed-tools query fails.
 */
export async function missingToolsFor(inputs: readonly Format[], target: Format, host: ToolHost): Promise<InstallableTool[]> {
  // Only the tools these conversions need are looked for: a photo's job starts no document tool.
  const requirements = [...new Set(inputs)].map((input) => routeTools(input, target));
  const needed = [...new Set(requirements.flatMap((requirement) => requirement?.tools ?? []))].sort();
  const [installed, platform] = await Promise.all([host.installedTools(needed), platformKey(host)]);
  const available = availableTools(installed, platform);
  const missing = new Set<string>();
  for (const requirement of requirements) {
    for (const tool of missingTools(requirement, available)) missing.add(tool);
  }
  return INSTALLABLE_TOOLS.filter((t) => missing.has(t));
}
