// The page half of the native editor's preview loop. The editor asks for previews on "compression-preview";
// each one is converted here exactly as the real conversion will run, on a few frames, a short clip and then
// the whole file (a draft, one page and three pages of a PDF), and handed back through
// update_compression_preview. When the editor closes, the user's choice comes back with the full previews
// that already match it, so that the caller saves those instead of converting again; every other file the
// call made is deleted.
import {
  applyPreviewSizeGuard,
  beginActiveConversion,
  boundedPreviewEstimate,
  canDraftImage,
  cancellationError,
  convertFile,
  createPreviewScheduler,
  discardPreviewOutput,
  documentPreviewStages,
  editedSpan,
  fileConversionArgs,
  imageDraftPreview,
  isMediaPair,
  isReusablePreview,
  isSizeEstimate,
  liveSizeEstimator,
  mediaPreviewStages,
  pathToFile,
  pdfDraftPoster,
  pdfPageSample,
  sampledPdfBytes,
  pickPreviewOutput,
  prepareGifPlayback,
  previewFile,
  previewIsLarge,
  previewStageArgs,
  sampledPreviewBytes,
  sourceStamp,
  type ActiveConversion,
  type CancelHook,
  type ConversionResult,
  type PreviewOutput,
  type PreviewStage,
  type QuickEditChoice,
  type QuickPreview,
} from "../../engine";
import { gifEditArgs, gifEditorMetadata, isGifSetupJob, readFfmpegToolPath, type GifEdit } from "../../engine/ffmpeg";
import {
  compressionArgs,
  compressionModel,
  cropsNothing,
  editArgs,
  formatOfName,
  isAudioFormat,
  isVideoFormat,
  preservesOriginal,
  probeSource,
  ruleDefaults,
  type ArgItem,
  type ArgList,
  type CompressionModel,
  type CropEdit,
  type Format,
  type NativeInvoke,
  type TrimEdit,
} from "../../planner";
import { basename, invoke, listen, stat, type InvokeArgs } from "../../shell/desktop";
import { getMaxInMemoryFileSizeMB, SYNC_FALLBACK_MB } from "../../shell/settings";
import type { PlanItem, QuickAction, QuickEdit, QuickJob } from "./job-types";
import { planQuickJob } from "./plan";

export const PREVIEW_EVENT = "compression-preview";
export const CHOOSE_VALID_SETTINGS = "Choose valid settings for this file";
export const LARGE_FILE_PAUSED = "Automatic preview is paused for this large file. Convert to create the output.";
export const NO_PREVIEW = "Compression produced no preview";
export const SUPERSEDED_KEPT = 3;
const LOG_LINES_KEPT = 200;

/** A request of the editor: a compression request, or a quick-edit request with its current edit. */
export interface PreviewRequest {
  editorId: string;
  index: number;
  generation: number;
  strength?: number;
  edit?: FileEdit | null;
  position?: number | null;
  duration?: number | null;
  frameRate?: number | null;
}

/** The editor's edit of one file. */
export interface FileEdit {
  crop?: { x: number; y: number; width: number; height: number };
  trim?: TrimEdit;
  gif?: GifEdit["gif"];
  [key: string]: unknown;
}

export interface PreviewEntry extends PreviewStage {
  path: string;
  args: ArgItem[];
  sourceStamp: string | null;
  output?: PreviewOutput;
  logs?: string[];
  strength?: number;
  edit?: FileEdit | null;
  estimatedBytes?: number | null;
  sourcePreview?: boolean;
}

/** The engine as the loop uses it; tests may hand in their own converter. */
export interface PreviewEngine {
  convert: (request: Parameters<typeof convertFile>[0]) => Promise<ConversionResult>;
  load: typeof pathToFile;
}

export type DefaultArgsFor = (source: Format, target: Format) => { args: ArgList };

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));
const extensionOf = (path: string) => formatOfName(basename(path));
const isTimed = (format: Format) => isVideoFormat(format) || isAudioFormat(format);
const nativeInvoke: NativeInvoke = (command, args) => invoke(command, ...([args] as InvokeArgs<typeof command>));

export function newEditorId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

async function memoryLimitMb(): Promise<number> {
  try {
    return await getMaxInMemoryFileSizeMB();
  } catch {
    return SYNC_FALLBACK_MB;
  }
}

