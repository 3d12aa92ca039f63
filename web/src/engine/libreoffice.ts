// One LibreOffice conversion in the desktop application. LibreOffice refuses to start a second instance on
// a profile that is in use and writes its result under a name of its own choosing, so every run gets a
// profile folder and an output folder of its own in the private temporary folder; the file that appears
// there is committed onto the run's output, and both folders go when the run ends.
import { filterToolArgs, nameExtension, nameWithoutExtension, TOOLS, toolLogEvent, ToolId, withExtension, type ArgList } from "../planner";
import { basename, dirname, failureKind, invoke, joinPath, type Unlisten } from "../shell/desktop";
import { invokeForConversion, isCancellationError } from "./active-conversion";
import { commitConversionOutput } from "./commit";
import { readToolPathSetting } from "./tool-paths";
import { timed } from "./timing";
import type { ConversionJob, ConverterResult, LogCallback } from "./entry";
import { ToolMissingError, withKindOf } from "./failures";
import { inMemoryBytes, nativePathOf } from "./files";
import { errorMessage } from "./ffmpeg/tool-output";
import { cleanupLocalTemporaryPaths, type CleanupEntry } from "./local-cleanup";
import { followToolLog } from "./tool-log";

export const LIBREOFFICE_MISSING_MESSAGE = "LibreOffice is required for this conversion, please install it in the settings of the app.";
export const LIBREOFFICE_TOOL_PATH_KEY = "libreoffice_install_location";
export const LIBREOFFICE_FOLDER_PREFIX = "morphelio-libreoffice-profile-";

const PDF_IMPORT_FILTERS: Readonly<Record<string, string>> = {
  doc: "writer_pdf_import",
  docx: "writer_pdf_import",
  html: "writer_pdf_import",
  odt: "writer_pdf_import",
  rtf: "writer_pdf_import",
  txt: "writer_pdf_import",
  ppt: "impress_pdf_import",
  pptx: "impress_pdf_import",
};

// The export filters that need their options spelt out: UTF-8 text, and comma-separated cells in double
// quotes with the sheet's own number formats.
const CONVERT_TO: Readonly<Record<string, string>> = {
  txt: "txt:Text (encoded):UTF8",
  csv: "csv:Text - txt - csv (StarCalc):44,34,76,1,",
};

export function libreOfficeConvertTo(target: string): string {
  return CONVERT_TO[target] ?? target;
}

export interface ProfileArgument {
  argument: string;
  cleanupEntry: { path: string; recursive: true };
}

/** The "-env:UserInstallation" argument that points LibreOffice at its own profile folder. */
export function libreOfficeProfileArgument(folder: string): ProfileArgument {
  if (!folder) throw new Error("LibreOffice profile path is required");
  if (!folder.startsWith("/")) throw new Error(`LibreOffice profile path must be absolute: ${folder}`);
  const address = `file://${folder.split("/").map(encodeURIComponent).join("/")}`;
  return { argument: `-env:UserInstallation=${address}`, cleanupEntry: { path: folder, recursive: true } };
}

const INFILTER = /^--?infilter(?:=(.*))?$/s;

/** The user's options LibreOffice receives, with the input filter first. */
export function libreOfficeArgs(args: ArgList, inputExtension: string, target: string, log?: LogCallback): string[] {
  let given: string | undefined;
  const rest: ArgList[number][] = [];
  for (let i = 0; i < args.length; i++) {
    const match = typeof args[i] === "string" ? INFILTER.exec(args[i] as string) : null;
    if (!match) {
      rest.push(args[i]);
      continue;
    }
    if (match[1] !== undefined) {
      given = match[1];
    } else if (i + 1 < args.length && !String(args[i + 1]).startsWith("-")) {
      given = String(args[++i]);
    }
  }
  const filtered = filterToolArgs(rest, ToolId.LIBREOFFICE, log).map(String);
  const required = inputExtension.toLowerCase() === "pdf" ? PDF_IMPORT_FILTERS[target.toLowerCase()] : undefined;
  if (required) {
    if (given !== undefined && given !== required) log?.(`Replacing incompatible LibreOffice input filter ${given} with ${required}`);
    return [`--infilter=${required}`, ...filtered];
  }
  return given !== undefined ? [`--infilter=${given}`, ...filtered] : filtered;
}

function readToolPath(): Promise<string> {
  return readToolPathSetting(LIBREOFFICE_TOOL_PATH_KEY);
}

function folderId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

// A new folder of this run's own: made exclusively, so a name that exists already (left behind, or put
// there by someone else) fails the run rather than being used, and is never removed by it.
async function makePrivateFolder(parent: string): Promise<string> {
  const path = joinPath(parent, `${LIBREOFFICE_FOLDER_PREFIX}${folderId()}`);
  await invoke("plugin:fs|mkdir", { path, options: { recursive: false } });
  return path;
}

const MISSING_WORDS = ["not found", "no such file", "command not found", "failed to execute"];

