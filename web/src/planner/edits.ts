// Quick edits: crop, and trim with removed sections and per-segment speed. An edit is checked, turned
// into the sections that survive and their speeds, and into the FFmpeg filter graph that cuts, re-times
// and joins them. A plain trim travels as "-ss" and "-t"; anything richer as the trim-edit marker
// "-mph-trim-edit" with the edit as JSON, which the FFmpeg runner consumes and never passes on.

import { desktopCatalogue, type Format, allPairs, isAudioFormat, isVideoFormat } from "./catalogue";
import { type ArgItem, type ArgList, removeArg } from "./args";
import { isFfmpegStep, isMagickStep, routeSteps } from "./adapt";
import { findConversionPath, type Route } from "./route";
import { settingsCategory, settingsForPair } from "./settings";

export interface TimeRange {
  readonly start: number;
  readonly end: number;
}
export interface SpeedSegment extends TimeRange {
  readonly rate: number;
}
export interface TrimEdit {
  readonly start: number;
  readonly end: number;
  readonly removed?: readonly TimeRange[];
  /** Cut points placed by the editor, carried unchanged. */
  readonly cuts?: readonly number[];
  readonly speeds?: readonly SpeedSegment[];
  /** Seconds of output; set when an edit is read back from arguments. */
  readonly duration?: number;
}
export interface CropEdit {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}
export type EditAction = "crop" | "trim";

export const TRIM_EDIT_MARKER = "-mph-trim-edit";
export const MIN_SEGMENT_RATE = 0.25;
export const MAX_SEGMENT_RATE = 4;
export const HISTORY_LIMIT = 100;

export const INVALID_TRIM_RANGE = "Choose a valid trim range";
export const INVALID_DELETED_SECTION = "Invalid deleted section";
export const INVALID_SEGMENT_SPEED = "Choose a segment speed between 0.25× and 4×";
export const NOTHING_KEPT = "Keep at least one section before saving";
export const INVALID_CROP_AREA = "Choose a valid crop area";
export const UNKNOWN_EDIT_ACTION = "Unknown edit action";

const fail = (message: string): never => {
  throw new Error(message);
};

const validRange = (r: { start?: unknown; end?: unknown } | null | undefined): r is TimeRange =>
  !!r && typeof r.start === "number" && typeof r.end === "number" && Number.isFinite(r.start) && Number.isFinite(r.end) && r.start >= 0 && r.end > r.start;

/** The stretches of the trim range that no removed section covers, in order. */
export function keptSections(edit: TrimEdit): TimeRange[] {
  if (!validRange(edit)) fail(INVALID_TRIM_RANGE);
  const removed = (edit.removed ?? []).map((r) => (validRange(r) ? r : fail(INVALID_DELETED_SECTION)));
  const clipped = removed
    .map((r) => ({ start: Math.max(r.start, edit.start), end: Math.min(r.end, edit.end) }))
    .filter((r) => r.end > r.start)
    .sort((a, b) => a.start - b.start);
  const kept: TimeRange[] = [];
  let at = edit.start;
  for (const r of clipped) {
    if (r.start > at) kept.push({ start: at, end: r.start });
    at = Math.max(at, r.end);
  }
  if (edit.end > at) kept.push({ start: at, end: edit.end });
  return kept;
}

const validSpeed = (s: SpeedSegment) =>
  validRange(s) && typeof s.rate === "number" && Number.isFinite(s.rate) && s.rate >= MIN_SEGMENT_RATE && s.rate <= MAX_SEGMENT_RATE;

/** The kept sections cut at every speed border, each piece with its rate. */
export function speedSegments(edit: TrimEdit): SpeedSegment[] {
  const speeds = edit.speeds ?? [];
  for (const s of speeds) if (!validSpeed(s)) fail(INVALID_SEGMENT_SPEED);
  const out: SpeedSegment[] = [];
  for (const section of keptSections(edit)) {
    const borders = new Set([section.start, section.end]);
    for (const s of speeds) {
      for (const t of [s.start, s.end]) if (t > section.start && t < section.end) borders.add(t);
    }
    const sorted = [...borders].sort((a, b) => a - b);
    for (let i = 0; i + 1 < sorted.length; i++) {
      const start = sorted[i];
      const end = sorted[i + 1];
      let rate = 1;
      for (const s of speeds) if (s.start <= start && s.end >= end) rate = s.rate;
      out.push({ start, end, rate });
    }
  }
  return out;
}

