// Routes of several steps, run one step at a time on the previous step's output. The user's one argument
// list is shared out over the steps: a seek belongs to the step that decodes the media, a filter to the
// step that renders pixels, an output option to the step that writes the target.
import {
  SUBTITLE_FORMATS,
  formatOfName,
  isFfmpegStep,
  isImageFormat,
  isMagickStep,
  isVideoFormat,
  nameExtension,
  withExtension,
  type ArgItem,
  type ArgList,
  type Route,
} from "../planner";
import { invoke, isDesktop, remove, writeFile } from "../shell/desktop";
import { isCancellationError, throwIfCancelled } from "./active-conversion";
import { withKindOf } from "./failures";
import { convertAndCommit, type ConversionJob, type ConverterOutput, type ConverterResult, type LogCallback } from "./entry";
import type { EngineFile } from "./dispatcher";
import { isPandocResourceBundle, stagePandocDocument } from "./pandoc/bundle";

const SEEK_SET = new Set(["mph-trim-edit", "ss", "t", "to", "sseof", "itsoffset", "seek_timestamp", "accurate_seek"]);
const FILTER_SET = new Set(["vf", "filter_complex", "lavfi", "s", "size", "aspect", "af"]);
const RAW_ENHANCEMENTS = new Set(["normalize", "auto-level", "auto-gamma", "contrast-stretch", "despeckle"]);
const RAW_FORMATS = new Set(["dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2", "sr2", "raw"]);
const FLAG_VALUED = new Set(["fflags", "gifflags", "itsoffset", "map", "map_chapters", "map_metadata", "sseof", "stream_loop"]);
const KNOWN_OPTIONS = new Set([
  ...SEEK_SET,
  ...FILTER_SET,
  ...(
    "frames:v update c:v codec:v vcodec crf b:v bitrate:v preset two_pass pass pix_fmt profile:v movflags r " +
    "framerate an c:a codec:a acodec b:a bitrate:a ar sample_rate ac channels sample_fmt c:s scodec q:v " +
    "compression_level method loop gifflags metadata map_metadata map map_chapters disposition fflags row-mt " +
    "threads f format y n i o fs timestamp loglevel v stats vsync fps_mode bitexact re stream_loop quality " +
    "compress density resize geometry scale crop thumbnail sample adaptive-resize colors colorspace normalize " +
    "auto-level auto-gamma contrast-stretch despeckle enhance equalize contrast brightness-contrast modulate " +
    "alpha blur sharpen unsharp noise median gaussian-blur adaptive-blur background background_custom flatten " +
    "extent gravity optimize dither delay dispose coalesce deconstruct layers define scene adjoin comment label " +
    "strip channel separate combine border bordercolor frame rotate flip flop transpose transverse auto-orient " +
    "depth type interlace units page from read to write output standalone self-contained embed-resources toc " +
    "table-of-contents toc-depth number-sections number-offset top-level-division section-divs pdf-engine " +
    "pdf-engine-opt split-level extract-media wrap columns preserve-tabs tab-stop strip-comments file-scope " +
    "sandbox template variable variable-json metadata-file defaults filter lua-filter shift-heading-level-by " +
    "base-header-level citeproc bibliography csl citation-abbreviations natbib biblatex include-in-header " +
    "include-before-body include-after-body highlight-style syntax-definition syntax-highlighting no-highlight " +
    "track-changes reference-doc compressionLevel infilter downloadImages width height"
  ).split(" "),
]);

interface Group {
  name: string | null;
  tokens: ArgItem[];
}

const isFlag = (item: ArgItem) => typeof item === "string" && item.startsWith("-");
const NEGATIVE_NUMBER = /^-\d+(\.\d+)?$/;
const flagName = (item: string) => item.replace(/^--?/, "").split("=")[0];

function groupArgs(args: ArgList): Group[] {
  const groups: Group[] = [];
  for (let i = 0; i < args.length; i++) {
    const item = args[i];
    if (!isFlag(item) || NEGATIVE_NUMBER.test(String(item))) {
      groups.push({ name: null, tokens: [item] });
      continue;
    }
    const name = flagName(item as string);
    const tokens: ArgItem[] = [item];
    if (!(item as string).includes("=") && i + 1 < args.length) {
      const next = args[i + 1];
      const takes =
        typeof next !== "string" || !next.startsWith("-") || NEGATIVE_NUMBER.test(next) || (FLAG_VALUED.has(name) && !KNOWN_OPTIONS.has(flagName(next)));
      if (takes) tokens.push(args[++i]);
    }
    groups.push({ name, tokens });
  }
  return groups;
}

