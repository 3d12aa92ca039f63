// What the user is told about a right-click job: the progress notice's title, and the summary at its end.
import { basename } from "../../shell/desktop";
import { translate, type TranslationValues } from "../../shell/i18n/translate";
import type { ItemResult, QuickJob, RunOutcome, SkippedFile, SummaryMessage } from "./job-types";

const KIB = 1024;
const MIB = 1048576;

/** A size as the summary shows it: "812 B", "40 KB", "3.4 MB", "12 MB", "1.2 GB". */
export function formatQuickSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / KIB))} KB`;
  const megabytes = bytes / MIB;
  if (megabytes >= 1000) return `${(megabytes / 1024).toFixed(1)} GB`;
  if (megabytes < 10) return `${megabytes.toFixed(1)} MB`;
  return `${Math.round(megabytes)} MB`;
}

const PROGRESS_TITLES = {
  compress: { one: "Compressing {name}…", several: "Compressing {count} files…" },
  crop: { one: "Cropping {name}…", several: "Cropping {count} files…" },
  trim: { one: "Trimming {name}…", several: "Trimming {count} files…" },
  convert: { one: "Converting {name} to {format}…", several: "Converting {count} files to {format}…" },
} as const;

type Translate = (key: string, values?: TranslationValues) => string;

export function progressTitle(job: QuickJob, t: Translate = (key, values) => translate(undefined, key, values)): string {
  const count = job.files.length;
  const { action } = job.action;
  const kind = action === "compress" || action === "crop" || action === "trim" ? action : "convert";
  const values = { name: basename(job.files[0] ?? ""), count, format: (job.action.format ?? "").toUpperCase() };
  return t(count === 1 ? PROGRESS_TITLES[kind].one : PROGRESS_TITLES[kind].several, values);
}

const DONE_TITLES: Record<string, string> = { crop: "Cropped", trim: "Trimmed", compress: "Compressed" };

type Done = Extract<ItemResult, { status: "done" }>;

const shownPath = (done: Done) => done.folder ?? done.savedPaths[0] ?? null;

export function summarizeQuickJob(job: QuickJob, outcome: RunOutcome, skipped: readonly SkippedFile[]): SummaryMessage | null {
  if (outcome.cancelled) return null;
  const compress = job.action.action === "compress";
  const done = outcome.results.filter((r): r is Done => r.status === "done");
  const small = outcome.results.filter((r) => r.status === "already-small");
  const failed = outcome.results.filter((r): r is Extract<ItemResult, { status: "failed" }> => r.status === "failed");

  const lines: string[] = [];
  if (done.length === 1) {
    const [only] = done;
    const name = basename(shownPath(only) ?? only.item.path);
    lines.push(
      compress && only.sizes ? `${name}: ${formatQuickSize(only.sizes.before)} → ${formatQuickSize(only.sizes.after)}` : `Saved ${name} next to the original`,
    );
  } else if (done.length > 1) {
    lines.push(`Saved ${done.length} files next to the originals`);
  }
  if (small.length === 1) lines.push("Already as small as it can get, so it was left as it is");
  else if (small.length > 1) lines.push(`${small.length} files were already as small as they can get, so they were left as they are`);
  if (skipped.length > 0) {
    const one = skipped.length === 1;
    if (compress) lines.push(one ? "This file can't be compressed yet" : `${skipped.length} files can't be compressed yet`);
    else lines.push(one ? "This file can't be converted to this format" : `${skipped.length} files can't be converted to this format`);
  }

  if (failed.length > 0) {
    const one = failed.length === 1;
    const title = compress
      ? one
        ? "Couldn't compress this file"
        : `${failed.length} files couldn't be compressed`
      : one
        ? "Couldn't convert this file"
        : `${failed.length} files couldn't be converted`;
    const first = failed[0];
    const body = [`${basename(first.item.path)}: ${first.error}`, ...lines].join("\n");
    return { alert: true, title, body, failedFiles: failed.map((f) => f.item.path) };
  }
  const title =
    done.length > 0
      ? (DONE_TITLES[job.action.action] ?? `Converted to ${(job.action.format ?? "").toUpperCase()}`)
      : compress
        ? "Nothing to compress"
        : "Nothing to convert";
  return { alert: false, title, body: lines.join("\n"), reveal: done.length > 0 ? shownPath(done[0]) : null };
}
