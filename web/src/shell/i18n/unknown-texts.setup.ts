// Fails a test file whose pages asked for a text the English list lacks, naming each text and the test
// that asked for it.
import { afterAll, afterEach, expect } from "vitest";
import { takeUnknownTexts } from "./translate";

const asked = new Map<string, string>();

afterEach(() => {
  for (const text of takeUnknownTexts()) if (!asked.has(text)) asked.set(text, expect.getState().currentTestName ?? "");
});

afterAll(() => {
  const texts = [...takeUnknownTexts().map((text) => [text, ""] as const), ...asked];
  if (texts.length === 0) return;
  const lines = texts.map(([text, test]) => `  ${JSON.stringify(text)}${test ? ` (asked in "${test}")` : ""}`);
  throw new Error(
    `${expect.getState().testPath ?? "This file"} shows texts missing from ENGLISH_TEXTS (add them to the page or to scripts/run-time-texts.ts, then run npm run generate:english-texts):\n${lines.join("\n")}`,
  );
});