const AUDIO_BITRATE = /^--?(b|bitrate):a(:\d+)?(=.*)?$/i;
const SAMPLE_RATE = /^--?(ar|sample_rate)(:a)?(:\d+)?(=.*)?$/i;
const AUDIO_OFF = /^--?an(=.*)?$/i;
const COMPLEX = /^--?(filter_complex|lavfi)(=.*)?$/i;
const AUDIO_CODEC = /^--?(c|codec|acodec|c:a(:\d+)?|codec:a(:\d+)?)(=(.*))?$/i;

function copiesAudio(args: ArgList): boolean {
  for (let i = 0; i < args.length; i++) {
    const match = AUDIO_CODEC.exec(String(args[i]));
    if (!match) continue;
    const value = match[5] !== undefined ? match[5] : String(args[i + 1] ?? "");
    if (value.toLowerCase() === "copy") return true;
  }
  return false;
}

export function routeStepArgs(argList: ArgList, route: Route): ArgItem[][] {
  if (route.length === 0) return [];
  let args: ArgItem[] = [...argList];
  const first = route[0].from;
  const last = route[route.length - 1];
  const items = args.map(String);
  if (
    ["ra", "rm", "paf"].includes(first) &&
    items.some((item) => AUDIO_BITRATE.test(item)) &&
    !items.some((item) => SAMPLE_RATE.test(item) || AUDIO_OFF.test(item) || COMPLEX.test(item)) &&
    !copiesAudio(args)
  ) {
    args = [...args, "-ar", "48000"];
  }

  const mediaIndex = (() => {
    const found = route.findIndex((step) => isFfmpegStep(step));
    return found >= 0 ? found : route.length - 1;
  })();
  const leadingSelf = route.length >= 2 && route[0].from === route[0].to && isFfmpegStep(route[0]);
  const rawIndex = route.findIndex((step) => RAW_FORMATS.has(step.from) && isMagickStep(step));
  const viaGif =
    route.length >= 2 && isImageFormat(last.to) && last.to !== "gif" && last.to !== "webp" && isVideoFormat(first) && route.some((step) => step.to === "gif");
  const gifIndex = route.findIndex((step) => step.from === "gif" && isImageFormat(step.to) && step.to !== "gif");
  const lastIndex = route.length - 1;
  const lastIsMedia = isFfmpegStep(last);
  const lastIsMagick = isMagickStep(last);
  const subtitleStart = (SUBTITLE_FORMATS as readonly string[]).includes(first);

  const perStep: ArgItem[][] = route.map(() => []);
  let framesGiven = false;
  for (const group of groupArgs(args)) {
    const name = group.name;
    let to: number | null = lastIndex;
    if (name === "subtitle-timestamps") to = subtitleStart ? 0 : null;
    else if (name !== null && SEEK_SET.has(name)) to = mediaIndex;
    else if (name !== null && FILTER_SET.has(name)) {
      if (leadingSelf) to = 0;
      else if (lastIsMedia || (name === "vf" && lastIsMagick)) to = lastIndex;
      else to = mediaIndex;
    } else if (name !== null && RAW_ENHANCEMENTS.has(name) && rawIndex >= 0) to = rawIndex;
    else if (name === "frames:v" && viaGif) {
      to = mediaIndex;
      framesGiven = true;
    } else if (name === "update" && viaGif) to = null;
    if (to !== null) perStep[to].push(...group.tokens);
  }
  if (route[0].from === "webp" && route[0].to === "png" && isVideoFormat(last.to)) {
    perStep[0].push("-mph-preserve-animation");
  }
  if (viaGif) {
    if (!framesGiven) perStep[mediaIndex].push("-frames:v", "1");
    perStep[gifIndex >= 0 ? gifIndex : lastIndex].push("-update", "1");
  }
  return perStep;
}

export interface CleanupRegisters {
  removedPaths: Set<string>;
  revokedUrls: Set<string>;
}

export interface CleanupOptions {
  logCallback?: LogCallback;
  protectedPaths?: Set<string>;
  removedPaths?: Set<string>;
  revokedUrls?: Set<string>;
  removeFile?: (path: string) => Promise<unknown>;
  revokeUrl?: (url: string) => void;
}

