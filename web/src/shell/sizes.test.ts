import { describe, expect, it } from "vitest";
import { formatSize } from "./sizes";

describe("formatSize", () => {
  it.each([
    [0, "0 bytes", "0 bytes"],
    [1, "1 byte", "1 byte"],
    [999, "999 bytes", "999 bytes"],
    [1000, "1.0 kB", "1,0 kB"],
    [111_600, "111.6 kB", "111,6 kB"],
    [999_950, "1,000.0 kB", "1.000,0 kB"],
    [1_500_000, "1.5 MB", "1,5 MB"],
    [8_600_000_000, "8.6 GB", "8,6 GB"],
    [Number.NaN, "0 bytes", "0 bytes"],
  ])("%d bytes read %s, in German %s", (bytes, english, german) => {
    expect(formatSize(bytes, "en")).toBe(english);
    expect(formatSize(bytes, "de")).toBe(german);
  });
});
