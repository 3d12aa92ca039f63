// The ten interface languages and the rules that turn a language tag into one of them.

export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" },
  { code: "es", name: "Español" },
  { code: "pt-BR", name: "Português (Brasil)" },
  { code: "fr", name: "Français" },
  { code: "it", name: "Italiano" },
  { code: "ja", name: "日本語" },
  { code: "ko", name: "한국어" },
  { code: "zh-Hant", name: "繁體中文" },
  { code: "zh-Hans", name: "简体中文" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];
export type LanguagePreference = "system" | LanguageCode;

// Languages whose code is the bare primary language.
const PLAIN: ReadonlySet<string> = new Set(["en", "de", "es", "fr", "it", "ja", "ko"]);

export function normalizeLanguage(tag: unknown): LanguageCode | undefined {
  if (typeof tag !== "string") return undefined;
  const parts = tag.trim().replaceAll("_", "-").toLowerCase().split("-");
  const primary = parts[0];
  if (primary === "zh") {
    if (parts.includes("hant")) return "zh-Hant";
    if (parts.includes("hans")) return "zh-Hans";
    if (parts.some((part) => part === "tw" || part === "hk" || part === "mo")) return "zh-Hant";
    return "zh-Hans";
  }
  if (primary === "pt") return "pt-BR";
  if (PLAIN.has(primary)) return primary as LanguageCode;
  return undefined;
}

export function normalizePreference(value: unknown): LanguagePreference {
  if (value === "system") return "system";
  return normalizeLanguage(value) ?? "system";
}

export interface LanguageInputs {
  preference?: unknown;
  hostLocale?: unknown;
  deviceLanguages?: readonly unknown[];
}

export function resolveLanguage({ preference = "system", hostLocale, deviceLanguages = [] }: LanguageInputs): LanguageCode {
  if (preference !== "system") {
    const chosen = normalizeLanguage(preference);
    if (chosen) return chosen;
  }
  const host = normalizeLanguage(hostLocale);
  if (host) return host;
  for (const language of deviceLanguages) {
    const device = normalizeLanguage(language);
    if (device) return device;
  }
  return "en";
}

// The browser's language list (a copy), else its single language, else nothing.
export function browserLanguages(): string[] {
  if (typeof navigator === "undefined") return [];
  if (Array.isArray(navigator.languages) && navigator.languages.length > 0) return [...navigator.languages];
  return navigator.language ? [navigator.language] : [];
}
