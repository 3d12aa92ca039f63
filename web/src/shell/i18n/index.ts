// Languages and translations: the door for pages.
export { LANGUAGES, normalizeLanguage, normalizePreference, resolveLanguage } from "./languages";
export type { LanguageCode, LanguagePreference } from "./languages";
export { english, translate, translateRich } from "./translate";
export type { Dictionary, TranslationDescriptor, TranslationValues, Translator } from "./translate";
export { LanguageProvider, useLanguage } from "./LanguageProvider";
export { pageTranslator } from "./page-translator";
export type { LanguageContextValue, LanguageProviderProps } from "./LanguageProvider";
export { LanguageSelector } from "./LanguageSelector";