const statOrNull = (path: string) => stat(path).catch(() => null);

/** What a preview session renders with: the editor's files and, per request, the plan of its file. */
export interface PreviewSessionOptions {
  editorId: string;
  files: readonly string[];
  /** The file's plan for this request (target and arguments as the real conversion will have them). */
  plan: (request: PreviewRequest, path: string) => PlanItem | null | undefined;
  /** The tool arguments of the plan for the opened source, as the real conversion builds them. */
  argsFor: (file: File, item: PlanItem, request: PreviewRequest) => ArgItem[];
  /** The editor's metadata records by file index; image drafts add theirs, and the session deletes their files. */
  metadata?: (Record<string, unknown> | null)[];
  engine?: PreviewEngine;
}

export interface PreviewSession {
  readonly editorId: string;
  readonly metadata: (Record<string, unknown> | null)[];
  /** The editor asked for a preview: it replaces any waiting request and stops the running render. */
  request(request: PreviewRequest): void;
  /**
   * Stops rendering and deletes every file the session made, except the full previews `keep` picks; those
   * come back by source path and the caller owns their files from then on.
   */
  close(keep?: (entry: PreviewEntry) => boolean): Promise<Map<string, QuickPreview>>;
}

/**
 * The page half of one editor's previews: each request is rendered in stages through the engine and answered
 * with update_compression_preview; the session owns every file it made until it closes.
 */
