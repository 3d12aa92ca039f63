// One Pandoc conversion in the desktop application, run by the native tool runner under the active
// conversion. A Word source's pictures are embedded in the page formats, extracted beside the text formats
// (the result is then a bundle whose document names them by stable names), or left to Pandoc.
import { STANDALONE_OUTPUTS, TOOLS, filterPandocArgs, hasPandocOption, nameExtension, nameWithoutExtension, pandocName, toolLogEvent } from "../../planner";
import { exists, failureKind, invoke, joinPath, readDir, readFile, remove, stat, writeFile, type Unlisten } from "../../shell/desktop";
import { invokeForConversion, isCancellationError } from "../active-conversion";
import { timed } from "../timing";
import { readToolPathSetting } from "../tool-paths";
import type { ConversionJob, ConverterResult, LogCallback } from "../entry";
import { ToolMissingError, withKindOf } from "../failures";
import { inMemoryBytes, nativePathOf, readFileWithinMemoryLimit } from "../files";
import { errorMessage } from "../ffmpeg/tool-output";
import { followToolLog } from "../tool-log";
import { epubForPandoc } from "./epub-paths";
import { PANDOC_BUNDLE_KIND, pandocMediaNames, pandocMediaStrategy, pandocMediaType, pandocOutputFormat, replaceAll, type PandocArtifact } from "./bundle";

export const PANDOC_TOOL_PATH_KEY = "pandoc_install_location";
export const PANDOC_MISSING_MESSAGE = "Pandoc is required for this conversion, please install it in the settings of the app.";
const MEDIA_ANCHOR_EXTENSION = "pandoc-media-anchor";
// Pandoc reads these as archives; every other source is text.
const BINARY_INPUTS = new Set(["docx", "odt", "epub", "pptx"]);

export type PandocSource = File | { name: string; path?: string; arrayBuffer?: () => Promise<ArrayBuffer>; text?: () => Promise<string> };

export function readPandocToolPath(): Promise<string> {
  return readToolPathSetting(PANDOC_TOOL_PATH_KEY);
}

const isOption = (item: string, name: string) => item === `--${name}` || item.startsWith(`--${name}=`);

/** The user's Markdown flavour taken out of the list: "" (none), "standard" or "html". */
function takeMarkdownSyntax(args: string[]): { args: string[]; syntax: string | null } {
  const out: string[] = [];
  let syntax: string | null = null;
  for (let i = 0; i < args.length; i++) {
    const item = args[i];
    if (item === "--markdown_syntax") {
      const value = args[i + 1];
      if (value === undefined || value.startsWith("-")) throw new Error("Invalid Markdown syntax setting.");
      syntax = value;
      i++;
    } else if (item.startsWith("--markdown_syntax=")) {
      syntax = item.slice("--markdown_syntax=".length);
    } else {
      out.push(item);
    }
  }
  return { args: out, syntax };
}

function withoutExtractMedia(args: string[]): { args: string[]; removed: boolean } {
  const out: string[] = [];
  let removed = false;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--extract-media") {
      removed = true;
      if (i + 1 < args.length && !args[i + 1].startsWith("-")) i++;
    } else if (args[i].startsWith("--extract-media=")) {
      removed = true;
    } else {
      out.push(args[i]);
    }
  }
  return { args: out, removed };
}

const TOOL_EXIT = /pandoc exited with code \d+: /;
// "[WARNING] …" and "[INFO] …" notes, each with its indented lines, come before the reason of a failure.
const NOTE = /^\[(?:WARNING|INFO)\]\s*/;

/**
 * Pandoc's own words from a failed run: its first line after the exit code that is no warning or note (a
 * failed PDF with the TeX error that ended it), else its last warning; the whole message without an exit line.
 */
