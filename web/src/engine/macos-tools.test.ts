// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandError } from "../shell/desktop";
import { FakeDesktop } from "../shell/testing";
import type { ActiveConversion } from "./active-conversion";
import { afconvert_local, afconvertDataFormat, iconutil_local, readIconOptions, iconEntriesFor, vector_local, type SourcePrecision } from "./macos-tools";
import { endEngineStage, MISSING_FILE, stageEngine, testJob, type NativeToolsFake, type ToolCall } from "./testing";

let desktop: FakeDesktop;
let fake: NativeToolsFake;
let conversion: ActiveConversion;
let precision: SourcePrecision | null;
let vectorCalls: Record<string, unknown>[];
let vectorAnswer: () => unknown;

const SHIM = "/app/Contents/Resources/shims/iconutil";

// The shims as a fake file system sees them: sips and cp make their output, iconutil packs a folder
// that holds anything into "{folder}.icns" beside it, mv moves.
function shims(call: ToolCall): unknown {
  const out = call.args[call.args.length - 1];
  switch (call.tool) {
    case "sips":
    case "cp":
      fake.sizes.set(out, 1000);
      return "";
    case "which":
      return `${SHIM}\n`;
    case "iconutil": {
      const folder = call.args[2];
      if (![...fake.sizes.keys()].some((path) => path.startsWith(`${folder}/`))) throw new CommandError("iconutil exited with code 1: empty", "toolFailed");
      fake.sizes.set(folder.replace(/\.iconset$/, ".icns"), 5000);
      return "";
    }
    case "mv":
      fake.sizes.set(call.args[1], fake.sizes.get(call.args[0]) ?? 0);
      fake.sizes.delete(call.args[0]);
      return "";
    case "afconvert":
      fake.sizes.set(call.args[2], 4000);
      return "";
    default:
      throw new Error(`unexpected tool ${call.tool}`);
  }
}

beforeEach(async () => {
  ({ desktop, fake, conversion } = await stageEngine((desktop, fake) => {
    fake.tool = shims;
    precision = { kind: "integer", bits: 16 };
    vectorCalls = [];
    vectorAnswer = () => null;
    desktop.handlers.set("plugin:fs|mkdir", ({ path }) => void fake.sizes.set(path as string, 0));
    desktop.handlers.set("plugin:fs|exists", ({ path }) => fake.sizes.has(path as string));
    desktop.handlers.set("plugin:fs|read_dir", ({ path }) => {
      const prefix = `${path as string}/`;
      return [...fake.sizes.keys()].filter((p) => p.startsWith(prefix) && !p.slice(prefix.length).includes("/")).map((p) => ({ name: p.slice(prefix.length) }));
    });
    desktop.handlers.set("core_audio_source_precision", () => {
      if (!precision) throw new CommandError("Could not read the source audio precision", "failed");
      return precision;
    });
    desktop.handlers.set("convert_vector_graphic", (args) => {
      vectorCalls.push(args);
      fake.sizes.set(args.outputPath as string, 900);
      return vectorAnswer();
    });
  }));
});
afterEach(endEngineStage);

const sourcePath = (name: string) => {
  const path = `/home/u/${name}`;
  fake.sizes.set(path, 2000);
  return path;
};

async function icns(args: string[] = [], name = "logo.png", output: string | null = null) {
  const lines: string[] = [];
  const path = sourcePath(name);
  const result = await iconutil_local(testJob(new File([], name), "icns", { log: (line) => lines.push(line), args, sourcePath: path, outputPath: output }));
  return { result, lines, path };
}

const calls = (tool: string) => fake.toolCalls.filter((call) => call.tool === tool);
const entryNames = () => [...calls("sips").slice(1), ...calls("cp")].map((call) => call.args[call.args.length - 1].split("/").pop());

