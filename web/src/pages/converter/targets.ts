// The targets offered for the chosen files: every catalogue target that each of them can reach, grouped
// by kind, with the recommended ones on top.
import {
  TARGET_DISPLAY_ORDER,
  allInputsRoutable,
  groupTargetOptions,
  isAudioFormat,
  isDocFormat,
  isImageFormat,
  isVideoFormat,
  type FromToMappings,
  type Format,
  type OptionGroup,
  type TargetOption,
} from "../../planner";

export interface TargetChoice extends TargetOption {
  readonly label: string;
}

function kindOf(format: Format): string {
  if (isAudioFormat(format) && !isVideoFormat(format)) return "Audio";
  if (isVideoFormat(format) && format !== "gif") return "Video";
  if (isImageFormat(format)) return "Image";
  if (isDocFormat(format)) return "Document";
  return "Other";
}

// The target menu's groups in menu order, under "Recommended"; the page shows their names translated.
export const TARGET_KINDS = ["Audio", "Video", "Image", "Document", "Other"] as const;

export function targetGroups(inputs: readonly Format[], mappings: FromToMappings, options: { browser?: boolean } = {}): OptionGroup<TargetChoice>[] {
  if (inputs.length === 0) return [];
  const reachable = TARGET_DISPLAY_ORDER.filter((target) => allInputsRoutable(inputs, target, mappings));
  const byKind = new Map<string, TargetChoice[]>();
  for (const format of reachable) {
    const kind = kindOf(format);
    if (!byKind.has(kind)) byKind.set(kind, []);
    byKind.get(kind)!.push({ value: format, label: format.toUpperCase() });
  }
  const groups = TARGET_KINDS.filter((kind) => byKind.has(kind)).map((kind) => ({ label: kind, options: byKind.get(kind)! }));
  return groupTargetOptions(groups, inputs, { browser: options.browser, mappings });
}
