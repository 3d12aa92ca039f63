// @vitest-environment happy-dom
import { execFileSync } from "node:child_process";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../shell/desktop";
import { FakeDesktop, deferred } from "../shell/testing";
import {
  beginActiveConversion,
  cancellationError,
  currentConversion,
  invokeForConversion,
  isCancellationError,
  throwIfCancelled,
  yieldToEventLoop,
} from "./active-conversion";
import { commitOutputs, convertFile, fileConversionArgs, missingToolFromError, runBatches, withCropFilter, type MissingTool } from "./entry";
import { ToolMissingError, withKindOf } from "./failures";
import { runnerMissing } from "./pending";
import { pathBackedFile, pathsToFiles, requireMemoryBudget } from "./files";
import { routeStepArgs } from "./multi-step";
import { hasTransparentPixels, pngAlphaFromChunks, pngRowsHaveAlpha } from "./dispatcher";
import { fakeNativeTools } from "./testing";

let desktop: FakeDesktop;
let uninstall: () => void;
beforeEach(() => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  for (const cmd of [
    "begin_conversion",
    "finish_conversion",
    "cancel_conversion",
    "commit_conversion_output",
    "commit_conversion_outputs",
    "remove_owned_temp_file",
  ]) {
    desktop.handlers.set(cmd, () => null);
  }
});
afterEach(async () => {
  await currentConversion()
    ?.finish()
    .catch(() => {});
  uninstall();
});

describe("active conversion", () => {
  it("cancels once, finishes after the cancel settles, and frees the slot", async () => {
    const nativeCancel = deferred<null>();
    desktop.handlers.set("cancel_conversion", () => nativeCancel.promise);
    const conversion = await beginActiveConversion(true);
    await expect(beginActiveConversion(true)).rejects.toThrow("A conversion is already running");
    const first = conversion.cancel();
    expect(conversion.cancel()).toBe(first);
    expect(() => throwIfCancelled()).toThrow("Conversion cancelled");
    const finished = conversion.finish();
    await Promise.resolve();
    expect(desktop.calledWith("finish_conversion")).toHaveLength(0);
    nativeCancel.resolve(null);
    await finished;
    expect(desktop.calledWith("cancel_conversion")).toEqual([{ conversionId: conversion.id }]);
    expect(desktop.calledWith("finish_conversion")).toEqual([{ conversionId: conversion.id }]);
    expect(currentConversion()).toBeNull();
  });

  it("a failed cancel still finishes the job and releases the slot", async () => {
    desktop.handlers.set("cancel_conversion", () => {
      throw new Error("Could not stop ffmpeg");
    });
    const conversion = await beginActiveConversion(true);
    await expect(conversion.cancel()).rejects.toThrow("Could not stop ffmpeg");
    await expect(conversion.finish()).rejects.toThrow("Could not stop ffmpeg");
    expect(desktop.calledWith("finish_conversion")).toEqual([{ conversionId: conversion.id }]);
    expect(currentConversion()).toBeNull();
    await (await beginActiveConversion(true)).finish();
  });

  it("a refused begin leaves the slot empty", async () => {
    desktop.handlers.set("begin_conversion", () => {
      throw new Error("An update is being installed. The app will reopen shortly.");
    });
    await expect(beginActiveConversion(true)).rejects.toThrow("An update is being installed");
    expect(currentConversion()).toBeNull();
  });

  it("a command answering after the cancel yields the cancellation error", async () => {
    const tool = deferred<string>();
    desktop.handlers.set("call_local_tool", () => tool.promise);
    const conversion = await beginActiveConversion(true);
    const running = invokeForConversion("call_local_tool", { tool: "ffmpeg", args: [], manualToolPath: "" });
    await Promise.resolve();
    void conversion.cancel();
    tool.resolve("done");
    const failure = await running.catch((e) => e);
    expect(isCancellationError(failure)).toBe(true);
    expect(desktop.calledWith("call_local_tool")[0].conversionId).toBe(conversion.id);
  });

  it("loops that yield side by side each get their turns, and a cancel is seen at the next one", async () => {
    const conversion = await beginActiveConversion(false);
    await yieldToEventLoop();
    // A page's turns are messages to its own window, which no other listener of the window hears.
    const heard: unknown[] = [];
    const listener = (event: MessageEvent) => heard.push(event.data);
    window.addEventListener("message", listener);
    const posted = vi.spyOn(window, "postMessage");
    const turns: string[] = [];
    const loop = async (name: string) => {
      for (let i = 0; i < 50; i++) {
        await yieldToEventLoop();
        turns.push(name);
      }
    };
    await Promise.all([loop("a"), loop("b"), loop("c")]);
    window.removeEventListener("message", listener);
    expect(turns).toHaveLength(150);
    expect(turns.slice(0, 3).sort()).toEqual(["a", "b", "c"]);
    expect(posted).toHaveBeenCalledTimes(150);
    expect(heard).toEqual([]);
    posted.mockRestore();
    void conversion.cancel();
    await expect(yieldToEventLoop()).rejects.toThrow("Conversion cancelled");
    await conversion.finish();
  });

  it("without native support nothing is sent", async () => {
    const conversion = await beginActiveConversion(false);
    await conversion.cancel();
    await conversion.finish();
    expect(desktop.calls.filter((c) => c.cmd.endsWith("_conversion"))).toEqual([]);
  });
});