export function pandocFailureReason(message: string): string {
  const exit = TOOL_EXIT.exec(message);
  if (!exit) return message;
  const reasons: string[] = [];
  const notes: string[] = [];
  let inNote = false;
  for (const line of message.slice(exit.index + exit[0].length).split(/\r?\n|\r/)) {
    if (NOTE.test(line)) {
      inNote = true;
      notes.push(line.replace(NOTE, "").trim());
    } else if (!(inNote && /^\s/.test(line))) {
      inNote = false;
      if (line.trim()) reasons.push(line.trim());
    }
  }
  const [reason] = reasons;
  if (!reason) return notes.at(-1) ?? "";
  const tex = reason === "Error producing PDF." ? reasons.find((line) => line.startsWith("! ")) : undefined;
  return tex ? `${reason} ${tex}` : reason;
}

const ABSENT = /ENOENT|not found|does not exist|no such file|os error 2\b/i;

async function cleanUp(path: string, directory: boolean, log: LogCallback): Promise<void> {
  try {
    await remove(path, directory ? { recursive: true } : {});
    log(`Cleaned up Pandoc temporary ${directory ? "directory" : "file"}: ${path}`);
  } catch (failure) {
    const reason = errorMessage(failure);
    if (ABSENT.test(reason)) log(`Pandoc temporary path was already absent: ${path}`);
    else log(`Warning: Could not clean up Pandoc temporary file ${path}: ${reason}`);
  }
}

async function sourceBytes(file: PandocSource, binary: boolean): Promise<Uint8Array> {
  if (binary || typeof file.text !== "function") return inMemoryBytes(file);
  return new TextEncoder().encode(await file.text());
}

