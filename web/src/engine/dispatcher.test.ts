// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Route } from "../planner";
import { dispatchConversion } from "./dispatcher";
import type { ConversionJob } from "./entry";
import { endEngineStage, stageEngine, testJob, type NativeToolsFake } from "./testing";
import type { FakeDesktop } from "../shell/testing";

// The runners below the planning are stand-ins: these tests follow what the dispatcher plans and whom it
// hands the file to, not the conversions themselves.
const handedOver = vi.hoisted(() => ({ routes: [] as { route: Route; args: unknown[] }[] }));
vi.mock("./multi-step", () => ({
  runMultiStepConversion: async (job: ConversionJob, route: Route) => {
    handedOver.routes.push({ route, args: [...job.args] });
    return { tempFilePath: "/tmp/routed", filename: "routed" };
  },
}));
const pdfPages = vi.hoisted(() => ({ count: 1 }));
vi.mock("../converters/pdf-helpers", async (original) => ({
  ...(await original<typeof import("../converters/pdf-helpers")>()),
  renderPdfToPng: async () => {
    const page = (n: number) => ({ tempFilePath: `/tmp/page-${n}.png`, filename: `doc-page-${n}.png` });
    return pdfPages.count === 1 ? page(1) : Array.from({ length: pdfPages.count }, (_, i) => page(i + 1));
  },
}));

let desktop: FakeDesktop;
let fake: NativeToolsFake;
beforeEach(async () => {
  handedOver.routes = [];
  ({ desktop, fake } = await stageEngine());
});
afterEach(endEngineStage);

async function dispatch(name: string, target: string, args: string[] = [], sourcePath: string | null = null) {
  const lines: string[] = [];
  const result = await dispatchConversion(testJob(new File([], name), target, { args, sourcePath, log: (line) => lines.push(line) }));
  return { result, lines };
}

const steps = (route: Route) => route.map(({ from, to }) => `${from}→${to}`);

describe("route planning", () => {
  it.each([
    {
      what: "a filter on an image bound for a PDF puts an FFmpeg step in front",
      name: "photo.png",
      target: "pdf",
      args: ["-vf", "scale=100:-2"],
      route: ["png→png", "png→pdf"],
      line: "Added FFmpeg preprocessing step (png → png) to apply filters/parameters",
    },
    {
      what: "a compression level on a document bound for a PDF puts a compression step behind",
      name: "letter.docx",
      target: "pdf",
      args: ["-compressionLevel", "2"],
      route: ["docx→pdf", "pdf→pdf"],
      line: "PDF compression enabled (level 2) - adding compression step",
    },
    {
      what: "both at once wrap the route on both sides",
      name: "photo.png",
      target: "pdf",
      args: ["-vf", "scale=100:-2", "-compressionLevel", "4"],
      route: ["png→png", "png→pdf", "pdf→pdf"],
      line: "PDF compression enabled (level 4) - adding compression step",
    },
  ])("$what, and the route goes to the multi-step runner", async ({ name, target, args, route, line }) => {
    const { result, lines } = await dispatch(name, target, args);
    expect(handedOver.routes.map((handed) => steps(handed.route))).toEqual([route]);
    expect(handedOver.routes[0].args).toEqual(args);
    expect(lines).toContain(line);
    expect(lines).toContain(`Found multi-step conversion path for ${name.split(".")[1]} → ${target}`);
    expect(result).toEqual({ tempFilePath: "/tmp/routed", filename: "routed" });
  });

  it.each([
    { what: "a filter on a media-to-media step adds no step", name: "clip.mp4", target: "webm", args: ["-vf", "scale=100:-2"] },
    { what: "level 0 adds no compression step", name: "letter.docx", target: "pdf", args: ["-compressionLevel", "0"] },
    { what: "a PDF source gets no compression step in front of its own", name: "scan.pdf", target: "pdf", args: ["-compressionLevel", "2"] },
  ])("$what", async ({ name, target, args }) => {
    desktop.handlers.set("run_conversion_tool", () => "");
    await dispatch(name, target, args).catch(() => null);
    expect(handedOver.routes).toEqual([]);
  });

  it("fails for a pair with no route before any converter runs", async () => {
    await expect(dispatch("song.mp3", "docx")).rejects.toThrow("No conversion path found from mp3 to docx");
    expect(handedOver.routes).toEqual([]);
  });
});

describe("one step", () => {
  it("copies an EPS to EPS as it is, with its metadata, through a new temporary file", async () => {
    desktop.handlers.set("write_temp_file", ({ extension }) => `/tmp/morphelio/copy.${extension as string}`);
    desktop.handlers.set("copy_file_preserving_resources", () => null);
    const { result, lines } = await dispatch("figure.eps", "eps", [], "/art/figure.eps");
    expect(desktop.calledWith("copy_file_preserving_resources")).toEqual([{ source: "/art/figure.eps", destination: "/tmp/morphelio/copy.eps" }]);
    expect(lines).toContain("Preserving the original EPS file without re-encoding");
    expect(result).toEqual({ tempFilePath: "/tmp/morphelio/copy.eps", filename: "figure.eps" });
    expect(handedOver.routes).toEqual([]);
  });

  it.each([
    { pages: 1, line: null },
    { pages: 3, line: "Multi-page PDF converted to 3 PNG files" },
  ])("a PDF of $pages page(s) to PNG says how many files it became", async ({ pages, line }) => {
    pdfPages.count = pages;
    const { lines } = await dispatch("doc.pdf", "png");
    expect(lines.filter((text) => text.startsWith("Multi-page PDF converted"))).toEqual(line ? [line] : []);
  });
});

describe("a JPEG crop", () => {
  const CROP = ["-vf", "crop=301:203:17:9"];
  it.each([
    { what: "a crop alone goes to ImageMagick, which keeps the source's quality", name: "photo.jpg", target: "jpg", args: CROP, tools: ["magick"] },
    { what: "a crop with other settings stays FFmpeg's", name: "photo.jpg", target: "jpg", args: [...CROP, "-q:v", "5"], tools: ["ffmpeg"] },
    { what: "a crop into another format stays FFmpeg's", name: "photo.jpeg", target: "webp", args: CROP, tools: ["ffmpeg"] },
  ])("$what", async ({ name, target, args, tools }) => {
    await dispatch(name, target, args, `/p/${name}`);
    expect(fake.toolCalls.map((call) => call.tool)).toEqual(tools);
    if (tools[0] === "magick") expect(fake.toolCalls[0].args).toEqual(expect.arrayContaining(["-crop", "301x203+17+9"]));
  });

  it("without ImageMagick is cropped by FFmpeg at its finest quality", async () => {
    fake.tool = (call) => {
      if (call.tool === "magick") throw new Error("magick: command not found");
      return "";
    };
    await dispatch("photo.jpg", "jpg", CROP, "/p/photo.jpg");
    expect(fake.toolCalls.map((call) => call.tool)).toEqual(["magick", "ffmpeg"]);
    expect(fake.toolCalls[1].args).toEqual(expect.arrayContaining(["crop=301:203:17:9", "-q:v", "2"]));
  });
});