type Nested = ConverterResult | null | undefined | Nested[];

function revokeOnce(url: string, revoked: Set<string>, log: LogCallback, revokeUrl = (u: string) => URL.revokeObjectURL(u)) {
  if (revoked.has(url)) return;
  try {
    revokeUrl(url);
    revoked.add(url);
    log(`Revoked intermediate blob URL: ${url}`);
  } catch (failure) {
    log(`Warning: Could not revoke intermediate blob URL ${url}: ${(failure as Error)?.message ?? failure}`);
  }
}

export async function cleanupArtifacts(items: Nested, options: CleanupOptions = {}): Promise<CleanupRegisters> {
  const log = options.logCallback ?? (() => {});
  const removedPaths = options.removedPaths ?? new Set<string>();
  const revokedUrls = options.revokedUrls ?? new Set<string>();
  const protectedPaths = options.protectedPaths ?? new Set<string>();
  const flat: ConverterResult[] = [];
  const walk = (item: Nested) => {
    if (Array.isArray(item)) item.forEach(walk);
    else if (item) flat.push(item);
  };
  walk(items);
  for (const item of flat) {
    const path = item.tempFilePath;
    if (path && !protectedPaths.has(path) && !removedPaths.has(path)) {
      try {
        if (options.removeFile) {
          await options.removeFile(path);
        } else {
          log(`Requesting native cleanup for intermediate file: ${path}`);
          const removed = await invoke<boolean>("remove_owned_temp_file", { filePath: path });
          log(`Native intermediate cleanup completed (${removed ? "removed" : "already absent"}): ${path}`);
        }
        removedPaths.add(path);
        log(`Cleaned up intermediate file: ${path}`);
      } catch (failure) {
        log(`Warning: Could not clean up intermediate file ${path}: ${(failure as Error)?.message ?? failure}`);
      }
    }
    if (item.url) revokeOnce(item.url, revokedUrls, log, options.revokeUrl);
  }
  return { removedPaths, revokedUrls };
}

export interface MaterializedSource {
  file: EngineFile;
  path: string | null;
  ownedArtifact: ConverterResult | null;
}

const INTERMEDIATE_EXTENSION = /^[A-Za-z0-9][A-Za-z0-9_]*$/;

export async function materializeIntermediate(result: ConverterResult, name: string, log: LogCallback, revokedUrls: Set<string>): Promise<MaterializedSource> {
  if (result.tempFilePath) {
    return { file: { name, path: result.tempFilePath }, path: result.tempFilePath, ownedArtifact: null };
  }
  if (!result.url && !result.blob) throw new Error("Invalid intermediate file format");
  let blob = result.blob;
  if (!blob) {
    const response = await fetch(result.url!);
    if (!response.ok) throw new Error(`Could not read intermediate blob URL (${response.status})`);
    blob = await response.blob();
  }
  try {
    if (isDesktop()) {
      const extension = formatOfName(name);
      if (!INTERMEDIATE_EXTENSION.test(extension)) {
        throw new Error(`Invalid intermediate file extension: ${extension || "(empty)"}`);
      }
      log(`Reading ${blob.size} byte intermediate blob for native materialization...`);
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const path = await invoke<string>("write_temp_file", { fileBytes: [], extension });
      log(`Writing intermediate blob with binary filesystem transport: ${path}`);
      try {
        await writeFile(path, bytes);
      } catch (failure) {
        await invoke("remove_owned_temp_file", { filePath: path }).catch((cleanup) =>
          log(`Warning: Could not clean up failed intermediate materialization ${path}: ${(cleanup as Error)?.message ?? cleanup}`),
        );
        throw failure;
      }
      log(`Materialized intermediate blob as temporary file: ${path}`);
      return { file: { name, path }, path, ownedArtifact: { filename: name, tempFilePath: path } };
    }
    return { file: new File([blob], name, { type: blob.type }), path: null, ownedArtifact: null };
  } finally {
    if (result.url) revokeOnce(result.url, revokedUrls, log);
  }
}

async function resultBytes(result: ConverterResult): Promise<Uint8Array | null> {
  try {
    if (result.blob) return new Uint8Array(await result.blob.arrayBuffer());
    if (result.url) return new Uint8Array(await (await fetch(result.url)).arrayBuffer());
    if (result.tempFilePath) {
      const { readFile } = await import("../shell/desktop");
      return await readFile(result.tempFilePath);
    }
  } catch {
    return null;
  }
  return null;
}

