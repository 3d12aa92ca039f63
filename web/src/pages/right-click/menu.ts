// The right-click menu model: for every source format the conversions the file manager's menu offers
// (with the outside tools each still needs), a short list of popular targets, the formats that can be
// compressed, cropped and trimmed, and the menu's texts. The native side stores it as the extension's
// manifest; the user's visibility choices empty the actions they hid.
import {
  availableTools,
  compressibleFormats,
  conversionRoutes,
  editableFormats,
  INSTALLABLE_TOOLS,
  isAudioFormat,
  isComicFormat,
  isImageFormat,
  isSubtitleFormat,
  isVideoFormat,
  platformKey,
  recommendedTargets,
  routeTools,
  type Format,
  type ToolHost,
} from "../../planner";
import { invoke, loadStore } from "../../shell/desktop";
import { SETTINGS_FILE } from "../../shell/settings";
import { nativeToolHost } from "../../tools/tools-overview";

export interface RightClickVisibility {
  convert: boolean;
  compress: boolean;
  trim: boolean;
  crop: boolean;
}

export const RIGHT_CLICK_VISIBILITY_KEY = "right_click_visibility";
export const RIGHT_CLICK_NOTIFICATIONS_KEY = "right_click_notifications";
export const RIGHT_CLICK_REVEAL_KEY = "right_click_reveal";

/** A stored switch: a boolean, or an object whose "value" is one; anything else gives the fallback. */
export function readSwitch(stored: unknown, fallback: boolean): boolean {
  if (typeof stored === "boolean") return stored;
  if (stored && typeof stored === "object" && typeof (stored as { value?: unknown }).value === "boolean") return (stored as { value: boolean }).value;
  return fallback;
}
export const notificationsOn = (stored: unknown) => readSwitch(stored, false);
export const revealOn = (stored: unknown) => readSwitch(stored, true);

export const RIGHT_CLICK_VISIBILITY_DEFAULTS: Readonly<RightClickVisibility> = Object.freeze({
  convert: true,
  compress: true,
  trim: true,
  crop: true,
});

// Every action is shown unless the stored value turns it off with a real false.
export function normaliseVisibility(stored: unknown): RightClickVisibility {
  const record = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const shown = (key: keyof RightClickVisibility) => record[key] !== false;
  return { convert: shown("convert"), compress: shown("compress"), trim: shown("trim"), crop: shown("crop") };
}

/** The names the menu gives the tools a conversion still needs. */
export const TOOL_NAMES: Readonly<Record<string, string>> = Object.freeze({
  ffmpeg: "FFmpeg",
  magick: "ImageMagick",
  pandoc: "Pandoc",
  libreoffice: "LibreOffice",
  tex: "TeX",
});

/** The menu's texts in English, which are also their translation keys. "{tool}" is filled by the extension. */
export const MENU_LABELS = Object.freeze({
  convertTo: "Convert to",
  compress: "Compress",
  crop: "Crop",
  trim: "Trim",
  open: "Open in Morphelio…",
  balanced: "Balanced (recommended)",
  smallest: "Smallest file",
  adjust: "Adjust…",
  needs: "needs {tool}",
  cancel: "Cancel conversion",
});

export type MenuLabels = { -readonly [K in keyof typeof MENU_LABELS]: string };

/** The labels in the interface language; "{tool}" stays for the extension to fill. */
export function menuLabels(t: (key: string) => string): MenuLabels {
  return Object.fromEntries(Object.entries(MENU_LABELS).map(([key, english]) => [key, t(english)])) as MenuLabels;
}

export interface RightClickMenu {
  version: 1;
  labels: MenuLabels;
  popular: Record<Format, Format[]>;
  targets: Record<Format, Array<[Format, string]>>;
  compress: Format[];
  compressEnabled: boolean;
  crop: Format[];
  trim: Format[];
}

export interface MenuInput {
  labels: MenuLabels;
  installedTools?: readonly string[];
  platform?: string;
  compressEnabled?: boolean;
}

/**
 * Whether the menu offers `to` for a file of `from`: the file's content in another form. A picture stays a
 * picture (or a page), a film a film or its sound, a sound a sound, a subtitle a subtitle; documents,
 * e-mails and comics keep their pages and text. The converter window still offers every conversion the
 * planner plans; a menu of one-key choices leaves out those that make another thing of the file (a photo as
 * a man page, a photo as a film, a film as its still frames). A film as a page or a text is planned by
 * neither: the table the menu is built from has only planned routes.
 */
