// The keyboard shortcuts the windows answer, Ctrl standing where a Mac has the Command key: Ctrl+O chooses
// files and Ctrl+comma opens the settings in the converter; Escape and Ctrl+W close a utility window. A key
// a control already took (its handler prevented the default, as an edited field does with Escape) is left to it.
// Ctrl+Q, which quits from any window, is the native side's: the toolkit takes it before a page sees it.
import { useEffect, useRef } from "react";
import { currentWindow } from "./desktop";

export type ShortcutName = "choose-files" | "open-settings" | "close-window";

type Keys = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

export function shortcutFor(event: Keys): ShortcutName | null {
  if (event.altKey || event.shiftKey) return null;
  if (!event.ctrlKey && !event.metaKey) return event.key === "Escape" ? "close-window" : null;
  switch (event.key.toLowerCase()) {
    case "o":
      return "choose-files";
    case ",":
      return "open-settings";
    case "w":
      return "close-window";
    default:
      return null;
  }
}

// Runs the window's action for each shortcut it names; the others pass on as usual.
export function useShortcuts(actions: Partial<Record<ShortcutName, () => void>>): void {
  const current = useRef(actions);
  current.current = actions;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const name = shortcutFor(event);
      const action = name ? current.current[name] : undefined;
      if (!action) return;
      event.preventDefault();
      action();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

// A utility window closes on Escape and Ctrl+W, through the same request as its title-bar button.
export function useClosingShortcuts(): void {
  useShortcuts({
    "close-window": () =>
      void currentWindow()
        .close()
        .catch((failure) => console.error("Could not close the window:", failure)),
  });
}
