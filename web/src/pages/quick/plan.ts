// What a right-click job will work on: one plan item per file the planner can take, the others skipped
// with the reason the summary gives.
import { gifEditArgs, type GifEdit } from "../../engine/ffmpeg";
import {
  compressionPresetArgs,
  desktopCatalogue,
  editAvailable,
  plannedRoute,
  formatOfName,
  hasCompressionControl,
  quickEditArgs,
  type ArgItem,
  type CropEdit,
  type TrimEdit,
} from "../../planner";
import { basename } from "../../shell/desktop";
import type { PlanItem, QuickEdit, QuickJob, QuickPlan } from "./job-types";

const isGifEdit = (edit: QuickEdit | undefined): edit is GifEdit =>
  !!edit && typeof edit === "object" && "gif" in edit && !!(edit as GifEdit).gif && "trim" in edit;

// The editor hands back {crop} or {trim}; older callers the bare rectangle or range.
function bareEdit(action: "crop" | "trim", edit: QuickEdit | undefined): CropEdit | TrimEdit | undefined {
  if (!edit || typeof edit !== "object") return undefined;
  const inner = (edit as Record<string, unknown>)[action];
  return inner && typeof inner === "object" ? (inner as CropEdit | TrimEdit) : (edit as CropEdit | TrimEdit);
}

export function planQuickJob(job: QuickJob): QuickPlan {
  const plan: QuickPlan = { items: [], skipped: [] };
  const { action } = job;
  for (const path of job.files) {
    const inputFormat = formatOfName(basename(path));
    const edit = action.edits?.[path] ?? action.edit;
    const item = (target: string, extraArgs: readonly ArgItem[], extra: Partial<PlanItem> = {}): PlanItem => ({
      path,
      inputFormat,
      target,
      compress: false,
      needsEdit: false,
      extraArgs,
      ...extra,
    });
    switch (action.action) {
      case "compress": {
        if (!hasCompressionControl(inputFormat)) {
          plan.skipped.push({ path, reason: "not-compressible" });
          break;
        }
        const chosen = action.compressionArgs?.[path];
        const args = chosen ?? compressionPresetArgs(inputFormat, action.preset ?? "balanced", action.strength) ?? [];
        plan.items.push(item(inputFormat, args, { compress: true }));
        break;
      }
      case "crop":
      case "trim": {
        if (!editAvailable(inputFormat, action.action)) {
          plan.skipped.push({ path, reason: "unsupported" });
          break;
        }
        if (action.action === "crop" && action.uncut?.includes(path)) {
          plan.items.push(item(inputFormat, [], { keepSource: true }));
          break;
        }
        const bare = bareEdit(action.action, edit);
        plan.items.push(item(inputFormat, bare ? quickEditArgs(action.action, bare) : [], { needsEdit: !bare }));
        break;
      }
      case "convert": {
        const target = action.format ?? "";
        const route = target ? plannedRoute(inputFormat, target, desktopCatalogue.fromToMappings) : null;
        if (!route || route.length === 0) {
          plan.skipped.push({ path, reason: "unsupported" });
          break;
        }
        const given = action.extraArgs?.[path] ?? [];
        plan.items.push(item(target, target === "gif" && isGifEdit(edit) ? gifEditArgs(given, edit) : given));
        break;
      }
      case "open":
        break;
    }
  }
  return plan;
}
