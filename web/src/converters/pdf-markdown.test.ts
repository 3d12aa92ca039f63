// PDF to Markdown on real pdf.js and the Markdown library, with the worker's operation run on this thread.
// (Without a simulated window: pdf.js hands pictures over through the platform's own structured clone.)
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { inProcessConversionWorker, setConversionWorkerFactory } from "../engine/conversion-worker";
import type { ConverterResult } from "../engine/entry";
import { runConversionOperation } from "./conversion-operations";
import { pdfToMarkdown } from "./pdf-markdown-convert";
import { fileOf, textPdf } from "./pdf-fixtures";

let dir: string;
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "mph-md-"));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));
beforeEach(() => setConversionWorkerFactory(inProcessConversionWorker((request, log) => runConversionOperation(request as never, log))));
afterEach(() => setConversionWorkerFactory());

const sh = (program: string, args: string[]) => execFileSync(program, args, { encoding: "utf8" });
const blobText = (result: ConverterResult) => (result.blob as Blob).text();

describe("pdfToMarkdown", () => {
  it("gives one Markdown file for a PDF without pictures", async () => {
    const result = await pdfToMarkdown(fileOf(await textPdf([["Only page of text here"]]), "one page.pdf"), () => {}, null);
    expect(Array.isArray(result)).toBe(false);
    expect((result as ConverterResult).filename).toBe("one_page.md");
    expect(await blobText(result as ConverterResult)).toContain("Only page of text here");
  });

  it("links two pictures of page 3 of 5 where page 3's text ends", async () => {
    const words = ["alpha", "bravo", "charlie", "delta", "echo"];
    const bytes = await textPdf(
      words.map((word) => [`${word} ${word} ${word} paragraph text`]),
      [{ page: 3, count: 2 }],
    );
    const results = (await pdfToMarkdown(fileOf(bytes, "report.pdf"), () => {}, null)) as ConverterResult[];
    expect(results.map((r) => [r.filename, r.role, r.referencedBy])).toEqual([
      ["report.md", "primary", undefined],
      ["report-image-1.png", "resource", "report.md"],
      ["report-image-2.png", "resource", "report.md"],
    ]);
    const markdown = await blobText(results[0]);
    const link = markdown.indexOf("![Image from page 3](./report-image-1.png)");
    expect(link).toBeGreaterThan(markdown.indexOf("charlie"));
    expect(link).toBeLessThan(markdown.indexOf("delta"));
    expect(markdown.indexOf("./report-image-2.png")).toBeGreaterThan(link);
    const png = new Uint8Array(await (results[1].blob as Blob).arrayBuffer());
    writeFileSync(join(dir, "picture.png"), png);
    expect(sh("identify", ["-format", "%m %w %h", join(dir, "picture.png")])).toBe("PNG 8 8");
  });
});