export function createPreviewSession({
  editorId,
  files,
  plan,
  argsFor,
  metadata = [],
  engine = { convert: convertFile, load: pathToFile },
}: PreviewSessionOptions): PreviewSession {
  const cache = new Map<string, PreviewEntry>();
  let current: PreviewOutput | null = null;
  const superseded: PreviewOutput[] = [];

  const pathOf = (output: PreviewOutput | null | undefined) => output?.tempFilePath ?? null;
  const isCached = (path: string | null) => path !== null && [...cache.values()].some((entry) => pathOf(entry.output) === path);
  const isHeld = (path: string | null) => path !== null && (path === pathOf(current) || isCached(path) || superseded.some((output) => pathOf(output) === path));
  const dispose = async (result: PreviewEntry) => {
    if (result.output && !isHeld(pathOf(result.output))) await discardPreviewOutput(result.output);
  };

  const sendProgress = (generation: number, estimatedBytes: number) => {
    if (!isSizeEstimate(estimatedBytes)) return;
    invoke("update_compression_preview", { editorId, generation, estimatedBytes, processing: true }).catch((failure) =>
      console.warn("Could not send a size estimate:", failure),
    );
  };

  const publish = async (request: PreviewRequest, result: PreviewEntry | undefined, error?: unknown) => {
    const output = result?.output;
    const path = output?.tempFilePath ?? null;
    const answer: InvokeArgs<"update_compression_preview">[0] = {
      editorId,
      generation: request.generation,
      path,
      playbackPath: output?.playbackPath ?? null,
      sourcePreview: result?.sourcePreview === true,
      error: error === undefined ? null : messageOf(error),
      stage: result?.stage ?? null,
      start: result?.start ?? 0,
      position: result?.position ?? 0,
      poster: output?.draft === true,
      video: isVideoFormat(extensionOf(files[request.index] ?? "")),
      processing: result ? result.stage !== "full" && result.stage !== "sample" : false,
    };
    if (isSizeEstimate(result?.estimatedBytes)) answer.estimatedBytes = result.estimatedBytes;
    await invoke("update_compression_preview", answer);
    if (path === null) return;
    const previous = current;
    current = output!;
    if (previous && pathOf(previous) !== path && !isCached(pathOf(previous))) superseded.push(previous);
    while (superseded.length > SUPERSEDED_KEPT) {
      const oldest = superseded.shift()!;
      if (!isHeld(pathOf(oldest))) await discardPreviewOutput(oldest);
    }
  };

  const render = async (request: PreviewRequest, setCancel: (hook: CancelHook | null) => void, publishInterim: (result: PreviewEntry) => Promise<void>) => {
    const path = files[request.index];
    if (typeof path !== "string") throw new Error(CHOOSE_VALID_SETTINGS);
    const strength = request.strength;
    const item = plan(request, path);
    if (!item || item.needsEdit) throw new Error(CHOOSE_VALID_SETTINGS);

    const media = isMediaPair(item.inputFormat, item.target);
    const file = await engine.load(path, media ? 0 : await memoryLimitMb());
    const args = argsFor(file, item, request);
    const position = request.position ?? 0;
    const base = { path, args, strength, edit: request.edit ?? null };
    // Nothing to change yet (a crop of the whole picture, as the crop window opens): the after pane shows the
    // source itself, at its own size, not a re-encoding of it.
    const shown = metadata[request.index];
    const uncropped = item.target === item.inputFormat && cropsNothing(request.edit?.crop, shown?.width, shown?.height);
    if (uncropped || preservesOriginal(item.inputFormat, item.target, args)) {
      return { ...base, sourceStamp: null, sourcePreview: true, stage: "full", start: 0, position } satisfies PreviewEntry;
    }
    const large = await previewIsLarge(file, path);
    if (large && !media && item.inputFormat !== "pdf") throw new Error(LARGE_FILE_PAUSED);
    const info = await statOrNull(path);
    const stamp = sourceStamp(info);
    const cached = cache.get(path);
    if (cached && isReusablePreview(asQuickPreview(cached), path, args, stamp)) return { ...cached, position };

    const conversion: ActiveConversion = await beginActiveConversion(true);
    setCancel(() => void conversion.cancel().catch(() => {}));
    const source = { inputFormat: item.inputFormat, size: info?.size ?? null };
    try {
      if (!media && canDraftImage(item.inputFormat, item.target)) {
        try {
          if (!metadata[request.index]) {
            const records = await invoke<Record<string, unknown>[]>("quick_editor_metadata", {
              files: [path],
              mode: "crop",
              temporal: [false],
              video: [false],
            });
            metadata[request.index] = records?.[0] ?? null;
          }
          const draft = await imageDraftPreview({
            inputFormat: item.inputFormat,
            format: item.target,
            args,
            metadata: metadata[request.index],
            signal: conversion.controller.signal,
          });
          if (draft) await publishInterim({ ...base, stage: "draft", start: 0, draft: true, sourceStamp: stamp, output: draft });
        } catch (failure) {
          if (conversion.cancelled) throw failure;
        }
      }
      const documentStages = documentPreviewStages(item.inputFormat, { draft: item.target !== "txt" && item.target !== "plain" });
      const trim = request.edit?.trim ?? null;
      const stages =
        documentStages.length > 0
          ? documentStages
          : mediaPreviewStages({ video: media, position, duration: request.duration, frameRate: request.frameRate, trim, large });
      const span = editedSpan(request.duration, trim);
      for (let at = 0; at < stages.length; at++) {
        const stage = stages[at];
        if (conversion.cancelled) throw cancellationError();
        const estimate = liveSizeEstimator(span, (bytes) => {
          if (!conversion.cancelled) sendProgress(request.generation, boundedPreviewEstimate(source, item.target, args, bytes));
        });
        if (stage.stage === "draft") {
          try {
            await publishInterim({ ...stage, ...base, sourceStamp: stamp, output: await pdfDraftPoster(file, path, true) });
          } catch (failure) {
            if (conversion.cancelled) throw failure;
          }
          continue;
        }
        let output: PreviewOutput | undefined;
        try {
          const logs: string[] = [];
          const sample = await pdfPageSample(file, path, true, stage.pages, large);
          const sampleBytes = sample.file.size;
          let result: ConversionResult;
          try {
            result = await engine.convert({
              file: sample.file,
              selectedFormat: item.target,
              args: stage.pages !== undefined ? args : previewStageArgs(args, stage),
              local: true,
              originalFilePath: sample.path,
              outputPath: null,
              onLog: (line) => {
                logs.push(line);
                if (logs.length > LOG_LINES_KEPT) logs.shift();
                estimate(line);
              },
            });
          } finally {
            await sample.dispose();
          }
          const picked = pickPreviewOutput(result);
          for (const unused of picked.unused) await discardPreviewOutput(unused);
          output = picked.output;
          const written = await previewFile(output, item.target);
          if (written !== output && output.url?.startsWith("blob:")) URL.revokeObjectURL(output.url);
          output = { ...written, url: written === output ? output.url : undefined };
          if (!output.tempFilePath) throw new Error(NO_PREVIEW);
          output = await prepareGifPlayback(output, item.target);
          const entry: PreviewEntry = {
            ...stage,
            ...base,
            sourceStamp: stamp,
            output,
            logs,
            estimatedBytes: media
              ? await sampledPreviewBytes(output, stage, span)
              : stage.pages !== undefined
                ? await sampledPdfBytes(output, sampleBytes, source.size)
                : null,
          };
          if (media) applyPreviewSizeGuard(source, item.target, args, entry);
          if (stage.stage === "full") {
            if (stamp && sourceStamp(await statOrNull(path)) === stamp) {
              const previous = cache.get(path);
              cache.set(path, entry);
              if (previous && pathOf(previous.output) !== pathOf(output)) await dispose(previous);
            }
            return entry;
          }
          if (at === stages.length - 1) return entry;
          await publishInterim(entry);
        } catch (failure) {
          if (output && !isHeld(pathOf(output))) await discardPreviewOutput(output);
          throw failure;
        }
      }
      return null;
    } finally {
      await conversion.finish().catch((failure) => console.error("Could not finish a preview:", failure));
    }
  };

  const scheduler = createPreviewScheduler<PreviewRequest, PreviewEntry>({ render, publish, dispose });
  return {
    editorId,
    metadata,
    request: (request) => scheduler.request(request),
    async close(keep = () => false) {
      await scheduler.close();
      const previews = new Map<string, QuickPreview>();
      const kept = new Set<string>();
      for (const [path, entry] of cache) {
        if (!keep(entry)) continue;
        previews.set(path, asQuickPreview(entry));
        kept.add(pathOf(entry.output)!);
      }
      const gone = new Set<string>();
      const letGo = async (output: PreviewOutput | null | undefined) => {
        const path = pathOf(output);
        if (!output || (path && (kept.has(path) || gone.has(path)))) return;
        if (path) gone.add(path);
        await discardPreviewOutput(output);
      };
      for (const entry of cache.values()) await letGo(entry.output);
      await letGo(current);
      for (const output of superseded) await letGo(output);
      cache.clear();
      current = null;
      superseded.length = 0;
      for (const record of metadata) {
        for (const key of ["poster", "playbackPath"]) {
          const path = record?.[key];
          if (typeof path === "string" && path) {
            await invoke("remove_owned_temp_file", { filePath: path }).catch((problem) => console.warn("Could not remove an editor file:", problem));
          }
        }
      }
      metadata.length = 0;
      return previews;
    },
  };
}

