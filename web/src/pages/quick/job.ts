// The worker page's work: the job loop that takes the jobs queued for this window one at a time, and one
// job from folder access through editing, reservations, the tool check and the conversion to its summary.
import { beginActiveConversion, currentConversion, onConversionStop, throwIfCancelled, type ActiveConversion, type QuickPreview } from "../../engine";
import { measure, now, timed } from "../../engine/timing";
import { isGifSetupJob } from "../../engine/ffmpeg";
import { isVideoFormat, ruleDefaults } from "../../planner";
import { basename, invoke, listen } from "../../shell/desktop";
import { pageTranslator } from "../../shell/i18n/page-translator";
import { chooseQuickEditWithPreview } from "./compression-preview";
import { discardOutput, reserveOutput, runQuickItems, type QuickEngine } from "./convert";
import { notifier, prompt } from "./dialogs";
import { quickEditorLabels } from "./editor-labels";
import type { EarlyEnd, JobResult, Prepared, QuickJob, RunOutcome, SummaryMessage } from "./job-types";
import { planQuickJob } from "./plan";
import { readQuickSettings } from "./settings";
import { jobFailedTitle, progressBody, progressTitle, summarizeQuickJob } from "./summary";
import { ensureJobTools, missingFor } from "./tools";

export const PROGRESS_NOTICE_DELAY_MS = 2000;
// The progress notice says the time left again at most this often.
export const PROGRESS_UPDATE_MS = 3000;
const EDITOR_STRENGTH = 50;

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export interface JobOptions {
  engine?: QuickEngine;
}

const earlyEnd = (job: QuickJob, reason: EarlyEnd): JobResult => ({
  job,
  reason,
  outcome: { cancelled: true, produced: false, results: [] },
  skipped: [],
});

async function discardAll(prepared: Prepared): Promise<void> {
  const held = [...prepared.values()].flatMap((entry) => ("reserved" in entry ? [entry.reserved] : []));
  prepared.clear();
  for (const reserved of held) await discardOutput(reserved);
}

async function removePreviews(previews: ReadonlyMap<string, QuickPreview>): Promise<void> {
  for (const preview of previews.values()) {
    for (const path of [...(preview.resources ?? []), ...(preview.output ? [preview.output] : [])]) {
      await invoke("remove_owned_temp_file", { filePath: path }).catch(() => {});
    }
  }
}