export function keepsContent(from: Format, to: Format): boolean {
  if (isVideoFormat(from)) return isVideoFormat(to) || isAudioFormat(to) || (isImageFormat(from) && isImageFormat(to));
  if (isImageFormat(from)) return isImageFormat(to) || to === "pdf";
  if (isAudioFormat(from)) return isAudioFormat(to);
  if (isSubtitleFormat(from)) return isSubtitleFormat(to);
  return !isAudioFormat(to) && !isVideoFormat(to) && (isComicFormat(from) || !isComicFormat(to));
}

export function buildRightClickMenu({ labels, installedTools = [], platform = "", compressEnabled = true }: MenuInput): RightClickMenu {
  const available = availableTools(installedTools, platform);
  const installable = new Set<string>(INSTALLABLE_TOOLS);
  const obtainable = (tool: string) => available.has(tool) || installable.has(tool);
  const missingText = (tools: readonly string[]) =>
    tools
      .filter((tool) => !available.has(tool))
      .map((tool) => TOOL_NAMES[tool] ?? tool)
      .join(" + ");

  const targets: Record<Format, Array<[Format, string]>> = {};
  for (const row of conversionRoutes()) {
    if (!row.tools.every(obtainable) || !keepsContent(row.from, row.to)) continue;
    (targets[row.from] ??= []).push([row.to, missingText(row.tools)]);
  }
  const popular: Record<Format, Format[]> = {};
  for (const [source, list] of Object.entries(targets)) {
    list.sort(([a], [b]) => a.localeCompare(b, "en"));
    popular[source] = recommendedTargets(
      [source],
      list.map(([to]) => to),
    );
  }
  // Same-format work is not in the table, so its requirement is computed here.
  const sameFormatObtainable = (format: Format) => (routeTools(format, format)?.tools ?? []).every(obtainable);
  return {
    version: 1,
    labels,
    popular,
    targets,
    compress: compressibleFormats().filter(sameFormatObtainable),
    compressEnabled,
    crop: editableFormats("crop").filter(sameFormatObtainable),
    trim: editableFormats("trim").filter(sameFormatObtainable),
  };
}

/** A copy of the model with the actions the stored visibility hides emptied. */
export function applyVisibility(model: RightClickMenu, stored: unknown): RightClickMenu {
  const shown = normaliseVisibility(stored);
  return {
    ...model,
    targets: shown.convert ? model.targets : Object.fromEntries(Object.keys(model.targets).map((source) => [source, []])),
    popular: shown.convert ? model.popular : {},
    compress: shown.compress ? model.compress : [],
    compressEnabled: shown.compress ? model.compressEnabled : false,
    trim: shown.trim ? model.trim : [],
    crop: shown.crop ? model.crop : [],
  };
}

/**
 * The model for this computer: the installed tools and the platform asked at once, then, unless
 * unfiltered, the user's visibility choices applied. Fails when the tools or the settings cannot be read.
 */
export async function menuFor(labels: MenuLabels, unfiltered = false, host: ToolHost = nativeToolHost): Promise<RightClickMenu> {
  const [installedTools, platform] = await Promise.all([host.installedTools(), platformKey(host)]);
  const model = buildRightClickMenu({ labels, installedTools, platform, compressEnabled: true });
  if (unfiltered) return model;
  const store = await loadStore(SETTINGS_FILE);
  return applyVisibility(model, await store.get(RIGHT_CLICK_VISIBILITY_KEY));
}

export interface ShellMenuStatus {
  platform: string;
  supported: boolean;
  enabled: boolean;
  reason: string | null;
  /** With the reason "not_in_files": the command that puts the module where Files loads it. */
  command?: string;
  /** Whether that command takes an administrator. */
  administrator?: boolean;
}

/** Sends the filtered model to be stored and connected; interactive when the user asked for it. */
export async function ensureRightClickMenu(labels: MenuLabels, interactive = false): Promise<ShellMenuStatus> {
  const menu = await menuFor(labels);
  return invoke<ShellMenuStatus>("ensure_shell_menu", { menu, interactive });
}
