// The dictionaries against the English list: every language holds exactly its keys, in its order, each
// with a text of its own that keeps the key's placeholders. A text equal to its English key must be declared
// in that language's kept-as-is list; the recurring terms read as the language's glossary fixes them.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { TRANSLATIONS } from "./dictionaries";
import { ENGLISH_TEXTS } from "./locales/en";
import { placeholders } from "./translate";

type Code = keyof typeof TRANSLATIONS;

const LOCALES = new URL("./locales/", import.meta.url);
// A language's side file; one not written yet reads as the empty value, so the report names what it lacks.
function readJson<T>(name: string, absent: T): T {
  try {
    return JSON.parse(readFileSync(new URL(name, LOCALES), "utf8")) as T;
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return absent;
    throw error;
  }
}

const GLOSSARY_TERMS = ["convert", "compress", "settings", "tool setup", "log", "crop", "trim", "batch", "source", "lossless"] as const;

interface DictionaryReport {
  missing: string[];
  stale: string[];
  empty: string[];
  undeclaredEnglish: string[];
  placeholderMismatch: string[];
  /** The first key met out of the list's order, or null. */
  outOfOrder: string | null;
  /** Kept-as-is entries that are no key, or whose text differs from the key. */
  staleKept: string[];
  missingGlossaryTerms: string[];
  /** Keys that are a glossary term on their own but read otherwise. */
  glossaryBreaks: string[];
}

const sortedPlaceholders = (text: string) => placeholders(text).sort().join(",");

function checkDictionary(
  dictionary: Readonly<Record<string, unknown>>,
  kept: readonly string[],
  glossary: Readonly<Record<string, string>>,
  english: readonly string[] = ENGLISH_TEXTS,
): DictionaryReport {
  const listed = new Set(english);
  const keys = Object.keys(dictionary);
  const present = new Set(keys);
  const keptSet = new Set(kept);
  const texts = keys.filter((key) => listed.has(key) && typeof dictionary[key] === "string" && dictionary[key] !== "");
  const text = (key: string) => dictionary[key] as string;
  const inList = keys.filter((key) => listed.has(key));
  const order = english.filter((key) => present.has(key));
  const outOfOrder = inList.find((key, i) => key !== order[i]) ?? null;
  const byTerm = new Map(Object.entries(glossary).map(([term, word]) => [term.toLowerCase(), word.toLowerCase()]));
  return {
    missing: english.filter((key) => !present.has(key)),
    stale: keys.filter((key) => !listed.has(key)),
    empty: inList.filter((key) => typeof dictionary[key] !== "string" || dictionary[key] === ""),
    undeclaredEnglish: texts.filter((key) => text(key) === key && !keptSet.has(key)),
    placeholderMismatch: texts.filter((key) => sortedPlaceholders(text(key)) !== sortedPlaceholders(key)),
    outOfOrder,
    staleKept: kept.filter((key) => !listed.has(key) || (present.has(key) && dictionary[key] !== key)),
    missingGlossaryTerms: GLOSSARY_TERMS.filter((term) => typeof glossary[term] !== "string" || glossary[term].trim() === ""),
    glossaryBreaks: texts.filter((key) => byTerm.has(key.toLowerCase()) && text(key).toLowerCase() !== byTerm.get(key.toLowerCase())),
  };
}

const CLEAN: DictionaryReport = {
  missing: [],
  stale: [],
  empty: [],
  undeclaredEnglish: [],
  placeholderMismatch: [],
  outOfOrder: null,
  staleKept: [],
  missingGlossaryTerms: [],
  glossaryBreaks: [],
};

describe("each dictionary", () => {
  it.each(Object.keys(TRANSLATIONS) as Code[])("%s holds the English list complete, in order, with its own texts", (code) => {
    const kept = readJson<string[]>(`${code}.kept.json`, []);
    const glossary = readJson<Record<string, string>>(`${code}.glossary.json`, {});
    expect(checkDictionary(TRANSLATIONS[code], kept, glossary)).toEqual(CLEAN);
  });

  it.each<[string, Code, string]>([
    ["System default", "de", "Systemstandard"],
    ["Converting {name} to {format}…", "de", "{name} wird in {format} umgewandelt…"],
    ["Language changed. Your preference could not be saved.", "de", "Sprache geändert. Ihre Auswahl konnte nicht gespeichert werden."],
    ["Change appearance", "de", "Darstellung ändern"],
    ["System default", "ja", "システム設定"],
    ["Converting {name} to {format}…", "ja", "{name} を {format} に変換中…"],
    ["Language changed. Your preference could not be saved.", "ja", "言語を変更しました。設定を保存できませんでした。"],
    ["Change appearance", "ja", "外観を変更"],
    // The update window is in the user's language too: its title and its failures.
    ["Software update", "de", "Softwareaktualisierung"],
    ["Software update", "fr", "Mise à jour logicielle"],
    [
      "Couldn’t check for updates. Check your connection and try again.",
      "de",
      "Die Suche nach Updates ist fehlgeschlagen. Prüfen Sie Ihre Verbindung und versuchen Sie es erneut.",
    ],
    ["The update check timed out. Try again when you’re online.", "ja", "アップデートの確認がタイムアウトしました。オンラインのときにもう一度お試しください。"],
  ])("%j reads as given in %s", (key, code, expected) => {
    expect(TRANSLATIONS[code][key]).toBe(expected);
  });
});

describe("the dictionary check", () => {
  it("names each kind of fault", () => {
    const english = ["Convert", "Open {name}", "PDF", "Close", "Version {version}", "Gone"];
    const dictionary = {
      "Open {name}": "Öffnen",
      Convert: "Umwandeln",
      PDF: "PDF",
      Close: "Close",
      "Version {version}": "Fassung {version}",
      Old: "Alt",
      Gone: "",
    };
    expect(checkDictionary(dictionary, ["PDF", "Nope"], { convert: "Konvertieren", log: "" }, english)).toEqual({
      missing: [],
      stale: ["Old"],
      empty: ["Gone"],
      undeclaredEnglish: ["Close"],
      placeholderMismatch: ["Open {name}"],
      outOfOrder: "Open {name}",
      staleKept: ["Nope"],
      missingGlossaryTerms: GLOSSARY_TERMS.filter((term) => term !== "convert"),
      glossaryBreaks: ["Convert"],
    });
    expect(checkDictionary({}, [], {}, english).missing).toEqual(english);
  });

  it("takes the placeholders in another order, but not one dropped or doubled", () => {
    const english = ["{a} to {b}", "{a} and {a}"];
    const report = checkDictionary({ "{a} to {b}": "{b} aus {a}", "{a} and {a}": "{a} und {b}" }, [], {}, english);
    expect(report.placeholderMismatch).toEqual(["{a} and {a}"]);
  });
});