export async function processQuickJob(job: QuickJob, { engine }: JobOptions = {}): Promise<JobResult> {
  // Everything this job tells the user is in the language last chosen in any window. The two reads do not
  // depend on each other, so the job waits for the slower only.
  const [settings, t] = await timed("job_settings", () => Promise.all([readQuickSettings(), pageTranslator()]));
  // The job's notices replace one another: its "Converting…" gives way to how it ended.
  const notify = notifier(settings.notifications, job.id);
  // The file manager draws no progress on the file being written, so a notice of the job's progress, with
  // the time left, is the one sign of it on this desktop, whatever the setting says of the other notices; once
  // it was shown, the job's outcome replaces it, so that no "Compressing…" stays behind.
  const progressNotify = notifier(true, job.id);
  const kind = job.action.action;
  const gifSetup = isGifSetupJob({ action: { ...job.action }, files: job.files });
  const adjust = kind === "compress" && job.action.preset === "adjust";
  // The editor's choices join the action for this run only.
  const action = { ...job.action };
  const working: QuickJob = { ...job, action };
  const atEditorStrength = (): QuickJob => (adjust ? { ...working, action: { ...action, strength: EDITOR_STRENGTH } } : working);

  const planning = now();
  const checked = planQuickJob(atEditorStrength());
  measure("job_plan", planning);
  const edited = gifSetup || kind === "crop" || kind === "trim" || adjust;
  // Which tools a job without an editor lacks does not depend on the steps before its conversion, so the
  // native side looks while the page asks for folder access and holds the output names.
  const toolsAsked = !edited && checked.items.length > 0 ? missingFor(checked.items) : undefined;
  if (checked.items.length > 0) {
    const allowed = await timed("file_access", () => invoke<boolean>("quick_prepare_file_access", { files: checked.items.map((item) => item.path) }));
    if (allowed === false) return earlyEnd(job, "file-access");
  }

  let previews: ReadonlyMap<string, QuickPreview> = new Map();
  if (edited) {
    const editable = planQuickJob(atEditorStrength());
    let items = editable.items;
    if (gifSetup) items = items.filter((item) => isVideoFormat(item.inputFormat));
    if (items.length === 0) {
      // No editor opens for these files: a prompt says why, where a silent end would leave the user waiting.
      if (editable.skipped.length === 0) return earlyEnd(job, "unsupported");
      const outcome: RunOutcome = { produced: false, cancelled: false, results: [] };
      const message = summarizeQuickJob(working, outcome, editable.skipped, t);
      if (message) await prompt(message.title, message.body, [t("Close")]);
      return { job, outcome, skipped: editable.skipped, message };
    }
    if (!(await ensureJobTools(job, items, notify, t))) return earlyEnd(job, "tools");
    const editing: QuickJob = { ...atEditorStrength(), files: items.map((item) => item.path) };
    const choice = await chooseQuickEditWithPreview(editing, quickEditorLabels(editing, gifSetup, t), ruleDefaults);
    if (!choice) return earlyEnd(job, "preview");
    previews = choice.previews ?? new Map();
    if (choice.strength !== undefined) action.strength = choice.strength;
    if (choice.compressionArgs) action.compressionArgs = choice.compressionArgs;
    if (choice.edits) action.edits = choice.edits as typeof action.edits;
    if (choice.uncut) action.uncut = choice.uncut;
  }

  const replanning = now();
  const plan = planQuickJob(working);
  measure("job_plan", replanning);
  const prepared: Prepared = new Map();
  let session: ActiveConversion | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let unregister = () => {};
  let outcome: RunOutcome = { produced: false, cancelled: false, results: [] };
  let message: SummaryMessage | null = null;
  let notice: Promise<void> = Promise.resolve();
  let progressShown = false;
  // A cancelled job that said it was converting says it stopped, in that notice's place.
  const stopped = async (): Promise<JobResult> => {
    if (progressShown) await progressNotify(t("Cancelled"), job.files.map((file) => basename(file)).join(", "));
    return earlyEnd(job, "cancelled");
  };
  try {
    try {
      if (plan.items.length > 0) {
        session = await beginActiveConversion(true);
        unregister = onConversionStop(() => discardAll(prepared));
        for (const item of plan.items) {
          throwIfCancelled();
          try {
            prepared.set(item, { reserved: await reserveOutput(item) });
          } catch (failure) {
            prepared.set(item, { error: messageOf(failure) });
          }
          throwIfCancelled();
        }
        const reserved = [...prepared.values()].flatMap((entry) => ("reserved" in entry ? [entry.reserved.path] : []));
        if (settings.reveal && reserved.length > 0) {
          await invoke("quick_reveal", { paths: reserved }).catch((failure) => console.warn("Could not show the reserved files:", failure));
        }
        if (!(await timed("tool_check", () => ensureJobTools(job, plan.items, notify, t, undefined, toolsAsked)))) return earlyEnd(job, "tools");
        // How much of each file is written; the job's share is their mean.
        const written = new Map<unknown, number>();
        const writing = Date.now();
        let lastBody = "";
        let lastPost = 0;
        const postProgress = () => {
          const shares = [...written.values()].reduce((sum, share) => sum + share, 0);
          const body = progressBody(Date.now() - writing, written.size > 0 ? shares / plan.items.length : null, t);
          if (body === lastBody) return;
          lastBody = body;
          lastPost = Date.now();
          void progressNotify(progressTitle(job, t), body);
        };
        timer = setTimeout(() => {
          progressShown = true;
          postProgress();
        }, PROGRESS_NOTICE_DELAY_MS);
        const onProgress = (item: unknown, fraction: number) => {
          written.set(item, fraction);
          if (progressShown && Date.now() - lastPost >= PROGRESS_UPDATE_MS) postProgress();
        };
        outcome = await runQuickItems(plan.items, {
          session,
          prepared,
          previews,
          concurrency: settings.concurrency,
          defaultArgsFor: ruleDefaults,
          engine,
          t,
          onProgress,
        });
        if (outcome.cancelled) return await stopped();
      }
      message = summarizeQuickJob(working, outcome, plan.skipped, t);
      if (message && !message.alert && !(edited && !outcome.produced)) {
        notice = (progressShown ? progressNotify : notify)(message.title, message.body, message.reveal);
      } else if (message && progressShown) {
        // A prompt tells the rest; the progress notice gives way to its title.
        notice = progressNotify(message.title, message.body);
      }
    } catch (failure) {
      if (session?.cancelled) return await stopped();
      throw failure;
    }
  } finally {
    clearTimeout(timer);
    unregister();
    await discardAll(prepared);
    if (session) await session.finish().catch((failure) => console.error("Could not finish the conversion:", failure));
    await removePreviews(previews);
  }

  if (message) {
    const shown = outcome.results.flatMap((result) => (result.status === "done" ? [result.folder ?? result.savedPaths[0]].filter(Boolean) : []));
    if (settings.reveal && shown.length > 0) {
      await invoke("quick_reveal", { paths: shown }).catch((failure) => console.warn("Could not show the results:", failure));
    }
    if (message.alert) {
      if ((await prompt(message.title, message.body, [t("Open in Morphelio"), t("Close")])) === 0) {
        await invoke("open_files_in_main_window", { files: message.failedFiles }).catch((failure) => console.warn("Could not open the files:", failure));
      }
    } else if (edited && !outcome.produced) {
      // The user confirmed this in an editor and nothing was saved: that is said in a prompt, which a
      // switched-off notice would leave unsaid.
      await prompt(message.title, message.body, [t("Close")]);
    } else {
      await notice;
    }
  }
  return { job, outcome, skipped: plan.skipped, message };
}

/** Starts taking this window's jobs; answers the function that stops listening. */
export function startJobLoop(process: (job: QuickJob) => Promise<unknown> = (job) => processQuickJob(job)): () => void {
  measure("page_script", 0);
  let running = false;
  let wanted = false;

  const pass = async (): Promise<void> => {
    if (running) {
      wanted = true;
      return;
    }
    running = true;
    void invoke("quick_set_busy", { busy: true }).catch((failure) => console.warn("Could not mark the worker busy:", failure));
    try {
      let again = false;
      do {
        wanted = false;
        const jobs = await timed("job_read", () => invoke<QuickJob[]>("take_quick_jobs")).catch(() => [] as QuickJob[]);
        for (const job of jobs ?? []) {
          try {
            await process(job);
          } catch (failure) {
            const t = await pageTranslator();
            await prompt(jobFailedTitle(job, t), messageOf(failure), [t("Close")]);
          }
        }
        again = (jobs?.length ?? 0) > 0 || wanted;
      } while (again);
    } finally {
      await invoke("quick_set_busy", { busy: false }).catch((failure) => console.warn("Could not mark the worker idle:", failure));
      running = false;
      // Jobs announced while the worker was being marked idle start a new pass.
      if (wanted) void pass();
    }
  };

  const stops = [listen("quick://jobs", () => void pass()), listen("quick://cancel", () => void currentConversion()?.cancel())];
  void pass();
  return () => stops.forEach((stop) => stop());
}
