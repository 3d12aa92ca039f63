import { describe, expect, it } from "vitest";
import { PAGES } from ".";

describe("pages", () => {
  it("has a loadable module for every page", async () => {
    for (const load of Object.values(PAGES)) {
      expect(typeof (await load()).default).toBe("function");
    }
    // Loading the converter page compiles the whole engine the first time.
  });
});
