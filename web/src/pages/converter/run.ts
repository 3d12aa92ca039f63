// One conversion run of the converter window: where the results go, the batch through the engine, and
// what each file ended as. Kept apart from the view so that it can be driven by tests.
import {
  beginActiveConversion,
  commitOutputs,
  convertFile,
  ffmpegFailureReason,
  fileConversionArgs,
  holdConversionOutput,
  isCancellationError,
  isOwnedTempFile,
  isReusablePreview,
  missingToolFromError,
  normalizeTarget,
  pandocBundleArtifacts,
  producesPandocBundle,
  readFileWithinMemoryLimit,
  runBatches,
  savePandocBundle,
  SaveFailedError,
  type ActiveConversion,
  type MissingTool,
  type PandocBundleDownload,
  sourceStamp,
  type ConversionResult,
  type ConverterResult,
  type QuickPreview,
} from "../../engine";
import {
  formatOfName,
  isComicFormat,
  isDocFormat,
  isImageFormat,
  outputNameFor,
  uniqueOutputNames,
  type ArgList,
  type CropEdit,
  type Format,
  type InputFile,
} from "../../planner";
import { basename, dirname, failureKind, invoke, joinPath, openDialog, saveDialog, stat, type FailureKind } from "../../shell/desktop";

export interface QueuedFile {
  id: string;
  file: File;
  // The native path when the file came from a dialog or a hand-over; null for a dropped browser file.
  path: string | null;
}

export interface FileOutcome {
  id: string;
  source: string;
  // The source's native path, where it has one: a save of the result starts beside it.
  sourcePath?: string | null;
  filename?: string;
  // The committed destination, or the converter-owned temporary file when nothing was chosen yet or the
  // save failed (the row then offers to save it elsewhere).
  path?: string;
  url?: string;
  saved: boolean;
  error?: string;
  // The error as the row shows it.
  summary?: string;
  missingTool?: MissingTool | null;
  // A document with its media, kept in the temporary folder until it is saved into a folder.
  bundle?: PandocBundleDownload;
  // The last of several results (a PDF's pages), its path or name as `path` or `filename` is the first's.
  last?: string;
  // Every one of several results not saved yet, saved together into a folder.
  outputs?: ConverterResult[];
  // The run was cancelled before this file had a result.
  cancelled?: boolean;
  // The result came out no smaller than the source, which was kept as the result instead.
  sourceKept?: boolean;
}

export interface RunOptions {
  items: readonly QueuedFile[];
  target: Format;
  // The user's own arguments for every file of the run.
  extraArgs?: ArgList;
  local: boolean;
  concurrency: number;
  // null: keep the results where the converter left them; the user saves them one by one.
  destination: string | null;
  onLog: (line: string) => void;
  onStarted?: (conversion: ActiveConversion) => void;
  onOutcome?: (outcome: FileOutcome) => void;
  /** A file's own arguments, where an editor set them (a kept crop, trim or strength, a GIF's settings). */
  argsFor?: (item: QueuedFile, file: InputFile) => ArgList | undefined;
  /** Whole-file previews by source path: one still made from the same source and arguments is the result. */
  previews?: ReadonlyMap<string, QuickPreview>;
}

/** The arguments of one converter file: the page's own, with a crop that replaces any other crop. */
export const converterArgs = (file: InputFile, target: Format, { extraArgs = [], crop }: { extraArgs?: ArgList; crop?: CropEdit } = {}) =>
  fileConversionArgs(file, target, { extraArgs, ...(crop ? { crop } : {}) });

export interface RunSummary {
  outcomes: FileOutcome[];
  cancelled: boolean;
}

let lastFolder: string | null = null;

export interface DestinationSettings {
  auto_save_on_convert: boolean;
  default_export_location: string;
  use_last_opened_location: boolean;
}

// Where a chooser for results starts: the default export folder, else the folder last saved in (when the
// settings say so), else the folder of the first source that has one.
function startFolder(sourcePaths: readonly (string | null | undefined)[], settings: DestinationSettings): string | undefined {
  if (settings.default_export_location.trim()) return settings.default_export_location.trim();
  if (settings.use_last_opened_location && lastFolder) return lastFolder;
  const withPath = sourcePaths.find((path) => !!path);
  return withPath ? dirname(withPath) : undefined;
}