/** Seconds of output the edit leaves. */
export function editedDuration(edit: TrimEdit): number {
  return speedSegments(edit).reduce((sum, s) => sum + (s.end - s.start) / s.rate, 0);
}

/** Where a source time lands in the output. */
export function outputTimeAt(segments: readonly { start: number; end: number; rate?: number }[], time: number): number {
  let total = 0;
  for (const s of segments) {
    const rate = s.rate ?? 1;
    if (time <= s.start) return total;
    if (time < s.end) return total + (time - s.start) / rate;
    total += (s.end - s.start) / rate;
  }
  return total;
}

/** The number rounded to the given decimals, written without trailing zeros or an exponent. */
function decimal(n: number, places: number): string {
  const fixed = n.toFixed(places);
  const trimmed = fixed.includes(".") ? fixed.replace(/0+$/, "").replace(/\.$/, "") : fixed;
  return trimmed === "-0" ? "0" : trimmed;
}

/** The audio tempo filters of a rate: atempo takes 0.5 to 2, so larger changes are chained. */
export function tempoChain(rate: number): string {
  let r = rate;
  let chain = "";
  while (r < 0.5) {
    chain += ",atempo=0.5";
    r /= 0.5;
  }
  while (r > 2) {
    chain += ",atempo=2";
    r /= 2;
  }
  return `${chain},atempo=${decimal(r, 9)}`;
}

/**
 * The filter graph that cuts, re-times and joins the kept pieces, for the video or the audio stream. It
 * has one unlabelled input and output, so it can follow other filters of a "-vf" or "-af" chain.
 */
export function trimFilterGraph(edit: TrimEdit, audio = false): string {
  const segments = speedSegments(edit);
  if (segments.length === 0) fail(NOTHING_KEPT);
  const letter = audio ? "a" : "v";
  const n = segments.length;
  const inputs = segments.map((_, i) => `[mph_${letter}_in${i}]`);
  const outputs = segments.map((_, i) => `[mph_${letter}_out${i}]`);
  const pieces = segments.map((s, i) => {
    const start = decimal(s.start, 9);
    const end = decimal(s.end, 9);
    const rate = decimal(s.rate, 9);
    const trim = `${audio ? "atrim" : "trim"}=start=${start}:end=${end}`;
    const pts = audio ? `asetpts=(PTS-${start}/TB)` : `setpts=(PTS-${start}/TB)/${rate}`;
    const tempo = audio && s.rate !== 1 ? tempoChain(s.rate) : "";
    return `${inputs[i]}${trim},${pts}${tempo}${outputs[i]}`;
  });
  const split = `${audio ? "asplit" : "split"}=${n}${inputs.join("")}`;
  const joined = `${split};${pieces.join(";")};${outputs.join("")}concat=n=${n}:v=${audio ? 0 : 1}:a=${audio ? 1 : 0}`;
  // A re-timed piece still carries the source's frame durations, and FFmpeg's own frame-rate keeping
  // then lets faster pieces run long and drops frames after them. Resampling to the source's rate
  // inside the graph keeps every piece at its edited length.
  return !audio && segments.some((s) => s.rate !== 1) ? `${joined},fps=source_fps` : joined;
}

// ---- history -----------------------------------------------------------------------------------------

export interface EditHistory<T> {
  /** A deep copy of the current state. */
  readonly current: T;
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  commit(state: T): void;
  undo(): T;
  redo(): T;
}

/** Undo and redo over deep copies of edit states; at most 100 undo steps are kept. */
export function editHistory<T>(initial: T): EditHistory<T> {
  let current: T = structuredClone(initial);
  const undoStack: T[] = [];
  let redoStack: T[] = [];
  return {
    get current() {
      return structuredClone(current);
    },
    get canUndo() {
      return undoStack.length > 0;
    },
    get canRedo() {
      return redoStack.length > 0;
    },
    commit(state: T) {
      if (JSON.stringify(state) === JSON.stringify(current)) return;
      undoStack.push(current);
      if (undoStack.length > HISTORY_LIMIT) undoStack.shift();
      current = structuredClone(state);
      redoStack = [];
    },
    undo() {
      const previous = undoStack.pop();
      if (previous !== undefined) {
        redoStack.push(current);
        current = previous;
      }
      return structuredClone(current);
    },
    redo() {
      const next = redoStack.pop();
      if (next !== undefined) {
        undoStack.push(current);
        current = next;
      }
      return structuredClone(current);
    },
  };
}

// ---- clock times -------------------------------------------------------------------------------------

const CLOCK = /^(?:(\d+):)?(?:(\d+):)?(\d+(?:\.\d*)?|\.\d+)$/;

