// Theme: the door for pages.
export { ThemeChanger } from "./ThemeChanger";
export type { ThemeChangerProps } from "./ThemeChanger";
export { APPEARANCE_EVENT, THEME_STORAGE_KEY, effectiveTheme, nextMode } from "./theme";
export type { AppearanceMode, Theme } from "./theme";
