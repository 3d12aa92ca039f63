// The translation for a page without a provider of its own (the right-click worker).
import { resolveLanguage } from "./languages";
import { loadDictionary } from "./load-dictionary";
import { readDeviceLanguages, readLocalPreference } from "./preference";
import { translate, type Translator } from "./translate";

/** The language last chosen in any window, else the device's as the windows read it (the system's own
 * language first); only that language's dictionary is loaded. */
export async function pageTranslator(): Promise<Translator> {
  const locale = resolveLanguage({ preference: readLocalPreference() ?? "system", deviceLanguages: await readDeviceLanguages() });
  const dictionary = await loadDictionary(locale);
  return (key, values) => translate(dictionary, key, values);
}
