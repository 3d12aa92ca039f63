// What the pages tell the user about a right-click menu status: a title, a message and the action of the
// primary button, by the first row that matches. Texts that name a place of the desktop differ between a
// Mac status and one from Linux, where the menu lives in Files.
import type { ShellMenuStatus } from "./menu";

export interface Guidance {
  title: string;
  message: string;
  action: string;
  /** A command the user runs in a terminal, shown under the message; the action copies it. */
  command?: string;
}

const RECONNECT: Guidance = {
  title: "Reconnect the right-click menu",
  message: "The right-click menu isn’t connected. Reconnect it to use Morphelio from your file manager.",
  action: "Reconnect",
};

const MAC: Record<string, Guidance> = {
  enabled: { title: "Right-click menu connected", message: "Right-click a supported file to convert, compress, crop or trim it.", action: "Done" },
  approval_needed: {
    title: "Enable the right-click menu",
    message: "Turn on Morphelio in macOS Finder extensions. This window will check again when you return.",
    action: "Open System Settings",
  },
  move_to_applications: {
    title: "Move Morphelio to Applications",
    message: "Open the app from Applications so macOS can load its right-click menu.",
    action: "Check again",
  },
  extension_missing: {
    title: "Right-click menu is missing",
    message: "This copy is missing its Finder extension. Reinstall Morphelio, then open it again.",
    action: "Check again",
  },
  wrong_application: {
    title: "Reconnect the right-click menu",
    message: "The menu points to another copy of Morphelio. Reconnect it to this app.",
    action: "Reconnect",
  },
  menu_unavailable: {
    title: "Repair the right-click menu",
    message: "The menu data is missing or can’t be read. Reconnect to restore it.",
    action: "Reconnect",
  },
};

const LINUX: Record<string, Guidance> = {
  ...MAC,
  enabled: {
    ...MAC.enabled,
    message: "Right-click a supported file to convert, compress, crop or trim it. If Files was already open, close all its windows and open it again.",
  },
  approval_needed: {
    title: "Enable the right-click menu",
    message: "The right-click menu is turned off for Files. Turn it on to use Morphelio from your file manager.",
    action: "Turn on",
  },
  extension_missing: {
    ...MAC.extension_missing,
    message: "This copy is missing its file-manager extension. Reinstall Morphelio, then open it again.",
  },
};

// Files loads extensions only from its own folder, and this copy's module is not there (never put there,
// or the copy moved since). Where that folder is the system's, only an administrator can put it there.
const NOT_IN_FILES: Guidance = {
  title: "Connect the right-click menu to Files",
  message: "Files loads extensions only from its own folder. Run this command in a terminal, then close every Files window:",
  action: "Copy command",
};
const NOT_IN_FILES_ADMINISTRATOR: Guidance = {
  ...NOT_IN_FILES,
  message:
    "Files loads extensions only from a system folder, which takes an administrator. Run this command in a terminal with an administrator’s password, or ask whoever looks after this computer to run it, then close every Files window:",
};

export function guidanceFor(status: ShellMenuStatus): Guidance {
  const rows = status.platform === "macos" ? MAC : LINUX;
  if (status.enabled) return rows.enabled;
  if (status.platform !== "macos" && status.reason === "not_in_files" && typeof status.command === "string" && status.command) {
    return { ...(status.administrator === false ? NOT_IN_FILES : NOT_IN_FILES_ADMINISTRATOR), command: status.command };
  }
  const reason = status.reason === "development_build" ? "extension_missing" : status.reason;
  return reason && reason !== "enabled" && Object.hasOwn(rows, reason) ? rows[reason] : RECONNECT;
}
