// Where a conversion's fixed cost goes: each step leaves a performance measure "morphelio:<step>" that a
// profiler or the benchmark reads. Nothing the user sees, and a bounded number of entries per step.
const KEPT_PER_STEP = 100;

// An in-page converter's own steps: "read" (the source's bytes into the page), "parse" (its parts out of
// them), "build" (the output document put together) and "write" (the output handed to a native file).
export type Step =
  | "planning"
  | "begin_conversion"
  | "tool_path"
  | "probe"
  | "source_check"
  | "temporary_input"
  | "tool_run"
  | "read"
  | "parse"
  | "build"
  | "write"
  | "commit"
  | "clean_up"
  | "finish_conversion"
  // A batch's groups: each group's span, and per file how long it waited for the slowest of its group.
  | "group"
  | "group_wait"
  // The right-click worker's own steps, from its script's start to a job's last saved file.
  | "page_script"
  | "job_read"
  | "job_settings"
  | "file_access"
  | "job_plan"
  | "reservation"
  | "tool_check"
  | "item"
  | "release";

/** Records a step that began at `start` (a `performance.now()` reading) and ends now. */
export function measure(step: Step, start: number): void {
  if (typeof performance === "undefined" || typeof performance.measure !== "function") return;
  const name = `morphelio:${step}`;
  try {
    if (performance.getEntriesByName(name, "measure").length >= KEPT_PER_STEP) performance.clearMeasures(name);
    performance.measure(name, { start, end: performance.now() });
  } catch {
    // A timeline that refuses an entry costs the conversion nothing.
  }
}

export const now = (): number => (typeof performance === "undefined" ? 0 : performance.now());

/** Runs one step of a conversion and records how long it took, however it ended. */
export async function timed<T>(step: Step, work: () => Promise<T>): Promise<T> {
  const start = now();
  try {
    return await work();
  } finally {
    measure(step, start);
  }
}
