// The engine's front door: one file, one target, one argument list in; one tagged result out. Around it
// the helpers every caller uses: the arguments of one file of a batch, the crop filter, batches in groups,
// the missing tool behind a failure, and committing results to a chosen destination.
import {
  SUBTITLE_FORMATS,
  formatOfName,
  mergeDefaultArgs,
  nameExtension,
  nameWithoutExtension,
  outputNameFor,
  type ArgItem,
  type ArgList,
  type Format,
} from "../planner";
import { basename, dirname, exists, invoke, joinPath, stat } from "../shell/desktop";
import { isCancellationError, throwIfCancelled } from "./active-conversion";
import { commitConversionOutput, commitConversionOutputs } from "./commit";
export { holdConversionOutput } from "./commit";
import { dispatchConversion, type EngineFile } from "./dispatcher";
import { SaveFailedError } from "./failures";
import { measure, now, timed } from "./timing";
import { pandocBundleDownload, producesPandocBundle, type PandocBundleDownload } from "./pandoc/bundle";
import { splitFilterChain } from "./ffmpeg/options";

export type LogCallback = (line: string) => void;

export interface ConverterResult {
  filename: string;
  tempFilePath?: string;
  url?: string;
  blob?: Blob;
  content?: string;
  previewResources?: unknown;
  /** The result came out no smaller than the source, so the source itself is the result. */
  sourceKept?: boolean;
  [extra: string]: unknown;
}

export type ConverterOutput = ConverterResult | ConverterResult[];

export interface InPageFfmpegOptions {
  coreURL?: string;
  wasmURL?: string;
}

export type ConversionResult =
  | { kind: "single"; output: { filename: string; tempFilePath?: string; url?: string; estimatedBytesPerSecond?: number; sourceKept?: boolean } }
  | { kind: "multiple"; output: ConverterResult[] }
  | { kind: "bundle"; output: PandocBundleDownload };

export interface ConversionRequest {
  file: EngineFile;
  selectedFormat: Format;
  args: ArgList;
  local: boolean;
  originalFilePath?: string | null;
  outputPath?: string | null;
  onLog?: LogCallback;
}

/**
 * One conversion as every layer of the engine receives it and hands it on; a step of a route is a job
 * of its own, derived from its parent's with `{ ...job, source, target }`. The cancel signal and the
 * native job's identifier are not part of it: they belong to the page's one active conversion.
 */
export interface ConversionJob {
  /** A browser file, a path-backed file or an intermediate on disk. */
  readonly source: EngineFile;
  /** Lower-case; the word-processor alias already resolved. */
  readonly target: Format;
  readonly args: ArgList;
  /** Run by the desktop application's tools rather than inside the page. */
  readonly local: boolean;
  /** The source's native path, when it has one. */
  readonly sourcePath: string | null;
  /** A chosen file or folder for the result; null leaves it in the converter's temporary folder. */
  readonly outputPath: string | null;
  /** One step of a planned route: the converter is picked for this pair without planning again. */
  readonly step: boolean;
  readonly inPage: InPageFfmpegOptions;
  readonly log: LogCallback;
  /**
   * The caller's own log, never a step's prefixed view of it. A tool's lines name no run, so they are
   * written here once, however many runs of the batch hear them.
   */
  readonly toolLog: LogCallback;
}

/** The target as the engine compares formats: lower-case, and "word" meaning DOCX. */
export function normalizeTarget(target: Format): Format {
  const lower = target.toLowerCase();
  return lower === "word" ? "docx" : lower;
}

