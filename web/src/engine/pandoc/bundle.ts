// A Word document made into a text format comes with its pictures as files of their own: the document and
// its media travel together as one bundle. Here are the bundle's rules, the names its media get, how it is
// handed to the next step of a route, and how it is saved into a folder the user chose.
import { desktopCatalogue, plannedRoute, formatOfName, nameExtension, nameWithoutExtension, withExtension, type Format } from "../../planner";
import {
  basename,
  dirname,
  exists as existsPath,
  invoke as invokeCommand,
  joinPath,
  mkdir as makeFolder,
  readDir as readFolder,
  readFile as readPath,
  remove as removePath,
  writeFile as writePath,
} from "../../shell/desktop";
import type { ConverterResult, LogCallback } from "../entry";
import { errorMessage } from "../ffmpeg/tool-output";

export const PANDOC_BUNDLE_KIND = "pandoc-resource-bundle";
export const PANDOC_BUNDLE_DOWNLOAD_KIND = "pandoc-resource-bundle-download";

export type PandocMediaStrategy = "embed" | "sidecar" | "native";

const EMBED_TARGETS = new Set("html slidy slideous dzslides revealjs s5".split(" "));
const SIDECAR_TARGETS = new Set(
  (
    "asciidoc asciidoctor commonmark commonmark_x docbook4 docbook docbook5 dokuwiki gfm haddock icml jats " +
    "jats_archiving jats_articleauthoring jats_publishing jira markdown md phpextra mmd markua mediawiki native " +
    "ms muse opendocument opml org txt rst textile texinfo tei zimwiki xwiki"
  ).split(" "),
);

/** How the pictures of a Word source travel with a result of this format. */
export function pandocMediaStrategy(format: Format): PandocMediaStrategy {
  if (EMBED_TARGETS.has(format)) return "embed";
  return SIDECAR_TARGETS.has(format) ? "sidecar" : "native";
}

/** Every EPUB flavour is written as "epub"; other formats as their lower-case names. */
export function pandocOutputFormat(format: Format): string {
  const lower = format.toLowerCase();
  return lower.startsWith("epub") ? "epub" : lower;
}

export function withPandocOutputExtension(path: string, format: Format): string {
  return withExtension(path, pandocOutputFormat(format));
}

export interface PandocArtifact extends ConverterResult {
  tempFilePath: string;
  bundleKind: typeof PANDOC_BUNDLE_KIND;
  artifactRole: "primary" | "auxiliary";
  auxiliary: boolean;
  role: "primary" | "resource";
  referencedBy?: string;
  mediaType?: string;
  sourceRelativePath?: string;
}

