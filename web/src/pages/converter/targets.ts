// The targets offered for the chosen files: every catalogue target that each of them can reach, grouped
// by kind, with the recommended ones on top.
import type { GroupBase, StylesConfig } from "react-select";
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

export interface BlockedTarget {
  /** The target the most of the files' formats reach. */
  readonly target: Format;
  /** The formats among the files that cannot reach it. */
  readonly blocking: readonly Format[];
}

/**
 * Why files of several formats have no target in common: the target the most of their formats reach (the
 * first in display order among equals) and the formats that keep the batch from it. Null when the formats
 * do share a target, or when no two of them share one.
 */
export function blockedTarget(inputs: readonly Format[], mappings: FromToMappings): BlockedTarget | null {
  const formats = [...new Set(inputs)];
  if (formats.length < 2) return null;
  let best: BlockedTarget | null = null;
  for (const target of TARGET_DISPLAY_ORDER) {
    const blocking = formats.filter((format) => !allInputsRoutable([format], target, mappings));
    if (blocking.length === 0) return null;
    if (formats.length - blocking.length >= 2 && (!best || blocking.length < best.blocking.length)) best = { target, blocking };
  }
  return best;
}

// The target picker in the page's theme: the picker's own styles are a light box, so each part takes the
// theme's colours, which follow the light and dark themes and the system's choice alike.
export const TARGET_PICKER_STYLES: StylesConfig<TargetChoice, false, GroupBase<TargetChoice>> = {
  control: (base, state) => ({
    ...base,
    backgroundColor: "var(--color-base-100)",
    borderColor: state.isFocused ? "var(--color-primary)" : "var(--color-base-300)",
    boxShadow: state.isFocused ? "0 0 0 1px var(--color-primary)" : "none",
    opacity: state.isDisabled ? 0.6 : 1,
  }),
  menu: (base) => ({ ...base, backgroundColor: "var(--color-base-100)", border: "1px solid var(--color-base-300)" }),
  option: (base, state) => ({
    ...base,
    backgroundColor: state.isSelected ? "var(--color-primary)" : state.isFocused ? "var(--color-base-300)" : "transparent",
    color: state.isSelected ? "var(--color-primary-content)" : "var(--color-base-content)",
  }),
  groupHeading: (base) => ({ ...base, color: "var(--color-base-content)", opacity: 0.7 }),
  singleValue: (base) => ({ ...base, color: "var(--color-base-content)" }),
  input: (base) => ({ ...base, color: "var(--color-base-content)" }),
  placeholder: (base) => ({ ...base, color: "var(--color-base-content)", opacity: 0.6 }),
  noOptionsMessage: (base) => ({ ...base, color: "var(--color-base-content)" }),
  indicatorSeparator: (base) => ({ ...base, backgroundColor: "var(--color-base-300)" }),
  dropdownIndicator: (base) => ({ ...base, color: "var(--color-base-content)", opacity: 0.6 }),
};
