// @vitest-environment happy-dom
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { pdfToComic } from "../converters/comic";
import { textPdf } from "../converters/pdf-fixtures";
import { FakeDesktop } from "../shell/testing";
import { cbr_local } from "./comic";
import { serveRealDisk } from "./real-tools";
import type { ConversionJob } from "./entry";

let desktop: FakeDesktop;
let uninstall: () => void;
beforeEach(() => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  desktop.handlers.set("write_temp_file", () => "/tmp/quorvex-temp-in.cbr");
  desktop.handlers.set("remove_owned_temp_file", () => true);
});
afterEach(() => uninstall());

const job = (source: File | { name: string; path: string }, sourcePath: string | null) =>
  ({ source, target: "cbz", args: [], local: true, sourcePath, outputPath: null, step: false, log: () => {} }) as unknown as ConversionJob;

describe("CBR to CBZ in the desktop application", () => {
  it.each([
    { what: "a file on disk is read where it is", source: { name: "book.cbr", path: "/home/u/book.cbr" }, input: "/home/u/book.cbr", written: false },
    { what: "a file in memory goes through a temporary copy", source: new File(["Rar!"], "book.cbr"), input: "/tmp/quorvex-temp-in.cbr", written: true },
  ])("$what, removed again whether the repack works or fails", async ({ source, input, written }) => {
    for (const works of [true, false]) {
      desktop.calls.length = 0;
      desktop.handlers.set("convert_cbr_archive", () => {
        if (!works) throw new Error("No images found in comic archive");
        return { tempFilePath: "/tmp/quorvex-temp-out.cbz", pages: 3 };
      });
      const run = cbr_local(job(source, null));
      if (works) await expect(run).resolves.toEqual({ tempFilePath: "/tmp/quorvex-temp-out.cbz", filename: "book.cbz" });
      else await expect(run).rejects.toThrow("No images found in comic archive");
      expect(desktop.calledWith("convert_cbr_archive")).toEqual([{ filePath: input, format: "cbz" }]);
      expect(desktop.calledWith("remove_owned_temp_file")).toEqual(written ? [{ filePath: input }] : []);
    }
  });
});

describe("PDF to a comic in the desktop application", () => {
  it("archives the natively rendered pages under numbered names and removes the rendered files", async () => {
    const folder = mkdtempSync(join(tmpdir(), "pdf-comic-"));
    try {
      serveRealDisk(desktop, () => folder);
      const source = join(folder, "three.pdf");
      writeFileSync(source, await textPdf([["one"], ["two"], ["three"]]));
      desktop.handlers.set("render_pdf_pages", ({ filePath, scale }) => {
        execFileSync("pdftoppm", ["-png", "-r", String(72 * (scale as number)), filePath as string, join(folder, "quorvex-temp-page")]);
        return readdirSync(folder)
          .filter((name) => name.startsWith("quorvex-temp-page"))
          .sort()
          .map((name) => ({ tempFilePath: join(folder, name), width: 1, height: 1 }));
      });
      const lines: string[] = [];
      const result = await pdfToComic({ name: "three.pdf", path: source }, "cbz", (line) => lines.push(line), source);
      expect(result.filename).toBe("three.cbz");
      const archive = join(folder, "three.cbz");
      writeFileSync(archive, new Uint8Array(await (result.blob as Blob).arrayBuffer()));
      expect(execFileSync("unzip", ["-Z1", archive], { encoding: "utf8" })).toBe("0001.png\n0002.png\n0003.png\n");
      expect(lines).toContain("PDF loaded: 3 pages");
      expect(lines.at(-1)).toBe("PDF to CBZ conversion complete! 3 pages");
      expect(readdirSync(folder).filter((name) => name.startsWith("quorvex-temp-page"))).toEqual([]);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
