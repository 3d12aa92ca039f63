// Trim edits on their way into the FFmpeg arguments: a preview sees the edit from its own start on, the
// edit's graphs join the user's filters, and stream copies give way to the re-encode the graphs need.
import { editedDuration, type TrimEdit } from "../../planner";
import { parseGifSeekSeconds } from "./gif-palette";
import { parseOption } from "./options";

const COPY_CODEC_OPTIONS = ["-c", "-codec", "-c:a", "-c:v", "-codec:a", "-codec:v", "-acodec", "-vcodec"];

/** The graph appended after a comma to the last "-vf"/"-af" value, or added as a new pair. */
export function appendFilter(args: readonly string[], option: "-vf" | "-af", graph: string): string[] {
  const out = [...args];
  let at = -1;
  for (let i = 0; i < out.length - 1; i++) if (out[i] === option) at = i;
  if (at >= 0) out[at + 1] = out[at + 1] === "" ? graph : `${out[at + 1]},${graph}`;
  else out.push(option, graph);
  return out;
}

/** The list without codec options whose value is "copy" (inline or separate). */
export function withoutCopyCodecs(args: readonly string[]): string[] {
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (parsed && COPY_CODEC_OPTIONS.includes(`-${parsed.name}`) && (parsed.inline ?? args[i + 1]) === "copy") {
      if (parsed.inline === null) i++;
      continue;
    }
    out.push(args[i]);
  }
  return out;
}

/** The edit as a preview that decodes from `offset` to `windowEnd` (source times) sees it. */
export function shiftEditIntoWindow(edit: TrimEdit, offset: number, windowEnd: number): TrimEdit {
  const end = windowEnd - offset;
  const speeds = (edit.speeds ?? [])
    .map((s) => ({ ...s, start: Math.max(0, s.start - offset), end: Math.min(s.end - offset, end) }))
    .filter((s) => s.end > s.start);
  const removed = (edit.removed ?? []).map((r) => ({ ...r, start: Math.max(0, r.start - offset), end: r.end - offset })).filter((r) => r.end > r.start);
  return { ...edit, speeds, removed, start: Math.max(0, edit.start - offset), end: Math.min(edit.end, windowEnd) - offset };
}

/**
 * The edit shifted into a preview that starts at `offset` and lasts the list's "-t" (or runs to the
 * edit's end); a "-t" in the list becomes the edited length of what the preview keeps.
 */
export function editInPreview(edit: TrimEdit, offset: number, args: string[]): { edit: TrimEdit; args: string[] } {
  let length: string | undefined;
  for (let i = 0; i < args.length - 1; i++) if (args[i] === "-t") length = args[i + 1];
  const seconds = length === undefined ? null : parseGifSeekSeconds(length);
  const shifted = shiftEditIntoWindow(edit, offset, seconds !== null ? offset + seconds : edit.end);
  if (length === undefined) return { edit: shifted, args };
  const edited = String(editedDuration(shifted));
  return { edit: shifted, args: args.map((item, i) => (i > 0 && args[i - 1] === "-t" ? edited : item)) };
}
