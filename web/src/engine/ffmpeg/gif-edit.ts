// The GIF clip edit: a video going to GIF is first cut to a short clip in the native editor, where the
// user picks start and end, frame rate and output width. This turns the argument list into the editor's
// first edit and the confirmed edit back into the argument list.
import {
  applySetting,
  formatOfName,
  gifFrameRateSetting,
  isVideoFormat,
  outputWidthSetting,
  removeArg,
  trimFromArgs,
  trimToArgs,
  type ArgItem,
  type ArgList,
  type TrimEdit,
} from "../../planner";
import { splitFilterChain } from "./options";

export interface GifTrim {
  start: number;
  end: number;
  removed?: TrimEdit["removed"];
  cuts?: TrimEdit["cuts"];
  speeds?: TrimEdit["speeds"];
}

export interface GifSettings {
  frameRate: number;
  /** One of the output-width choices as text; "0" keeps the original width. */
  width: string;
}

export interface GifEdit {
  trim: GifTrim;
  gif: GifSettings;
}

export interface GifEditorMetadata {
  duration?: number;
  [key: string]: unknown;
  initialEdit: GifEdit;
  gif: { widths: { value: string; label: string }[]; minFrameRate: number; maxFrameRate: number };
}

export interface GifJob {
  action: { action: string; format?: string; [key: string]: unknown };
  files: readonly string[];
}

const DEFAULT_FRAME_RATE = 15;
const DEFAULT_WIDTH = "640";
const DEFAULT_CLIP_SECONDS = 10;
const MIN_FRAME_RATE = gifFrameRateSetting.min ?? 5;
const MAX_FRAME_RATE = gifFrameRateSetting.max ?? 60;
const WIDTHS = (outputWidthSetting.options ?? []).map(String);
/** The filter of one output-width choice: "scale={width}:-1". */
export const WIDTH_SCALE_FILTER = /^scale=(\d+):-1$/;

export function isVideoToGif(source: string, target: string): boolean {
  const from = source.toLowerCase();
  return target.toLowerCase() === "gif" && from !== "gif" && isVideoFormat(from);
}

export function isGifSetupJob(job: GifJob): boolean {
  if (job.action.action !== "convert" || job.action.format !== "gif") return false;
  return job.files.some((file) => isVideoToGif(formatOfName(file), "gif"));
}

function lastValue(args: ArgList, option: string): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (String(args[i]) === option) return String(args[i + 1]);
  return undefined;
}

const validRate = (rate: unknown): rate is number => typeof rate === "number" && Number.isFinite(rate) && rate >= MIN_FRAME_RATE && rate <= MAX_FRAME_RATE;

export function initialGifEdit(args: ArgList, duration: number): GifEdit {
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration <= 0) {
    throw new Error("Could not read the animation duration");
  }
  const read = trimFromArgs(args, duration);
  const start = Math.max(0, Math.min(read?.start ?? 0, duration - 0.01));
  const readEnd = read?.end;
  let end = typeof readEnd === "number" && Number.isFinite(readEnd) ? readEnd : Math.min(duration, start + DEFAULT_CLIP_SECONDS);
  end = Math.max(Math.min(end, duration), start + 0.001);

  const trim: GifTrim = { start, end };
  if (read?.removed) trim.removed = read.removed;
  if (read?.cuts) trim.cuts = read.cuts;
  if (read?.speeds) trim.speeds = read.speeds;

  const rateText = lastValue(args, "-r");
  const rate = rateText === undefined || rateText.trim() === "" ? NaN : Number(rateText);
  const filters = splitFilterChain(lastValue(args, "-vf") ?? "");
  const scale = filters.map((f) => WIDTH_SCALE_FILTER.exec(f.trim())).find((m) => m !== null);
  return {
    trim,
    gif: { frameRate: validRate(rate) ? rate : DEFAULT_FRAME_RATE, width: scale ? scale[1] : DEFAULT_WIDTH },
  };
}

/** The editor's starting edit and choices; the width labels in the page's language. */
export function gifEditorMetadata<M extends { duration?: number }>(metadata: M, args: ArgList = [], t: Translate = (text) => text): M & GifEditorMetadata {
  const labels = outputWidthSetting.optionLabels ?? {};
  return {
    ...metadata,
    initialEdit: initialGifEdit(args, metadata.duration as number),
    gif: {
      widths: WIDTHS.map((value) => ({ value, label: value in labels ? t(labels[value]) : value })),
      minFrameRate: MIN_FRAME_RATE,
      maxFrameRate: MAX_FRAME_RATE,
    },
  };
}

/** The video filter without its "scale={n}:-1" parts, commas tidied. */
function withoutWidthScale(filter: string): string {
  return splitFilterChain(filter)
    .filter((part) => part.trim() !== "" && !WIDTH_SCALE_FILTER.test(part.trim()))
    .join(",");
}

export function gifEditArgs(args: ArgList, edit: GifEdit): ArgItem[] {
  const { trim, gif } = edit ?? ({} as GifEdit);
  const width = String(gif?.width);
  const valid =
    validRate(gif?.frameRate) &&
    WIDTHS.includes(width) &&
    Number.isFinite(trim?.start) &&
    Number.isFinite(trim?.end) &&
    trim.start >= 0 &&
    trim.end > trim.start;
  if (!valid) throw new Error("Choose valid GIF settings");

  let list: ArgItem[] = trimToArgs(args, { ...trim, duration: trim.end - trim.start });
  list = applySetting(list, "r", gif.frameRate);

  const kept = withoutWidthScale(lastValue(list, "-vf") ?? "");
  const filter = [kept, width === "0" ? "" : `scale=${width}:-1`].filter((part) => part !== "").join(",");
  list = removeArg(list, "vf");
  if (filter !== "") list.push("-vf", filter);
  return list;
}

export type Translate = (text: string) => string;

export function gifEditorLabels(t: Translate): Record<string, string> {
  return {
    compress: t("Create GIF"),
    cancel: t("Cancel"),
    before: t("Before"),
    after: t("After"),
    start: t("Start"),
    end: t("End"),
    frameRate: t("Frame rate"),
    outputWidth: t("Output width"),
    gifHint: t("Choose a short clip for your GIF. Shorter clips, fewer frames and smaller widths produce smaller GIFs."),
    updating: t("After · Preparing GIF preview…"),
    fullPreview: t("GIF preview with the selected settings"),
    samplePreview: t("Sample preview of the selected GIF clip."),
  };
}
