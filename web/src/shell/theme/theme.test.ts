import { describe, expect, it } from "vitest";
import { effectiveTheme, nextMode } from "./theme";

describe("nextMode", () => {
  it.each([
    ["light", "dark"],
    ["dark", "system"],
    ["system", "light"],
    ["sepia", "light"],
    ["", "light"],
  ])("after %j comes %j", (mode, next) => {
    expect(nextMode(mode)).toBe(next);
  });

  it("comes back to the start after three clicks", () => {
    for (const start of ["light", "dark", "system"]) expect(nextMode(nextMode(nextMode(start)))).toBe(start);
  });
});

describe("effectiveTheme", () => {
  it.each<[string, boolean, string]>([
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", false, "light"],
    ["system", true, "dark"],
    ["sepia", true, "light"],
  ])("mode %j with a dark system %j is %j", (mode, dark, theme) => {
    expect(effectiveTheme(mode, dark)).toBe(theme);
  });
});
