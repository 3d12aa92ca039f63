// What an editor's preview renders, from cheap to complete: a few frames around the playhead, a short clip,
// then the whole file (or a 20 s sample of a large one); for PDFs a draft poster, one page, three pages. And
// the size the whole output will have, read live from the tool's progress lines or from a finished stage.
import { editedDuration, keptSections, sourceCopyAllowed, type ArgItem, type ArgList, type TimeRange, type TrimEdit } from "../planner";

export type PreviewStageName = "frames" | "draft" | "clip" | "pages" | "sample" | "full";

export interface PreviewStage {
  stage: PreviewStageName;
  start: number;
  duration?: number;
  position?: number;
  pages?: number;
  draft?: boolean;
}

export interface MediaStageOptions {
  video: boolean;
  position?: number;
  duration?: number | null;
  frameRate?: number | null;
  trim?: TrimEdit | null;
  large?: boolean;
}

const MAX_FRAME_RATE = 240;
const DEFAULT_FRAME_RATE = 30;
const SAMPLE_SECONDS = 20;

const hasRemoved = (trim: TrimEdit | null | undefined): trim is TrimEdit => !!trim && (trim.removed?.length ?? 0) > 0;

export function mediaPreviewStages({ video, position = 0, duration, frameRate = DEFAULT_FRAME_RATE, trim, large = false }: MediaStageOptions): PreviewStage[] {
  const trimStart = trim?.start ?? 0;
  if (!video) return [{ stage: "full", start: trimStart }];
  const end =
    typeof trim?.end === "number" ? trim.end : typeof duration === "number" && Number.isFinite(duration) && duration > 0 ? duration : Number.POSITIVE_INFINITY;
  const rate = typeof frameRate === "number" && Number.isFinite(frameRate) && frameRate > 0 ? Math.min(frameRate, MAX_FRAME_RATE) : DEFAULT_FRAME_RATE;
  const frame = 1 / rate;
  const at = Number.isFinite(position) ? position : 0;
  let anchor = Math.min(Math.max(at, trimStart), Math.max(trimStart, end - frame));
  if (hasRemoved(trim)) {
    const kept: TimeRange[] = keptSections(trim);
    const next = kept.find((section) => section.end > anchor);
    // A playhead inside a removed section goes to where the output goes on; inside a kept one it stays.
    anchor = next ? Math.max(anchor, next.start) : Math.max(trimStart, (kept.length > 0 ? kept[kept.length - 1].end : end) - frame);
  }
  const timed = (stage: PreviewStageName, before: number, after: number): PreviewStage => {
    const start = Math.max(trimStart, anchor - before);
    return { stage, start, duration: Math.min(end, anchor + after) - start, position: anchor };
  };
  return [
    timed("frames", 3 * frame, 4 * frame),
    timed("clip", 1, 4),
    large ? timed("sample", 0, SAMPLE_SECONDS) : { stage: "full", start: trimStart, position: anchor },
  ];
}

export function documentPreviewStages(inputFormat: string, { draft }: { draft: boolean }): PreviewStage[] {
  if (inputFormat.toLowerCase() !== "pdf") return [];
  return [
    ...(draft ? [{ stage: "draft" as const, pages: 1, draft: true, start: 0 }] : []),
    { stage: "pages", pages: 1, start: 0 },
    { stage: "sample", pages: 3, start: 0 },
  ];
}

const STAGE_OPTIONS = new Set(["-ss", "-t", "-mph-preview-start"]);

/** The arguments of one stage: a part stage seeks to its start and stops after its duration. */
export function previewStageArgs(args: ArgList, stage: PreviewStage): ArgItem[] {
  if (stage.stage === "full") return [...args];
  const out: ArgItem[] = [];
  for (let i = 0; i < args.length; i++) {
    if (STAGE_OPTIONS.has(String(args[i]))) {
      i++;
      continue;
    }
    out.push(args[i]);
  }
  out.push("-mph-preview-start", String(stage.start), "-t", String(stage.duration ?? 0));
  return out;
}

/** Seconds of output the edited file will have; 0 when that is not known. */
export function editedSpan(duration: number | null | undefined, trim: TrimEdit | null | undefined): number {
  if (trim && ((trim.removed?.length ?? 0) > 0 || (trim.speeds?.length ?? 0) > 0)) return editedDuration(trim);
  const end = Math.min(
    typeof trim?.end === "number" ? trim.end : Number.POSITIVE_INFINITY,
    typeof duration === "number" && duration > 0 ? duration : Number.POSITIVE_INFINITY,
  );
  const span = Math.max(0, end - Math.max(0, trim?.start ?? 0));
  return Number.isFinite(span) ? span : 0;
}

// ——— live size estimates ———

