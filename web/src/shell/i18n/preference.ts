// Where a page reads the user's language from: the choice kept in local storage and the device's languages.
import { isDesktop, osLocale } from "../desktop";
import { browserLanguages, normalizePreference, type LanguagePreference } from "./languages";

export const LANGUAGE_STORAGE_KEY = "morphelio.language";

// The device's languages, the system's own language first inside the desktop app.
export async function readDeviceLanguages(): Promise<string[]> {
  const languages = browserLanguages();
  if (!isDesktop()) return languages;
  try {
    const system = await osLocale();
    return system ? [system, ...languages] : languages;
  } catch {
    return languages;
  }
}

export function readLocalPreference(): LanguagePreference | undefined {
  try {
    const stored = window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
    if (stored === "system" || normalizePreference(stored) !== "system") return normalizePreference(stored);
  } catch {
    // storage unavailable: nothing found locally
  }
  return undefined;
}
