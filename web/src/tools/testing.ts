// Tools overviews for tests: the five tools, the listed ones installed, each row adjustable; rows carry what
// the native side always sends.
import type { InstallState, ToolInfo, ToolsOverview } from "./tools-overview";

export const TOOL_IDS = ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"];

export const IDLE_INSTALL: InstallState = { running: false, queue: [], overallPercent: 0, current: null, completed: [], failed: [] };

export function overviewWith(installed: string[], rows: Partial<Record<string, Partial<ToolInfo>>> = {}, install: InstallState = IDLE_INSTALL): ToolsOverview {
  return {
    platform: "linux_x86_64",
    tools: TOOL_IDS.map((id) => ({ id, installed: installed.includes(id), installable: true, updateAvailable: false, notes: "", ...rows[id] })),
    install,
  };
}