describe("iconutil_local icon sets", () => {
  it.each<[string, string[], string[]]>([
    ["no options: ten entries", [], ["16", "16@2x", "32", "32@2x", "128", "128@2x", "256", "256@2x", "512", "512@2x"]],
    ["max_size 512: nine", ["--max_size=512"], ["16", "16@2x", "32", "32@2x", "128", "128@2x", "256", "256@2x", "512"]],
    ["exclude_retina: five", ["-exclude_retina"], ["16", "32", "128", "256", "512"]],
    ["include_retina false alone: five", ["--include_retina", "false"], ["16", "32", "128", "256", "512"]],
    ["no_retina wins over include_retina true", ["-include_retina=true", "--no_retina"], ["16", "32", "128", "256", "512"]],
    [
      "exclude_retina with an off value keeps retina",
      ["--exclude_retina=OFF", "--max_size", "2048"],
      ["16", "16@2x", "32", "32@2x", "128", "128@2x", "256", "256@2x", "512", "512@2x"],
    ],
  ])("%s", async (_name, args, sizes) => {
    await icns(args);
    const expected = sizes.map((size) => {
      const [side, retina] = size.split("@");
      return `icon_${side}x${side}${retina ? "@2x" : ""}.png`;
    });
    expect(entryNames().sort()).toEqual(expected.sort());
    expect(iconEntriesFor(readIconOptions(args))).toHaveLength(sizes.length);
  });

  it("makes the largest entry a byte copy of the clean source, the others with sips from it", async () => {
    await icns();
    const [clean, ...resized] = calls("sips");
    expect(clean.args.slice(0, 7)).toEqual(["-s", "format", "png", "-z", "1024", "1024", "/home/u/logo.png"]);
    const source = clean.args[8];
    expect(calls("cp")).toEqual([expect.objectContaining({ args: [source, expect.stringMatching(/icon_512x512@2x\.png$/)] })]);
    expect(resized.map((call) => call.args.slice(0, 4))).toContainEqual(["-z", "64", "64", source]);
    expect(calls("iconutil")[0].manualToolPath).toBe(SHIM);
  });

  it("packs, moves the icon onto an owned output and removes everything else it made", async () => {
    const { result, lines, path } = await icns(["--iconset_name", "mine"]);
    const output = fake.tempFiles.find((p) => p.endsWith(".icns"))!;
    expect(result).toEqual({ tempFilePath: output, filename: "logo.icns" });
    expect(lines).toContain("Ignoring iconset_name: the iconset is an internal temporary directory and is removed after conversion");
    const [move] = calls("mv");
    expect(move.args[1]).toBe(output);
    expect(fake.removed).not.toContain(path);
    expect(fake.removed).not.toContain(output);
    expect(fake.removed.some((p) => p.endsWith(".iconset"))).toBe(true);
    expect(fake.removed.some((p) => /source_.*\.png$/.test(p))).toBe(true);
  });

  it("falls back to a minimal icon set made from the source itself", async () => {
    let packs = 0;
    fake.tool = (call) => {
      if (call.tool === "iconutil" && ++packs === 1) throw new CommandError("iconutil exited with code 1: Invalid Iconset", "toolFailed");
      return shims(call);
    };
    const { lines } = await icns([], "photo.jpg");
    expect(lines).toContain("iconutil error details: iconutil exited with code 1: Invalid Iconset");
    expect(lines).toContain("Fallback iconutil conversion succeeded");
    const fallback = calls("iconutil")[1].args[2];
    expect(fallback).toMatch(/icon_minimal_.*\.iconset$/);
    const fromSource = calls("sips").filter((call) => call.args.at(-1)!.startsWith(`${fallback}/`));
    expect(fromSource).toHaveLength(10);
    expect(fromSource.every((call) => call.args[3] === "/home/u/photo.jpg")).toBe(true);
    expect(fake.removed).toContain(fallback);
  });

  it("reports both failed packs and removes its owned output, never the source or a chosen output", async () => {
    fake.tool = (call) => {
      if (call.tool === "iconutil") throw new CommandError("iconutil exited with code 1: no", "toolFailed");
      return shims(call);
    };
    await expect(icns()).rejects.toThrow("ICNS conversion failed: iconutil failed even with minimal iconset: iconutil exited with code 1: no");
    const output = fake.tempFiles.find((p) => p.endsWith(".icns"))!;
    expect(fake.removed).toContain(output);
    expect(fake.removed).not.toContain("/home/u/logo.png");

    fake.removed.length = 0;
    fake.sizes.set("/home/u/out.icns", 0);
    await expect(icns([], "logo.png", "/home/u/out.icns")).rejects.toThrow("ICNS conversion failed");
    expect(fake.removed).not.toContain("/home/u/out.icns");
  });

  it.each<[string, string, string, string]>([
    ["a GIF source", "anim.gif", "icns", "Unsupported input format for ICNS conversion: gif. Only PNG, JPG, and JPEG are supported."],
    ["another target", "logo.png", "png", "iconutil only supports ICNS output format, got: png"],
  ])("refuses %s before anything is made", async (_name, name, target, sentence) => {
    await expect(iconutil_local(testJob(new File([], name), target, { sourcePath: sourcePath(name) }))).rejects.toThrow(sentence);
    expect(fake.toolCalls).toEqual([]);
    expect(fake.tempFiles).toEqual([]);
  });

  it("refuses a platform without the tools, and accepts Linux", async () => {
    desktop.os!.platform = "windows";
    await expect(icns()).rejects.toThrow("ICNS conversion is only supported on macOS");
    await expect(afconvert_local(testJob(new File([], "a.wav"), "aiff", { sourcePath: sourcePath("a.wav") }))).rejects.toThrow(
      "afconvert is only available on macOS",
    );
    expect(fake.toolCalls).toEqual([]);
    desktop.os!.platform = "linux";
    await expect(icns()).resolves.toBeTruthy();
  });
});