export async function convertFile({
  file,
  selectedFormat,
  args,
  local,
  originalFilePath = null,
  outputPath = null,
  onLog = () => {},
}: ConversionRequest): Promise<ConversionResult> {
  const filename = outputNameFor(file.name, selectedFormat);
  const bundle = producesPandocBundle(file, normalizeTarget(selectedFormat));
  const result = await convertAndCommit({
    source: file,
    target: normalizeTarget(selectedFormat),
    args,
    local,
    sourcePath: originalFilePath,
    outputPath: outputPath && !bundle ? outputPath : null,
    step: false,
    inPage: {},
    log: onLog,
    toolLog: onLog,
  });
  await discardIfCancelled(result);
  if (bundle) return { kind: "bundle", output: pandocBundleDownload(result, filename) };
  if (Array.isArray(result)) return { kind: "multiple", output: result };
  if (result && typeof result === "object" && (result.url || result.tempFilePath)) {
    // A source-relative budget's rate tells a preview what the whole file will weigh.
    const rate = typeof result.estimatedBytesPerSecond === "number" ? { estimatedBytesPerSecond: result.estimatedBytesPerSecond } : {};
    const kept = result.sourceKept === true ? { sourceKept: true } : {};
    return result.tempFilePath
      ? { kind: "single", output: { tempFilePath: result.tempFilePath, filename, ...rate, ...kept } }
      : { kind: "single", output: { url: result.url, filename, ...rate, ...kept } };
  }
  throw new Error("Conversion failed - no result returned");
}

/** Converts, then commits the result to the job's chosen destination; the dispatcher itself writes none. */
export async function convertAndCommit(job: ConversionJob): Promise<ConverterOutput> {
  const result = await dispatchConversion({ ...job, outputPath: null });
  await discardIfCancelled(result);
  if (!job.local || !job.outputPath) return result;
  try {
    return await commitOutputs(result, job.outputPath, job.log);
  } catch (failure) {
    if (isCancellationError(failure)) await discardIfCancelled(result);
    throw failure;
  }
}

// A cancel that lands while a converter finishes its file (the last write of an in-page converter, a tool's
// exit) would leave that finished file in the temporary folder with nobody to save or remove it: the files
// of ours go before the cancellation is passed on. A result already saved carries its destination's name,
// which is never ours to remove.
async function discardIfCancelled(result: ConverterOutput): Promise<void> {
  try {
    throwIfCancelled();
  } catch (cancellation) {
    await removeOwnedOutputs((Array.isArray(result) ? result : [result]).map((output) => output?.tempFilePath));
    throw cancellation;
  }
}

async function isFolder(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isDirectory;
  } catch {
    return false;
  }
}

const OWNED_TEMP_PREFIX = "quorvex-temp-";
/** A file the converter made in its temporary folder, which it removes once the file is saved or let go. */
export const isOwnedTempFile = (path: string) => basename(path).startsWith(OWNED_TEMP_PREFIX);

/** Lets go of the files of ours among `paths`; anything else (a saved file, nothing) is left alone. */
export async function removeOwnedOutputs(paths: readonly (string | undefined)[]): Promise<void> {
  for (const path of paths) {
    if (path && isOwnedTempFile(path)) {
      await invoke("remove_owned_temp_file", { filePath: path }).catch((failure) => console.warn("Could not remove a temporary output:", failure));
    }
  }
}

async function present(path: string): Promise<boolean> {
  try {
    return await exists(path);
  } catch {
    return false;
  }
}

// Several results beside a chosen file: the chosen name may be replaced, any other existing file keeps
// its place and the result takes the next free name ("page (2).png").
async function freeNameBeside(chosen: string, name: string, taken: ConverterResult[]): Promise<string> {
  const folder = dirname(chosen);
  const first = joinPath(folder, name);
  const used = (path: string) => taken.some((result) => result.tempFilePath === path);
  if (first === chosen || (!used(first) && !(await present(first)))) return first;
  // A leading dot marks a hidden file, not an extension.
  const stem = nameWithoutExtension(name);
  const [base, extension] = stem !== "" ? [stem, name.slice(stem.length)] : [name, ""];
  for (let n = 2; ; n++) {
    const candidate = joinPath(folder, `${base} (${n})${extension}`);
    if (!used(candidate) && !(await present(candidate))) return candidate;
  }
}

