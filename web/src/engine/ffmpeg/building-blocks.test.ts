import { describe, expect, it } from "vitest";
import { CommandError } from "../../shell/desktop";
import { MISSING_FILE } from "../testing";
import { buildGifPaletteCommandArgs, buildGifPaletteFilters, buildGifPaletteUseFilter, parseGifSeekSeconds, planOptimizedGifPipeline } from "./gif-palette";
import { GIF_PALETTE_FILTER, GIF_PALETTE_USE_FILTER } from "./normalizers";
import {
  cleanupFfmpegTemporaryFiles,
  ffmpegFailureReason,
  pictureTooLarge,
  formatFfmpegCommandArguments,
  isFfmpegMissingExecutableError,
  isFfmpegMissingExecutableResult,
} from "./tool-output";
import {
  buildTwoPassControl,
  normalizeTwoPassRateControl,
  removeTwoPassSentinel,
  resolveTwoPassInputSizeBytes,
  selectTwoPassDefaultVideoBitrate,
} from "./two-pass";

describe("missing FFmpeg", () => {
  it.each([
    "sh: 1: ffmpeg: not found",
    "ffmpeg: command not found",
    "FFMPEG.EXE:  No such file or directory",
    "ffmpeg: no such file",
    "zsh: command not found: ffmpeg",
    "'ffmpeg' is not recognized as an internal or external command,",
    "ffmpeg.exe is not recognized as an internal or external command",
    "ffmpeg executable not found",
    "ffmpeg was not found",
    "Error: could not find the ffmpeg executable",
    "Unable to   find ffmpeg",
    "first line\n  cannot find ffmpeg.exe  \nlast line",
  ])("a line reading %j", (text) => {
    expect(isFfmpegMissingExecutableResult(text)).toBe(true);
  });

  it.each([
    "input.mp4: No such file or directory",
    "ffmpegthumbnailer: not found",
    "Output file #0 does not contain any stream",
    "Unknown encoder 'libfdk_aac'",
  ])("not a line reading %j", (text) => {
    expect(isFfmpegMissingExecutableResult(text)).toBe(false);
  });

  // Only the runner's kind says the program could not be started; the sentence is never read.
  it.each<[string, unknown, boolean]>([
    ["a program that is not there", new CommandError(MISSING_FILE, "toolMissing"), true],
    ["the bridge's own rejection", Object.freeze({ message: MISSING_FILE, kind: "toolMissing" }), true],
    ["a missing output file", new CommandError("ffmpeg exited with code 1: out.mp4: No such file or directory", "toolFailed"), false],
    ["a missing input of a step", new CommandError(`Could not finalize audio channel layout: ${MISSING_FILE}`, "io"), false],
    ["a program that may not run", new CommandError("Permission denied (os error 13)", "io"), false],
    ["the sentence without a kind", new Error(MISSING_FILE), false],
    ["a bare sentence", MISSING_FILE, false],
  ])("a failed call: %s", (_case, failure, missing) => {
    expect(isFfmpegMissingExecutableError(failure)).toBe(missing);
  });
});

describe("log lines and clean-up", () => {
  it("quotes only the arguments that need it", () => {
    expect(formatFfmpegCommandArguments(["-i", "/tmp/a b.mp4", "", "-vf", "scale='1'", "c:\\x", 5])).toBe(`-i "/tmp/a b.mp4" "" -vf "scale='1'" "c:\\\\x" 5`);
    expect(() => formatFfmpegCommandArguments("-i x")).toThrow("Tool arguments must be an array");
  });

  it("removes each distinct path once, reports failures and never fails", async () => {
    const removed: string[] = [];
    const lines: string[] = [];
    const failures = await cleanupFfmpegTemporaryFiles(
      ["/tmp/a", "", null, "/tmp/b", "/tmp/a"],
      (l) => lines.push(l),
      async (path) => {
        removed.push(path);
        if (path === "/tmp/b") throw new Error("busy");
      },
    );
    expect(removed).toEqual(["/tmp/a", "/tmp/b"]);
    expect(failures).toEqual([{ filePath: "/tmp/b", error: "busy" }]);
    expect(lines).toEqual(["Cleaned up FFmpeg temporary file: /tmp/a", "Warning: Could not clean up FFmpeg temporary file /tmp/b: busy"]);
  });
});