describe("afconvert_local", () => {
  it.each<[string, string, SourcePrecision | null, string, string]>([
    ["16-bit WAV", "aiff", { kind: "integer", bits: 16 }, "AIFF", "BEI16"],
    ["32-bit float WAV", "aiff", { kind: "float", bits: 32 }, "AIFC", "BEF32"],
    ["32-bit float to aif", "aif", { kind: "float", bits: 32 }, "AIFC", "BEF32"],
    ["24-bit", "wav", { kind: "integer", bits: 24 }, "WAVE", "LEI24"],
    ["float to SD2 stays integer", "sd2", { kind: "float", bits: 32 }, "Sd2f", "BEI32"],
    ["64-bit float to CAF", "caf", { kind: "float", bits: 64 }, "caff", "LEF64"],
    ["8-bit to AU widens", "au", { kind: "integer", bits: 8 }, "NeXT", "BEI16"],
    ["anything to M4A", "m4a", null, "m4af", "aac"],
    ["anything to AAC", "aac", null, "adts", "aac"],
  ])("%s: -f %s", async (_name, target, given, fileType, dataFormat) => {
    precision = given;
    const lines: string[] = [];
    const path = sourcePath("take.wav");
    const result = await afconvert_local(
      testJob(new File([], "take.wav"), target, { log: (line) => lines.push(line), args: ["-b", "256000", "-x", "1"], sourcePath: path }),
    );
    const [call] = calls("afconvert");
    expect(call.args).toEqual([path, "-o", result.tempFilePath, "-f", fileType, "-d", dataFormat, "-b", "256000"]);
    expect(lines).toContain(`afconvert command: afconvert ${call.args.join(" ")}`);
    expect(result.filename).toBe(`take.${target}`);
    if (given) expect(afconvertDataFormat(target, given)).toEqual({ fileType, dataFormat });
  });

  it.each<[string, () => void, string]>([
    [
      "an output under 100 bytes",
      () => (fake.tool = (call) => void fake.sizes.set(call.args[2], 80)),
      "afconvert conversion failed: afconvert created an invalid output file (size: 80 bytes). The conversion may have failed silently.",
    ],
    ["an answer that reports an error", () => (fake.tool = () => "Error: unsupported option -s"), "afconvert conversion failed: Error: unsupported option -s"],
    [
      "a program that cannot start",
      () =>
        (fake.tool = () => {
          throw new CommandError(MISSING_FILE, "toolMissing");
        }),
      "afconvert command not found. This tool is only available on macOS.",
    ],
    ["a source without a precision", () => (precision = null), "afconvert conversion failed: Could not read the source audio precision"],
  ])("fails on %s and removes its owned output with the SD2 sidecar", async (_name, arrange, sentence) => {
    arrange();
    const path = sourcePath("take.wav");
    const failure = afconvert_local(testJob(new File([], "take.wav"), "sd2", { sourcePath: path }));
    const output = () => fake.tempFiles.find((p) => p.endsWith(".sd2"))!;
    fake.sizes.set("/tmp/._quorvex-temp-1.sd2", 400);
    await expect(failure).rejects.toThrow(sentence);
    expect(fake.removed).toEqual([output(), `/tmp/._${output().split("/").pop()}`]);
  });

  it("refuses a target outside its table", async () => {
    await expect(afconvert_local(testJob(new File([], "a.wav"), "flac", { sourcePath: sourcePath("a.wav") }))).rejects.toThrow(
      "afconvert conversion failed: Unsupported output format for afconvert: flac",
    );
    expect(fake.toolCalls).toEqual([]);
  });

  it("copies an in-memory source and removes the copy, keeping the result", async () => {
    const result = await afconvert_local(testJob(new File([new Uint8Array([1, 2, 3])], "a.wav"), "wav"));
    const [input] = fake.tempFiles;
    expect(calls("afconvert")[0].args[0]).toBe(input);
    expect(fake.removed).toEqual([input]);
    expect(fake.sizes.has(result.tempFilePath)).toBe(true);
  });
});

