// One ImageMagick conversion in the desktop application: the command line built from the planner's
// arguments runs through the native tool runner under the active conversion, so that a cancel kills it,
// and the run's temporary copies go afterwards while the source and a chosen output always stay.
import { nameExtension, TOOLS, toolLogEvent, withExtension } from "../../planner";
import { failureKind, invoke, joinPath, type Unlisten } from "../../shell/desktop";
import { invokeForConversion, isCancellationError } from "../active-conversion";
import { timed } from "../timing";
import { readToolPathSetting } from "../tool-paths";
import type { ConversionJob, ConverterResult } from "../entry";
import { ToolMissingError, withKindOf } from "../failures";
import { errorMessage, formatFfmpegCommandArguments } from "../ffmpeg/tool-output";
import { inMemoryBytes, nativePathOf } from "../files";
import { cleanupLocalTemporaryPaths } from "../local-cleanup";
import { followToolLog } from "../tool-log";
import { buildMagickCommandArgs } from "./command";

export const MAGICK_TOOL_PATH_KEY = "magick_install_location";
export const MAGICK_MISSING_MESSAGE = "ImageMagick is required for this conversion, please install it in the settings of the app.";

export interface LocalMagickResult extends ConverterResult {
  tempFilePath: string;
  filename: string;
}

const MISSING_ANSWER = ["not found", "no such file", "command not found"];
const MISSING_FAILURE = [...MISSING_ANSWER, "failed to execute", "os error 2"];

/** The ImageMagick program the user chose in the settings, or "" for the detected one. */
export function readMagickToolPath(): Promise<string> {
  return readToolPathSetting(MAGICK_TOOL_PATH_KEY);
}

// A program that could not be started is the missing tool, whatever words the system used for it. A run
// that started and failed is not: it may well quote a missing file of its own (a decoder's intermediate,
// a missing input) while ImageMagick is there.
function meansMissingTool(failure: unknown): boolean {
  const kind = failureKind(failure);
  if (kind === "toolMissing") return true;
  if (kind === "toolFailed") return false;
  const message = errorMessage(failure);
  if (message === "" || message === "undefined") return true;
  const lower = message.toLowerCase();
  return MISSING_FAILURE.some((words) => lower.includes(words));
}

export async function magick_local(job: ConversionJob): Promise<LocalMagickResult> {
  const { target, log, outputPath } = job;
  const file = job.source;
  const extension = nameExtension(file.name).toLowerCase();
  const filename = withExtension(file.name, target.toLowerCase());
  const sourcePath = job.sourcePath || nativePathOf(file);
  if (sourcePath) log(`Original file path: ${sourcePath}`);
  // Read while the run's temporary files are asked for: each is a trip to the native side, which a busy
  // machine makes slow, and none needs another. Its failure is met where the path is needed.
  const toolPathRead = readMagickToolPath();
  toolPathRead.catch(() => {});

  let ownedInput: string | null = null;
  let output: string | null = null;
  let ownedOutput: string | null = null;
  let succeeded = false;
  let unlisten: Unlisten | null = null;
  try {
    let inputPath: string;
    if (sourcePath) {
      inputPath = sourcePath;
      log(`Using original file path: ${sourcePath}`);
    } else {
      // The bytes go over as they are: a picture is no text to decode.
      const bytes = await inMemoryBytes(file);
      inputPath = ownedInput = await invoke<string>("write_temp_file", { fileBytes: bytes, extension });
    }

    if (outputPath) {
      const last = outputPath.replace(/\/+$/, "").split("/").pop() ?? "";
      output = last.includes(".") ? outputPath : joinPath(outputPath, filename);
      log(`Using pre-selected output path: ${output}`);
    } else {
      output = ownedOutput = await invoke<string>("write_temp_file", { fileBytes: [], extension: target.toLowerCase() });
      log(`Created temporary output file: ${output}`);
    }

    const toolPath = await toolPathRead;
    log(`Local ImageMagick: converting ${file.name} -> ${filename}`);
    const args = buildMagickCommandArgs({
      inputPath,
      outputPath: output,
      inputExtension: extension,
      outputFormat: target,
      extraArgs: job.args,
      logCallback: log,
    });
    log(`Local ImageMagick command: magick ${formatFfmpegCommandArguments(args)}`);

    unlisten = followToolLog(toolLogEvent(TOOLS.magick), log, job.toolLog);
    let answer: unknown;
    try {
      answer = await timed("tool_run", () => invokeForConversion("call_local_tool", { tool: TOOLS.magick, args, manualToolPath: toolPath, workingDir: null }));
    } catch (failure) {
      if (isCancellationError(failure)) throw failure;
      if (meansMissingTool(failure)) throw new ToolMissingError(MAGICK_MISSING_MESSAGE, TOOLS.magick);
      throw withKindOf(failure, `ImageMagick conversion failed: ${errorMessage(failure)}`);
    }
    // A finished run's own words are its report, even when they mention a missing file.
    const text = typeof answer === "string" ? answer : answer === null || answer === undefined ? "" : String(answer);
    log(text.trim() !== "" ? text : "Local Magick finished successfully");
    succeeded = true;
    return { tempFilePath: output, filename };
  } finally {
    unlisten?.();
    await cleanupLocalTemporaryPaths(
      { always: [ownedInput], outputs: [ownedOutput], succeeded, preserve: [sourcePath, outputPath ? output : null, succeeded ? output : null] },
      log,
    );
  }
}