// A PDF's pages as pictures, or its text with the pictures beside it; any other document's pages (a
// presentation's slides, an e-book's pages) or a comic's as pictures. A PDF that cannot be read is taken as
// one result: the conversion tells what is wrong with it.
async function givesSeveralResults(item: QueuedFile, target: Format): Promise<boolean> {
  const source = formatOfName(item.file.name);
  const to = normalizeTarget(target);
  if (source !== "pdf") return (isDocFormat(source) || isComicFormat(source)) && isImageFormat(to);
  try {
    const { pdfGivesSeveralResults } = await import("../../converters/pdf-results");
    return await pdfGivesSeveralResults(item.file, item.path, normalizeTarget(target), fileConversionArgs(item.file, target));
  } catch {
    return false;
  }
}

// A file whose result is one file of a name known before it runs: no document with its media, no pages as
// pictures, no PDF (whose results are known only once it is read).
function givesOneNamedResult(item: QueuedFile, target: Format): boolean {
  const source = formatOfName(item.file.name);
  const to = normalizeTarget(target);
  if (source === "pdf" || producesPandocBundle(item.file, target)) return false;
  return !((isDocFormat(source) || isComicFormat(source)) && isImageFormat(to));
}

// Where one file's result is saved, held from now until its save ends: the chosen file itself, or its name
// in the chosen folder; the next free name when another job is writing that one. A result whose names are
// known only at the end is held when it is saved.
async function heldDestination(
  item: QueuedFile,
  file: InputFile,
  target: Format,
  destination: string | null,
  intoFolder: boolean,
  log: (line: string) => void,
): Promise<string | null> {
  if (destination === null) return null;
  if (!intoFolder) return holdConversionOutput(destination, log);
  if (!givesOneNamedResult(item, target)) return destination;
  return holdConversionOutput(joinPath(destination, outputNameFor(file.name, target)), log);
}

// A Word document's pictures become files beside the text; without pictures the text is the one result.
// A document that cannot be read is taken as holding some: the conversion tells what is wrong with it.
async function givesBundle(item: QueuedFile, target: Format): Promise<boolean> {
  if (!producesPandocBundle(item.file, target)) return false;
  if (formatOfName(item.file.name) !== "docx") return true;
  try {
    const [{ readZipEntries }, bytes] = await Promise.all([
      import("../../converters/archive-zip"),
      item.path ? readFileWithinMemoryLimit(item.path) : item.file.arrayBuffer().then((buffer) => new Uint8Array(buffer)),
    ]);
    return readZipEntries(bytes).some((entry) => !entry.directory && entry.name.startsWith("word/media/"));
  } catch {
    return true;
  }
}

// undefined: the user cancelled the choice, so the run does not start.
export async function chooseDestination(
  items: readonly QueuedFile[],
  target: Format,
  local: boolean,
  settings: DestinationSettings,
  t: (text: string) => string,
): Promise<string | null | undefined> {
  if (!local || !settings.auto_save_on_convert || items.length === 0) return null;
  const folder = startFolder(
    items.map((item) => item.path),
    settings,
  );
  let chosen: string | null;
  // Results of several files (a document with its media, a PDF's pages) need a folder to hold them all.
  if (items.length === 1 && !(await givesBundle(items[0], target)) && !(await givesSeveralResults(items[0], target))) {
    const name = outputNameFor(items[0].file.name, target);
    chosen = await saveDialog({ title: t("Save converted file"), defaultPath: folder ? joinPath(folder, name) : name });
    if (chosen) lastFolder = dirname(chosen);
  } else {
    const answer = await openDialog({ title: t("Choose a folder for the converted files"), directory: true, defaultPath: folder });
    chosen = Array.isArray(answer) ? (answer[0] ?? null) : answer;
    if (chosen) lastFolder = chosen;
  }
  return chosen ?? undefined;
}

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

// A tool's failure carries its whole error output (banner and all); the row shows the tool's own last
// sentence after the failure's first words, passing over the generic endings that follow the reason.
// The whole text is in the log.
export function errorSummary(message: string, kind?: FailureKind): string {
  const lines = message
    .split(/\r?\n|\r/)
    .map((line) => line.trim())
    .filter(Boolean);
  if (lines.length <= 1) return message.trim();
  const head = /^(.*?exited with code [^:]+:)/.exec(lines[0])?.[1];
  const told = head ? [lines[0].slice(head.length), ...lines.slice(1)] : lines;
  const last = kind === "toolFailed" ? ffmpegFailureReason(told) : lines[lines.length - 1];
  return head ? `${head} ${last}` : last;
}

