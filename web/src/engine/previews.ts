// Previews the quick editor made of a whole file: one the user settled on is the conversion itself, as long
// as the source and the arguments are still the ones it was made from.
import type { ArgList } from "../planner";

export interface QuickPreview {
  path: string;
  args: ArgList;
  /** sourceStamp of the source when the preview was made */
  stamp: string | null;
  /** a quick draft of part of the file, or a picture only shown in the editor */
  draft?: boolean;
  displayOnly?: boolean;
  /** the converted file */
  output?: string | null;
  /** files the output refers to, removed with it */
  resources?: string[];
}

/** Size and modification time joined by ":", or null when either is unknown. */
export function sourceStamp(info: { size?: number | null; mtime?: number | null } | null | undefined): string | null {
  if (!info || typeof info.size !== "number" || typeof info.mtime !== "number") return null;
  return `${info.size}:${info.mtime}`;
}

const sameArgs = (a: ArgList, b: ArgList) => a.length === b.length && a.every((item, i) => String(item) === String(b[i]));

export function isReusablePreview(preview: QuickPreview | null | undefined, path: string, args: ArgList, stamp: string | null): boolean {
  if (!preview || preview.draft || preview.displayOnly || !preview.output) return false;
  return preview.path === path && stamp !== null && preview.stamp === stamp && sameArgs(preview.args, args);
}