export interface PandocBundleDownload {
  downloadKind: typeof PANDOC_BUNDLE_DOWNLOAD_KIND;
  filename: string;
  artifacts: ConverterResult[];
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const isPrimary = (entry: Record<string, unknown>) => entry.auxiliary === false && entry.role === "primary";

export function isPandocResourceBundle(list: unknown): list is PandocArtifact[] {
  if (!Array.isArray(list) || list.length < 2) return false;
  if (!list.every((entry) => isRecord(entry) && entry.bundleKind === PANDOC_BUNDLE_KIND)) return false;
  const primaries = list.filter(isPrimary);
  if (primaries.length !== 1) return false;
  const document = primaries[0].filename;
  return list.every((entry) => entry === primaries[0] || (entry.auxiliary === true && entry.role === "resource" && entry.referencedBy === document));
}

// ——— names ———

const MEDIA_TYPES: Record<string, string> = {
  avif: "image/avif",
  bmp: "image/bmp",
  emf: "image/emf",
  gif: "image/gif",
  jpeg: "image/jpeg",
  jpg: "image/jpeg",
  pdf: "application/pdf",
  png: "image/png",
  svg: "image/svg+xml",
  tif: "image/tiff",
  tiff: "image/tiff",
  webp: "image/webp",
  wmf: "image/wmf",
};

export const pandocMediaType = (extension: string) => MEDIA_TYPES[extension] ?? "application/octet-stream";

/** A name part that any file system takes: ASCII letters, digits, ".", "_" and "-" only. */
export function safeNamePart(text: string, fallback: string): string {
  const safe = text
    .normalize("NFKD")
    .replace(/[^A-Za-z0-9._-]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 100);
  return safe === "" ? fallback : safe;
}

export interface MediaName {
  relativePath: string;
  filename: string;
  extension: string;
}

/**
 * The stable names of a document's extracted media, in the order of their paths inside the media folder:
 * "{document}-media-{path}.{extension}", numbered where two would differ only in letter case.
 */
export function pandocMediaNames(documentName: string, relativePaths: readonly string[]): MediaName[] {
  const base = safeNamePart(nameWithoutExtension(basename(documentName)), "document");
  const taken = new Set<string>();
  return [...relativePaths].sort().map((relativePath) => {
    const last = relativePath.split(/[\\/]/).pop() ?? "";
    const dot = last.lastIndexOf(".");
    const written = dot > 0 ? last.slice(dot + 1).toLowerCase() : "";
    const extension = /^[a-z0-9]{1,12}$/.test(written) ? written : "bin";
    const withoutExtension = dot > 0 ? relativePath.slice(0, relativePath.length - (last.length - dot)) : relativePath;
    const stem = safeNamePart(withoutExtension.replace(/^media[\\/]/i, "").replace(/[\\/]/g, "-"), "resource");
    let filename = `${base}-media-${stem}.${extension}`;
    for (let n = 2; taken.has(filename.toLowerCase()); n++) filename = `${base}-media-${stem}-${n}.${extension}`;
    taken.add(filename.toLowerCase());
    return { relativePath, filename, extension };
  });
}

// ——— the download record ———

function flattened(value: unknown): Record<string, unknown>[] {
  if (Array.isArray(value)) return value.flatMap(flattened);
  return isRecord(value) ? [value] : [];
}

function checkFilenames(entries: readonly Record<string, unknown>[]): void {
  const seen = new Set<string>();
  for (const entry of entries) {
    const name = entry.filename;
    if (typeof name !== "string" || name === "" || name === "." || name === ".." || /[/\\\0]/.test(name)) {
      throw new Error(`Unsafe Pandoc output filename: ${typeof name === "string" && name !== "" ? name : "(missing)"}`);
    }
    if (seen.has(name.toLowerCase())) throw new Error(`Duplicate Pandoc output filename: ${name}`);
    seen.add(name.toLowerCase());
  }
}

function validArtifacts(value: unknown, fallbackName?: string): ConverterResult[] {
  let entries = flattened(value);
  if (entries.length === 0) throw new Error("Pandoc resource output did not contain any files");
  if (entries.length === 1) {
    if (!entries[0].filename && fallbackName) entries = [{ ...entries[0], filename: fallbackName }];
  } else if (!isPandocResourceBundle(entries)) {
    const primary = entries.find(isPrimary);
    const stranger = primary && entries.some((entry) => entry !== primary && entry.auxiliary === true && entry.referencedBy !== primary.filename);
    throw new Error(stranger ? "Pandoc output contains a resource for a different document" : "Invalid Pandoc output files");
  }
  checkFilenames(entries);
  return entries as ConverterResult[];
}

/** The record a page saves: the document's name and every file of the bundle, the document first. */
export function pandocBundleDownload(result: unknown, fallbackName: string): PandocBundleDownload {
  const artifacts = validArtifacts(result, fallbackName);
  const primary = artifacts.length === 1 ? artifacts[0] : (artifacts.find((entry) => isPrimary(entry)) ?? artifacts[0]);
  return { downloadKind: PANDOC_BUNDLE_DOWNLOAD_KIND, filename: primary.filename, artifacts };
}

export function isPandocBundleDownload(value: unknown): value is PandocBundleDownload {
  return isRecord(value) && value.downloadKind === PANDOC_BUNDLE_DOWNLOAD_KIND;
}

export function pandocBundleArtifacts(value: unknown): ConverterResult[] {
  return isPandocBundleDownload(value) && Array.isArray(value.artifacts) ? value.artifacts : [];
}

/** Whether this file made into this target comes out as a document with its media beside it. */
export function producesPandocBundle(file: { name: string }, target: Format): boolean {
  if (pandocMediaStrategy(target) !== "sidecar") return false;
  const source = formatOfName(file.name);
  if (source === "docx") return true;
  const route = plannedRoute(source, target, desktopCatalogue.fromToMappings);
  const last = route?.[route.length - 1];
  return !!last && last.from === "docx" && last.to === target;
}

// ——— files ———

/** The file operations the bundle needs; the page's bridge by default, a fake in unit tests. */
export interface BundleFileSystem {
  exists(path: string): Promise<boolean>;
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, data: Uint8Array, options?: { createNew?: boolean }): Promise<void>;
  mkdir(path: string): Promise<void>;
  remove(path: string, options?: { recursive?: boolean }): Promise<void>;
  /** The names in a folder; on a file system that tells letter case apart, a name may be taken in another case. */
  names?(folder: string): Promise<string[]>;
  /**
   * Saves the files as one, all or none, under their names in the folder, or in a new folder
   * "{together}-files" beside them when any is taken; answers where each landed.
   */
  saveTogether?(artifacts: readonly ConverterResult[], folder: string, together: string): Promise<string[]>;
}