describe("GIF palette pipeline", () => {
  it.each<[string, number | null]>([
    ["12", 12],
    ["2.5", 2.5],
    ["-1", null],
    ["1:05", 65],
    ["+01:02:03.5", 3723.5],
    ["1:75", null],
    ["75:00", null],
    ["3s", null],
    ["", null],
  ])("reads the seek %j", (text, seconds) => {
    expect(parseGifSeekSeconds(text)).toBe(seconds);
  });

  it("puts the trim, the user's filters, the frame rate and the palette in order", () => {
    expect(buildGifPaletteFilters("", 65, 3)).toBe(`trim=start=65:duration=3,setpts=PTS-STARTPTS,${GIF_PALETTE_FILTER}`);
    expect(buildGifPaletteFilters("scale=320:-1", 0, null, "30000/1001")).toBe(`scale=320:-1,fps=30000/1001,${GIF_PALETTE_FILTER}`);
    expect(buildGifPaletteFilters("", null, 0, "abc")).toBe(`trim=duration=0,setpts=PTS-STARTPTS,${GIF_PALETTE_FILTER}`);
    expect(buildGifPaletteFilters("", null, null, "0")).toBe(GIF_PALETTE_FILTER);
    expect(buildGifPaletteUseFilter("", null)).toBe(`[0:v][1:v]${GIF_PALETTE_USE_FILTER}`);
    expect(buildGifPaletteUseFilter("crop=10:10", 12)).toBe(`[0:v]crop=10:10,fps=12[processed];[processed][1:v]${GIF_PALETTE_USE_FILTER}`);
  });

  it("builds the palette command from the seek, duration and rate", () => {
    const args = ["-ss", "1:05", "-t", "3", "-r", "12", "-vf", "scale=480:-1", "-loop", "0"];
    const plan = planOptimizedGifPipeline(args);
    // The width choice shrinks a wider picture only.
    expect(plan).toEqual({
      hasUserComplexFilter: false,
      userFilters: "scale='min(480,iw)':-1",
      remainingArgs: ["-ss", "1:05", "-t", "3", "-r", "12", "-loop", "0"],
    });
    expect(buildGifPaletteCommandArgs("in.mp4", "pal.png", args, plan.userFilters)).toEqual([
      "-y",
      "-i",
      "in.mp4",
      "-t",
      "3",
      "-r",
      "12",
      "-vf",
      `trim=start=65:duration=3,setpts=PTS-STARTPTS,scale='min(480,iw)':-1,fps=12,${GIF_PALETTE_FILTER}`,
      "-frames:v",
      "1",
      "-update",
      "1",
      "pal.png",
    ]);
    expect(() => buildGifPaletteCommandArgs("in", "p", ["-ss", "1:75"], "")).toThrow("Invalid GIF seek timestamp: 1:75");
    expect(() => buildGifPaletteCommandArgs("in", "p", ["-t", "soon"], "")).toThrow("Invalid GIF duration: soon");
    expect(planOptimizedGifPipeline(["-lavfi", "x"]).hasUserComplexFilter).toBe(true);
    expect(planOptimizedGifPipeline(["-vf", "crop=10:10,scale=320:-1,scale=200:100"]).userFilters).toBe("crop=10:10,scale='min(320,iw)':-1,scale=200:100");
  });
});

