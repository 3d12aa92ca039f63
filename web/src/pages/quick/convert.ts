// The files of a right-click job through the shared engine: each converted into its reserved name beside
// its source, a few at a time, with progress on the reserved output for the file manager.
import {
  beginActiveConversion,
  commitOutputs,
  convertFile,
  fileConversionArgs,
  fileOnDisk,
  isCancellationError,
  isReusablePreview,
  missingToolFromError,
  outputFraction,
  pandocBundleArtifacts,
  producesPandocBundle,
  removeOwnedOutputs,
  runBatches,
  savePandocBundle,
  sourceStamp,
  throwIfCancelled,
  type ActiveConversion,
  type ConversionResult,
  type ConverterResult,
  type QuickPreview,
} from "../../engine";
import { preserveOriginal } from "../../engine/dispatcher";
import { now, measure, timed } from "../../engine/timing";
import { outputExtension, ruleDefaults, type ArgList, type Format } from "../../planner";
import { basename, invoke, stat } from "../../shell/desktop";
import { english, type Translator } from "../../shell/i18n/translate";
import type { ItemResult, PlanItem, Prepared, ReservedOutput, RunOutcome, Sizes } from "./job-types";

export const CONFIRM_EDIT = "Confirm the edit before converting";

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** The engine as the worker uses it; tests hand in their own converter and loader. */
export interface QuickEngine {
  convert: typeof convertFile;
  load: (path: string) => Promise<File>;
}
// The sources stay on disk: the tools read them by their paths, and a converter in the page reads the
// bytes it needs when it needs them, so a file is never copied into the page only to go unread.
const realEngine: QuickEngine = { convert: convertFile, load: fileOnDisk };

export interface QuickRunOptions {
  session?: ActiveConversion | null;
  prepared: Prepared;
  previews?: ReadonlyMap<string, QuickPreview>;
  concurrency: number;
  defaultArgsFor?: (source: Format, target: Format) => { args: ArgList };
  engine?: QuickEngine;
  /** The language of the failures the page itself words. */
  t?: Translator;
  /** How much of an item's output the tool has written so far, from 0 to 1, as its log tells. */
  onProgress?: (item: PlanItem, fraction: number) => void;
}

/** A free name beside the source, held for this job until its file is saved or let go. */
export function reserveOutput(item: PlanItem, folder = producesPandocBundle({ name: basename(item.path) }, item.target)): Promise<ReservedOutput> {
  return timed("reservation", () =>
    invoke<ReservedOutput>("quick_reserve_output", {
      source: item.path,
      extension: outputExtension(item.target),
      compress: item.compress,
      folder,
    }),
  );
}

export async function discardOutput(reserved: ReservedOutput): Promise<void> {
  await invoke("quick_discard_output", { path: reserved.path }).catch((failure) => console.warn("Could not discard a reserved output:", failure));
}

const PAGE_LINE = /^Reading page (\d+) of (\d+)\.\.\.$/;
const FIXED_FRACTIONS: Record<string, number> = {
  "Rebuilding paragraphs, lists and tables...": 0.85,
  "Writing the Word document...": 0.92,
  "PDF to Word conversion completed successfully!": 0.97,
};

/** How far a PDF-to-Word conversion is, read from one of its log lines; null for other lines. */
export function progressFraction(line: string): number | null {
  const page = PAGE_LINE.exec(line);
  if (page) {
    const [at, total] = [Number(page[1]), Number(page[2])];
    return total > 0 ? (0.85 * (at - 1)) / total : null;
  }
  return FIXED_FRACTIONS[line] ?? null;
}

const isPdfToWord = (item: PlanItem) => item.inputFormat === "pdf" && (item.target === "docx" || item.target === "word");

async function sizeOf(path: string | undefined): Promise<number | null> {
  if (!path) return null;
  try {
    return (await stat(path)).size;
  } catch {
    return null;
  }
}

type Saved = Extract<ItemResult, { status: "done" | "already-small" }>;

// Holds the item's reservation: whatever replaces it is discarded when the item ends without saving.
interface Holding {
  reserved: ReservedOutput | null;
}

