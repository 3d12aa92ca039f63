import { createElement, isValidElement, type ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { TRANSLATIONS } from "./dictionaries";
import { ENGLISH_TEXTS } from "./locales/en";
import { placeholders, takeUnknownTexts, translate, translateRich } from "./translate";

// These cases ask for made-up keys on purpose; the recording of such keys has its own case below.
afterEach(() => void takeUnknownTexts());

const de = { "Converting {name} to {format}…": "{name} wird in {format} umgewandelt…", Empty: "" };

describe("translate", () => {
  it.each<[string, Record<string, string> | undefined, unknown, Record<string, unknown> | undefined, unknown]>([
    ["fills only the placeholders it has values for", undefined, "Converting {name} to {format}…", { name: "a.png" }, "Converting a.png to {format}…"],
    ["uses the dictionary entry", de, "Converting {name} to {format}…", { name: "a.png", format: "webp" }, "a.png wird in webp umgewandelt…"],
    ["falls back to English for a missing key", de, "Close", undefined, "Close"],
    ["falls back to English for an empty entry", de, "Empty", undefined, "Empty"],
    ["ignores inherited names", de, "constructor", undefined, "constructor"],
    ["writes values as text", undefined, "{count} files", { count: 3 }, "3 files"],
    ["leaves a value from the prototype alone", undefined, "{toString}", {}, "{toString}"],
    ["leaves braces that are no placeholder", undefined, "{a-b} { x }", { x: 1 }, "{a-b} { x }"],
    [
      "takes a descriptor's own values",
      de,
      { source: "Converting {name} to {format}…", values: { name: "b", format: "gif" } },
      { name: "ignored" },
      "b wird in gif umgewandelt…",
    ],
    ["returns a non-text key unchanged", de, 42, undefined, 42],
  ])("%s", (_, dictionary, key, values, expected) => {
    expect(translate(dictionary, key, values)).toEqual(expected);
  });
});

describe("texts the English list lacks", () => {
  it("are recorded once each, for a descriptor too, while listed texts and non-texts are not", () => {
    takeUnknownTexts();
    translate(undefined, "Close");
    translate(de, "Not a listed text {n}", { n: 1 });
    translate(undefined, { source: "Not a listed text {n}" });
    translate(undefined, { source: "Another one" });
    translate(undefined, 7);
    translateRich(undefined, "Rich and unlisted");
    expect(takeUnknownTexts()).toEqual(["Not a listed text {n}", "Another one", "Rich and unlisted"]);
    expect((globalThis as { morphelioUnknownTexts?: () => string[] }).morphelioUnknownTexts?.()).toEqual([]);
  });
});

describe("translateRich", () => {
  it("puts elements in their placeholders with list keys and keeps the rest as text", () => {
    const link = createElement("a", { href: "#" }, "settings");
    const keyed = createElement("b", { key: "own" }, "x");
    const pieces = translateRich(undefined, "Open {link} or {bold}, {missing}", { link, bold: keyed });
    expect(pieces.filter((piece) => typeof piece === "string")).toEqual(["Open ", " or ", ", ", "{missing}", ""]);
    const elements = pieces.filter(isValidElement) as ReactElement[];
    expect(elements.map((element) => element.key)).toEqual(["link-1", "own"]);
  });
});

describe("dictionaries", () => {
  const english: readonly string[] = ENGLISH_TEXTS;

  it.each(Object.entries(TRANSLATIONS))("%s holds English keys in their order and keeps their placeholders", (_, dictionary) => {
    const keys = Object.keys(dictionary);
    const positions = keys.map((key) => english.indexOf(key));
    expect(positions.filter((at) => at < 0).map((_, i) => keys[i])).toEqual([]);
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
    for (const key of keys) {
      expect(placeholders(dictionary[key]).sort(), key).toEqual(placeholders(key).sort());
    }
  });
});
