// The page module behind each of the router's page names. Each loads only when it is chosen; the build
// preloads its style sheets and imports first.
import type { ComponentType } from "react";
import type { PageName } from "../shell/router";

interface PageModule {
  default: ComponentType;
}

export const PAGES: Record<PageName, () => Promise<PageModule>> = {
  "right-click-setup": () => import("./RightClickApp"),
  update: () => import("./UpdateApp"),
  // The native side starts the tool detection a worker's job waits for as it opens the worker's window.
  quick: () => import("./QuickApp"),
  "tool-setup": () => import("./SetupApp"),
  settings: () => import("./SettingsApp"),
  log: () => import("./LogApp"),
  converter: () => import("../App"),
};
