// @vitest-environment happy-dom
import { deflateSync } from "node:zlib";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError, failureKind } from "../../shell/desktop";
import { FakeDesktop, deferred } from "../../shell/testing";
import { beginActiveConversion, type ActiveConversion } from "../active-conversion";
import { dispatchConversion } from "../dispatcher";
import { missingToolFromError } from "../failures";
import { endEngineStage, MISSING_FILE, stageEngine, testJob, type NativeToolsFake } from "../testing";
import { magick_local, MAGICK_MISSING_MESSAGE } from "./local";

let desktop: FakeDesktop;
let fake: NativeToolsFake;
let conversion: ActiveConversion;

beforeEach(async () => {
  ({ desktop, fake, conversion } = await stageEngine());
});
afterEach(endEngineStage);

interface Run {
  inMemory?: Uint8Array;
  output?: string | null;
  args?: string[];
}

async function run(name: string, target: string, { inMemory, output = null, args = [] }: Run = {}) {
  const lines: string[] = [];
  const path = inMemory ? null : `/photos/${name}`;
  if (path) fake.sizes.set(path, 100);
  if (output) fake.sizes.set(output.includes(".") ? output : `${output}/${name.replace(/\.\w+$/, `.${target}`)}`, 0);
  const file = new File(inMemory ? [inMemory as BlobPart] : [], name);
  const job = testJob(file, target, { args, sourcePath: path, outputPath: output, log: (line) => lines.push(line) });
  const outcome = await magick_local(job).then(
    (result) => ({ result, failure: null }),
    (failure: unknown) => ({ result: null, failure }),
  );
  return { ...outcome, lines };
}

// The arguments of an icon of the default sizes.
const ICON_SIZES = ["-resize", "256x256", "-background", "none", "-gravity", "center", "-extent", "256x256", "-define", "icon:auto-resize=256,128,64,48,32,16"];

describe("magick_local", () => {
  it("asks for its output file while the program's path is read, and removes it when that read fails", async () => {
    const held = deferred<void>();
    desktop.hooks.set("plugin:store|get", () => held.promise);
    const running = run("logo.png", "ico");
    await vi.waitFor(() => expect(fake.tempFiles).toHaveLength(1));
    expect(fake.toolCalls).toEqual([]);
    held.reject(new Error("The settings could not be read"));
    const { failure } = await running;
    expect(String(failure)).toContain("The settings could not be read");
    expect(fake.removed).toEqual(fake.tempFiles);
    expect(fake.toolCalls).toEqual([]);
  });

  it("copies a source held in memory byte for byte, and keeps only the result", async () => {
    const bytes = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff, 0x80, 0x0d, 0x0a]);
    const { result, lines } = await run("Logo.PNG", "ico", { inMemory: bytes });
    expect(desktop.calledWith("write_temp_file")).toEqual([
      { fileBytes: bytes, extension: "png" },
      { fileBytes: [], extension: "ico" },
    ]);
    const [input, output] = fake.tempFiles;
    expect(fake.toolCalls).toEqual([
      {
        tool: "magick",
        args: [input, ...ICON_SIZES, output],
        manualToolPath: "",
        workingDir: null,
        conversionId: conversion.id,
      },
    ]);
    expect(result).toEqual({ tempFilePath: output, filename: "Logo.ico" });
    expect(fake.removed).toEqual([input]);
    expect(lines).toEqual(
      expect.arrayContaining([
        `Created temporary output file: ${output}`,
        "Local ImageMagick: converting Logo.PNG -> Logo.ico",
        `Local ImageMagick command: magick ${input} ${ICON_SIZES.join(" ")} ${output}`,
        "Local Magick finished successfully",
        `Cleaned up local temporary path: ${input}`,
      ]),
    );
  });

  it("uses the tool the settings name", async () => {
    desktop.document("settings.json").set("magick_install_location", { value: "/opt/im/bin/magick" });
    await run("a.png", "bmp");
    expect(fake.toolCalls[0].manualToolPath).toBe("/opt/im/bin/magick");
  });

  it("reads the tool's path once for a whole conversion, and afresh for the next", async () => {
    const settings = desktop.document("settings.json");
    settings.set("magick_install_location", { value: "/opt/first/magick" });
    await run("a.png", "bmp");
    settings.set("magick_install_location", { value: "/opt/second/magick" });
    await run("b.png", "bmp");
    await conversion.finish();
    conversion = await beginActiveConversion(true);
    await run("c.png", "bmp");
    await conversion.finish();
    expect(fake.toolCalls.map((call) => call.manualToolPath)).toEqual(["/opt/first/magick", "/opt/first/magick", "/opt/second/magick"]);
  });

  const failing = (failure: unknown) => () => {
    throw failure;
  };
  // Each case: what the tool call does, whether the run succeeds, and what is removed afterwards.
  it.each<[string, Run, ((call: unknown) => unknown) | null, string[]]>([
    ["a source on disk and a new output: nothing to remove after success", {}, null, []],
    [
      "a source on disk and a new output: the output goes after a failure",
      {},
      failing(new CommandError("magick exited with code 1: bad", "toolFailed")),
      ["/tmp/quorvex-temp-1.ico"],
    ],
    ["a chosen output file is never removed", { output: "/home/u/out/x.ico" }, failing(new CommandError("magick exited with code 1: bad", "toolFailed")), []],
    [
      "a chosen output folder's file is never removed",
      { output: "/home/u/out" },
      failing(new CommandError("magick exited with code 1: bad", "toolFailed")),
      [],
    ],
    [
      "a copy in memory and a new output both go after a failure",
      { inMemory: Uint8Array.from([1]) },
      failing(new Error("broken")),
      ["/tmp/quorvex-temp-1.png", "/tmp/quorvex-temp-2.ico"],
    ],
  ])("%s", async (_case, options, tool, removed) => {
    if (tool) fake.tool = tool;
    const { failure } = await run("a.png", "ico", options);
    expect(failure !== null).toBe(tool !== null);
    expect(fake.removed).toEqual(removed);
    expect(fake.removed).not.toContain("/photos/a.png");
  });

  it("writes into a chosen folder under the result's name", async () => {
    const { result } = await run("a.png", "ico", { output: "/home/u/out" });
    expect(result?.tempFilePath).toBe("/home/u/out/a.ico");
    expect(fake.toolCalls[0].args.at(-1)).toBe("/home/u/out/a.ico");
  });

  it.each<[string, unknown]>([
    ["the program could not be started", new CommandError(MISSING_FILE, "toolMissing")],
    ["the system says os error 2", new Error("No such file or directory (os error 2)")],
    ["the shell could not find it", new Error("sh: 1: magick: command not found")],
    ["the call failed without a message", new Error("")],
  ])("is the missing tool when %s", async (_case, failure) => {
    fake.tool = failing(failure);
    const { failure: thrown } = await run("a.png", "ico");
    expect((thrown as Error).message).toBe(MAGICK_MISSING_MESSAGE);
    expect(missingToolFromError(thrown)).toEqual({ tool: "magick", name: "ImageMagick" });
  });

  it("reads a failed run's mention of a missing file as the run's own failure", async () => {
    fake.tool = failing(new CommandError("magick exited with code 1: unable to open image `/tmp/x.ppm': No such file or directory", "toolFailed"));
    const { failure } = await run("a.dng", "png");
    expect((failure as Error).message).toMatch(/^ImageMagick conversion failed: .*No such file or directory$/);
    expect(missingToolFromError(failure)).toBeNull();
  });

  it("keeps a finished run's report, even one that mentions a missing file", async () => {
    fake.tool = () => "warning: profile not found, using sRGB";
    const { result, lines } = await run("a.png", "jpg");
    expect(result?.filename).toBe("a.jpg");
    expect(lines).toContain("warning: profile not found, using sRGB");
  });

  it("reports a failed run with the tool's reason and its kind", async () => {
    fake.tool = failing(new CommandError("magick exited with code 1: improper image header `/photos/a.png'", "toolFailed"));
    const { failure } = await run("a.png", "jpg");
    expect((failure as Error).message).toBe("ImageMagick conversion failed: magick exited with code 1: improper image header `/photos/a.png'");
    expect(failureKind(failure)).toBe("toolFailed");
    expect(missingToolFromError(failure)).toBeNull();
  });

  it.each([
    [["-quality"], "ImageMagick option -quality requires a value"],
    [["-lossless", "1"], "Lossless encoding is not supported by this jpg control"],
    [["-scene", "x"], "Invalid frame selection: x"],
  ])("refuses %j before any tool starts", async (args, sentence) => {
    const { failure } = await run("a.png", "jpg", { args, inMemory: Uint8Array.from([1]) });
    expect((failure as Error).message).toBe(sentence);
    expect(fake.toolCalls).toEqual([]);
    expect(fake.removed).toEqual(["/tmp/quorvex-temp-1.png", "/tmp/quorvex-temp-2.jpg"]);
  });
});