/** "HH:MM:SS.fff", "MM:SS" or seconds as seconds; null for anything else. */
export function parseClockTime(text: unknown): number | null {
  if (typeof text !== "string" && typeof text !== "number") return null;
  const trimmed = String(text).trim();
  const parts = trimmed.split(":");
  if (parts.length > 3 || !CLOCK.test(trimmed)) return null;
  if (parts.slice(0, -1).some((p) => !/^\d+$/.test(p))) return null;
  return parts.reduce((value, part) => value * 60 + Number(part), 0);
}

const two = (n: number) => String(n).padStart(2, "0");

/** Seconds as HH:MM:SS, with ".mmm" when the milliseconds are not zero. */
export function formatClockTime(seconds: number): string {
  const ms = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 1000) : 0;
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const s = Math.floor((ms % 60_000) / 1000);
  const rest = ms % 1000;
  return `${two(h)}:${two(m)}:${two(s)}${rest ? `.${String(rest).padStart(3, "0")}` : ""}`;
}

// ---- edits in argument lists -------------------------------------------------------------------------

function lastValue(args: ArgList, option: string): string | undefined {
  for (let i = args.length - 2; i >= 0; i--) if (String(args[i]) === option) return String(args[i + 1]);
  return undefined;
}

const hasDetail = (edit: TrimEdit) => (edit.removed?.length ?? 0) > 0 || (edit.cuts?.length ?? 0) > 0 || (edit.speeds?.length ?? 0) > 0;

function markerEdit(edit: TrimEdit) {
  return { start: edit.start, end: edit.end, removed: edit.removed ?? [], cuts: edit.cuts ?? [], speeds: edit.speeds ?? [] };
}

/** The trim an argument list carries, with its output duration; null when it asks for none. */
export function trimFromArgs(args: ArgList = [], mediaDuration?: number | null): TrimEdit | null {
  const marker = lastValue(args, TRIM_EDIT_MARKER);
  if (marker !== undefined) {
    let edit: TrimEdit;
    try {
      edit = JSON.parse(marker) as TrimEdit;
    } catch {
      return fail(INVALID_TRIM_RANGE);
    }
    if (!edit || typeof edit !== "object") fail(INVALID_TRIM_RANGE);
    return { ...edit, duration: editedDuration(edit) };
  }
  const read = (option: string) => {
    const v = lastValue(args, option);
    return v === undefined ? null : parseClockTime(v);
  };
  const ss = read("-ss");
  const t = read("-t");
  const to = read("-to");
  const start = ss ?? 0;
  let end: number | null = null;
  if (t !== null && t > 0) end = start + t;
  else if (to !== null && to > start) end = to;
  if (start === 0 && end === null) return null;
  if (typeof mediaDuration === "number" && Number.isFinite(mediaDuration) && mediaDuration > 0) {
    end = Math.min(end ?? mediaDuration, mediaDuration);
  }
  if (end === null) return null;
  return { start, end, duration: Math.max(0, end - start) };
}

/** The list with its trim replaced by the edit: a marker for a rich edit, "-ss" and "-t" otherwise. */
export function trimToArgs(args: ArgList, edit: TrimEdit | null | undefined): ArgItem[] {
  let list: ArgItem[] = [...args];
  for (const option of ["ss", "t", "to", TRIM_EDIT_MARKER]) list = removeArg(list, option);
  if (!edit) return list;
  if (hasDetail(edit)) {
    if (keptSections(edit).length === 0) fail(NOTHING_KEPT);
    return [...list, TRIM_EDIT_MARKER, JSON.stringify(markerEdit(edit))];
  }
  const start = Math.max(0, typeof edit.start === "number" && Number.isFinite(edit.start) ? edit.start : 0);
  const length = typeof edit.duration === "number" ? edit.duration : typeof edit.end === "number" ? edit.end - start : undefined;
  if (start > 0) list.push("-ss", decimal(start, 6));
  if (typeof length === "number" && Number.isFinite(length) && length > 0) list.push("-t", decimal(length, 6));
  return list;
}

export interface EditState {
  readonly crop?: CropEdit;
  readonly trim?: TrimEdit;
}

/** The crop and trim the editor opens with. */
export function editStateFromArgs(
  { args = [], crop, canTrim }: { args?: ArgList; crop?: CropEdit | null; canTrim?: boolean },
  mediaDuration?: number | null,
): EditState {
  const state: { crop?: CropEdit; trim?: TrimEdit } = {};
  if (crop) state.crop = crop;
  if (canTrim) {
    const read = trimFromArgs(args, mediaDuration);
    if (read) {
      // A marker edit keeps all its detail; an edit with only speeds or cuts must not lose them.
      state.trim = hasDetail(read) ? markerEdit(read) : { start: read.start, end: read.end };
    }
  }
  return state;
}

