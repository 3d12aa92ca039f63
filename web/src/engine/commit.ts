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

/**
 * Moves several finished temporary files of one conversion onto their destinations as one: all of them
 * land or none does. With `together` (the files name each other), their names stay as they are, in a new
 * folder "{together}-files" beside them when any is taken. Answers where each landed; a result left to
 * another job's name is told in the log.
 */
export async function commitConversionOutputs(
  sources: readonly string[],
  destinations: readonly string[],
  { together, log }: { together?: string; log?: (line: string) => void } = {},
): Promise<string[]> {
  const answer = await timed("commit", () =>
    invokeForConversion<string[] | null>("commit_conversion_outputs", {
      sources: [...sources],
      destinations: [...destinations],
      ...(together ? { together } : {}),
    }),
  );
  const landed = destinations.map((destination, index) =>
    Array.isArray(answer) && typeof answer[index] === "string" && answer[index] !== "" ? answer[index] : destination,
  );
  if (!together) landed.forEach((path, index) => path !== destinations[index] && log?.(savedElsewhere(destinations[index], path)));
  return landed;
}
