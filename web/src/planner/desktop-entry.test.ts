// The desktop entry offers Morphelio in "Open With" for the file types the catalogue converts from: each
// input format the desktop knows by its name's ending has one of its types listed, and every type listed
// is one of those, as the system's type database (shared-mime-info) names them.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { CATEGORY_ORDER, desktopCatalogue } from "./catalogue";

const entry = readFileSync(join(process.cwd(), "../data/io.morphelio.Morphelio.desktop.in"), "utf8");
const listed = /^MimeType=(.*)$/m.exec(entry)![1].split(";").filter(Boolean);

// Every type the database gives a name ending, per ending.
const typesOf = new Map<string, Set<string>>();
for (const line of readFileSync("/usr/share/mime/globs2", "utf8").split("\n")) {
  const [, type, glob] = line.split(":");
  if (!glob?.startsWith("*.") || /[*?[]/.test(glob.slice(2))) continue;
  const ending = glob.slice(2).toLowerCase();
  if (!typesOf.has(ending)) typesOf.set(ending, new Set());
  typesOf.get(ending)!.add(type);
}

const inputs = [...new Set(CATEGORY_ORDER.flatMap((category) => desktopCatalogue.fromToMappings[category].map((pair) => pair.from)))];

describe("the desktop entry's file types", () => {
  it("names one type of each input format the desktop knows", () => {
    const unlisted = inputs.filter((format) => typesOf.has(format) && ![...typesOf.get(format)!].some((type) => listed.includes(type)));
    expect(unlisted).toEqual([]);
  });

  it("names no type the catalogue cannot open, besides the application's own addresses", () => {
    const known = new Set(inputs.flatMap((format) => [...(typesOf.get(format) ?? [])]));
    expect(listed.filter((type) => type !== "x-scheme-handler/morphelio" && !known.has(type))).toEqual([]);
    expect(listed).toContain("x-scheme-handler/morphelio");
    expect(new Set(listed).size).toBe(listed.length);
  });
});