export async function withMarkdownResources<T>(
  markdown: ConverterResult,
  images: ConverterResult[],
  callback: (document: { name: string; path: string; originalFilePath: string }) => Promise<T>,
  log: LogCallback,
): Promise<T> {
  const staged: string[] = [];
  const cleanup = async () => {
    for (const path of staged) {
      try {
        await remove(path);
        log(`Cleaned up Markdown resource file: ${path}`);
      } catch (failure) {
        log(`Warning: Could not clean up Markdown resource file ${path}: ${(failure as Error)?.message ?? failure}`);
      }
    }
  };
  let document: { name: string; path: string; originalFilePath: string };
  try {
    const seen = new Set<string>();
    const renames: [string, string][] = [];
    for (const image of images) {
      if (!image.filename) throw new Error("An extracted Markdown image is missing its filename");
      if (seen.has(image.filename)) throw new Error(`Duplicate extracted Markdown image filename: ${image.filename}`);
      seen.add(image.filename);
      const bytes = await resultBytes(image);
      if (!bytes) throw new Error(`Could not read intermediate asset ${image.filename || "(unnamed)"}`);
      const format = formatOfName(image.filename);
      const extension = /^[a-z0-9]{1,12}$/.test(format) ? format : "bin";
      const path = await invoke<string>("write_temp_file", { fileBytes: bytes, extension });
      staged.push(path);
      const stagedName = path.split("/").pop();
      if (!stagedName) throw new Error(`Could not determine the staged filename for ${image.filename}`);
      log(`Materialized Markdown image resource: ${path}`);
      renames.push([image.filename, stagedName]);
    }
    const bytes = await resultBytes(markdown);
    let text = new TextDecoder().decode(bytes ?? new Uint8Array());
    for (const [original, stagedName] of renames) {
      for (const form of new Set([original, encodeURI(original)])) {
        const escaped = form.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
        text = text.replace(new RegExp(`(!\\[[^\\]]*\\]\\()(\\./)?${escaped}(?=[\\s)])`, "g"), `$1./${stagedName}`);
      }
    }
    const extension = nameExtension(markdown.filename) || "md";
    const path = await invoke<string>("write_temp_file", {
      fileBytes: new TextEncoder().encode(text),
      extension,
    });
    staged.push(path);
    log(`Prepared Markdown document: ${path}`);
    document = { name: markdown.filename, path, originalFilePath: path };
  } catch (failure) {
    await cleanup();
    throw failure;
  }
  try {
    return await callback(document);
  } finally {
    await cleanup();
  }
}

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/**
 * Runs the job's source along the route. `routedArgs` are the job's arguments already shared out over
 * the route, as the rest of a route is run on each of several outputs of a step.
 */
