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

// The languages a page has loaded, English from the start; once there, a language answers at once.
const arrived = new Map<LanguageCode, Dictionary | undefined>([["en", undefined]]);

/** The dictionary of a language the page has loaded already; none when it has yet to load. */
export function loadedDictionary(locale: LanguageCode): { dictionary: Dictionary | undefined } | undefined {
  return arrived.has(locale) ? { dictionary: arrived.get(locale) } : undefined;
}

/** English answers at once with no dictionary; any other language waits for its own. */
export async function loadDictionary(locale: LanguageCode): Promise<Dictionary | undefined> {
  const known = loadedDictionary(locale);
  if (known) return known.dictionary;
  const dictionary = (await LOADERS[locale as Translated]()).default;
  arrived.set(locale, dictionary);
  return dictionary;
}