describe("the dispatcher's ImageMagick conversions", () => {
  // One RGBA pixel whose alpha is the given value; the engine reads no checksum.
  const onePixel = (alpha: number) => {
    const chunk = (name: string, data: number[]) => {
      const length = [24, 16, 8, 0].map((shift) => (data.length >>> shift) & 255);
      return [...length, ...Array.from(name, (c) => c.charCodeAt(0)), ...data, 0, 0, 0, 0];
    };
    const ihdr = [0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0];
    const idat = Array.from(deflateSync(Uint8Array.from([0, 255, 0, 0, alpha])));
    return Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...chunk("IHDR", ihdr), ...chunk("IDAT", idat), ...chunk("IEND", [])]);
  };
  const dispatch = (name: string, target: string, bytes: Uint8Array, local = true) =>
    dispatchConversion(testJob(new File([bytes as BlobPart], name), target, { local }));

  it("runs an ImageMagick pair through ImageMagick", async () => {
    await dispatch("a.png", "ico", onePixel(255));
    expect(fake.toolCalls.map((call) => call.tool)).toEqual(["magick"]);
  });

  it("lays a transparent PNG on white with ImageMagick", async () => {
    await dispatch("a.png", "jpg", onePixel(10));
    expect(fake.toolCalls.map((call) => [call.tool, call.args.slice(1)])).toEqual([
      ["magick", ["-background", "white", "-flatten", "-alpha", "remove", "-alpha", "off", "/tmp/quorvex-temp-2.jpg"]],
    ]);
  });

  it("flattens with FFmpeg when ImageMagick fails", async () => {
    fake.tool = (call) => {
      if (call.tool === "magick") throw new CommandError("magick exited with code 1: no decode delegate", "toolFailed");
      return "";
    };
    await dispatch("a.png", "jpg", onePixel(10));
    expect(fake.toolCalls.map((call) => call.tool)).toEqual(["magick", "ffmpeg"]);
    expect(fake.toolCalls[1].args.join(" ")).toContain("white");
  });

  it("asks for ImageMagick outside the desktop application", async () => {
    const failure = await dispatch("a.heic", "jpg", Uint8Array.from([1]), false).catch((thrown: unknown) => thrown);
    expect((failure as Error).message).toBe("Magick is required for this conversion, please install it in the settings of the app.");
    expect(missingToolFromError(failure)?.tool).toBe("magick");
  });
});
