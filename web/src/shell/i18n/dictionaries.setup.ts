// Every language is loaded before a test file runs, so the windows' tests meet a page that has its
// language already; the wait for a language still to come is tested on its own.
import { beforeAll } from "vitest";
import { LANGUAGES } from "./languages";
import { loadDictionary } from "./load-dictionary";

beforeAll(async () => {
  await Promise.all(LANGUAGES.map((language) => loadDictionary(language.code)));
});
