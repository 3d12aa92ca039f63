// What the runner reads from and writes about a tool run: whether FFmpeg was missing, the command line
// for the log, and the removal of the run's temporary files.
import { failureKind, remove as removeFile } from "../../shell/desktop";

export const FFMPEG_MISSING_MESSAGE = "FFmpeg is required for this conversion, please install it in the settings of the app.";

const TOOL = String.raw`ffmpeg(?:\.exe)?`;
const MISSING_LINE_FORMS = [
  // sh: 1: ffmpeg: not found / ffmpeg: command not found / ffmpeg: No such file or directory
  new RegExp(String.raw`^(?:sh\s*:\s*\d+\s*:\s*)?${TOOL}\s*:\s*(?:not\s+found|command\s+not\s+found|no\s+such\s+file(?:\s+or\s+directory)?)\b`, "i"),
  // zsh: command not found: ffmpeg
  new RegExp(String.raw`command\s+not\s+found\s*:\s*${TOOL}\b`, "i"),
  // 'ffmpeg' is not recognized as an internal or external command
  new RegExp(String.raw`^["']?${TOOL}["']?\s+is\s+not\s+recognized\s+as\s+an\s+internal\s+or\s+external\s+command`, "i"),
  // ffmpeg executable not found / ffmpeg was not found
  new RegExp(String.raw`^${TOOL}(?:\s+executable)?\s+(?:not\s+found|was\s+not\s+found)\b`, "i"),
  // could not find the ffmpeg executable
  new RegExp(String.raw`(?:could\s+not|cannot|unable\s+to)\s+find\s+(?:the\s+)?${TOOL}(?:\s+executable)?\b`, "i"),
];

/** True when a line of the tool's answer says that FFmpeg itself could not be found. */
export function isFfmpegMissingExecutableResult(text: unknown): boolean {
  if (typeof text !== "string") return false;
  return text.split(/\r?\n/).some((line) => {
    const trimmed = line.trim();
    return trimmed !== "" && MISSING_LINE_FORMS.some((form) => form.test(trimmed));
  });
}

// FFmpeg's closing lines that only say that the run failed, and its progress and totals: the reason
// for a failure stands on a line before them.
const GENERIC_ENDINGS = [
  /^Conversion failed!$/,
  /^Error marking filters as finished$/,
  /^Cannot determine format of input stream \d+:\d+ after EOF$/,
  /^Error while decoding stream #\d+:\d+: /,
  /^Error opening output files?\b/,
  /^Error opening input files?\b/,
  /^Error while opening encoder\b/,
  /^Error initializing output stream\b/,
  /^Error selecting an encoder\b/,
  /^Exiting normally, received signal\b/,
  /^av_interleaved_write_frame\(\): /,
  /^frame=\s*\d+ /,
  /^video:\s*\d+kB audio:/,
];
// "[png @ 0x55d0c1a2b340] " names the part of FFmpeg that spoke, with its address.
const SPEAKER = /^\[[^\]]+ @ 0x[0-9a-f]+\]\s*/i;

// FFmpeg refuses a picture whose pixels it cannot address, read or made by a filter, with its size on one
// line and then "Invalid image size" or a filter-graph error that does not say it.
const PICTURE_SIZE_REFUSED = /\bPicture size (\d+)x(\d+) is invalid\b/;

export const pictureTooLarge = (width: string, height: string) =>
  `The picture is too large to convert (${width} × ${height} pixels). Make it smaller first, or choose a smaller size.`;

/** The last line of FFmpeg's error output that gives a reason rather than a generic ending. */
export function ffmpegFailureReason(lines: readonly string[]): string {
  const told = lines.map((line) => line.trim()).filter(Boolean);
  const size = told.map((line) => PICTURE_SIZE_REFUSED.exec(line)).find(Boolean);
  if (size) return pictureTooLarge(size[1], size[2]);
  const reason = told.findLast((line) => !GENERIC_ENDINGS.some((ending) => ending.test(line.replace(SPEAKER, ""))));
  return (reason ?? told.at(-1) ?? "").replace(SPEAKER, "");
}

export function errorMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  if (failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return failure === undefined || failure === null ? "" : String(failure);
}

/** True when a failed tool call means that FFmpeg could not be started: the runner says so by its kind. */
export function isFfmpegMissingExecutableError(failure: unknown): boolean {
  return failureKind(failure) === "toolMissing";
}

/** The arguments as one line for the log; items that need it are written as JSON strings. */
export function formatFfmpegCommandArguments(args: unknown): string {
  if (!Array.isArray(args)) throw new Error("Tool arguments must be an array");
  return args
    .map((item) => {
      const text = String(item);
      return text !== "" && !/[\s"'\\]/.test(text) ? text : JSON.stringify(text);
    })
    .join(" ");
}

export interface CleanupFailure {
  filePath: string;
  error: string;
}

/** Deletes each distinct path and reports the ones that could not be deleted; never fails. */
export async function cleanupFfmpegTemporaryFiles(
  paths: Iterable<string | null | undefined>,
  log: (line: string) => void = () => {},
  remove: (path: string) => Promise<unknown> = (path) => removeFile(path),
): Promise<CleanupFailure[]> {
  const failures: CleanupFailure[] = [];
  for (const path of new Set(paths)) {
    if (typeof path !== "string" || path === "") continue;
    try {
      await remove(path);
      log(`Cleaned up FFmpeg temporary file: ${path}`);
    } catch (failure) {
      const reason = errorMessage(failure) || "Unknown error";
      failures.push({ filePath: path, error: reason });
      log(`Warning: Could not clean up FFmpeg temporary file ${path}: ${reason}`);
    }
  }
  return failures;
}
