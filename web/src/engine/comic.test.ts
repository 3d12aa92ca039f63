// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeDesktop } from "../shell/testing";
import { cbr_local } from "./comic";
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