const wholeAtLeast = (v: unknown, min: number) => typeof v === "number" && Number.isInteger(v) && v >= min;

/** The arguments of one quick edit. */
export function editArgs(action: EditAction | string, state: EditState): ArgItem[] {
  if (action === "crop") {
    const c = state.crop;
    if (!c || !wholeAtLeast(c.x, 0) || !wholeAtLeast(c.y, 0) || !wholeAtLeast(c.width, 1) || !wholeAtLeast(c.height, 1)) {
      fail(INVALID_CROP_AREA);
    }
    return ["-vf", `crop=${c!.width}:${c!.height}:${c!.x}:${c!.y}`];
  }
  if (action === "trim") {
    const t = state.trim;
    if (!validRange(t)) return fail(INVALID_TRIM_RANGE);
    if (hasDetail(t)) return trimToArgs([], t);
    return ["-ss", decimal(t.start, 6), "-t", decimal(t.end - t.start, 6)];
  }
  return fail(UNKNOWN_EDIT_ACTION);
}

/** Whether a crop keeps the whole of a picture of the given size: nothing is cut off yet. */
export function cropsNothing(crop: CropEdit | null | undefined, width: unknown, height: unknown): boolean {
  if (!crop || typeof width !== "number" || typeof height !== "number" || !(width > 0) || !(height > 0)) return false;
  return crop.x <= 0 && crop.y <= 0 && crop.x + crop.width >= width && crop.y + crop.height >= height;
}

/** The arguments of a right-click crop or trim, from its edit alone. */
export function quickEditArgs(action: EditAction | string, edit: CropEdit | TrimEdit): ArgItem[] {
  if (action === "crop") return editArgs("crop", { crop: edit as CropEdit });
  if (action === "trim") return editArgs("trim", { trim: edit as TrimEdit });
  return editArgs(action, {});
}

// ---- where edits are offered -------------------------------------------------------------------------

const CROP_CATEGORIES = new Set(["ico", "image", "image-magick", "video"]);

export interface EditPairContext {
  readonly category: string | null | undefined;
  readonly conversionPath?: Route | null;
  readonly inputFormat: Format;
  readonly outputFormat: Format;
}

export function cropAvailable({ category, conversionPath, inputFormat, outputFormat }: EditPairContext): boolean {
  const steps = routeSteps({ inputFormat, outputFormat, conversionPath });
  if (steps.length === 1 && steps[0].from === "eps" && steps[0].to === "eps") return false;
  if (!category || !CROP_CATEGORIES.has(category)) return false;
  return steps.some(isFfmpegStep) || isMagickStep(steps.at(-1));
}

export function trimAvailable({ category, inputFormat, outputFormat }: Omit<EditPairContext, "conversionPath">): boolean {
  const input = inputFormat.toLowerCase();
  if (!isAudioFormat(input) && !isVideoFormat(input)) return false;
  return category === "audio" || category === "video" || (category === "image" && outputFormat.toLowerCase() === "gif" && isVideoFormat(input));
}

/** Whether the right-click menu and the converter offer the edit for files of the format. */
export function editAvailable(format: Format, action: EditAction | string): boolean {
  const f = format.toLowerCase();
  const route = findConversionPath(f, f, desktopCatalogue.fromToMappings, 3);
  if (!route || route.length === 0) return false;
  const category = settingsCategory(f, f);
  if (action === "crop") return cropAvailable({ category, conversionPath: route, inputFormat: f, outputFormat: f });
  if (action === "trim") {
    if (!trimAvailable({ category, inputFormat: f, outputFormat: f })) return false;
    const keys = new Set(settingsForPair(f, f).map((d) => d.key));
    return keys.has("ss") && keys.has("t");
  }
  return false;
}

const editable = new Map<string, readonly Format[]>();

/** The formats with a same-format pair for which the edit is offered, sorted. */
export function editableFormats(action: EditAction | string): Format[] {
  let list = editable.get(action);
  if (!list) {
    const formats = new Set(
      allPairs(desktopCatalogue.fromToMappings)
        .filter((p) => p.from === p.to)
        .map((p) => p.from),
    );
    list = Object.freeze([...formats].filter((f) => editAvailable(f, action)).sort());
    editable.set(action, list);
  }
  return [...list];
}