describe("two-pass control", () => {
  it("names the pass log files of each encoder", () => {
    expect(buildTwoPassControl(1, "/tmp/p", "libx264")).toEqual({
      args: ["-pass", "1", "-passlogfile", "/tmp/p"],
      ownedPaths: ["/tmp/p", "/tmp/p-0.log", "/tmp/p-0.log.mbtree"],
    });
    expect(buildTwoPassControl(2, "/tmp/p", "libx265")).toEqual({
      args: ["-pass", "2", "-passlogfile", "/tmp/p", "-x265-stats", "/tmp/p"],
      ownedPaths: ["/tmp/p", "/tmp/p-0.log", "/tmp/p-0.log.mbtree", "/tmp/p.cutree", "/tmp/p.temp", "/tmp/p.cutree.temp"],
    });
    expect(() => buildTwoPassControl(3, "/tmp/p")).toThrow("Two-pass pass number must be 1 or 2, received 3");
    expect(() => buildTwoPassControl(1, "")).toThrow("Two-pass conversion requires a temporary pass-log prefix");
  });

  it("trades quality factors for a bitrate", () => {
    const args = ["-two_pass", "-crf", "23", "-crf:v:0=20", "-crf:v", "-two_pass", "-preset", "fast"];
    expect(removeTwoPassSentinel(args)).toBe(true);
    expect(normalizeTwoPassRateControl(args)).toBe(args);
    expect(args).toEqual(["-two_pass", "-preset", "fast", "-b:v", "500k"]);
    expect(normalizeTwoPassRateControl(["-b:v:0", "2M"], "10000k")).toEqual(["-b:v:0", "2M"]);
    expect(removeTwoPassSentinel(["-crf", "2"])).toBe(false);
  });

  it("gives large GIF sources a higher default bitrate", async () => {
    expect(selectTwoPassDefaultVideoBitrate("GIF", 2_000_000)).toBe("10000k");
    expect(selectTwoPassDefaultVideoBitrate("gif", 999_999)).toBe("500k");
    expect(selectTwoPassDefaultVideoBitrate("mp4", 2_000_000)).toBe("500k");
    const stat = async (path: string) => {
      if (path === "/a") return { size: 1234 };
      throw new Error("No such file or directory (os error 2)");
    };
    expect(await resolveTwoPassInputSizeBytes({ size: 10 }, "/a", stat)).toBe(10);
    expect(await resolveTwoPassInputSizeBytes({ size: 0 }, "/a", stat)).toBe(1234);
    expect(await resolveTwoPassInputSizeBytes({}, "/b", stat)).toBeNaN();
  });
});

// FFmpeg 5.1's own error output for failures a user meets, banner and stream lists left out.
describe("the reason of a failed FFmpeg run", () => {
  it.each<[string, string, string]>([
    [
      "a text file named .png",
      `Input #0, png_pipe, from 'x.png':
Stream mapping:
  Stream #0:0 -> #0:0 (png (native) -> mjpeg (native))
Press [q] to stop, [?] for help
[png @ 0x563230c28340] Invalid PNG signature 0x68656C6C6F207468.
Error while decoding stream #0:0: Invalid data found when processing input
Cannot determine format of input stream 0:0 after EOF
Error marking filters as finished
Conversion failed!`,
      "Invalid PNG signature 0x68656C6C6F207468.",
    ],
    [
      "an unwritable output",
      `[image2 @ 0x558bb36b62c0] Could not open file : /nonexist/out.jpg
av_interleaved_write_frame(): Input/output error
frame=    1 fps=0.0 q=1.6 size=N/A time=00:00:00.04 bitrate=N/A speed=N/A
video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
Conversion failed!`,
      "Could not open file : /nonexist/out.jpg",
    ],
    [
      "a missing encoder",
      `Input #0, lavfi, from 'color=red:s=16x16':
  Stream #0:0: Video: rawvideo (I420 / 0x30323449), yuv420p, 16x16 [SAR 1:1 DAR 1:1], 25 tbr, 25 tbn
Unknown encoder 'nosuchcodec'`,
      "Unknown encoder 'nosuchcodec'",
    ],
    [
      "an encoder that refuses its settings",
      `[libx264 @ 0x55f3c8a0f2c0] width not divisible by 2 (15x15)
Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height
Conversion failed!`,
      "width not divisible by 2 (15x15)",
    ],
    ["only generic endings", "Error opening output files: Invalid argument\nConversion failed!", "Conversion failed!"],
    [
      "a source picture too large to decode",
      `[png @ 0x555b20c37c80] [IMGUTILS @ 0x7f19cb1b4c70] Picture size 20000x20000 is invalid
[png @ 0x555b20c37c80] Invalid image size
Error while decoding stream #0:0: Invalid data found when processing input
Cannot determine format of input stream 0:0 after EOF
Error marking filters as finished
Conversion failed!`,
      pictureTooLarge("20000", "20000"),
    ],
    [
      "a size the scaler cannot make",
      `[Parsed_scale_0 @ 0x5643e3d56000] [IMGUTILS @ 0x7ffdb27aa0e0] Picture size 40000x40000 is invalid
Error reinitializing filters!
Failed to inject frame into filter network: Invalid argument
Error while processing the decoded data for stream #0:0
Conversion failed!`,
      pictureTooLarge("40000", "40000"),
    ],
  ])("%s", (_, output, reason) => {
    expect(ffmpegFailureReason(output.split("\n"))).toBe(reason);
  });
});