// ASCII punctuation, every character of which Pandoc's Markdown reader takes literally after a backslash.
const PUNCTUATION = /[!-/:-@[-`{-~]/g;

/**
 * A plain text file as Markdown that says the text itself: each run of lines a line block, so that every
 * line stays a line (with its leading spaces), and every mark escaped, so that "#####" banners, "--", list
 * signs and underscores are the text's characters, not headings, dashes or emphasis.
 */
export function plainTextAsMarkdown(text: string): string {
  const blocks: string[] = [];
  let block: string[] = [];
  for (const line of text.replace(/^\uFEFF/, "").split(/\r\n|\r|\n/)) {
    const kept = line.replace(/\t/g, "    ").trimEnd();
    if (kept === "") {
      if (block.length > 0) blocks.push(block.join("\n"));
      block = [];
    } else block.push(`| ${kept.replace(PUNCTUATION, (mark) => `\\${mark}`)}`);
  }
  if (block.length > 0) blocks.push(block.join("\n"));
  return blocks.length > 0 ? `${blocks.join("\n\n")}\n` : "";
}

// A text file's characters: UTF-8 where the bytes are, else the single-byte Windows encoding older files use.
function decodeText(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

/** Every file below the folder, as "/"-separated paths relative to it; a folder that is not there has none. */
async function filesBelow(folder: string): Promise<string[]> {
  const found: string[] = [];
  const walk = async (relative: string) => {
    const entries = await readDir(relative ? joinPath(folder, relative) : folder);
    for (const entry of entries) {
      const path = relative ? `${relative}/${entry.name}` : entry.name;
      if (entry.isDirectory) await walk(path);
      else if (entry.isFile) found.push(path);
    }
  };
  try {
    await walk("");
  } catch (failure) {
    if (await exists(folder).catch(() => false)) throw failure;
    return [];
  }
  return found;
}

const withoutExtension = (path: string) => {
  const slash = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const dot = path.lastIndexOf(".");
  return dot > slash + 1 ? path.slice(0, dot) : path;
};
const slashed = (path: string) => path.replace(/\\/g, "/");
const backslashed = (path: string) => path.replace(/\//g, "\\");

/**
 * After a run that extracted the media: the document's references to the extracted files are rewritten to
 * the media's stable names and the referenced files become the bundle's media entries. Files the document
 * never names are not delivered.
 */
export async function externalisePandocMedia(
  mediaFolder: string,
  outputPath: string,
  documentName: string,
  target: string,
  log: LogCallback,
): Promise<PandocArtifact[]> {
  const relativePaths = await filesBelow(mediaFolder);
  if (relativePaths.length === 0) return [];
  const names = pandocMediaNames(documentName, relativePaths);
  const media = [];
  for (const name of names) media.push({ ...name, bytes: await readFile(joinPath(mediaFolder, name.relativePath)) });

  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(await readFile(outputPath));
  } catch (failure) {
    if (failure instanceof TypeError) throw new Error("Pandoc sidecar output was not valid UTF-8 text");
    throw failure;
  }

  const folder = slashed(mediaFolder).replace(/\/+$/, "");
  const replacements = new Map<string, string>();
  const owner = new Map<string, number>();
  const asciidoc = target === "asciidoc" || target === "asciidoctor";
  media.forEach((file, index) => {
    const absolute = joinPath(mediaFolder, file.relativePath);
    const written = target === "org" ? `./${file.filename}` : file.filename;
    const writtenStem = target === "org" ? `./${nameWithoutExtension(file.filename)}` : nameWithoutExtension(file.filename);
    const slashedAbsolute = slashed(absolute);
    const full = [
      absolute,
      slashedAbsolute,
      backslashed(absolute),
      encodeURI(absolute),
      encodeURI(slashedAbsolute),
      `file://${slashedAbsolute.startsWith("/") ? "" : "/"}${slashedAbsolute}`,
      file.relativePath,
      slashed(file.relativePath),
      backslashed(file.relativePath),
      `./${slashed(file.relativePath)}`,
      `${folder}/${slashed(file.relativePath)}`,
    ];
    const stems = [
      absolute,
      slashedAbsolute,
      backslashed(absolute),
      file.relativePath,
      slashed(file.relativePath),
      `./${file.relativePath}`,
      `${folder}/${slashed(file.relativePath)}`,
    ].map(withoutExtension);
    const add = (form: string, replacement: string) => {
      if (form === "" || replacements.has(form)) return;
      replacements.set(form, replacement);
      owner.set(form, index);
    };
    for (const form of full) add(form, written);
    for (const form of stems) {
      add(form, writtenStem);
      if (asciidoc) add(form.replace(/_/g, "++_++"), writtenStem);
    }
  });
  const referenced = new Set<number>();
  let rewritten = 0;
  text = replaceAll(text, replacements, (form) => {
    rewritten++;
    referenced.add(owner.get(form)!);
  });

  const anchor = folder.split("/").pop() ?? "";
  const leftovers = [mediaFolder, folder, encodeURI(mediaFolder), ...(anchor.includes(MEDIA_ANCHOR_EXTENSION) ? [anchor] : [])];
  if (leftovers.some((form) => form !== "" && text.includes(form))) {
    throw new Error("Pandoc output retained a reference to its temporary media directory");
  }

  const made: PandocArtifact[] = [];
  try {
    for (const [index, file] of media.entries()) {
      if (!referenced.has(index)) continue;
      const path = await invoke<string>("write_temp_file", { fileBytes: [], extension: file.extension });
      made.push({
        tempFilePath: path,
        filename: file.filename,
        bundleKind: PANDOC_BUNDLE_KIND,
        artifactRole: "auxiliary",
        auxiliary: true,
        role: "resource",
        referencedBy: documentName,
        mediaType: pandocMediaType(file.extension),
        sourceRelativePath: slashed(file.relativePath),
      });
      await writeFile(path, file.bytes);
      log(`Created Pandoc media sidecar: ${file.filename}`);
    }
    if (rewritten > 0) {
      await writeFile(outputPath, new TextEncoder().encode(text));
      log(`Rewrote ${rewritten} Pandoc media reference(s) to stable relative filenames`);
    }
  } catch (failure) {
    for (const entry of made) {
      try {
        await remove(entry.tempFilePath);
        log(`Cleaned up incomplete Pandoc media output: ${entry.tempFilePath}`);
      } catch (cleanup) {
        log(`Warning: Could not clean up incomplete Pandoc media output ${entry.tempFilePath}: ${errorMessage(cleanup)}`);
      }
    }
    throw failure;
  }
  return made;
}

