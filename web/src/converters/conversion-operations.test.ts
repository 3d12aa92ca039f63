import { beforeEach, describe, expect, it, vi } from "vitest";

// Each operation's module, stood in by one that notes when the worker loads it; every case starts
// from a fresh module registry.
const loaded = new Set<string>();
const STAND_INS: [string, string, Record<string, () => Promise<string>>][] = [
  ["./pdf-compress", "compressPdf", { compressPdf: async () => "compressed" }],
  ["./pdf-markdown", "pdfMarkdown", { pdfBytesToMarkdown: async () => "markdown" }],
  ["./pdf-docx-write", "writeWordDocument", { writeWordDocument: async () => "word" }],
];

beforeEach(() => {
  loaded.clear();
  vi.resetModules();
  for (const [path, operation, exports] of STAND_INS) {
    vi.doUnmock(path);
    vi.doMock(path, () => {
      loaded.add(operation);
      return exports;
    });
  }
});

describe("the conversion worker's operations", () => {
  it.each([
    ["compressPdf", { bytes: new Uint8Array(1), level: 2 }, "compressed"],
    ["pdfMarkdown", { bytes: new Uint8Array(1) }, "markdown"],
    ["writeWordDocument", { layout: { sections: [], lists: [], defaults: { font: "Arial", size: 11 }, fonts: [] } }, "word"],
  ])("loads only the code of %s, and only when it is asked for", async (operation, payload, answer) => {
    const { runConversionOperation } = await import("./conversion-operations");
    expect([...loaded]).toEqual([]);
    await expect(runConversionOperation({ operation, payload }, () => {})).resolves.toBe(answer);
    expect([...loaded]).toEqual([operation]);
  });

  it("loads nothing for an operation it does not know", async () => {
    const { runConversionOperation } = await import("./conversion-operations");
    await expect(runConversionOperation({ operation: "shrinkPdf" }, () => {})).rejects.toThrow("Unknown conversion operation");
    expect([...loaded]).toEqual([]);
  });
});