export async function runMultiStepConversion(job: ConversionJob, route: Route, routedArgs?: ArgItem[][]): Promise<ConverterOutput> {
  const { source: file, args, log, sourcePath, outputPath } = job;
  const firstSource = route[0].from;
  const finalTarget = route[route.length - 1].to;
  log(`Multi-step conversion path: ${[firstSource, ...route.map((step) => step.to)].join(" → ")}`);
  const stepArgs = routedArgs ?? routeStepArgs(args, route);
  if (stepArgs.length !== route.length) throw new Error("Multi-step argument routing did not match the conversion path");
  if (
    route.length >= 2 &&
    isVideoFormat(firstSource) &&
    route.some((s) => s.to === "gif") &&
    isImageFormat(finalTarget) &&
    finalTarget !== "gif" &&
    finalTarget !== "webp"
  ) {
    log("Detected video-to-image conversion via GIF - enabling frame extraction mode");
  }

  const protectedPaths = new Set<string>([sourcePath, outputPath].filter((p): p is string => !!p));
  const registers = { removedPaths: new Set<string>(), revokedUrls: new Set<string>() };
  const cleanup = (items: Nested) => cleanupArtifacts(items, { logCallback: log, protectedPaths, ...registers });
  let current: EngineFile = file;
  let currentPath = sourcePath;
  let pending: ConverterResult | null = null;

  try {
    for (let index = 0; index < route.length; index++) {
      const step = route[index];
      const n = index + 1;
      const isLast = index === route.length - 1;
      log(`Step ${n}/${route.length}: Converting ${step.from} to ${step.to}`);
      let result: ConverterOutput;
      try {
        try {
          result = await convertAndCommit({
            ...job,
            source: current,
            target: step.to,
            args: [...stepArgs[index]],
            sourcePath: currentPath,
            outputPath: isLast ? outputPath : null,
            step: true,
            log: (line) => log(`[Step ${n}] ${line}`),
          });
        } finally {
          if (pending) {
            log(`Cleaning up consumed intermediate after step ${n}...`);
            const consumed = pending;
            pending = null;
            await cleanup(consumed);
          }
        }
        throwIfCancelled();
        if (Array.isArray(result)) {
          if (isLast) {
            log(`Multi-step conversion completed: ${firstSource} → ${step.to} (${result.length} files)`);
            return result;
          }
          const rest = route.slice(index + 1);
          const restArgs = stepArgs.slice(index + 1);
          const outputs = result;
          try {
            if (isPandocResourceBundle(outputs)) {
              log(`[Step ${n}] Materializing the Pandoc document and ${outputs.length - 1} media sidecar(s) for the remaining steps`);
              const final = await stagePandocDocument(
                outputs,
                (staged) => runMultiStepConversion({ ...job, source: staged.file, args: [], sourcePath: staged.originalFilePath }, rest, restArgs),
                log,
              );
              log(`Multi-step conversion completed: ${firstSource} → ${finalTarget}`);
              return final;
            }
            if (step.to === "md") {
              const markdown = outputs.find((r) => r.filename?.endsWith(".md"));
              if (!markdown) throw new Error("No markdown file found in PDF→MD conversion result");
              const images = outputs.filter((r) => r !== markdown);
              log(`[Step ${n}] Generated ${outputs.length} files (1 markdown + ${images.length} images)`);
              log(`[Step ${n}] Materializing Markdown and image resources for the remaining steps`);
              const final = await withMarkdownResources(
                markdown,
                images,
                (doc) => runMultiStepConversion({ ...job, source: doc, args: [], sourcePath: doc.path }, rest, restArgs),
                log,
              );
              log(`Multi-step conversion completed: ${firstSource} → ${finalTarget}`);
              return final;
            }
            log(`[Step ${n}] Generated ${outputs.length} files, processing each through remaining steps...`);
            const collected: ConverterResult[] = [];
            for (let k = 0; k < outputs.length; k++) {
              log(`[Step ${n}] Processing file ${k + 1}/${outputs.length} through remaining steps...`);
              const source = await materializeIntermediate(outputs[k], outputs[k].filename, log, registers.revokedUrls);
              try {
                const prefix = `[File ${k + 1}/${outputs.length}] `;
                const final = await runMultiStepConversion(
                  { ...job, source: source.file, args: [], sourcePath: source.path, log: (line) => log(prefix + line) },
                  rest,
                  restArgs,
                );
                collected.push(...(Array.isArray(final) ? final : [final]));
              } finally {
                if (source.ownedArtifact) await cleanup(source.ownedArtifact);
              }
            }
            log(`Multi-step conversion completed: ${firstSource} → ${finalTarget} (${collected.length} files)`);
            return collected;
          } finally {
            await cleanup(outputs);
          }
        }
        if (isLast) {
          log(`Multi-step conversion completed: ${firstSource} → ${step.to}`);
          return result;
        }
        const source = await materializeIntermediate(result, withExtension(file.name, step.to), log, registers.revokedUrls);
        current = source.file;
        currentPath = source.path;
        if (result.tempFilePath) {
          pending = result;
          log(`[Step ${n}] Intermediate file created: ${result.tempFilePath}`);
        } else if (source.ownedArtifact) {
          pending = source.ownedArtifact;
          log(`[Step ${n}] Intermediate blob materialized: ${source.path}`);
        } else {
          log(`[Step ${n}] Intermediate blob created`);
        }
      } catch (failure) {
        const message = messageOf(failure);
        if (isCancellationError(failure)) throw failure;
        log(`Error in step ${n} (${step.from} → ${step.to}): ${message}`);
        throw withKindOf(failure, `Multi-step conversion failed at step ${n}: ${message}`);
      }
    }
    throw new Error("Multi-step conversion failed - empty route");
  } finally {
    if (pending) await cleanup(pending);
  }
}