const SOURCE_RELATIVE = /Source-relative estimate: (\d+(?:\.\d+)?) bytes\/s/;
const SIZE_FIELD = /L?size=\s*(\d+(?:\.\d+)?)\s*(kib|kb|mib|mb|b)\b/i;
const TIME_FIELD = /time=(\d+):(\d+):(\d+(?:\.\d+)?)/;
const TIME_FIELDS = new RegExp(TIME_FIELD.source, "g");
const DURATION_FIELD = /Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?)/;
const secondsOf = (match: RegExpExecArray) => Number(match[1]) * 3600 + Number(match[2]) * 60 + Number(match[3]);
const UNIT_BYTES: Record<string, number> = { b: 1, kb: 1024, kib: 1024, mb: 1024 * 1024, mib: 1024 * 1024 };
const KEPT_TEXT = 4096;
export const ESTIMATE_INTERVAL_MS = 200;

/**
 * A log-line handler that estimates the size of the whole output (of `span` seconds) while the tool runs,
 * calling `report` at most once per 200 ms; a source-relative estimate line wins over every progress line.
 */
export function liveSizeEstimator(span: number, report: (bytes: number) => void): (line: string) => void {
  let sourceRelative = false;
  let text = "";
  let lastReport = Number.NEGATIVE_INFINITY;

  const estimateOf = (line: string): number | null => {
    const size = SIZE_FIELD.exec(line);
    const time = TIME_FIELD.exec(line);
    if (!size || !time) return null;
    const bytes = Number(size[1]) * UNIT_BYTES[size[2].toLowerCase()];
    const elapsed = secondsOf(time);
    if (!(bytes > 0) || !(elapsed >= 0.25) || !(span > 0)) return null;
    return Math.round((bytes * span) / elapsed);
  };

  return (line: string) => {
    const relative = SOURCE_RELATIVE.exec(line);
    if (relative && span > 0) {
      sourceRelative = true;
      report(Math.round(Number(relative[1]) * span));
      return;
    }
    if (sourceRelative) return;
    text = (text + line).slice(-KEPT_TEXT);
    const lines = text.split(/\r\n|\r|\n/);
    const tail = lines.pop() ?? "";
    if (TIME_FIELD.test(tail)) {
      lines.push(tail);
      text = "";
    } else {
      text = tail;
    }
    let estimate: number | null = null;
    for (const one of lines) estimate = estimateOf(one) ?? estimate;
    if (estimate === null) return;
    const now = Date.now();
    if (now - lastReport < ESTIMATE_INTERVAL_MS) return;
    lastReport = now;
    report(estimate);
  };
}

/**
 * A log-line handler that follows how much of its output FFmpeg has written, as a fraction from 0 to 1: the
 * output's length is the source's (its "Duration:" line) after the arguments' start ("-ss") and within their
 * length ("-t"); lines that tell nothing answer null.
 */
export function outputFraction(args: ArgList): (line: string) => number | null {
  let start = 0;
  let limit = Number.POSITIVE_INFINITY;
  for (let i = 0; i + 1 < args.length; i++) {
    const value = Number(args[i + 1]);
    if (!Number.isFinite(value)) continue;
    if (args[i] === "-ss") start = Math.max(0, value);
    if (args[i] === "-t" && value > 0) limit = value;
  }
  let span = 0;
  // A record cut in two reads short: the fraction only grows.
  let done = 0;
  return (line) => {
    if (!(span > 0)) {
      const duration = DURATION_FIELD.exec(line);
      if (duration) span = Math.min(limit, secondsOf(duration) - start);
      if (!(span > 0) && Number.isFinite(limit)) span = limit;
      return null;
    }
    const times = [...line.matchAll(TIME_FIELDS)];
    if (times.length === 0) return null;
    done = Math.max(done, Math.min(1, secondsOf(times[times.length - 1]) / span));
    return done;
  };
}

export interface SourceSize {
  inputFormat: string;
  size: number | null | undefined;
}

/** The estimate, never above the source's size when the conversion may hand back the source itself. */
export function boundedPreviewEstimate(source: SourceSize, target: string, args: ArgList, estimate: number): number {
  const size = source.size ?? 0;
  return size > 0 && sourceCopyAllowed(source.inputFormat, target, args) ? Math.min(estimate, size) : estimate;
}

/** Only a finite size above 0 is an estimate worth sending. */
export const isSizeEstimate = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;

export interface SizedEntry {
  estimatedBytes?: number | null;
  sourcePreview?: boolean;
  start: number;
}

/** An estimate above the source's size, where the source may be kept, makes the source the preview. */
export function applyPreviewSizeGuard<E extends SizedEntry>(source: SourceSize, target: string, args: ArgList, entry: E): E {
  const estimate = entry.estimatedBytes;
  if (!isSizeEstimate(estimate)) return entry;
  if (boundedPreviewEstimate(source, target, args, estimate) >= estimate) return entry;
  entry.estimatedBytes = source.size!;
  entry.sourcePreview = true;
  entry.start = 0;
  return entry;
}
