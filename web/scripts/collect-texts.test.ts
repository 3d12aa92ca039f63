import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { ENGLISH_TEXTS } from "../src/shell/i18n/locales/en";
import { ENGLISH_PATH, renderEnglishTexts, sourceTexts } from "./collect-texts";

describe("ENGLISH_TEXTS", () => {
  it("is what the collector writes today (run npm run generate:english-texts after changing a shown text)", () => {
    // The collector type-checks the whole page tree, which on a small, busy machine takes a minute or more.
    expect(readFileSync(ENGLISH_PATH, "utf8")).toBe(renderEnglishTexts());
  }, 300_000);

  it("holds each text once and no empty text", () => {
    expect(new Set(ENGLISH_TEXTS).size).toBe(ENGLISH_TEXTS.length);
    expect(ENGLISH_TEXTS).not.toContain("");
  });
});

describe("the source collector", () => {
  const folder = mkdtempSync(join(tmpdir(), "mph-texts-"));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  it("follows literals, constants, choices, constant tables and descriptors, and names the calls it cannot follow", () => {
    const file = join(folder, "page.ts");
    writeFileSync(
      file,
      [
        "declare function t(key: unknown, values?: object): string;",
        "declare function translate(dictionary: unknown, key: unknown): string;",
        'declare const on: boolean, name: string, pick: "a" | "b", tool: string;',
        'const HINT = "From a constant";',
        'const PHASES: Record<string, string> = { a: "Phase one", b: "Phase two" };',
        'const TEXTS: Record<string, { done: string; other: number }> = { x: { done: "Done for x", other: 1 } };',
        't("Plain {n}", { n: 1 });',
        't(on ? "Yes" : HINT);',
        't(name || "Fallback");',
        "t(PHASES[pick]);",
        "t(TEXTS[tool].done);",
        'translate(undefined, "Second argument");',
        'const later = { source: "Descriptor {n}", values: { n: 2 } };',
        "t(name);",
        "t(`Built ${name}`);",
        "void later;",
      ].join("\n"),
    );
    const { texts, unresolved } = sourceTexts([file]);
    expect(texts).toEqual(["Plain {n}", "Yes", "From a constant", "Fallback", "Phase one", "Phase two", "Done for x", "Second argument", "Descriptor {n}"]);
    expect(unresolved.map((at) => at.replace(/^.*page\.ts/, "page.ts"))).toEqual(["page.ts:14", "page.ts:15"]);
  });
});