export async function runConversion({
  items,
  target,
  extraArgs = [],
  local,
  concurrency,
  destination,
  onLog,
  onStarted,
  onOutcome,
  argsFor,
  previews,
}: RunOptions): Promise<RunSummary> {
  // Whether the results go into a folder is asked while the job begins: each answer waits for a turn of the
  // page's event loop, which a busy window makes long.
  const folderCheck = destination === null ? null : stat(destination).catch(() => null);
  const conversion = await beginActiveConversion(local);
  onStarted?.(conversion);
  // Outputs of one batch never land on one name.
  const files = uniqueOutputNames(items.map((item) => item.file as InputFile));
  const intoFolder = (await folderCheck)?.isDirectory === true;
  const outcomes: FileOutcome[] = [];
  // After a cancel, each file that has no result yet says so.
  const cancelledRows = (): FileOutcome[] => {
    if (!conversion.cancelled) return [];
    const rows = items
      .filter((item) => !outcomes.some((outcome) => outcome.id === item.id))
      .map((item): FileOutcome => ({ id: item.id, source: item.file.name, sourcePath: item.path, saved: false, cancelled: true }));
    for (const row of rows) onOutcome?.(row);
    return rows;
  };
  try {
    const done = await runBatches(
      items.map((item, index) => ({ item, file: files[index] })),
      {
        concurrency,
        worker: async ({ item, file }) => {
          const outcome: FileOutcome = { id: item.id, source: item.file.name, sourcePath: item.path, saved: false };
          try {
            onLog(`Converting ${item.file.name} to ${target.toUpperCase()}...`);
            const args = argsFor?.(item, file) ?? converterArgs(file, target, { extraArgs });
            const saveTo = await heldDestination(item, file, target, destination, intoFolder, onLog);
            const result =
              (await savedPreview(item, args, file.name, target, saveTo, previews, onLog)) ??
              (await convertFile({ file, selectedFormat: target, args, local, originalFilePath: item.path, outputPath: saveTo, onLog }));
            if (result.kind === "bundle") {
              outcome.filename = result.output.filename;
              outcome.path = result.output.artifacts[0]?.tempFilePath;
              outcome.bundle = result.output;
              if (destination !== null) {
                // A document that brought no media is one file, saved where asked like any other.
                const artifacts = pandocBundleArtifacts(result.output);
                outcome.path =
                  artifacts.length === 1
                    ? (await commitOutputs(artifacts[0], destination, onLog)).tempFilePath
                    : await saveBundle(result.output, destination, onLog);
                outcome.bundle = undefined;
              }
            } else {
              const first = result.kind === "single" ? result.output : Array.isArray(result.output) ? result.output[0] : undefined;
              outcome.filename = first?.filename;
              outcome.path = (first as { tempFilePath?: string } | undefined)?.tempFilePath;
              outcome.url = (first as { url?: string } | undefined)?.url;
              if ((first as { sourceKept?: boolean } | undefined)?.sourceKept) outcome.sourceKept = true;
              const last = result.kind === "multiple" && result.output.length > 1 ? result.output[result.output.length - 1] : undefined;
              // Kept in the temporary folder, the results are named by the names they will be saved under.
              if (last) outcome.last = destination === null ? last.filename : (last.tempFilePath ?? last.filename);
              if (last && destination === null) outcome.outputs = result.output as ConverterResult[];
            }
            outcome.saved = destination !== null;
            onLog(`Finished ${item.file.name}${outcome.saved && outcome.path ? ` → ${outcome.path}` : ""}`);
          } catch (failure) {
            if (isCancellationError(failure) || conversion.cancelled) return null;
            // One result kept of several is not the conversion asked for: it is not offered to be saved alone.
            if (failure instanceof SaveFailedError && !failure.several) {
              outcome.path = failure.keptPath;
              outcome.filename = failure.filename;
            }
            outcome.error = messageOf(failure);
            outcome.summary = errorSummary(outcome.error, failureKind(failure));
            outcome.missingTool = missingToolFromError(failure);
            onLog(`Error converting ${item.file.name}: ${outcome.error}`);
          }
          outcomes.push(outcome);
          onOutcome?.(outcome);
          return outcome;
        },
      },
    );
    return { outcomes: [...done, ...cancelledRows()], cancelled: conversion.cancelled };
  } catch (failure) {
    if (isCancellationError(failure) || conversion.cancelled) return { outcomes: [...outcomes, ...cancelledRows()], cancelled: true };
    throw failure;
  } finally {
    await conversion.finish().catch((failure) => onLog(`Could not finish the conversion: ${messageOf(failure)}`));
  }
}

