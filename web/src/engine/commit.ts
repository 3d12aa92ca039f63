import { basename } from "../shell/desktop";
import { invokeForConversion } from "./active-conversion";
import { timed } from "./timing";

const savedElsewhere = (asked: string, landed: string) =>
  `${basename(asked)} was being written by another conversion, so this result was saved as ${basename(landed)}`;

/**
 * Holds the name a result is headed for from the moment its conversion starts, so that a job started
 * meanwhile (a right-click job on the same source) passes over it; answers the name held. A name another
 * job holds already is left to it, and the result takes the next free name, which the log tells.
 */
export async function holdConversionOutput(destination: string, log?: (line: string) => void): Promise<string> {
  const answer = await invokeForConversion<string | null>("hold_conversion_output", { destination });
  const held = typeof answer === "string" && answer !== "" ? answer : destination;
  if (held !== destination) log?.(savedElsewhere(destination, held));
  return held;
}

/**
 * Moves a finished temporary file onto its destination; answers where it landed. A name another job is
 * writing at that moment (a right-click job's output beside the source) is left to it, and the file takes
 * the next free name, which the log tells.
 */
export async function commitConversionOutput(source: string, destination: string, log?: (line: string) => void): Promise<string> {
  const answer = await timed("commit", () => invokeForConversion<string | null>("commit_conversion_output", { source, destination }));
  const landed = typeof answer === "string" && answer !== "" ? answer : destination;
  if (landed !== destination) log?.(savedElsewhere(destination, landed));
  return landed;
}
