import { basename } from "../shell/desktop";
import { invokeForConversion } from "./active-conversion";
import { timed } from "./timing";

/**
 * Moves a finished temporary file onto its destination; answers where it landed. A name another job is
 * writing at that moment (a right-click job's output beside the source) is left to it, and the file takes
 * the next free name, which the log tells.
 */
export async function commitConversionOutput(source: string, destination: string, log?: (line: string) => void): Promise<string> {
  const answer = await timed("commit", () => invokeForConversion<string | null>("commit_conversion_output", { source, destination }));
  const landed = typeof answer === "string" && answer !== "" ? answer : destination;
  if (landed !== destination) {
    log?.(`${basename(destination)} was being written by another conversion, so this result was saved as ${basename(landed)}`);
  }
  return landed;
}