describe("batches", () => {
  it.each([
    [7, 3, [3, 3, 1]],
    [5, 0, [3, 2]],
    [5, Number.NaN, [3, 2]],
    [5, 2.7, [2, 2, 1]],
    [3, -4, [1, 1, 1]],
    [0, 3, []],
  ])("%i items at concurrency %s run in groups %j", async (count, concurrency, groups) => {
    const seen: number[][] = [];
    let running: number[] = [];
    const results = await runBatches(
      Array.from({ length: count }, (_, i) => i),
      {
        concurrency,
        pauseMs: 0,
        worker: async (item) => {
          running.push(item);
          if (running.length === 1) queueMicrotask(() => (seen.push(running), (running = [])));
          await new Promise((r) => setTimeout(r, 1));
          return item % 2 === 0 ? [item, item] : null;
        },
      },
    );
    expect(seen.map((g) => g.length)).toEqual(groups);
    expect(results).toEqual(
      Array.from({ length: count }, (_, i) => i)
        .filter((i) => i % 2 === 0)
        .flatMap((i) => [i, i]),
    );
  });

  // A hidden worker window may hold its timers back: a batch without a pause must not wait on one.
  it("starts the next group without a timer when there is no pause, and after the pause when there is one", async () => {
    vi.useFakeTimers();
    try {
      const started: number[] = [];
      const worker = async (item: number) => void started.push(item);
      await runBatches([1, 2, 3, 4, 5], { concurrency: 2, pauseMs: 0, worker });
      expect(started).toEqual([1, 2, 3, 4, 5]);

      started.length = 0;
      const paused = runBatches([1, 2, 3], { concurrency: 2, pauseMs: 100, worker });
      await vi.advanceTimersByTimeAsync(99);
      expect(started).toEqual([1, 2]);
      await vi.advanceTimersByTimeAsync(1);
      expect(started).toEqual([1, 2, 3]);
      await vi.advanceTimersByTimeAsync(100);
      await paused;
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("arguments of one file", () => {
  const crop = { x: 4, y: 6, width: 100, height: 50 };
  it.each([
    [["-vf", "scale=640:-1,crop=10:10:0:0"], crop, ["-vf", "scale=640:-1,crop=100:50:4:6"]],
    [["-vf", "scale=640:-1,crop=10:10:0:0"], null, ["-vf", "scale=640:-1"]],
    [["-vf", "crop = 1:1:0:0", "-an"], null, ["-an"]],
    [["-vf", "drawtext=text='a,b',crop=1:1:0:0"], null, ["-vf", "drawtext=text='a,b'"]],
    [["-an"], crop, ["-an", "-vf", "crop=100:50:4:6"]],
    [["-an"], undefined, ["-an"]],
  ])("withCropFilter(%j)", (args, given, expected) => {
    expect(withCropFilter(args, given)).toEqual(expected);
  });

  it("merges a mixed batch's defaults and marks subtitle sources", () => {
    const defaults = () => ({ args: ["-crf", "23", "-two_pass", "-b:a", "128k"] });
    expect(fileConversionArgs({ name: "a.MP4" }, "webm", { extraArgs: ["-video_size_percent", "50"], isMixedBatch: true, defaultArgsFor: defaults })).toEqual([
      "-b:a",
      "128k",
      "-video_size_percent",
      "50",
    ]);
    expect(fileConversionArgs({ name: "a.srt" }, "vtt", { includeSubtitleTimestamps: false })).toEqual(["-subtitle-timestamps", "false"]);
  });
});

describe("the engine's door", () => {
  it("takes the target in any case and hands every layer its lower-case form", async () => {
    const fake = fakeNativeTools(desktop);
    await beginActiveConversion(true);
    const result = await convertFile({
      file: new File([], "Clip.MOV"),
      selectedFormat: "MP4",
      args: [],
      local: true,
      originalFilePath: "/media/Clip.MOV",
    });
    expect(desktop.calledWith("write_temp_file").map((write) => write.extension)).toEqual(["mp4"]);
    expect(fake.toolCalls[0].args.slice(0, 4)).toEqual(["-nostdin", "-y", "-i", "/media/Clip.MOV"]);
    expect(result).toEqual({ kind: "single", output: { tempFilePath: fake.tempFiles[0], filename: "Clip.mp4" } });
  });
});

describe("what a failure means to the page, from its kind alone", () => {
  const required = (tool: string) => `${tool} is required for this conversion, please install it in the settings of the app.`;
  const pandocMissing = (() => {
    try {
      runnerMissing("Pandoc");
    } catch (failure) {
      return failure;
    }
  })();
  it.each<[string, unknown, boolean, MissingTool | null]>([
    ["the page's own cancel", cancellationError(), true, null],
    ["a native cancel", Object.freeze({ message: "Conversion cancelled", kind: "cancelled" }), true, null],
    ["a cancel reworded", new CommandError("Multi-step conversion failed at step 1: Conversion cancelled", "cancelled"), true, null],
    ["a runner that is not there", pandocMissing, false, { tool: "pandoc", name: "Pandoc" }],
    ["FFmpeg not there", new ToolMissingError(required("FFmpeg"), "ffmpeg"), false, { tool: "ffmpeg", name: "FFmpeg" }],
    [
      "a missing tool reworded",
      withKindOf(new ToolMissingError(required("Magick"), "magick"), "step 2 failed"),
      false,
      { tool: "magick", name: "ImageMagick" },
    ],
    ["a native missing program", new CommandError("No such file or directory (os error 2)", "toolMissing"), false, { tool: null, name: null }],
    ["a tool that failed", new CommandError("ffmpeg exited with code 1: Conversion cancelled", "toolFailed"), false, null],
    ["the missing-tool sentence without its kind", new Error(required("Pandoc")), false, null],
    ["nothing", undefined, false, null],
  ])("%s", (_case, failure, cancelled, missing) => {
    expect(isCancellationError(failure)).toBe(cancelled);
    expect(missingToolFromError(failure)).toEqual(missing);
  });
});

describe("file intake", () => {
  it("loads files into memory while the budget lasts and keeps the rest on disk", async () => {
    // Sizes in bytes against a budget of 100 bytes, so the fake can hand over the real contents.
    const sizes: Record<string, number> = { "/in/a.wav": 60, "/in/b.wav": 50, "/in/c.wav": 30 };
    desktop.handlers.set("plugin:fs|stat", ({ path }) => ({ isFile: true, isDirectory: false, size: sizes[path as string] }));
    desktop.handlers.set("plugin:fs|read_file", ({ path }) => new Array(sizes[path as string]).fill(7));
    const files = await pathsToFiles(Object.keys(sizes), 100 / 1048576);
    expect(files.map((f) => (f as { pathBacked?: boolean }).pathBacked === true)).toEqual([false, true, false]);
    expect(desktop.calledWith("plugin:fs|read_file").map((a) => a.path)).toEqual(["/in/a.wav", "/in/c.wav"]);
    expect(files[1].size).toBe(50);
  });

  it("refuses files it cannot size or that exceed the limit", () => {
    expect(() => requireMemoryBudget(Number.NaN, 100)).toThrow("Could not determine file size. The file was not loaded into memory.");
    expect(() => requireMemoryBudget(300 * 1048576, 100 * 1048576)).toThrow(
      "This operation needs to load the file into memory, but it exceeds the 100 MB limit in Settings. Use a smaller file or adjust the memory limit.",
    );
  });
});

describe("a cancel as the file is saved", () => {
  it("removes the finished file of ours that was not saved and ends as the cancellation", async () => {
    const fake = fakeNativeTools(desktop);
    const conversion = await beginActiveConversion(true);
    desktop.handlers.set("commit_conversion_output", () => {
      void conversion.cancel();
      throw cancellationError();
    });
    const converting = convertFile({
      file: new File([], "Clip.MOV"),
      selectedFormat: "mp4",
      args: [],
      local: true,
      originalFilePath: "/media/Clip.MOV",
      outputPath: "/out/Clip.mp4",
    });
    await expect(converting).rejects.toThrow("Conversion cancelled");
    expect(desktop.calledWith("remove_owned_temp_file")).toEqual([{ filePath: fake.tempFiles[0] }]);
  });
});

describe("commits", () => {
  it("puts one result inside a chosen folder and several beside a chosen file, never over another file", async () => {
    desktop.handlers.set("plugin:fs|exists", ({ path }) => path === "/docs/p-2.png");
    desktop.handlers.set("plugin:fs|stat", ({ path }) => {
      if (path === "/out") return { isFile: false, isDirectory: true, size: 0 };
      throw new CommandError("No such file or directory (os error 2)", "io");
    });
    await beginActiveConversion(true);
    const one = await commitOutputs({ filename: "a.mp3", tempFilePath: "/tmp/quorvex-temp-1.mp3" }, "/out");
    expect(desktop.calledWith("remove_owned_temp_file")).toEqual([{ filePath: "/tmp/quorvex-temp-1.mp3" }]);
    expect(one).toEqual({ filename: "a.mp3", tempFilePath: "/out/a.mp3" });
    const two = await commitOutputs(
      [
        { filename: "p-1.png", tempFilePath: "/tmp/t1.png" },
        { filename: "p-2.png", tempFilePath: "/tmp/t2.png" },
      ],
      "/docs/p.png",
    );
    expect(two.map((r) => r.tempFilePath)).toEqual(["/docs/p-1.png", "/docs/p-2 (2).png"]);
    expect(desktop.calledWith("commit_conversion_output").map((a) => a.destination)).toEqual(["/out/a.mp3"]);
    // Several land as one set, all or none.
    expect(desktop.calledWith("commit_conversion_outputs")).toEqual([
      expect.objectContaining({ sources: ["/tmp/t1.png", "/tmp/t2.png"], destinations: ["/docs/p-1.png", "/docs/p-2 (2).png"] }),
    ]);
    await expect(commitOutputs({ filename: "x" }, "/out")).rejects.toThrow("Conversion did not return a file to save");
  });
});

describe("step arguments", () => {
  const route = (...formats: string[]) => formats.slice(1).map((to, i) => ({ from: formats[i], to }));
  it.each([
    [
      "seek to the decoding step, filter and update to the GIF step",
      ["-ss", "2", "-t", "3", "-vf", "scale=320:-1"],
      route("mp4", "gif", "png"),
      [
        ["-ss", "2", "-t", "3", "-frames:v", "1"],
        ["-vf", "scale=320:-1", "-update", "1"],
      ],
    ],
    ["a filter to a leading preprocessing step", ["-vf", "scale=2:2"], route("mp4", "mp4", "pdf"), [["-vf", "scale=2:2"], []]],
    ["a flag-looking value kept", ["-fflags", "-genpts"], route("mp4", "mp4", "mkv"), [[], ["-fflags", "-genpts"]]],
    ["a known option is not a value", ["-fflags", "-vf", "x"], route("mp4", "mp4", "mkv"), [["-vf", "x"], ["-fflags"]]],
    [
      "negative numbers are values",
      ["-itsoffset", "-10"],
      route("mp4", "gif", "png"),
      [
        ["-itsoffset", "-10", "-frames:v", "1"],
        ["-update", "1"],
      ],
    ],
    ["RealMedia audio gets a sample rate", ["-b:a", "192k"], route("ra", "wav", "mp3"), [[], ["-b:a", "192k", "-ar", "48000"]]],
    ["not when the audio is copied", ["-b:a", "192k", "-c:a", "copy"], route("ra", "wav", "mp3"), [[], ["-b:a", "192k", "-c:a", "copy"]]],
    ["animated WebP keeps its frames", [], route("webp", "png", "mp4"), [["-mph-preserve-animation"], []]],
  ])("%s", (_name, args, steps, expected) => {
    expect(routeStepArgs(args, steps)).toEqual(expected);
  });
});

describe("what a PNG's chunks tell about its alpha", () => {
  const bytes = (...parts: (number[] | string)[]) => parts.flatMap((part) => (typeof part === "string" ? Array.from(part, (c) => c.charCodeAt(0)) : part));
  const chunk = (type: string, data: number[] = []) => bytes([0, 0, (data.length >> 8) & 255, data.length & 255], type, data, [0, 0, 0, 0]);
  const png = (colourType: number, ...chunks: number[][]) =>
    Uint8Array.from([
      ...bytes([0x89], "PNG", [0x0d, 0x0a, 0x1a, 0x0a]),
      ...chunk("IHDR", [0, 0, 0, 1, 0, 0, 0, 1, 8, colourType, 0, 0, 0]),
      ...chunks.flat(),
      ...chunk("IDAT", [1, 2, 3]),
      ...chunk("IEND"),
    ]);
  const palette = chunk("PLTE", [255, 0, 0, 0, 0, 255]);

  it.each<[string, Uint8Array, "none" | "maybe" | null]>([
    ["grey", png(0), "none"],
    ["RGB", png(2, chunk("tEXt", bytes("Comment\0x"))), "none"],
    ["palette", png(3, palette), "none"],
    ["palette whose every entry is opaque", png(3, palette, chunk("tRNS", [255, 255])), "none"],
    ["palette with a transparent entry", png(3, palette, chunk("tRNS", [0])), "maybe"],
    ["RGB with a transparent colour key", png(2, chunk("tRNS", [0, 0, 0, 0, 0, 0])), "maybe"],
    ["grey and alpha", png(4), "maybe"],
    ["RGBA", png(6), "maybe"],
    ["text named .png", new TextEncoder().encode("hello, this is not a picture at all"), null],
  ])("%s", (_, file, alpha) => {
    expect(pngAlphaFromChunks(file)).toBe(alpha);
    // From the file's first bytes alone: no answer yet, or the whole file's, never another.
    const early = new Set(Array.from({ length: file.length + 1 }, (_, n) => pngAlphaFromChunks(file.subarray(0, n), false)));
    early.delete("more");
    expect([...early]).toEqual([alpha]);
  });
});

describe("the transparency check of a PNG on disk", () => {
  const made = (pixelFormat: string, alpha = "255") =>
    new Uint8Array(
      execFileSync("ffmpeg", [
        ...["-v", "error", "-f", "lavfi", "-i", `testsrc=size=64x48,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(eq(X*Y,0),${alpha},255)'`],
        ...["-frames:v", "1", "-pix_fmt", pixelFormat, "-f", "image2pipe", "-c:v", "png", "-"],
      ]),
    );
  const CHUNK = 16;

  it.each([
    ["an RGB PNG from its first chunks", made("rgb24"), false, "head"],
    ["an RGBA PNG with a transparent pixel from all its bytes", made("rgba", "0"), true, "whole"],
    ["an opaque RGBA PNG from all its bytes", made("rgba"), false, "whole"],
    ["text named .png", new TextEncoder().encode("not a picture, only words that go on for a while"), "Failed to load image for transparency analysis", "head"],
  ])("%s", async (_, bytes, answer, read) => {
    window.__QUORVEX_INTERNALS__ = { ...window.__QUORVEX_INTERNALS__!, readPath: "/__quorvex_read__" };
    desktop.handlers.set("plugin:fs|stat", () => ({ isFile: true, isDirectory: false, isSymlink: false, size: bytes.length, mtime: 0 }));
    const served: number[] = [];
    // The host's reads, each in small pieces as a stream gives them; `served` counts the bytes each handed over.
    vi.stubGlobal("fetch", async () => {
      const index = served.push(0) - 1;
      return new Response(
        new ReadableStream<Uint8Array>({
          pull(controller) {
            const piece = bytes.subarray(served[index], served[index] + CHUNK);
            served[index] += piece.length;
            if (piece.length > 0) controller.enqueue(piece.slice());
            else controller.close();
          },
        }),
      );
    });
    try {
      const checked = hasTransparentPixels(pathBackedFile("/home/me/picture.png", bytes.length));
      if (typeof answer === "string") await expect(checked).rejects.toThrow(answer);
      else expect(await checked).toBe(answer);
      if (read === "head") {
        expect(served).toHaveLength(1);
        expect(served[0]).toBeLessThan(bytes.length);
      } else expect(served.at(-1)).toBe(bytes.length);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("alpha read from a PNG's own rows", () => {
  // Opaque but for the last pixel, so that every row has to be reconstructed before the answer; FFmpeg
  // widens 8-bit alpha to 16 bits as 0xFF00, so the widened opaque value is mapped to 0xFFFF.
  const picture = (pixelFormat: string, prediction: string, lastAlpha: string) =>
    new Uint8Array(
      execFileSync("ffmpeg", [
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        `testsrc=size=37x11,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(eq(X*Y,360),${lastAlpha},255)',` +
          "format=rgba64le,lutrgb=a='if(eq(val,65280),65535,val)'",
        ...["-frames:v", "1", "-pix_fmt", pixelFormat, "-pred", prediction, "-f", "image2pipe", "-c:v", "png", "-"],
      ]),
    );

  // Each row filter once, then each layout that carries alpha.
  it.each([
    ...["none", "sub", "up", "avg", "paeth"].map((prediction) => ["rgba", prediction]),
    ...["ya8", "rgba64be", "ya16be"].map((format) => [format, "mixed"]),
  ])(
    "%s with %s prediction",
    async (format, prediction) => {
      expect(await pngRowsHaveAlpha(picture(format, prediction, "254"))).toBe(true);
      expect(await pngRowsHaveAlpha(picture(format, prediction, "255"))).toBe(false);
    },
    30_000,
  );

  it("leaves other PNGs to the browser", async () => {
    expect(await pngRowsHaveAlpha(picture("rgb24", "none", "255"))).toBeUndefined();
  });
});
