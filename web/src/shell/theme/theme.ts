// Appearance modes and the effective theme they give.

export type AppearanceMode = "light" | "dark" | "system";
export type Theme = "light" | "dark";

export const THEME_STORAGE_KEY = "theme";
// A window event whose detail is the new mode, heard by every ThemeChanger of the page.
export const APPEARANCE_EVENT = "appearance-changed";
export const DARK_QUERY = "(prefers-color-scheme: dark)";

const CYCLE: readonly AppearanceMode[] = ["light", "dark", "system"];

// light → dark → system → light; a mode outside the cycle goes to light.
export function nextMode(mode: string): AppearanceMode {
  const at = CYCLE.indexOf(mode as AppearanceMode);
  return at < 0 ? "light" : CYCLE[(at + 1) % CYCLE.length];
}

export function effectiveTheme(mode: string, systemPrefersDark: boolean): Theme {
  if (mode === "system") return systemPrefersDark ? "dark" : "light";
  return mode === "dark" ? "dark" : "light";
}

// The mode kept in this browser engine, or "system" when there is none or storage is unavailable.
export function readStoredMode(): string {
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY);
    return stored ? stored : "system";
  } catch {
    return "system";
  }
}

export function darkQuery(): MediaQueryList | undefined {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : undefined;
}