export async function commitOutputs<T extends ConverterOutput>(results: T, outputPath: string, log?: (line: string) => void): Promise<T> {
  const list: ConverterResult[] = Array.isArray(results) ? results : [results];
  const folder = await isFolder(outputPath);
  if (list.length > 1) return (Array.isArray(results) ? await commitSet(list, outputPath, folder, log) : results) as T;
  const committed: ConverterResult[] = [];
  for (const result of list) {
    throwIfCancelled();
    if (!result?.tempFilePath && !result?.url) throw new Error("Conversion did not return a file to save");
    const name = basename(result.filename || outputPath);
    const destination = folder ? joinPath(outputPath, name) : list.length > 1 ? await freeNameBeside(outputPath, name, committed) : outputPath;
    let source = result.tempFilePath;
    let staged: string | null = null;
    let kept = false;
    let landed = destination;
    try {
      if (!source) {
        const bytes = new Uint8Array(await (result.blob ?? (await fetch(result.url!))).arrayBuffer());
        staged = await invoke<string>("write_temp_file", {
          fileBytes: bytes,
          extension: nameExtension(name),
        });
        source = staged;
      }
      const saved = source;
      try {
        landed = await commitConversionOutput(saved, destination, log);
      } catch (failure) {
        // The conversion itself succeeded: its result stays for the user to save elsewhere.
        if (isCancellationError(failure) || !isOwnedTempFile(source)) throw failure;
        kept = true;
        throw new SaveFailedError(failure, source, name, list.length > 1);
      }
      // The saved file is the result now (often the very same file under its new name); the
      // converter-owned temporary name would otherwise stay in the temporary folder for good.
      if (!staged && isOwnedTempFile(source)) {
        await timed("clean_up", () => invoke("remove_owned_temp_file", { filePath: saved })).catch((failure) =>
          console.error("Could not remove a committed temporary output:", failure),
        );
      }
    } finally {
      if (staged && !kept) {
        await invoke("remove_owned_temp_file", { filePath: staged }).catch((failure) => console.error("Could not remove a staged output:", failure));
      }
    }
    committed.push({ ...result, tempFilePath: landed, filename: basename(landed) });
  }
  return (Array.isArray(results) ? committed : committed[0]) as T;
}

// A result's file in the temporary folder: its own, or its bytes written there (staged, to go once saved).
async function temporaryFileOf(result: ConverterResult, name: string): Promise<{ source: string; staged: boolean }> {
  if (result.tempFilePath) return { source: result.tempFilePath, staged: false };
  const bytes = new Uint8Array(await (result.blob ?? (await fetch(result.url!))).arrayBuffer());
  return { source: await invoke<string>("write_temp_file", { fileBytes: bytes, extension: nameExtension(name) }), staged: true };
}

/**
 * Several results of one conversion (a PDF's pages, a document's media) saved as one: the native side holds
 * every name before the first file lands and lands all or none, so a job started meanwhile never takes one
 * of them and a process that dies halfway leaves none of them. With `together`, the files keep their names
 * (they name each other), in a folder of their own when any is taken; answers where each landed.
 */
export async function commitSet(
  list: readonly ConverterResult[],
  outputPath: string,
  folder: boolean,
  log?: (line: string) => void,
  together?: string,
  { keepSources = false }: { keepSources?: boolean } = {},
): Promise<ConverterResult[]> {
  throwIfCancelled();
  const names: string[] = [];
  const destinations: string[] = [];
  for (const result of list) {
    if (!result?.tempFilePath && !result?.url && !result?.blob) throw new Error("Conversion did not return a file to save");
    const name = basename(result.filename || outputPath);
    names.push(name);
    const planned = destinations.map((path) => ({ tempFilePath: path }) as ConverterResult);
    destinations.push(folder ? joinPath(outputPath, name) : await freeNameBeside(outputPath, name, planned));
  }
  const files: { source: string; staged: boolean }[] = [];
  try {
    for (const [index, result] of list.entries()) files.push(await temporaryFileOf(result, names[index]));
    const sources = files.map((file) => file.source);
    let landed: string[];
    try {
      landed = await commitConversionOutputs(sources, destinations, { together, log });
    } catch (failure) {
      // The conversion itself succeeded: its results stay for the user to save elsewhere.
      if (isCancellationError(failure) || !sources.every(isOwnedTempFile)) throw failure;
      throw new SaveFailedError(failure, sources[0], names[0], true);
    }
    // The saved files are the results now; their temporary names would otherwise stay for good (unless the
    // caller lets them go itself).
    for (const file of files.filter((file) => !keepSources && !file.staged && isOwnedTempFile(file.source))) {
      await timed("clean_up", () => invoke("remove_owned_temp_file", { filePath: file.source })).catch((failure) =>
        console.error("Could not remove a committed temporary output:", failure),
      );
    }
    return list.map((result, index) => ({ ...result, tempFilePath: landed[index], filename: basename(landed[index]) }));
  } finally {
    for (const file of files.filter((file) => file.staged)) {
      await invoke("remove_owned_temp_file", { filePath: file.source }).catch((failure) => console.error("Could not remove a staged output:", failure));
    }
  }
}