async function saveResult(item: PlanItem, result: ConversionResult, holding: Holding): Promise<Saved> {
  let sizes: Sizes | undefined;
  if (item.compress && result.kind === "single") {
    const [before, after] = await Promise.all([sizeOf(item.path), sizeOf(result.output.tempFilePath)]);
    if (before !== null && after !== null) {
      sizes = { before, after };
      if (after >= before) {
        await removeOwnedOutputs([result.output.tempFilePath]);
        await discardOutput(holding.reserved!);
        holding.reserved = null;
        return { item, status: "already-small", sizes };
      }
    }
  }
  const wantsFolder = result.kind !== "single";
  if (holding.reserved!.folder !== wantsFolder) {
    await discardOutput(holding.reserved!);
    holding.reserved = null;
    holding.reserved = await reserveOutput(item, wantsFolder);
  }
  const target = holding.reserved!.path;
  if (result.kind === "single") {
    await commitOutputs(result.output as ConverterResult, target);
    return { item, status: "done", savedPaths: [target], ...(sizes ? { sizes } : {}) };
  }
  if (result.kind === "bundle") {
    const saved = await savePandocBundle(result.output, target);
    await removeOwnedOutputs(pandocBundleArtifacts(result.output).map((artifact) => artifact.tempFilePath));
    return { item, status: "done", savedPaths: saved.savedPaths, folder: target };
  }
  const written = await commitOutputs(result.output, target);
  return { item, status: "done", savedPaths: written.map((entry) => entry.tempFilePath ?? "").filter(Boolean), folder: target };
}

export async function runQuickItems(items: readonly PlanItem[], options: QuickRunOptions): Promise<RunOutcome> {
  const { prepared, previews = new Map(), concurrency, defaultArgsFor = ruleDefaults, engine = realEngine, t = english, onProgress } = options;
  const session = options.session ?? (await beginActiveConversion(true));
  const results: ItemResult[] = [];

  const runItem = async (item: PlanItem): Promise<ItemResult | null> => {
    const holding: Holding = { reserved: null };
    const started = now();
    try {
      if (item.needsEdit) throw new Error(t(CONFIRM_EDIT));
      const entry = prepared.get(item);
      prepared.delete(item);
      if (entry && "error" in entry) throw new Error(entry.error);
      holding.reserved = entry ? entry.reserved : await reserveOutput(item);
      const file = await engine.load(item.path);
      const args = fileConversionArgs(file, item.target, { extraArgs: item.extraArgs, isMixedBatch: true, includeSubtitleTimestamps: true, defaultArgsFor });
      const reservedPath = holding.reserved.path;
      let result: ConversionResult | null = null;
      const preview = previews.get(item.path);
      if (preview) {
        const info = await stat(item.path).catch(() => null);
        if (isReusablePreview(preview, item.path, args, sourceStamp(info)) && ((await sizeOf(preview.output!)) ?? 0) > 0) {
          result = { kind: "single", output: { tempFilePath: preview.output!, filename: basename(reservedPath) } };
        }
      }
      if (!result && item.keepSource) result = { kind: "single", output: await preserveOriginal(file, item.target, () => {}, item.path) };
      if (!result) {
        const everyLine = isPdfToWord(item);
        const written = outputFraction(args);
        result = await engine.convert({
          file,
          selectedFormat: item.target,
          args,
          local: true,
          originalFilePath: item.path,
          outputPath: null,
          onLog: (line) => {
            const done = written(line);
            if (done !== null) onProgress?.(item, done);
            const fraction = progressFraction(line);
            if (fraction === null && !everyLine) return;
            invoke("quick_update_progress", { path: reservedPath, fraction, message: line }).catch((failure) =>
              console.warn("Could not report progress:", failure),
            );
          },
        });
      }
      throwIfCancelled();
      const saved = await saveResult(item, result, holding);
      results.push(saved);
      return saved;
    } catch (failure) {
      if (holding.reserved) await discardOutput(holding.reserved);
      holding.reserved = null;
      if (session.cancelled || isCancellationError(failure)) return null;
      const error = messageOf(failure);
      await invoke("quick_update_progress", { path: item.path, fraction: null, message: `Failed: ${error}` }).catch((problem) =>
        console.warn("Could not report a failure:", problem),
      );
      const failed: ItemResult = { item, status: "failed", error, missingTool: missingToolFromError(failure)?.tool ?? null };
      results.push(failed);
      return failed;
    } finally {
      const held = holding.reserved;
      if (held) await timed("release", () => invoke("quick_release_output", { path: held.path })).catch(() => {});
      measure("item", started);
    }
  };

  let cancelled = false;
  try {
    await runBatches(items, { concurrency, worker: runItem, pauseMs: 0 });
  } catch (failure) {
    if (!(session.cancelled || isCancellationError(failure))) throw failure;
    cancelled = true;
  } finally {
    if (!options.session) await session.finish().catch((failure) => console.error("Could not finish the conversion:", failure));
  }
  cancelled ||= session.cancelled;
  return { produced: !cancelled && results.some((r) => r.status === "done"), cancelled, results };
}
