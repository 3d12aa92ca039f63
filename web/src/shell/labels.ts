// The window labels the pages tell apart. The native side opens the converter as "main" and each
// right-click conversion as "quick" or "quick-job-<id>".

export const CONVERTER_WINDOW_LABEL = "main";
const RIGHT_CLICK_WINDOW_LABEL = "quick";
const RIGHT_CLICK_JOB_PREFIX = "quick-job-";

export function isConverterWindow(label: string | null | undefined): boolean {
  return label === CONVERTER_WINDOW_LABEL;
}

export function isRightClickWindow(label: string | null | undefined): boolean {
  return typeof label === "string" && (label === RIGHT_CLICK_WINDOW_LABEL || label.startsWith(RIGHT_CLICK_JOB_PREFIX));
}
