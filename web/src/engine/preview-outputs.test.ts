// @vitest-environment happy-dom
import { PDFDocument } from "pdf-lib";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeDesktop } from "../shell/testing";
import { MAX_IN_MEMORY_STORE_KEY } from "../shell/settings";
import {
  NO_PREVIEW_ENTRYPOINT,
  PAGES_OUT_OF_RANGE,
  PDF_WITHOUT_PAGES,
  PREVIEW_OVER_MEMORY_LIMIT,
  discardPreviewOutput,
  pdfPageSample,
  pickPreviewOutput,
  previewFile,
  previewIsLarge,
  sampledPdfBytes,
  sampledPreviewBytes,
} from "./preview-outputs";
import { fakeNativeTools, type NativeToolsFake } from "./testing";

let desktop: FakeDesktop;
let fake: NativeToolsFake;
let uninstall: () => void;
beforeEach(() => {
  desktop = new FakeDesktop("quick");
  uninstall = desktop.install();
  fake = fakeNativeTools(desktop);
  desktop.handlers.set("remove_owned_temp_file", ({ filePath }) => fake.removed.push(filePath as string));
  desktop.handlers.set("plugin:fs|write_file", () => null);
  // An in-memory limit of 1 KiB.
  desktop.document("settings.json").set(MAX_IN_MEMORY_STORE_KEY, { value: 1 / 1024 });
});
afterEach(() => uninstall());

const pdfOf = async (pages: number) => {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i++) doc.addPage([100, 100]);
  return new File([(await doc.save({ addDefaultPage: false })) as BlobPart], "doc.pdf", { type: "application/pdf" });
};

describe("the sentences of the preview helpers", () => {
  it.each([
    ["no pages asked", () => pdfPageSample(new File([], "doc.pdf"), null, true, 0), PAGES_OUT_OF_RANGE],
    ["four pages asked", () => pdfPageSample(new File([], "doc.pdf"), null, true, 4), PAGES_OUT_OF_RANGE],
    ["a document without pages", async () => pdfPageSample(await pdfOf(0), null, true, 1), PDF_WITHOUT_PAGES],
    [
      "a bundle without its entry",
      async () =>
        pickPreviewOutput({
          kind: "bundle",
          output: { downloadKind: "pandoc-resource-bundle-download", filename: "a.html", artifacts: [{ filename: "b.png" }] },
        }),
      NO_PREVIEW_ENTRYPOINT,
    ],
    ["in-page data above the memory limit", () => previewFile({ blob: new Blob([new Uint8Array(2048)]) }, "png"), PREVIEW_OVER_MEMORY_LIMIT],
  ] as const)("%s", async (_name, run, sentence) => {
    await expect((async () => run())()).rejects.toThrow(sentence);
  });
});

describe("preview outputs", () => {
  it("a page sample holds the first pages only; no count is the whole document", async () => {
    const source = await pdfOf(5);
    const sample = await pdfPageSample(source, null, true, 3);
    expect((await PDFDocument.load(await sample.file.arrayBuffer())).getPageCount()).toBe(3);
    expect((await pdfPageSample(source, "/d/doc.pdf", true)).file).toBe(source);
  });

  it("a large PDF is sampled natively and the sample removed with dispose", async () => {
    desktop.handlers.set("sample_pdf_preview", () => "/tmp/quorvex-temp-s.pdf");
    const sample = await pdfPageSample(new File([], "doc.pdf"), "/d/doc.pdf", true, 2, true);
    expect(desktop.calledWith("sample_pdf_preview")).toEqual([{ filePath: "/d/doc.pdf", pages: 2, poster: false }]);
    expect(sample.path).toBe("/tmp/quorvex-temp-s.pdf");
    await sample.dispose();
    expect(fake.removed).toEqual(["/tmp/quorvex-temp-s.pdf"]);
  });

  it("in-page data becomes a temporary file of the target's extension", async () => {
    const written = await previewFile({ blob: new Blob([new Uint8Array(10)]) }, "webp");
    expect(written.tempFilePath).toBe(fake.tempFiles[0]);
    expect(fake.tempFiles[0]).toMatch(/\.webp$/);
  });

  it("a file is large above the memory limit or when its size is unknown", async () => {
    fake.sizes.set("/d/small.png", 1000);
    fake.sizes.set("/d/big.png", 2000);
    expect(await previewIsLarge({}, "/d/small.png")).toBe(false);
    expect(await previewIsLarge({}, "/d/big.png")).toBe(true);
    expect(await previewIsLarge({}, "/d/gone.png")).toBe(true);
    expect(await previewIsLarge({ size: 10 }, null)).toBe(false);
  });

  it.each([
    ["the whole file stands for itself", { tempFilePath: "/tmp/quorvex-temp-a.mp4" }, { stage: "full", start: 0 }, 60, null],
    ["a tool's rate wins", { tempFilePath: "/tmp/quorvex-temp-a.mp4", estimatedBytesPerSecond: 100 }, { stage: "clip", start: 0, duration: 5 }, 60, 6000],
    ["a part scales by span over its duration", { tempFilePath: "/tmp/quorvex-temp-a.mp4" }, { stage: "clip", start: 0, duration: 5 }, 60, 12000],
    ["too short a part tells nothing", { tempFilePath: "/tmp/quorvex-temp-a.mp4" }, { stage: "frames", start: 0, duration: 0.2 }, 60, null],
    ["no span tells nothing", { tempFilePath: "/tmp/quorvex-temp-a.mp4" }, { stage: "clip", start: 0, duration: 5 }, 0, null],
  ] as const)("sampledPreviewBytes: %s", async (_name, output, stage, span, expected) => {
    fake.sizes.set("/tmp/quorvex-temp-a.mp4", 1000);
    expect(await sampledPreviewBytes(output, stage, span)).toBe(expected);
  });

  it.each([
    ["scales the source by what the sample became", { tempFilePath: "/tmp/quorvex-temp-a.pdf" }, 4000, 100_000, 25_000],
    ["reads a blob's size", { blob: new Blob([new Uint8Array(500)]) }, 1000, 10_000, 5000],
    ["no sample size tells nothing", { tempFilePath: "/tmp/quorvex-temp-a.pdf" }, 0, 100_000, null],
    ["no source size tells nothing", { tempFilePath: "/tmp/quorvex-temp-a.pdf" }, 4000, null, null],
    ["an output that is not there tells nothing", { tempFilePath: "/tmp/quorvex-temp-gone.pdf" }, 4000, 100_000, null],
  ] as const)("sampledPdfBytes: %s", async (_name, output, sample, source, expected) => {
    fake.sizes.set("/tmp/quorvex-temp-a.pdf", 1000);
    expect(await sampledPdfBytes(output, sample, source)).toBe(expected);
  });

  it("discarding removes the companions before the output", async () => {
    await discardPreviewOutput({ tempFilePath: "/tmp/quorvex-temp-a.gif", previewResources: [{ tempFilePath: "/tmp/quorvex-temp-b.mp4" }] });
    expect(fake.removed).toEqual(["/tmp/quorvex-temp-b.mp4", "/tmp/quorvex-temp-a.gif"]);
  });
});
