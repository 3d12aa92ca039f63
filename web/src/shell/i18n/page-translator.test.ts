// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { TRANSLATIONS } from "./dictionaries";
import { LANGUAGES, type LanguageCode } from "./languages";
import { loadDictionary } from "./load-dictionary";
import { pageTranslator } from "./page-translator";

afterEach(() => window.localStorage.clear());

describe("a language's dictionary loaded on demand", () => {
  it.each(LANGUAGES.map((language) => language.code))("%s loads the dictionary the windows show", async (code: LanguageCode) => {
    expect(await loadDictionary(code)).toEqual(code === "en" ? undefined : TRANSLATIONS[code]);
  });

  it.each([
    ["de", TRANSLATIONS.de.Close],
    ["ja", TRANSLATIONS.ja.Close],
    ["en", "Close"],
  ])("the worker's translator follows the language chosen in a window (%s)", async (chosen, expected) => {
    window.localStorage.setItem("morphelio.language", chosen);
    expect((await pageTranslator())("Close")).toBe(expected);
  });
});
