// One bundle serves every window: the window's label picks the page. A plain browser page has no label
// and may pick the update, right-click setup or log page with the query parameter "mph-window". The
// router knows the pages by name only; the modules behind the names are the pages' own business.
import { isRightClickWindow } from "./labels";

export type PageName = "right-click-setup" | "update" | "quick" | "tool-setup" | "settings" | "log" | "converter";

export const PAGE_QUERY = "mph-window";

// Tested in order; the first match wins. A label always wins over the query.
export function choosePage(label: string | undefined, search: string): PageName {
  const hasLabel = typeof label === "string" && label !== "";
  const query = new URLSearchParams(search).get(PAGE_QUERY);
  const selector = hasLabel ? label : query;
  if (selector === "right-click-setup") return "right-click-setup";
  if (selector === "update") return "update";
  if (isRightClickWindow(label)) return "quick";
  if (label === "tool-setup") return "tool-setup";
  if (label === "settings") return "settings";
  if (label === "log" || (!hasLabel && query === "log")) return "log";
  return "converter";
}
