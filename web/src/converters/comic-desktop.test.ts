// @vitest-environment happy-dom
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeDesktop } from "../shell/testing";
import { zipStored } from "./archive-zip";
import { comicToPdf } from "./comic";

let desktop: FakeDesktop;
let uninstall: () => void;
const work = mkdtempSync(join(tmpdir(), "comic-desktop-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));
beforeEach(() => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  window.__QUORVEX_INTERNALS__ = { ...window.__QUORVEX_INTERNALS__!, readPath: "/__quorvex_read__" };
});
afterEach(() => {
  vi.unstubAllGlobals();
  uninstall();
});

it("makes the PDF of a comic the page holds from its file, read whole, into a file of the converter's own", async () => {
  const page = new Uint8Array(
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=30x20", "-frames:v", "1", "-f", "image2pipe", "-c:v", "mjpeg", "-"]),
  );
  const written: Uint8Array[] = [];
  desktop.handlers.set("write_temp_file", ({ fileBytes }) => {
    written.push(fileBytes as Uint8Array);
    return "/tmp/quorvex-temp-1.pdf";
  });
  const archive = zipStored([{ name: "page1.jpg", data: page }]);
  const readWhole = vi.fn(async () => archive);
  window.__QUORVEX_INTERNALS__ = { ...window.__QUORVEX_INTERNALS__!, readFile: readWhole };
  const fetched = vi.fn();
  vi.stubGlobal("fetch", fetched);
  // The page's copy is another process's blob: the file itself is the quicker read.
  const book = new File([archive], "book.cbz");
  const arrayBuffer = vi.spyOn(book, "arrayBuffer");
  const result = await comicToPdf(book, () => {}, "/home/me/book.cbz");
  expect(result).toEqual({ tempFilePath: "/tmp/quorvex-temp-1.pdf", filename: "book.pdf" });
  expect(readWhole).toHaveBeenCalledWith("/home/me/book.cbz");
  expect(arrayBuffer).not.toHaveBeenCalled();
  // Nor is the PDF handed over as a blob.
  expect(fetched).not.toHaveBeenCalled();
  expect(desktop.calledWith("plugin:fs|read_file")).toEqual([]);
  const pdf = join(work, "book.pdf");
  writeFileSync(pdf, written[0]);
  expect(execFileSync("pdfinfo", [pdf], { encoding: "utf8" })).toMatch(/Page size: +30 x 20 pts/);
});