/** The arguments a preview of a planned right-click file converts with, as the right-click conversion has them. */
export function quickPreviewArgs(
  file: File,
  item: PlanItem,
  { crop, defaultArgsFor = ruleDefaults }: { crop?: CropEdit; defaultArgsFor?: DefaultArgsFor } = {},
) {
  return fileConversionArgs(file, item.target, {
    extraArgs: item.extraArgs,
    crop,
    isMixedBatch: true,
    includeSubtitleTimestamps: true,
    defaultArgsFor,
  });
}

/**
 * Opens the native editor for the job and renders its previews until it closes. Answers null when the user
 * cancelled, else the choice with the full previews that match it (the caller owns their files from then on).
 */
export async function chooseQuickEditWithPreview(
  job: QuickJob,
  labels: Record<string, string>,
  defaultArgsFor: DefaultArgsFor = ruleDefaults,
  { engine }: { engine?: PreviewEngine } = {},
): Promise<QuickEditChoice | null> {
  const editorId = newEditorId();
  const gifSetup = isGifSetupJob({ action: { ...job.action }, files: job.files });
  const mode: "compress" | "crop" | "trim" = gifSetup ? "trim" : (job.action.action as "compress" | "crop" | "trim");
  const files = [...job.files];
  const models: (CompressionModel | null)[] = [];

  const session = createPreviewSession({
    editorId,
    files,
    engine,
    plan: (request, path) => {
      const action: QuickAction = { ...job.action, edits: undefined, edit: (request.edit ?? undefined) as QuickEdit | undefined };
      if (mode === "compress") {
        action.strength = request.strength;
        action.compressionArgs = { [path]: compressionArgs(models[request.index], request.strength ?? 101) };
      }
      return planQuickJob({ ...job, files: [path], action }).items[0];
    },
    argsFor: (file, item) => quickPreviewArgs(file, item, { crop: job.action.crops?.[item.path], defaultArgsFor }),
  });
  let unlisten = () => {};
  let choice: QuickEditChoice | null = null;
  let failure: { reason: unknown } | null = null;
  // The pictures as the editor showed them, for telling a crop that cuts nothing.
  let shown: Record<string, unknown>[] = [];
  try {
    if (mode === "compress") {
      const customPath = await readFfmpegToolPath().catch(() => "");
      for (const path of files) {
        const format = extensionOf(path);
        const probe = isTimed(format) ? await probeSource(path, { invoke: nativeInvoke, stat, customPath }).catch(() => null) : null;
        models.push(compressionModel(format, { media: probe }));
      }
    }
    unlisten = listen<PreviewRequest>(PREVIEW_EVENT, ({ payload }) => {
      if (payload && typeof payload === "object" && payload.editorId === editorId) session.request(payload);
    });
    if (mode === "compress") {
      const reply = await invoke<number | null>("choose_compression", {
        editorId,
        files,
        labels,
        losslessIndicators: models.map((model) => model?.lossless ?? null),
        compressionControls: models.map((model) => ({
          defaultStrength: model?.defaultStrength ?? null,
          sourceDefault: model?.sourceDefault ?? false,
          encoderAdjustable: model?.adjustable ?? true,
        })),
      });
      if (typeof reply === "number") choice = { strength: reply };
    } else {
      const planned = files.map(extensionOf);
      let records = await invoke<Record<string, unknown>[]>("quick_editor_metadata", {
        files,
        mode,
        video: planned.map(isVideoFormat),
        temporal: planned.map(isTimed),
      });
      session.metadata.push(...records);
      shown = records;
      if (gifSetup) {
        records = records.map((record, i) => gifEditorMetadata(record as { duration?: number }, job.action.extraArgs?.[files[i]] ?? []));
      }
      const reply = await invoke<QuickEditChoice | null>("choose_quick_edit", { editorId, files, labels, mode, metadata: records });
      if (reply && typeof reply === "object") choice = reply;
    }
  } catch (reason) {
    failure = { reason };
  }

  // Closing: the running render stops, and only the previews the choice keeps stay on disk.
  unlisten();
  const editKey = (edit: FileEdit | null | undefined): string | null => {
    if (!edit) return null;
    try {
      return JSON.stringify(gifSetup ? gifEditArgs([], edit as GifEdit) : editArgs(mode, { crop: edit.crop, trim: edit.trim }));
    } catch {
      return null;
    }
  };
  const previews = await session.close((entry) => {
    if (choice === null) return false;
    if (mode === "compress") return choice.strength === entry.strength;
    const chosenEdit = (choice.edits as Record<string, FileEdit> | undefined)?.[entry.path];
    return chosenEdit !== undefined && editKey(chosenEdit) !== null && editKey(chosenEdit) === editKey(entry.edit);
  });
  if (failure) throw failure.reason;
  if (!choice) return null;
  if (mode === "compress") {
    const strength = choice.strength ?? 101;
    const chosenArgs: Record<string, string[]> = {};
    files.forEach((path, i) => {
      try {
        chosenArgs[path] = compressionArgs(models[i], strength);
      } catch {
        chosenArgs[path] = [];
      }
    });
    return { strength, previews, compressionArgs: chosenArgs };
  }
  // A crop of the whole picture saves the picture as it is: encoding it again would only lose quality.
  const edits = (choice.edits ?? {}) as Record<string, FileEdit | undefined>;
  const uncut = mode === "crop" ? files.filter((path, i) => cropsNothing(edits[path]?.crop, shown[i]?.width, shown[i]?.height)) : [];
  return { ...choice, previews, ...(uncut.length > 0 ? { uncut } : {}) };
}

/** A cached entry as the conversion that may save it reads it. */
function asQuickPreview(entry: PreviewEntry): QuickPreview {
  const output = entry.output;
  const resources = (output?.previewResources ?? []).map((resource) => resource.tempFilePath).filter((path): path is string => !!path);
  return {
    path: entry.path,
    args: entry.args,
    stamp: entry.sourceStamp,
    output: output?.tempFilePath ?? null,
    resources,
    ...(output?.draft ? { draft: true } : {}),
    ...(output?.displayOnly ? { displayOnly: true } : {}),
  };
}