// A whole-file preview made from the unchanged source with the same arguments, moved where the result goes.
async function savedPreview(
  item: QueuedFile,
  args: ArgList,
  name: string,
  target: Format,
  destination: string | null,
  previews: ReadonlyMap<string, QuickPreview> | undefined,
  log: (line: string) => void,
): Promise<ConversionResult | null> {
  const preview = item.path ? previews?.get(item.path) : undefined;
  if (!preview || !item.path) return null;
  const info = await stat(item.path).catch(() => null);
  if (!isReusablePreview(preview, item.path, args, sourceStamp(info))) return null;
  const filename = outputNameFor(name, target);
  const output = { tempFilePath: preview.output!, filename };
  return { kind: "single", output: destination === null ? output : await commitOutputs(output, destination, log) };
}

// Refuses a destination that cannot take the results before anything runs: the sentence names it and says
// why ("Could not save tone.mp3 in /media/disk: Read-only file system").
export async function checkDestination(destination: string | null): Promise<void> {
  if (destination !== null) await invoke("check_save_destination", { path: destination });
}

const keptPaths = (outcome: FileOutcome): string[] =>
  outcome.bundle
    ? pandocBundleArtifacts(outcome.bundle).flatMap((artifact) => (artifact.tempFilePath ? [artifact.tempFilePath] : []))
    : outcome.outputs
      ? outcome.outputs.flatMap((output) => (output.tempFilePath ? [output.tempFilePath] : []))
      : outcome.path
        ? [outcome.path]
        : [];

async function removeKept(paths: readonly string[]): Promise<void> {
  for (const path of paths.filter(isOwnedTempFile)) {
    await invoke("remove_owned_temp_file", { filePath: path }).catch((failure) => console.error("Could not remove a kept result:", failure));
  }
}

// A document and its media saved into the folder (into a folder of their own there when a name is taken);
// the saved document's path. The kept copies go once saved.
async function saveBundle(download: PandocBundleDownload, folder: string, log: (line: string) => void): Promise<string> {
  const saved = await savePandocBundle(download, folder);
  if (saved.usedCollisionDirectory) log(`${download.filename} and its media were saved in ${saved.destinationDirectory}, as a file of that name was there`);
  await removeKept(keptPaths({ id: "", source: "", saved: false, bundle: download }));
  return saved.savedPaths[0];
}

// Saves one result that was kept in the temporary folder, the chooser starting where a chooser before the run
// would have; once saved, the kept copy goes.
export async function saveOutcome(outcome: FileOutcome, settings: DestinationSettings, t: (text: string) => string): Promise<string | null> {
  const start = startFolder([outcome.sourcePath], settings);
  if (outcome.bundle) {
    const answer = await openDialog({ title: t("Choose a folder for the converted files"), directory: true, defaultPath: start });
    const folder = Array.isArray(answer) ? (answer[0] ?? null) : answer;
    if (!folder) return null;
    lastFolder = folder;
    return saveBundle(outcome.bundle, folder, () => {});
  }
  if (outcome.outputs && outcome.outputs.length > 1) {
    const answer = await openDialog({ title: t("Choose a folder for the converted files"), directory: true, defaultPath: start });
    const folder = Array.isArray(answer) ? (answer[0] ?? null) : answer;
    if (!folder) return null;
    lastFolder = folder;
    const saved = await commitOutputs(outcome.outputs, folder);
    return saved[0]?.tempFilePath ?? folder;
  }
  if (!outcome.path || !outcome.filename) return null;
  const defaultPath = start ? joinPath(start, outcome.filename) : outcome.filename;
  const chosen = await saveDialog({ title: t("Save converted file"), defaultPath });
  if (!chosen) return null;
  lastFolder = dirname(chosen);
  // The engine's own commit, which also lets a kept copy in the temporary folder go once it is saved.
  const [saved] = await commitOutputs([{ tempFilePath: outcome.path, filename: basename(chosen) }], chosen);
  return saved.tempFilePath ?? chosen;
}

// Results the user let go of (the list cleared, a new run started) leave nothing in the temporary folder.
export async function discardOutcomes(outcomes: readonly FileOutcome[]): Promise<void> {
  for (const outcome of outcomes.filter((o) => !o.saved)) await removeKept(keptPaths(outcome));
}
