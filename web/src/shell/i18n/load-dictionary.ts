// One language's dictionary, fetched the first time it is asked for: a page carries English alone, which
// its texts are, and loads only the language it shows.
import type { LanguageCode } from "./languages";
import type { Dictionary } from "./translate";

type Translated = Exclude<LanguageCode, "en">;

const LOADERS: Readonly<Record<Translated, () => Promise<{ default: Dictionary }>>> = {
  de: () => import("./locales/de.json"),
  es: () => import("./locales/es.json"),
  "pt-BR": () => import("./locales/pt-BR.json"),
  fr: () => import("./locales/fr.json"),
  it: () => import("./locales/it.json"),
  ja: () => import("./locales/ja.json"),
  ko: () => import("./locales/ko.json"),
  "zh-Hant": () => import("./locales/zh-Hant.json"),
  "zh-Hans": () => import("./locales/zh-Hans.json"),
};

/** English answers at once with no dictionary; any other language waits for its own. */
export async function loadDictionary(locale: LanguageCode): Promise<Dictionary | undefined> {
  return locale === "en" ? undefined : (await LOADERS[locale]()).default;
}