export interface Crop {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function withCropFilter(args: ArgList, crop?: Crop | null): ArgItem[] {
  const list = [...args];
  if (crop === undefined) return list;
  const at = list.findIndex((item) => item === "-vf");
  const value = at >= 0 && at + 1 < list.length ? String(list[at + 1]) : "";
  const parts = splitFilterChain(value).filter((part) => part !== "" && !/^\s*crop\s*=/.test(part));
  if (crop) parts.push(`crop=${crop.width}:${crop.height}:${crop.x}:${crop.y}`);
  const joined = parts.join(",");
  if (at >= 0) {
    const span = at + 1 < list.length ? 2 : 1;
    if (joined) list.splice(at, span, "-vf", joined);
    else list.splice(at, span);
  } else if (joined) {
    list.push("-vf", joined);
  }
  return list;
}

export interface FileArgsOptions {
  extraArgs?: ArgList;
  crop?: Crop | null;
  isMixedBatch?: boolean;
  includeSubtitleTimestamps?: boolean;
  defaultArgsFor?: (source: Format, target: Format) => { args: ArgList };
}

export function fileConversionArgs(
  file: { name: string },
  target: Format,
  { extraArgs = [], crop, isMixedBatch = false, includeSubtitleTimestamps = true, defaultArgsFor }: FileArgsOptions = {},
): ArgItem[] {
  const source = formatOfName(file.name);
  let list: ArgItem[] = isMixedBatch && defaultArgsFor ? mergeDefaultArgs(defaultArgsFor(source, target).args, extraArgs) : [...extraArgs];
  if ((SUBTITLE_FORMATS as readonly string[]).includes(source)) {
    list = [...list, "-subtitle-timestamps", includeSubtitleTimestamps ? "true" : "false"];
  }
  return withCropFilter(list, crop);
}

export interface BatchOptions<I, R> {
  concurrency?: number;
  worker: (item: I, index: number) => Promise<R | R[] | null> | R | R[] | null;
  pauseMs?: number;
}

export async function runBatches<I, R>(items: readonly I[], { concurrency, worker, pauseMs = 100 }: BatchOptions<I, R>): Promise<R[]> {
  const whole = typeof concurrency === "number" && Number.isFinite(concurrency) ? Math.trunc(concurrency) : 0;
  const size = Math.min(whole === 0 ? 3 : Math.max(1, whole), Math.max(1, items.length));
  const collected: R[] = [];
  for (let start = 0; start < items.length; start += size) {
    throwIfCancelled();
    const group = items.slice(start, start + size);
    const began = now();
    const ended: number[] = [];
    const results = await Promise.all(
      group.map(async (item, offset) => {
        try {
          return await worker(item, start + offset);
        } finally {
          ended.push(now());
        }
      }),
    );
    measure("group", began);
    for (const end of ended) measure("group_wait", end);
    throwIfCancelled();
    for (const result of results) {
      if (result === null || result === undefined) continue;
      if (Array.isArray(result)) collected.push(...result);
      else collected.push(result);
    }
    // A timer of no length is still a turn of the event loop, and a hidden window's timers may be held back.
    if (pauseMs > 0) await new Promise((resolve) => setTimeout(resolve, pauseMs));
  }
  return collected;
}

export { missingToolFromError, SaveFailedError, type MissingTool } from "./failures";
