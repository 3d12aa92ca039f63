// The two-command GIF pipeline: one pass computes a 256-colour palette from the frames that will be
// written, the second maps the frames onto it.
import { GIF_PALETTE_FILTER, GIF_PALETTE_USE_FILTER } from "./normalizers";
import { WIDTH_SCALE_FILTER } from "./gif-edit";
import { hasOption, lastOptionValue, splitFilterChain, withoutOptions } from "./options";

const PLAIN_NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/;
const CLOCK = /^\+?(?:(\d+):)?(\d{1,2}):(\d{1,2}(?:\.\d+)?)$/;
const RATE = /^(?:\d+(?:\.\d*)?|\.\d+)(?:\/(?:\d+(?:\.\d*)?|\.\d+))?$/;

/** Seconds of an FFmpeg time: a plain number, or [+][hours:]minutes:seconds; null for anything else. */
export function parseGifSeekSeconds(text: unknown): number | null {
  if (typeof text !== "string" && typeof text !== "number") return null;
  const value = String(text).trim();
  if (PLAIN_NUMBER.test(value)) {
    const seconds = Number(value);
    return seconds < 0 ? null : seconds;
  }
  const match = CLOCK.exec(value);
  if (!match) return null;
  const hours = match[1] === undefined ? 0 : Number(match[1]);
  const minutes = Number(match[2]);
  const seconds = Number(match[3]);
  if (minutes >= 60 || seconds >= 60) return null;
  return hours * 3600 + minutes * 60 + seconds;
}

/** "fps={rate}" for a positive rate or a ratio of two, else nothing. */
function fpsFilter(frameRate: unknown): string | null {
  if (frameRate === undefined || frameRate === null) return null;
  const text = String(frameRate).trim();
  if (!RATE.test(text)) return null;
  const [numerator, denominator] = text.split("/").map(Number);
  const positive = (n: number | undefined) => n === undefined || (Number.isFinite(n) && n > 0);
  return Number.isFinite(numerator) && numerator > 0 && positive(denominator) ? `fps=${text}` : null;
}

export function buildGifPaletteFilters(
  userFilters: string,
  seekSeconds: number | null,
  durationSeconds: number | null,
  frameRate?: string | number | null,
): string {
  const parts: string[] = [];
  const trim: string[] = [];
  if (typeof seekSeconds === "number" && seekSeconds > 0) trim.push(`start=${seekSeconds}`);
  if (typeof durationSeconds === "number" && Number.isFinite(durationSeconds)) trim.push(`duration=${durationSeconds}`);
  if (trim.length > 0) parts.push(`trim=${trim.join(":")}`, "setpts=PTS-STARTPTS");
  if (userFilters) parts.push(userFilters);
  const fps = fpsFilter(frameRate);
  if (fps) parts.push(fps);
  parts.push(GIF_PALETTE_FILTER);
  return parts.join(",");
}

export function buildGifPaletteUseFilter(userFilters: string, frameRate?: string | number | null): string {
  const chain = [userFilters, fpsFilter(frameRate)].filter((part): part is string => !!part).join(",");
  return chain === "" ? `[0:v][1:v]${GIF_PALETTE_USE_FILTER}` : `[0:v]${chain}[processed];[processed][1:v]${GIF_PALETTE_USE_FILTER}`;
}

export function buildGifPaletteCommandArgs(inputPath: string, palettePath: string, args: readonly string[], userFilters: string): string[] {
  const seekText = lastOptionValue(args, "ss");
  const durationText = lastOptionValue(args, "t");
  const rate = lastOptionValue(args, "r");
  let seek: number | null = null;
  if (seekText !== undefined) {
    seek = parseGifSeekSeconds(seekText);
    if (seek === null) throw new Error(`Invalid GIF seek timestamp: ${seekText}`);
  }
  let duration: number | null = null;
  if (durationText !== undefined) {
    duration = parseGifSeekSeconds(durationText);
    if (duration === null) throw new Error(`Invalid GIF duration: ${durationText}`);
  }
  const command = ["-y", "-i", inputPath];
  if (durationText !== undefined) command.push("-t", durationText);
  if (rate !== undefined) command.push("-r", rate);
  command.push("-vf", buildGifPaletteFilters(userFilters, seek, duration, rate));
  command.push("-frames:v", "1", "-update", "1", palettePath);
  return command;
}

export interface GifPipelinePlan {
  hasUserComplexFilter: boolean;
  userFilters: string;
  remainingArgs: string[];
}

/** The filters with each output-width choice shrinking a wider picture only: a narrower one keeps its size. */
export function withoutEnlarging(filters: string): string {
  if (filters === "") return filters;
  return splitFilterChain(filters)
    .map((part) => {
      const width = WIDTH_SCALE_FILTER.exec(part.trim());
      return width ? `scale='min(${width[1]},iw)':-1` : part;
    })
    .join(",");
}

export function planOptimizedGifPipeline(args: readonly string[]): GifPipelinePlan {
  return {
    hasUserComplexFilter: hasOption(args, "filter_complex") || hasOption(args, "lavfi"),
    userFilters: withoutEnlarging(lastOptionValue(args, ["vf", "filter:v"]) ?? ""),
    remainingArgs: withoutOptions(args, ["vf", "filter:v"]),
  };
}
