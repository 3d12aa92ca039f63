// The page module behind each of the router's page names. Each loads only when it is chosen; the build
// preloads its style sheets and imports first.
import type { ComponentType } from "react";
import { invoke } from "../shell/desktop";
import type { PageName } from "../shell/router";

interface PageModule {
  default: ComponentType;
}

export const PAGES: Record<PageName, () => Promise<PageModule>> = {
  "right-click-setup": () => import("./RightClickApp"),
  update: () => import("./UpdateApp"),
  quick: () => {
    // A worker's job checks its tools before it converts, and the first answer runs every tool once (a
    // second or more). Asked now, that detection runs while the worker's code loads and the job finds it done.
    void invoke("installed_tools", { refresh: false }).catch(() => {});
    return import("./QuickApp");
  },
  "tool-setup": () => import("./SetupApp"),
  settings: () => import("./SettingsApp"),
  log: () => import("./LogApp"),
  converter: () => import("../App"),
};