describe("vector_local", () => {
  it("hands the unfiltered arguments and the conversion to the native converter", async () => {
    const lines: string[] = [];
    const path = sourcePath("art.SVG");
    const result = await vector_local(testJob(new File([], "art.SVG"), "PNG", { log: (line) => lines.push(line), sourcePath: path }), "job-1");
    expect(vectorCalls).toEqual([{ inputPath: path, outputPath: result.tempFilePath, outputFormat: "png", extraArgs: [], conversionId: "job-1" }]);
    expect(lines).toContain("Native vector arguments: (none)");
    expect(result.filename).toBe("art.png");
    await vector_local(testJob(new File([], "art.svg"), "svgz", { log: (line) => lines.push(line), args: ["--scale", "2"], sourcePath: path }));
    expect(vectorCalls[1]).toMatchObject({ extraArgs: ["--scale", "2"], conversionId: conversion.id });
    expect(lines).toContain("Native vector arguments: --scale 2");
  });

  it("passes a failure through unchanged, removing only what it made", async () => {
    vectorAnswer = () => {
      throw new CommandError("Vector conversion is not available in this build", "failed");
    };
    const copied = vector_local(testJob(new File([new Uint8Array([60])], "a.SVG"), "webp"));
    await expect(copied).rejects.toThrow(/^Vector conversion is not available in this build$/);
    expect(fake.tempFiles.map((p) => p.split(".").pop())).toEqual(["svg", "webp"]);
    expect(fake.removed).toEqual(fake.tempFiles);

    fake.removed.length = 0;
    const path = sourcePath("b.svg");
    fake.sizes.set("/home/u/out", 0);
    await expect(vector_local(testJob(new File([], "b.svg"), "png", { sourcePath: path, outputPath: "/home/u/out" }))).rejects.toThrow("not available");
    expect(vectorCalls.at(-1)).toMatchObject({ outputPath: "/home/u/out/b.png" });
    expect(fake.removed).toEqual([]);
  });
});
