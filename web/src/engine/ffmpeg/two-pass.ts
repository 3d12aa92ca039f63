// Two-pass encoding: the control arguments of each pass, the files the encoders leave beside the pass
// log, and the rate control a two-pass encode needs (a target bitrate instead of a quality factor).
import type { FileInfo } from "../../shell/desktop";
import { mentionsOption, parseOption } from "./options";

export const DEFAULT_TWO_PASS_BITRATE = "500k";
export const LARGE_GIF_TWO_PASS_BITRATE = "10000k";
export const LARGE_GIF_BYTES = 1_000_000;

export interface TwoPassControl {
  args: string[];
  /** Every file the pass may leave behind. */
  ownedPaths: string[];
}

export function buildTwoPassControl(pass: number, prefix: string, encoder?: string | null): TwoPassControl {
  if (pass !== 1 && pass !== 2) throw new Error(`Two-pass pass number must be 1 or 2, received ${pass}`);
  if (typeof prefix !== "string" || prefix === "") {
    throw new Error("Two-pass conversion requires a temporary pass-log prefix");
  }
  const args = ["-pass", String(pass), "-passlogfile", prefix];
  const ownedPaths = [prefix, `${prefix}-0.log`, `${prefix}-0.log.mbtree`];
  if (encoder === "libx265") {
    args.push("-x265-stats", prefix);
    ownedPaths.push(`${prefix}.cutree`, `${prefix}.temp`, `${prefix}.cutree.temp`);
  }
  return { args, ownedPaths };
}

/** Removes the first "-two_pass" in place; true when there was one. */
export function removeTwoPassSentinel(args: string[]): boolean {
  const at = args.indexOf("-two_pass");
  if (at < 0) return false;
  args.splice(at, 1);
  return true;
}

const CRF_NAME = /^crf(?::v(?::\d+)?)?$/;

/**
 * Drops every quality factor ("-crf", "-crf:v", "-crf:v:0", inline or with its value) and, when no "-b:v"
 * remains, adds one with the default. Changes the list in place and returns it.
 */
export function normalizeTwoPassRateControl(args: string[], defaultBitrate: string = DEFAULT_TWO_PASS_BITRATE): string[] {
  for (let i = 0; i < args.length;) {
    const parsed = parseOption(args[i]);
    if (parsed && CRF_NAME.test(parsed.name)) {
      const takesNext = parsed.inline === null && i + 1 < args.length && !args[i + 1].startsWith("-");
      args.splice(i, takesNext ? 2 : 1);
      continue;
    }
    i++;
  }
  if (!mentionsOption(args, "b:v")) args.push("-b:v", defaultBitrate);
  return args;
}

export function selectTwoPassDefaultVideoBitrate(inputExtension: string, inputBytes: number): string {
  return inputExtension.toLowerCase() === "gif" && inputBytes >= LARGE_GIF_BYTES ? LARGE_GIF_TWO_PASS_BITRATE : DEFAULT_TWO_PASS_BITRATE;
}

const positive = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n) && n > 0;

/** The file's own size, else the size on disk at the path, else NaN. */
export async function resolveTwoPassInputSizeBytes(
  file: { size?: number } | null | undefined,
  path: string | null | undefined,
  stat: (path: string) => Promise<Pick<FileInfo, "size">>,
): Promise<number> {
  if (positive(file?.size)) return file.size;
  if (!path) return NaN;
  try {
    const size = (await stat(path)).size;
    return positive(size) ? size : NaN;
  } catch {
    return NaN;
  }
}