export const desktopFileSystem: BundleFileSystem = {
  exists: existsPath,
  readFile: readPath,
  writeFile: writePath,
  mkdir: (path) => makeFolder(path),
  remove: removePath,
  names: async (folder) => (await readFolder(folder)).map((entry) => entry.name),
  saveTogether: async (artifacts, folder, together) => {
    const { commitSet } = await import("../entry");
    const saved = await commitSet(artifacts, folder, true, undefined, together, { keepSources: true });
    return saved.map((result) => result.tempFilePath!);
  },
};

async function artifactBytes(entry: ConverterResult, fileSystem: BundleFileSystem): Promise<Uint8Array> {
  if (entry.tempFilePath) return fileSystem.readFile(entry.tempFilePath);
  if (entry.blob) return new Uint8Array(await entry.blob.arrayBuffer());
  if (entry.url) {
    const response = await fetch(entry.url);
    if (!response.ok) throw new Error(`Could not read Pandoc output URL (${response.status})`);
    return new Uint8Array(await response.arrayBuffer());
  }
  throw new Error(`Pandoc output file ${entry.filename || "(unnamed)"} has no readable content`);
}

function strictUtf8(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new Error("Pandoc sidecar output was not valid UTF-8 text");
  }
}

/** Every occurrence of each key, the longest keys first, in one pass: a replaced text is never replaced again. */
export function replaceAll(text: string, replacements: ReadonlyMap<string, string>, found?: (key: string) => void): string {
  const keys = [...replacements.keys()].filter((key) => key !== "").sort((a, b) => b.length - a.length);
  if (keys.length === 0) return text;
  const pattern = new RegExp(keys.map((key) => key.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|"), "g");
  return text.replace(pattern, (match) => {
    found?.(match);
    return replacements.get(match)!;
  });
}

export interface StagedPandocDocument {
  file: { name: string; path: string };
  originalFilePath: string;
  primary: ConverterResult;
  auxiliaries: ConverterResult[];
}

export interface StageServices {
  fileSystem?: BundleFileSystem;
  invoke?: (command: "write_temp_file", args: { fileBytes: Uint8Array; extension: string }) => Promise<string>;
}

/**
 * Hands the bundle's document to the next step of a route. The media already lie in the temporary folder
 * under their temporary names; a copy of the document naming them so lies beside them.
 */
export async function stagePandocDocument<T>(
  bundle: readonly ConverterResult[],
  next: (staged: StagedPandocDocument) => Promise<T>,
  log: LogCallback,
  { fileSystem = desktopFileSystem, invoke = (command, args) => invokeCommand<string>(command, args) }: StageServices = {},
): Promise<T> {
  if (!isPandocResourceBundle(bundle)) throw new Error("Invalid Pandoc output files");
  const primary = bundle.find((entry) => isPrimary(entry))!;
  const auxiliaries = bundle.filter((entry) => entry !== primary);
  const text = strictUtf8(await artifactBytes(primary, fileSystem));
  const renames = new Map<string, string>();
  for (const media of auxiliaries) {
    if (!media.filename || !media.tempFilePath) throw new Error("A Pandoc resource is missing its filename or temporary path");
    const staged = basename(media.tempFilePath);
    renames.set(media.filename, staged);
    renames.set(nameWithoutExtension(media.filename), nameWithoutExtension(staged));
  }
  const extension = nameExtension(primary.filename) || "txt";
  const path = await invoke("write_temp_file", { fileBytes: new TextEncoder().encode(replaceAll(text, renames)), extension });
  log(`Staged Pandoc document: ${path}`);
  try {
    return await next({ file: { name: primary.filename, path }, originalFilePath: path, primary, auxiliaries });
  } finally {
    try {
      await fileSystem.remove(path);
      log(`Cleaned up staged Pandoc document: ${path}`);
    } catch (failure) {
      log(`Warning: Could not clean up staged Pandoc document ${path}: ${errorMessage(failure)}`);
    }
  }
}

export interface SavedPandocBundle {
  destinationDirectory: string;
  savedPaths: string[];
  usedCollisionDirectory: boolean;
}

const COLLISION_LIMIT = 9999;

class Appeared extends Error {}

/**
 * Saves the document and its media into the folder, each file made new. When any of their names is
 * taken there, all of them go into a folder of their own beside it, "{name}-files" or the first free
 * "{name}-files (n)".
 */
export async function savePandocBundle(
  download: unknown,
  destinationFolder: string | null | undefined,
  fileSystem: BundleFileSystem = desktopFileSystem,
): Promise<SavedPandocBundle> {
  if (!isPandocBundleDownload(download)) throw new Error("Expected a Pandoc document and its resources");
  if (!destinationFolder) throw new Error("A destination folder is required for the Pandoc output files");
  const artifacts = validArtifacts(download.artifacts);
  const name = safeNamePart(nameWithoutExtension(download.filename), "converted");
  if (fileSystem.saveTogether) {
    const savedPaths = await fileSystem.saveTogether(artifacts, destinationFolder, name);
    const destinationDirectory = dirname(savedPaths[0]);
    return { destinationDirectory, savedPaths, usedCollisionDirectory: destinationDirectory !== destinationFolder };
  }
  const files: { name: string; bytes: Uint8Array }[] = [];
  for (const artifact of artifacts) files.push({ name: artifact.filename, bytes: await artifactBytes(artifact, fileSystem) });

  const writeAll = async (folder: string): Promise<string[]> => {
    const written: string[] = [];
    try {
      for (const file of files) {
        const path = joinPath(folder, file.name);
        try {
          await fileSystem.writeFile(path, file.bytes, { createNew: true });
        } catch (failure) {
          // Created new means a name taken meanwhile fails the write; what stands there is not ours.
          if (await fileSystem.exists(path).catch(() => false)) throw new Appeared(errorMessage(failure));
          throw failure;
        }
        written.push(path);
      }
      return written;
    } catch (failure) {
      for (const path of written.reverse()) await fileSystem.remove(path).catch(() => {});
      throw failure;
    }
  };

  const present = new Set((await fileSystem.names?.(destinationFolder).catch(() => []))?.map((name) => name.toLowerCase()));
  let taken = false;
  for (const file of files) {
    if (present.has(file.name.toLowerCase()) || (await fileSystem.exists(joinPath(destinationFolder, file.name)))) {
      taken = true;
      break;
    }
  }
  if (!taken) {
    try {
      return { destinationDirectory: destinationFolder, savedPaths: await writeAll(destinationFolder), usedCollisionDirectory: false };
    } catch (failure) {
      if (!(failure instanceof Appeared)) throw failure;
    }
  }

  let folder: string | null = null;
  for (let n = 1; n <= COLLISION_LIMIT && folder === null; n++) {
    const candidate = joinPath(destinationFolder, n === 1 ? `${name}-files` : `${name}-files (${n})`);
    if (await fileSystem.exists(candidate)) continue;
    try {
      await fileSystem.mkdir(candidate);
      folder = candidate;
    } catch (failure) {
      // Made by someone else between the look and the creation: the next number.
      if (!(await fileSystem.exists(candidate).catch(() => false))) throw failure;
    }
  }
  if (folder === null) throw new Error(`Could not allocate a destination folder for ${download.filename}`);
  try {
    return { destinationDirectory: folder, savedPaths: await writeAll(folder), usedCollisionDirectory: true };
  } catch (failure) {
    await fileSystem.remove(folder, { recursive: true }).catch(() => {});
    throw failure instanceof Appeared ? new Error(failure.message) : failure;
  }
}
