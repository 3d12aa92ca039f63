// What the user is told about a right-click job: the progress notice's title, and the summary at its end.
import { basename } from "../../shell/desktop";
import { english, type Translator } from "../../shell/i18n/translate";
import { formatSize } from "../../shell/sizes";
import type { ItemResult, QuickJob, RunOutcome, SkippedFile, SummaryMessage } from "./job-types";

// The progress notice's title, by job and by whether it has one file or several.
const PROGRESS_TITLES = {
  compress: { one: "Compressing {name}…", several: "Compressing {count} files…" },
  crop: { one: "Cropping {name}…", several: "Cropping {count} files…" },
  trim: { one: "Trimming {name}…", several: "Trimming {count} files…" },
  convert: { one: "Converting {name} to {format}…", several: "Converting {count} files to {format}…" },
} as const;

export function progressTitle(job: QuickJob, t: Translator = english): string {
  const count = job.files.length;
  const { action } = job.action;
  const kind = action === "compress" || action === "crop" || action === "trim" ? action : "convert";
  const values = { name: basename(job.files[0] ?? ""), count, format: (job.action.format ?? "").toUpperCase() };
  return t(PROGRESS_TITLES[kind][count === 1 ? "one" : "several"], values);
}

// Before this much of the output and this many seconds, the pace says too little to tell the time left.
const LEAST_FRACTION = 0.02;
const LEAST_ELAPSED_MS = 1500;

/**
 * The progress notice's body: where the file goes and, once the pace of the writing tells, about how long
 * the rest takes (`fraction` of the output written in `elapsedMs`): whole seconds up to a minute, then
 * minutes, rounded up.
 */
export function progressBody(elapsedMs: number, fraction: number | null, t: Translator = english): string {
  const where = t("It'll be saved next to the original.");
  if (fraction === null || !(fraction >= LEAST_FRACTION) || !(elapsedMs >= LEAST_ELAPSED_MS) || fraction >= 1) return where;
  const seconds = Math.max(1, Math.ceil((elapsedMs * (1 - fraction)) / fraction / 1000));
  const left = seconds < 60 ? t("About {seconds} s left", { seconds }) : t("About {minutes} min left", { minutes: Math.ceil(seconds / 60) });
  return `${where} ${left}`;
}

/** A file name (or a program's) and what went wrong with it, as the alerts list them. */
export const failureLine = (name: string, error: string, t: Translator = english) => t("{name}: {error}", { name, error });

const DONE_TITLES = { crop: "Cropped", trim: "Trimmed", compress: "Compressed" } as const;

type Done = Extract<ItemResult, { status: "done" }>;

const shownPath = (done: Done) => done.folder ?? done.savedPaths[0] ?? null;

/** The title of the alert for a job whose one file failed, or that could not be done at all. */
export function jobFailedTitle(job: QuickJob, t: Translator = english): string {
  return job.action?.action === "compress" ? t("Couldn't compress this file") : t("Couldn't convert this file");
}

export function summarizeQuickJob(job: QuickJob, outcome: RunOutcome, skipped: readonly SkippedFile[], t: Translator = english): SummaryMessage | null {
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
      compress && only.sizes
        ? t("{name}: {before} → {after}", { name, before: formatSize(only.sizes.before), after: formatSize(only.sizes.after) })
        : t("Saved {name} next to the original", { name }),
    );
  } else if (done.length > 1) {
    lines.push(t("Saved {count} files next to the originals", { count: done.length }));
  }
  if (small.length === 1) lines.push(t("Already as small as it can get, so it was left as it is"));
  else if (small.length > 1) lines.push(t("{count} files were already as small as they can get, so they were left as they are", { count: small.length }));
  if (skipped.length > 0) {
    const count = skipped.length;
    if (compress) lines.push(count === 1 ? t("This file can't be compressed yet") : t("{count} files can't be compressed yet", { count }));
    else lines.push(count === 1 ? t("This file can't be converted to this format") : t("{count} files can't be converted to this format", { count }));
  }

  if (failed.length > 0) {
    const count = failed.length;
    const title =
      count === 1
        ? jobFailedTitle(job, t)
        : compress
          ? t("{count} files couldn't be compressed", { count })
          : t("{count} files couldn't be converted", { count });
    const first = failed[0];
    const body = [failureLine(basename(first.item.path), first.error, t), ...lines].join("\n");
    return { alert: true, title, body, failedFiles: failed.map((f) => f.item.path) };
  }
  const { action } = job.action;
  const title =
    done.length > 0
      ? action === "crop" || action === "trim" || action === "compress"
        ? t(DONE_TITLES[action])
        : t("Converted to {format}", { format: (job.action.format ?? "").toUpperCase() })
      : compress
        ? t("Nothing to compress")
        : t("Nothing to convert");
  return { alert: false, title, body: lines.join("\n"), reveal: done.length > 0 ? shownPath(done[0]) : null };
}
