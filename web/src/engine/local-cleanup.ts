// The temporary paths of one local tool run (ImageMagick, LibreOffice, iconutil, afconvert, vector): some go
// in every case, the output only when the run failed, and the source and a pre-selected output never.
import { errorMessage } from "./ffmpeg/tool-output";
import { remove as removePath } from "../shell/desktop";
import type { LogCallback } from "./entry";

export type CleanupEntry = string | { path: string; recursive?: boolean } | null | undefined;

export interface CleanupPlan {
  always?: readonly CleanupEntry[];
  outputs?: readonly CleanupEntry[];
  succeeded: boolean;
  preserve?: readonly (string | null | undefined)[];
}

export interface CleanupFailure {
  path: string;
  error: string;
}

type Remove = (path: string, options: { recursive?: boolean }) => Promise<unknown>;

function selected(plan: CleanupPlan): Map<string, boolean> {
  const keep = new Set(plan.preserve?.filter((p): p is string => typeof p === "string" && p !== ""));
  const entries = [...(plan.always ?? []), ...(plan.succeeded ? [] : (plan.outputs ?? []))];
  const chosen = new Map<string, boolean>();
  for (const entry of entries) {
    const path = typeof entry === "string" ? entry : entry?.path;
    if (!path || keep.has(path)) continue;
    const recursive = typeof entry === "object" && entry?.recursive === true;
    chosen.set(path, (chosen.get(path) ?? false) || recursive);
  }
  return chosen;
}

/** Deletes what the plan selects; never fails, answers the paths that could not be deleted. */
export async function cleanupLocalTemporaryPaths(
  plan: CleanupPlan,
  log: LogCallback = () => {},
  remove: Remove = (path, options) => removePath(path, options),
): Promise<CleanupFailure[]> {
  const failures: CleanupFailure[] = [];
  for (const [path, recursive] of selected(plan)) {
    try {
      await remove(path, recursive ? { recursive: true } : {});
      log(`Cleaned up local temporary path: ${path}`);
    } catch (failure) {
      const error = errorMessage(failure) || "Unknown error";
      failures.push({ path, error });
      log(`Warning: Could not clean up local temporary path ${path}: ${error}`);
    }
  }
  return failures;
}
