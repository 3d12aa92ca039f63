// Every language's dictionary at once, for the checks that read them all; pages load theirs one at a time.
import type { LanguageCode } from "./languages";
import type { Dictionary } from "./translate";
import de from "./locales/de.json";
import es from "./locales/es.json";
import fr from "./locales/fr.json";
import it from "./locales/it.json";
import ja from "./locales/ja.json";
import ko from "./locales/ko.json";
import ptBR from "./locales/pt-BR.json";
import zhHans from "./locales/zh-Hans.json";
import zhHant from "./locales/zh-Hant.json";

export const TRANSLATIONS: Readonly<Record<Exclude<LanguageCode, "en">, Dictionary>> = {
  de,
  es,
  "pt-BR": ptBR,
  fr,
  it,
  ja,
  ko,
  "zh-Hant": zhHant,
  "zh-Hans": zhHans,
};