export async function pandoc_local(job: ConversionJob): Promise<ConverterResult | PandocArtifact[]> {
  const { log, outputPath } = job;
  const file: PandocSource = job.source;
  const target = job.target;
  const written = pandocOutputFormat(target);
  const filename = `${nameWithoutExtension(file.name)}.${written}`;
  const strategy = pandocMediaStrategy(target);
  const inputExtension = nameExtension(file.name);
  const inputName = pandocName(inputExtension);
  let targetName = pandocName(target);
  if (!inputName) throw new Error(`Unsupported input extension: ${inputExtension}`);
  if (!targetName) throw new Error(`Unsupported output format: ${target}`);

  const taken = takeMarkdownSyntax(filterPandocArgs(job.args, log).map(String));
  let userArgs = taken.args;
  if (target === "md" || target === "markdown") {
    const syntax = taken.syntax ?? "";
    if (!["", "standard", "html"].includes(syntax)) throw new Error("Invalid Markdown syntax setting.");
    targetName = syntax === "html" ? "markdown" : "gfm-raw_html";
  }

  log(`Local Pandoc: converting ${file.name} -> ${filename}`);
  log(`Using inputFormat="${inputName}" outputFormat="${targetName}"`);

  const owned: { path: string; directory: boolean }[] = [];
  let output: string | null = null;
  let outputOwned = false;
  let mediaFolder: string | null = null;
  let sidecars: PandocArtifact[] = [];
  let succeeded = false;
  // Only the tool's run and what follows it are Pandoc's failures; the steps before fail as they are.
  let ran = false;
  let unlisten: Unlisten | null = null;

  // Read while the run's files are asked for: each is a trip to the native side, which a busy machine
  // makes slow, and none needs another. Its failure is met where the path is needed.
  const toolPathRead = readPandocToolPath();
  toolPathRead.catch(() => {});
  try {
    const sourcePath = job.sourcePath || nativePathOf(file);
    let inputPath: string;
    if (inputExtension.toLowerCase() === "txt") {
      // Plain text is no Markdown: Pandoc is handed the same lines, written so that they stay lines.
      const bytes = sourcePath ? await readFileWithinMemoryLimit(sourcePath) : await inMemoryBytes(file);
      const markdown = new TextEncoder().encode(plainTextAsMarkdown(decodeText(bytes)));
      inputPath = await invoke<string>("write_temp_file", { fileBytes: markdown, extension: "md" });
      owned.push({ path: inputPath, directory: false });
      log("Reading the text file line by line, its marks as text");
    } else if (inputName === "epub") {
      // A book whose chapters or pictures lie up a folder from its package file goes to Pandoc rewritten.
      // One too large to be read in here goes as it is.
      const bytes = sourcePath ? await readFileWithinMemoryLimit(sourcePath).catch(() => null) : await inMemoryBytes(file);
      const rewritten = bytes && (await epubForPandoc(bytes));
      if (rewritten) {
        inputPath = await invoke<string>("write_temp_file", { fileBytes: rewritten, extension: "epub" });
        owned.push({ path: inputPath, directory: false });
        log("The book's package file names its files up a folder: Pandoc reads a copy that names them from the top");
      } else if (sourcePath) {
        inputPath = sourcePath;
        log(`Using original file path: ${sourcePath}`);
      } else {
        inputPath = await invoke<string>("write_temp_file", { fileBytes: bytes!, extension: "epub" });
        owned.push({ path: inputPath, directory: false });
      }
    } else if (sourcePath) {
      inputPath = sourcePath;
      log(`Using original file path: ${sourcePath}`);
    } else {
      const bytes = await sourceBytes(file, BINARY_INPUTS.has(inputName));
      inputPath = await invoke<string>("write_temp_file", { fileBytes: bytes, extension: inputExtension.toLowerCase() });
      owned.push({ path: inputPath, directory: false });
    }

    if (outputPath) {
      const folder = await stat(outputPath).then(
        (info) => info.isDirectory,
        () => false,
      );
      output = folder ? joinPath(outputPath, filename) : outputPath;
      log(`Using pre-selected output path: ${output}`);
    } else {
      output = await invoke<string>("write_temp_file", { fileBytes: [], extension: written });
      outputOwned = true;
      log(`Created temporary output file: ${output}`);
    }

    const runnerArgs: string[] = [];
    if (inputName === "docx") {
      const stripped = withoutExtractMedia(userArgs);
      if (stripped.removed) {
        userArgs = stripped.args;
        log("Using an isolated temporary directory instead of the requested Pandoc extract-media path");
      }
      if (strategy === "sidecar") {
        const anchor = await invoke<string>("write_temp_file", { fileBytes: [], extension: MEDIA_ANCHOR_EXTENSION });
        owned.push({ path: anchor, directory: false });
        mediaFolder = `${anchor}.d`;
        owned.push({ path: mediaFolder, directory: true });
        runnerArgs.push(`--extract-media=${mediaFolder}`);
      } else if (strategy === "embed") {
        if (!hasPandocOption(userArgs, "standalone")) runnerArgs.push("--standalone");
        if (!hasPandocOption(userArgs, "embed-resources") && !hasPandocOption(userArgs, "self-contained")) runnerArgs.push("--embed-resources");
      }
      if (!userArgs.some((item) => isOption(item, "wrap"))) runnerArgs.push("--wrap=preserve");
    }
    if (STANDALONE_OUTPUTS.has(targetName) && !hasPandocOption([...runnerArgs, ...userArgs], "standalone")) runnerArgs.push("--standalone");
    if (inputName === "epub" && targetName === "pdf") {
      if (!userArgs.some((item) => isOption(item, "pdf-engine"))) userArgs.push("--pdf-engine=pdflatex");
      if (!userArgs.some((item) => isOption(item, "split-level"))) userArgs.push("--split-level=1");
      targetName = "latex";
    }

    const args = [inputPath, "-f", inputName, "-t", targetName, ...runnerArgs, ...userArgs, "-o", output];
    const toolPath = await toolPathRead;
    const separator = Math.max(inputPath.lastIndexOf("/"), inputPath.lastIndexOf("\\"));
    const workingDir = separator > 0 ? inputPath.slice(0, separator) : null;
    log(`Local Pandoc arguments: ${args.join(" ")}`);
    if (workingDir) log(`Working directory: ${workingDir}`);

    unlisten = followToolLog(toolLogEvent(TOOLS.pandoc), log, job.toolLog);
    ran = true;
    const answer = await timed("tool_run", () => invokeForConversion("call_local_tool", { tool: TOOLS.pandoc, args, manualToolPath: toolPath, workingDir }));
    log("Local Pandoc process returned successfully");
    if (mediaFolder) sidecars = await externalisePandocMedia(mediaFolder, output, filename, target, log);
    const said = typeof answer === "string" ? answer.trim() : "";
    log(said !== "" ? said : "Local Pandoc finished successfully");
    succeeded = true;
    if (sidecars.length === 0) return { tempFilePath: output, filename };
    const document: PandocArtifact = {
      tempFilePath: output,
      filename,
      bundleKind: PANDOC_BUNDLE_KIND,
      artifactRole: "primary",
      auxiliary: false,
      role: "primary",
    };
    return [document, ...sidecars];
  } catch (failure) {
    if (!ran || isCancellationError(failure)) throw failure;
    // A program that could not be started is a missing one; the sentence is the page's cue to offer it.
    if (failureKind(failure) === "toolMissing") throw new ToolMissingError(PANDOC_MISSING_MESSAGE, "pandoc");
    const message = errorMessage(failure);
    log(`Pandoc conversion failed: ${message}`);
    throw withKindOf(failure, `Pandoc conversion failed: ${pandocFailureReason(message) || "Unknown error"}`);
  } finally {
    unlisten?.();
    if (!succeeded) {
      if (outputOwned && output) owned.push({ path: output, directory: false });
      for (const entry of sidecars) owned.push({ path: entry.tempFilePath, directory: false });
    }
    for (const entry of owned) await cleanUp(entry.path, entry.directory, log);
  }
}
