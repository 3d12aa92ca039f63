import { describe, expect, it } from "vitest";
import { choosePage, type PageName } from "./router";

describe("choosePage", () => {
  it.each<[string | undefined, string, PageName]>([
    // the desktop windows, by label
    ["main", "", "converter"],
    ["settings", "", "settings"],
    ["log", "", "log"],
    ["update", "", "update"],
    ["tool-setup", "", "tool-setup"],
    ["right-click-setup", "", "right-click-setup"],
    ["quick", "", "quick"],
    ["quick-job-2f1c0a54-8b5e-4a59-9a57-0d1e4f7d3b21", "", "quick"],
    ["quick-job-", "", "quick"],
    ["quick-jobx", "", "converter"],
    ["quick-job", "", "converter"],
    ["editor", "", "converter"],
    // a label always wins over the query
    ["main", "?mph-window=update", "converter"],
    ["main", "?mph-window=log", "converter"],
    ["log", "?mph-window=update", "log"],
    ["settings", "?mph-window=right-click-setup", "settings"],
    // a browser page picks only the update, right-click setup and log pages
    [undefined, "", "converter"],
    [undefined, "?mph-window=update", "update"],
    [undefined, "?mph-window=right-click-setup", "right-click-setup"],
    [undefined, "?mph-window=log&source=main", "log"],
    [undefined, "?mph-window=settings", "converter"],
    [undefined, "?mph-window=tool-setup", "converter"],
    [undefined, "?mph-window=quick", "converter"],
    [undefined, "?mph-window=quick-job-1", "converter"],
  ])("label %j with query %j shows the %s page", (label, search, page) => {
    expect(choosePage(label, search)).toBe(page);
  });
});