// A failed tool call that means LibreOffice could not be run at all.
function isMissingTool(failure: unknown): boolean {
  if (failureKind(failure) === "toolMissing") return true;
  const message = errorMessage(failure);
  if (message === "" || message === "undefined") return true;
  const lower = message.toLowerCase();
  return MISSING_WORDS.some((words) => lower.includes(words));
}

// LibreOffice answers a document it cannot read with success and a line of its error output
// ("Error: source file could not be loaded"); that line is the reason to give when no result appeared.
const REPORTED_ERROR = /^Error\b/i;

class MissingLibreOffice extends Error {}

export async function libreoffice_local(job: ConversionJob): Promise<ConverterResult & { tempFilePath: string }> {
  const { target, log, outputPath } = job;
  const file = job.source;
  const filename = withExtension(file.name, target.toLowerCase());
  const sourcePath = job.sourcePath || nativePathOf(file);
  if (sourcePath) log(`Original file path: ${sourcePath}`);
  log(`Local LibreOffice: converting ${file.name} -> ${filename}`);

  const always: CleanupEntry[] = [];
  const outputs: CleanupEntry[] = [];
  let output: string | null = null;
  let succeeded = false;
  let unlisten: Unlisten | null = null;
  let reportedError: string | undefined;
  try {
    let inputPath: string;
    if (sourcePath) {
      inputPath = sourcePath;
      log(`Using original file path: ${sourcePath}`);
    } else {
      const bytes = await inMemoryBytes(file);
      inputPath = await timed("temporary_input", () =>
        invoke<string>("write_temp_file", { fileBytes: bytes, extension: nameExtension(file.name).toLowerCase() }),
      );
      always.push(inputPath);
    }
    let temporaryFolder: string;
    if (outputPath) {
      output = outputPath;
      log(`Using pre-selected output path: ${output}`);
      // The private temporary folder is where the converter's own files are written.
      const anchor = sourcePath ? await invoke<string>("write_temp_file", { fileBytes: [], extension: "libreoffice" }) : inputPath;
      if (sourcePath) always.push(anchor);
      temporaryFolder = dirname(anchor);
    } else {
      output = await timed("temporary_input", () => invoke<string>("write_temp_file", { fileBytes: [], extension: target }));
      outputs.push(output);
      log(`Created temporary output file: ${output}`);
      temporaryFolder = dirname(output);
    }

    const toolPath = await timed("tool_path", readToolPath);
    const profile = await timed("temporary_input", () => makePrivateFolder(temporaryFolder));
    const { argument, cleanupEntry } = libreOfficeProfileArgument(profile);
    always.push(cleanupEntry);
    log(`Created isolated LibreOffice profile: ${profile}`);

    const options = libreOfficeArgs(job.args, nameExtension(file.name), target, log);
    const outputFolder = await timed("temporary_input", () => makePrivateFolder(temporaryFolder));
    always.push({ path: outputFolder, recursive: true });
    const args = [
      argument,
      "--headless",
      "--norestore",
      "--nolockcheck",
      ...options,
      "--convert-to",
      libreOfficeConvertTo(target),
      inputPath,
      "--outdir",
      outputFolder,
    ];
    const expected = joinPath(outputFolder, `${nameWithoutExtension(basename(inputPath))}.${target}`);
    log(`Expected output file will be at: ${expected}`);
    log(`Local LibreOffice command: soffice ${args.join(" ")}`);

    const heard = (line: string) => {
      if (REPORTED_ERROR.test(line.trim())) reportedError = line.trim();
      log(line);
    };
    unlisten = followToolLog(toolLogEvent(TOOLS.libreoffice), heard, job.toolLog);
    let answer: string;
    try {
      const reply = await timed("tool_run", () =>
        invokeForConversion("call_local_tool", { tool: TOOLS.libreoffice, args, manualToolPath: toolPath, workingDir: null }),
      );
      answer = typeof reply === "string" ? reply : reply === null || reply === undefined ? "" : String(reply);
    } catch (failure) {
      if (!isCancellationError(failure) && isMissingTool(failure)) throw new MissingLibreOffice();
      throw failure;
    }
    log(answer.trim() !== "" ? answer : "Local LibreOffice finished successfully");

    try {
      output = await commitConversionOutput(expected, output, log);
    } catch (failure) {
      throw reportedError && !isCancellationError(failure) ? withKindOf(failure, reportedError) : failure;
    }
    succeeded = true;
    return { tempFilePath: output, filename };
  } catch (failure) {
    if (failure instanceof MissingLibreOffice) throw new ToolMissingError(LIBREOFFICE_MISSING_MESSAGE, TOOLS.libreoffice);
    if (isCancellationError(failure)) throw failure;
    throw withKindOf(failure, `LibreOffice conversion failed: ${errorMessage(failure) || "Unknown error"}`);
  } finally {
    unlisten?.();
    await timed("clean_up", () =>
      cleanupLocalTemporaryPaths({ always, outputs, succeeded, preserve: [sourcePath, outputPath, succeeded ? output : null] }, log),
    );
  }
}
