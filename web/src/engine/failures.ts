// The engine's failures with their kinds: a conversion that needs an outside tool that is not there names
// the tool, so the page can offer its setup without reading the sentence; a failure reworded on its way up
// keeps the kind it had.
import { CommandError, failureKind } from "../shell/desktop";

export interface MissingTool {
  tool: string | null;
  name: string | null;
}

const TOOL_NAMES: Record<string, string> = {
  libreoffice: "LibreOffice",
  pandoc: "Pandoc",
  magick: "ImageMagick",
  ffmpeg: "FFmpeg",
  tex: "TeX/LaTeX",
};

export class ToolMissingError extends CommandError {
  readonly tool: string | null;
  constructor(message: string, tool: string | null) {
    super(message, "toolMissing");
    this.tool = tool;
  }
}

// The tool a failure says is missing ({ null, null } when it names none), or null for any other failure.
export function missingToolFromError(failure: unknown): MissingTool | null {
  if (failureKind(failure) !== "toolMissing") return null;
  const tool = failure instanceof ToolMissingError ? failure.tool : null;
  return tool !== null && Object.hasOwn(TOOL_NAMES, tool) ? { tool, name: TOOL_NAMES[tool] } : { tool: null, name: null };
}

// The failure in other words, of the same kind (and naming the same missing tool); a failure without a
// kind stays a plain Error.
export function withKindOf(failure: unknown, message: string): Error {
  if (failure instanceof ToolMissingError) return new ToolMissingError(message, failure.tool);
  const kind = failureKind(failure);
  return kind === undefined ? new Error(message) : new CommandError(message, kind);
}

// A result that was converted but could not be saved where the user chose: it stays in the temporary folder
// at `keptPath`, so the user can save it elsewhere without converting again.
export class SaveFailedError extends CommandError {
  readonly keptPath: string;
  readonly filename: string;
  /** The result was one of several: the kept file alone is not what was asked for. */
  readonly several: boolean;
  constructor(failure: unknown, keptPath: string, filename: string, several = false) {
    super(failure instanceof Error ? failure.message : String((failure as { message?: unknown } | null)?.message ?? failure), failureKind(failure) ?? "io");
    this.name = "SaveFailedError";
    this.keptPath = keptPath;
    this.filename = filename;
    this.several = several;
  }
}

// A source with no sound going to a sound format: said before any tool runs, in the words both FFmpeg
// runners use.
export const NO_AUDIO_TRACK_MESSAGE = "This file has no audio track to preview or convert.";
export class NoAudioTrackError extends CommandError {
  constructor() {
    super(NO_AUDIO_TRACK_MESSAGE, "invalidArgument");
    this.name = "NoAudioTrackError";
  }
}
