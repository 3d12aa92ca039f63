// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSourceProbes, trimFilterGraph } from "../../planner";
import { CommandError, failureKind, type FailureKind } from "../../shell/desktop";
import { FakeDesktop, deferred } from "../../shell/testing";
import { isCancellationError, type ActiveConversion } from "../active-conversion";
import { endEngineStage, stageEngine, testJob, type NativeToolsFake } from "../testing";
import { clearBudgetMeasurements, ENCODER_THREADS, encoderSpeedArgs, ffmpeg_local } from "./local";
import { EVEN_PAD, GIF_PALETTE_FILTER, GIF_PALETTE_USE_FILTER, MACROBLOCK_PAD, REALVIDEO_SCALE } from "./normalizers";
import { FFMPEG_MISSING_MESSAGE } from "./tool-output";

let desktop: FakeDesktop;
let fake: NativeToolsFake;
let conversion: ActiveConversion;

beforeEach(async () => {
  ({ desktop, fake, conversion } = await stageEngine(() => {
    clearSourceProbes();
    clearBudgetMeasurements();
  }));
});
afterEach(endEngineStage);

interface RunOptions {
  size?: number;
  output?: string | null;
  inMemory?: Uint8Array;
}

// One run on a source on disk (or in memory), with its log lines and the tool runs it sent.
async function run(name: string, target: string, args: string[], { size = 5_000_000, output = null, inMemory }: RunOptions = {}) {
  const lines: string[] = [];
  let path: string | null = null;
  const file = inMemory ? new File([inMemory as BlobPart], name) : new File([], name);
  if (!inMemory) {
    path = `/media/${name}`;
    fake.sizes.set(path, size);
  }
  const result = await ffmpeg_local(testJob(file, target, { args, sourcePath: path, outputPath: output, log: (line) => lines.push(line) }));
  return { result, lines, commands: fake.toolCalls.map((call) => call.args) };
}

// The speed settings of the VP8 and VP9 encoders, and a picture held for five seconds.
// VP8 takes two threads on any machine of two cores or more.
const VP8_SPEED = ["-deadline", "good", "-threads", "2"];
const VP9_SPEED = ["-deadline", "good", "-cpu-used", "4", "-row-mt", "1", "-threads", ENCODER_THREADS];
const STILL = "tpad=stop_mode=clone:stop_duration=5";
const VIDEO_DIAGNOSTIC = [
  "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':",
  "  Duration: 00:00:10.00, start: 0.000000, bitrate: 8000 kb/s",
  "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1 DAR 16:9], 25 fps, 25 tbr, 12800 tbn (default)",
  "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 128 kb/s (default)",
].join("\n");

describe("single-pass command lines", () => {
  const h264 = ["-pix_fmt", "yuv420p", "-movflags", "+faststart", "-profile:v", "main"];
  it.each<[string, string, string, string[], string[]]>([
    ["in.mov", "mp4", "H.264 into MP4: pixel format, fast start and profile after the input", ["-crf", "23"], [...h264, "-crf", "23", "-vf", EVEN_PAD]],
    ["in.mov", "mkv", "into Matroska: no fast start", ["-crf", "23"], ["-pix_fmt", "yuv420p", "-profile:v", "main", "-crf", "23", "-vf", EVEN_PAD]],
    ["in.mp4", "mp4", "lossless x264 uses -qp 0 and no profile", ["-crf", "0"], ["-movflags", "+faststart", "-qp", "0", "-vf", EVEN_PAD]],
    [
      "in.mp4",
      "mov",
      "a given profile and pixel format stay",
      ["-profile:v", "high", "-pix_fmt", "yuv444p"],
      ["-movflags", "+faststart", "-profile:v", "high", "-pix_fmt", "yuv444p", "-vf", EVEN_PAD],
    ],
    ["in.avi", "mp4", "HEVC gets the same container rule", ["-c:v", "libx265"], [...h264, "-c:v", "libx265", "-vf", EVEN_PAD]],
    [
      "in.mp4",
      "rm",
      "RealVideo: scale, macroblock pad and rate caps",
      ["-s", "1280x720"],
      ["-vf", `scale=1280:720,${REALVIDEO_SCALE},${MACROBLOCK_PAD}`, "-maxrate", "200k", "-bufsize", "400k"],
    ],
    [
      "in.mp4",
      "mp3",
      "audio only: video maps and switches give way to the first audio stream",
      ["-b:a", "192k", "-map", "0:v", "-an"],
      ["-b:a", "192k", "-vn", "-map", "0:a:0"],
    ],
    ["in.wav", "flv", "FLV audio defaults", [], ["-c:a", "aac", "-ar", "44100"]],
    [
      "in.mp4",
      "webm",
      "VP8 without alpha keeps alt-ref frames off",
      [],
      ["-fflags", "+genpts", "-c:v", "libvpx", "-c:a", "libvorbis", "-auto-alt-ref", "0", ...VP8_SPEED],
    ],
    ["in.mp4", "ogv", "VP8 in Ogg gets 4:2:0", ["-c:v", "libvpx"], ["-c:v", "libvpx", "-pix_fmt", "yuv420p", ...VP8_SPEED]],
    ["in.png", "webm", "a VP9 still with alpha", [], ["-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-vf", STILL, ...VP9_SPEED]],
    ["in.png", "mkv", "a VP9 still into Matroska", ["-c:v", "libvpx-vp9"], ["-c:v", "libvpx-vp9", "-vf", STILL, "-pix_fmt", "yuv420p", ...VP9_SPEED]],
    ["in.mp4", "mp4", "unknown options are filtered out", ["-xerror", "-crf", "20"], [...h264, "-crf", "20", "-vf", EVEN_PAD]],
  ])("%s to %s: %s", async (name, target, _case, args, expected) => {
    const { result, commands } = await run(name, target, args);
    const output = fake.tempFiles[0];
    expect(output).toMatch(new RegExp(`\\.${target}$`));
    expect(commands).toEqual([["-nostdin", "-y", "-i", `/media/${name}`, ...expected, output]]);
    expect(result).toEqual({ tempFilePath: output, filename: name.replace(/\.\w+$/, `.${target}`) });
    expect(fake.toolCalls[0]).toMatchObject({ tool: "ffmpeg", manualToolPath: "", workingDir: null, conversionId: conversion.id });
  });

  it("copies a source held in memory, names the output by the target and logs the run", async () => {
    desktop.document("settings.json").set("ffmpeg_install_location", { value: "/opt/ffmpeg/bin/ffmpeg" });
    fake.tool = () => "";
    const { result, lines, commands } = await run("Clip.MOV", "mp4", ["-xerror"], { inMemory: Uint8Array.from([1, 2, 3]) });
    const writes = desktop.calledWith("write_temp_file");
    expect(writes).toEqual([
      { fileBytes: Uint8Array.from([1, 2, 3]), extension: "MOV" },
      { fileBytes: [], extension: "mp4" },
    ]);
    const [input, output] = fake.tempFiles;
    expect(commands[0].slice(0, 4)).toEqual(["-nostdin", "-y", "-i", input]);
    expect(fake.toolCalls[0].manualToolPath).toBe("/opt/ffmpeg/bin/ffmpeg");
    expect(result).toEqual({ tempFilePath: output, filename: "Clip.mp4" });
    expect(fake.removed).toEqual([input]);
    expect(lines).toEqual(
      expect.arrayContaining([
        "Making temporary copy of file...",
        `Created temporary output file: ${output}`,
        "Filtered out incompatible argument for ffmpeg: -xerror",
        "Local FFmpeg: converting Clip.MOV -> Clip.mp4",
        "Local FFmpeg finished successfully",
        `Cleaned up FFmpeg temporary file: ${input}`,
      ]),
    );
    expect(lines).not.toContain("Original file path: null");
  });

  it("writes into a chosen folder or file and streams the tool's lines only while it runs", async () => {
    fake.tool = () => {
      desktop.deliver("ffmpeg-log", "frame=1 fps=0.0");
      return "";
    };
    const { result, lines } = await run("in.mp4", "mkv", [], { output: "/out" });
    expect(result.tempFilePath).toBe("/out/in.mkv");
    expect(lines).toContain("frame=1 fps=0.0");
    desktop.deliver("ffmpeg-log", "late line");
    expect(lines).not.toContain("late line");
    const named = await run("in.mp4", "mkv", [], { output: "/out/named.mkv" });
    expect(named.result.tempFilePath).toBe("/out/named.mkv");
    expect(fake.tempFiles).toEqual([]);
  });

  it("asks for the output file while the tool's path is still being read", async () => {
    const held = deferred<void>();
    desktop.hooks.set("plugin:store|get", () => held.promise);
    const running = run("in.mp4", "mkv", []);
    await vi.waitFor(() => expect(fake.tempFiles).toHaveLength(1));
    expect(fake.toolCalls).toEqual([]);
    held.resolve();
    await running;
    expect(fake.toolCalls.map((call) => call.args.at(-1))).toEqual([fake.tempFiles[0]]);
  });

  it("probes a source on disk between containers while its output file is still being made", async () => {
    const made = deferred<void>();
    desktop.hooks.set("write_temp_file", () => made.promise);
    fake.diagnostics.set("/media/in.wav", "Input #0, wav, from 'in.wav':\n  Stream #0:0: Audio: pcm_s16le, 44100 Hz, stereo, s16, 1411 kb/s");
    const running = run("in.wav", "mp3", []);
    await vi.waitFor(() => expect(desktop.calledWith("compression_source_headers")).toHaveLength(1));
    made.resolve();
    const { commands } = await running;
    expect(commands).toHaveLength(1);
    expect(desktop.calledWith("compression_source_headers")).toHaveLength(1);
  });

  it("removes the output file it asked for when the tool's path cannot be read", async () => {
    desktop.hooks.set("plugin:store|get", () => {
      throw new Error("The settings could not be read");
    });
    await expect(run("in.mp4", "mkv", [])).rejects.toThrow("The settings could not be read");
    expect(fake.tempFiles).toHaveLength(1);
    expect(fake.removed).toEqual(fake.tempFiles);
    expect(fake.toolCalls).toEqual([]);
  });

  it("writes each line once into the batch's log however many runs hear it, and a lone run's lines into its own log", async () => {
    const held = deferred<string>();
    const running = deferred<void>();
    let started = 0;
    fake.tool = () => {
      if (++started === 3) running.resolve();
      return held.promise;
    };
    const batch: string[] = [];
    const toolLog = (line: string) => batch.push(line);
    const runs = ["a", "b", "c"].map((name) =>
      ffmpeg_local(testJob(new File([], `${name}.mp4`), "mkv", { sourcePath: `/media/${name}.mp4`, toolLog, log: (line) => toolLog(`[${name}] ${line}`) })),
    );
    await running.promise;
    desktop.deliver("ffmpeg-log", "Input #0, mov,mp4, from '/media/b.mp4':");
    held.resolve("");
    await Promise.all(runs);
    expect(batch.filter((line) => line.includes("Input #0"))).toEqual(["Input #0, mov,mp4, from '/media/b.mp4':"]);

    fake.tool = () => void desktop.deliver("ffmpeg-log", "Output #0, matroska, to 'x.mkv':");
    await ffmpeg_local(testJob(new File([], "a.mp4"), "mkv", { sourcePath: "/media/a.mp4", toolLog, log: (line) => toolLog(`[a] ${line}`) }));
    expect(batch.filter((line) => line.includes("Output #0"))).toEqual(["[a] Output #0, matroska, to 'x.mkv':"]);
    expect(desktop.listenerCount("ffmpeg-log")).toBe(0);
  });

  it("puts the preview seek before the input, or before the output for transport streams", async () => {
    const { commands } = await run("in.mp4", "mkv", ["-mph-preview-start", "12.5", "-t", "4"]);
    expect(commands[0].slice(0, 6)).toEqual(["-nostdin", "-y", "-ss", "12.5", "-i", "/media/in.mp4"]);
    fake.toolCalls.length = 0;
    const ts = await run("in.ts", "mkv", ["-mph-preview-start", "3", "-t", "4"]);
    expect(ts.commands[0].slice(-3)).toEqual(["-ss", "3", fake.tempFiles[1]]);
    await expect(run("in.mp4", "mkv", ["-mph-preview-start", "-1"])).rejects.toThrow(new Error("Invalid preview start time"));
  });
});

describe("encoder speed", () => {
  // Each encoder gets its users' speed settings where the arguments set none; a still into AV1 is a still.
  it.each<[string, string[], string | undefined, boolean, string[]]>([
    ["VP8", [], "libvpx", false, VP8_SPEED],
    ["VP9 with a chosen speed", ["-cpu-used", "1"], "libvpx-vp9", false, ["-deadline", "good", "-row-mt", "1", "-threads", ENCODER_THREADS]],
    [
      "AV1 of a picture at a chosen quality",
      ["-crf", "13"],
      "libaom-av1",
      true,
      ["-cpu-used", "3", "-row-mt", "1", "-threads", ENCODER_THREADS, "-still-picture", "1"],
    ],
    [
      "AV1 of a picture at a chosen rate",
      ["-b:v", "200k"],
      "libaom-av1",
      true,
      ["-cpu-used", "3", "-row-mt", "1", "-threads", ENCODER_THREADS, "-still-picture", "1"],
    ],
    [
      "AV1 of a picture at no chosen quality",
      [],
      "libaom-av1",
      true,
      ["-cpu-used", "3", "-row-mt", "1", "-threads", ENCODER_THREADS, "-still-picture", "1", "-crf", "33"],
    ],
    ["AV1 of a video", [], "libaom-av1", false, ["-cpu-used", "4", "-row-mt", "1", "-threads", ENCODER_THREADS]],
    ["H.264, whose default is fast", [], "libx264", false, []],
    ["no encoder named", [], undefined, false, []],
  ])("%s", (_case, args, encoder, still, expected) => {
    expect(encoderSpeedArgs(args, encoder, still)).toEqual(expected);
  });

  it("codes a picture going to AVIF as a quick AV1 still", async () => {
    const { commands } = await run("in.png", "avif", ["-crf", "13", "-b:v", "0"]);
    expect(commands.at(-1)!.slice(4, -1)).toEqual(["-crf", "13", "-b:v", "0", ...encoderSpeedArgs(["-crf", "13"], "libaom-av1", true)]);
  });
});

describe("keeping what the source has", () => {
  const SUBTITLE = "  Stream #0:2[0x3](eng): Subtitle: mov_text (tx3g / 0x67337874), 0 kb/s (default)";
  const VORBIS = "  Stream #0:1: Audio: vorbis, 48000 Hz, stereo, fltp";
  // The source's streams are copied only where nothing is to be encoded and the target holds them all.
  it.each<[string, string, string, string[], boolean]>([
    ["H.264 and AAC into MOV", "mov", VIDEO_DIAGNOSTIC, [], true],
    ["H.264 and AAC into Matroska", "mkv", VIDEO_DIAGNOSTIC, [], true],
    ["a chosen quality", "mov", VIDEO_DIAGNOSTIC, ["-crf", "30"], false],
    ["a subtitle stream beside them", "mov", `${VIDEO_DIAGNOSTIC}\n${SUBTITLE}`, [], false],
    ["Vorbis sound, which MOV does not take", "mov", VIDEO_DIAGNOSTIC.replace(/ {2}Stream #0:1.*$/m, VORBIS), [], false],
    ["H.264 into WebM, which does not take it", "webm", VIDEO_DIAGNOSTIC, [], false],
  ])("%s: copied %s", async (_case, target, diagnostic, args, copied) => {
    fake.diagnostics.set("/media/in.mp4", diagnostic);
    const { commands } = await run("in.mp4", target, args);
    const sent = commands.at(-1)!;
    expect(sent.includes("copy")).toBe(copied);
    if (copied) expect(sent.slice(4, -1)).toEqual(["-c:v", "copy", "-c:a", "copy"]);
  });

  it("holds a single picture for five seconds and plays an animated one as it is", async () => {
    fake.diagnostics.set("/media/in.png", "Input #0, png_pipe, from 'in.png':\n  Stream #0:0: Video: png, rgb24(pc), 64x48, 25 tbr, 25 tbn");
    fake.diagnostics.set("/media/moving.png", "Input #0, apng, from 'moving.png':\n  Stream #0:0: Video: apng, rgba(pc), 64x48, 25 fps, 25 tbr, 100k tbn");
    const still = await run("in.png", "mp4", []);
    expect(still.commands[0]).toContain(`${EVEN_PAD},${STILL}`);
    const moving = await run("moving.png", "mp4", []);
    expect(moving.commands.at(-1)!.join(" ")).not.toContain("tpad");
  });

  it("refuses a video without sound going to a sound format before FFmpeg runs", async () => {
    fake.diagnostics.set("/media/in.mp4", VIDEO_DIAGNOSTIC.replace(/\n {2}Stream #0:1.*$/m, ""));
    const running = run("in.mp4", "mp3", []);
    await expect(running).rejects.toThrow("This file has no audio track to preview or convert.");
    expect(failureKind(await running.catch((failure: unknown) => failure))).toBe("invalidArgument");
    expect(fake.toolCalls).toEqual([]);
  });

  it("matches the source's codecs and keeps its 10-bit pixels in a lossless encode", async () => {
    fake.diagnostics.set("/media/in.mp4", VIDEO_DIAGNOSTIC.replace("yuv420p(tv", "yuv420p10le(tv"));
    fake.encoderPixels = { libx264: ["yuv420p", "yuv420p10le"] };
    const { commands } = await run("in.mp4", "mp4", ["-crf", "0"]);
    expect(commands[0].slice(4, -1)).toEqual([
      "-movflags",
      "+faststart",
      "-qp",
      "0",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "+yuv420p10le",
      "-c:a",
      "aac",
      // The audio, re-encoded by the source's own encoder, keeps the source's rate.
      "-b:a",
      "128k",
      "-vf",
      EVEN_PAD,
    ]);
  });

  it("trims a clip into its own format at the source's video and audio bitrates", async () => {
    fake.diagnostics.set("/media/in.mp4", VIDEO_DIAGNOSTIC.replace("25 fps", "11800 kb/s, 25 fps"));
    const { commands } = await run("in.mp4", "mp4", ["-ss", "2", "-t", "20"]);
    // The packets at the cut were listed first; they give no key frame there, so the clip is re-encoded.
    expect(commands).toHaveLength(2);
    expect(commands[0].slice(-3)).toEqual(["-f", "framecrc", "-"]);
    const encode = commands[1];
    const command = encode.join(" ");
    expect(command).toContain("-c:v libx264 -pix_fmt yuv420p -c:a aac -b:v 11800k -b:a 128k");
    // The cut seeks before the input; the length stays an output option.
    expect(encode.slice(0, 6)).toEqual(["-nostdin", "-y", "-ss", "2", "-i", "/media/in.mp4"]);
    expect(encode.filter((arg) => arg === "-ss")).toHaveLength(1);
    expect(command).toContain("-t 20");
    // Into another format the encoders' own defaults hold.
    const { commands: other } = await run("in.mp4", "mkv", ["-ss", "2", "-t", "20"]);
    expect(other.at(-1)).not.toContain("-b:v");
  });

  it("copies the streams of a cut that starts on a key frame of a clip without reordered pictures", async () => {
    fake.diagnostics.set("/media/in.mp4", VIDEO_DIAGNOSTIC);
    const listing = [
      "#tb 0: 1/12800",
      "0,      25600,      25600,      512,     4503, 0xb43fe1a5",
      "0,      26112,      26112,      512,     1436, 0x460fdaa9, F=0x0",
    ];
    fake.tool = (call) => (call.args.includes("framecrc") ? listing.join("\n") : "");
    const { commands, lines } = await run("in.mp4", "mp4", ["-ss", "2", "-t", "4"]);
    expect(commands[0]).toEqual(expect.arrayContaining(["-ss", "2", "-i", "/media/in.mp4", "-copyts", "framecrc"]));
    expect(commands[1].slice(0, 6)).toEqual(["-nostdin", "-y", "-ss", "2", "-i", "/media/in.mp4"]);
    expect(commands[1].slice(6)).toEqual(["-t", "4", "-c:v", "copy", "-c:a", "copy", expect.stringMatching(/\.mp4$/)]);
    expect(lines.some((line) => line.startsWith("Copying the streams of in.mp4"))).toBe(true);
    // Into another container the cut is encoded without asking for the packets.
    fake.toolCalls.length = 0;
    const { commands: other } = await run("in.mp4", "mkv", ["-ss", "2", "-t", "4"]);
    expect(other).toHaveLength(1);
    expect(other[0]).not.toContain("copy");
  });

  it("encodes an RGB still losslessly with RGB H.264", async () => {
    fake.diagnostics.set(
      "/media/in.png",
      "Input #0, png_pipe, from 'in.png':\n  Duration: N/A, bitrate: N/A\n  Stream #0:0: Video: png, rgb24(pc), 64x48, 25 tbr, 25 tbn",
    );
    const { commands, lines } = await run("in.png", "mp4", ["-crf", "0"]);
    expect(commands[0].slice(4, -1)).toEqual([
      "-movflags",
      "+faststart",
      "-qp",
      "0",
      "-vf",
      `${EVEN_PAD},${STILL}`,
      "-c:v",
      "libx264rgb",
      "-pix_fmt",
      "+rgb24",
    ]);
    expect(lines).toContain("Highest quality: preserving 8-bit RGB colors with RGB H.264. H.264 does not retain image transparency.");
  });

  it.each<[string, string[] | string]>([
    ["5.1", ["-c:a", "alac", "-channel_layout", "5.1", "-vn", "-map", "0:a:0"]],
    [
      "7.1",
      "FFmpeg conversion failed: ALAC cannot preserve the source 7.1 speaker layout. Choose FLAC or PCM to keep it unchanged, or explicitly set Audio channels to remap it.",
    ],
  ])("keeps a %s layout in ALAC or refuses it", async (layout, expected) => {
    fake.diagnostics.set(
      "/media/in.wav",
      `  Duration: 00:00:01.00, bitrate: 9216 kb/s\n  Stream #0:0: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 48000 Hz, ${layout}, s32 (24 bit), 9216 kb/s`,
    );
    const running = run("in.wav", "m4a", ["-c:a", "alac"]);
    if (typeof expected === "string") return void (await expect(running).rejects.toThrow(new Error(expected)));
    expect((await running).commands[0].slice(4, -1)).toEqual(expected);
  });

  it("copies the source over an encode that came out no smaller", async () => {
    fake.tool = ({ args }) => void fake.sizes.set(args.at(-1)!, 6_000_000);
    const { result, lines } = await run("in.mp4", "mp4", ["-crf", "28"]);
    expect(fake.copies).toEqual([{ source: "/media/in.mp4", destination: result.tempFilePath }]);
    expect(lines).toContain('Source preservation: {"originalBytes":5000000,"encodedBytes":6000000}');
    expect(lines).toContain("The original is already smaller. Kept its exact quality and size.");
    expect(result.sourceKept).toBe(true);

    fake.tool = ({ args }) => void fake.sizes.set(args.at(-1)!, 4_000_000);
    expect((await run("in.mp4", "mp4", ["-crf", "28"])).result.sourceKept).toBeUndefined();
    await run("in.mp4", "mov", ["-crf", "28"]);
    expect(fake.copies).toHaveLength(1);
  });
});

describe("two-pass encoding", () => {
  it("runs an analysis pass into a throw-away file, then the final pass, and removes the pass logs", async () => {
    const { commands, lines, result } = await run("in.mp4", "mp4", ["-crf", "23", "-two_pass"]);
    const [output, prefix, discard] = fake.tempFiles;
    expect(desktop.calledWith("write_temp_file").map((w) => w.extension)).toEqual(["mp4", "ffmpeg-passlog", "mp4"]);
    const common = [
      "-nostdin",
      "-y",
      "-i",
      "/media/in.mp4",
      "-pix_fmt",
      "yuv420p",
      "-movflags",
      "+faststart",
      "-profile:v",
      "main",
      "-vf",
      EVEN_PAD,
      "-b:v",
      "500k",
    ];
    expect(commands).toEqual([
      [...common, "-pass", "1", "-passlogfile", prefix, "-an", discard],
      [...common, "-pass", "2", "-passlogfile", prefix, output],
    ]);
    expect(result.tempFilePath).toBe(output);
    expect(new Set(fake.removed)).toEqual(new Set([prefix, `${prefix}-0.log`, `${prefix}-0.log.mbtree`, discard]));
    expect(lines).toContain("Two-pass implicit rate control: input=mp4 size=5000000 bitrate=500k");
  });

  it("gives a large GIF a higher default bitrate and keeps a given one", async () => {
    const gif = await run("in.gif", "mp4", ["-two_pass"], { size: 2_000_000 });
    expect(gif.commands[0]).toContain("10000k");
    fake.toolCalls.length = 0;
    const given = await run("in.mkv", "mkv", ["-b:v", "2M", "-two_pass", "-c:v", "libx265"]);
    const prefix = fake.tempFiles.at(-2);
    expect(given.commands[1].slice(4, -1)).toEqual([
      "-pix_fmt",
      "yuv420p",
      "-profile:v",
      "main",
      "-b:v",
      "2M",
      "-c:v",
      "libx265",
      "-vf",
      EVEN_PAD,
      "-pass",
      "2",
      "-passlogfile",
      prefix,
      "-x265-stats",
      prefix,
    ]);
    expect(given.lines.some((l) => l.startsWith("Two-pass implicit rate control"))).toBe(false);
  });

  it("sizes the video as a share of the source's own video bitrate", async () => {
    fake.diagnostics.set("/media/in.mp4", VIDEO_DIAGNOSTIC);
    const { commands, lines, result } = await run("in.mp4", "mp4", ["-video_size_percent", "50"], { size: 10_000_000 });
    // 10 MB in 10 s is 8,000,000 b/s, less 128 kb/s of audio; half of it, less 3 %.
    const pass2 = commands[1];
    expect(pass2.slice(4, -1)).toEqual([
      "-movflags",
      "+faststart",
      "-profile:v",
      "main",
      "-vf",
      EVEN_PAD,
      "-map",
      "0",
      "-c",
      "copy",
      "-c:v:0",
      "libx264",
      "-b:v",
      "3817920",
      "-pix_fmt",
      "yuv420p",
      "-pass",
      "2",
      "-passlogfile",
      fake.tempFiles[1],
    ]);
    expect(result.estimatedBytesPerSecond).toBe(493_240);
    expect(lines).toContain(
      'Source-relative budget: {"sourceBytes":10000000,"duration":10,"sourceVideoBitrate":7872000,"otherBitrate":128000,"percent":50,"targetVideoBitrate":3817920}',
    );
    await expect(run("in.mp4", "mp4", ["-video_size_percent", "5"])).rejects.toThrow(
      new Error("FFmpeg conversion failed: Video size must be between 10 and 100 percent."),
    );
  });
});

describe("GIF palette pipeline", () => {
  it("makes a palette from the chosen clip, then maps the frames onto it", async () => {
    const { commands, lines } = await run("in.mp4", "gif", ["-ss", "1:05", "-t", "3", "-r", "12", "-vf", "scale=480:-1", "-two_pass"]);
    const [output, palette] = fake.tempFiles;
    expect(commands).toEqual([
      [
        "-y",
        "-i",
        "/media/in.mp4",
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
        palette,
      ],
      [
        "-nostdin",
        "-y",
        "-i",
        "/media/in.mp4",
        "-i",
        palette,
        "-ss",
        "1:05",
        "-t",
        "3",
        "-r",
        "12",
        "-b:v",
        "500k",
        "-filter_complex",
        `[0:v]scale='min(480,iw)':-1,fps=12[processed];[processed][1:v]${GIF_PALETTE_USE_FILTER}`,
        output,
      ],
    ]);
    expect(fake.removed).toEqual([palette]);
    expect(lines).toContain("High-quality GIF created successfully!");
  });

  it("refuses a seek it cannot read", async () => {
    await expect(run("in.mp4", "gif", ["-ss", "1:75"])).rejects.toThrow(new Error("FFmpeg conversion failed: Invalid GIF seek timestamp: 1:75"));
  });
});

describe("RealMedia frame limit", () => {
  const tooLarge = "ffmpeg exited with code 1: [rm @ 0x55] Muxing packets larger than 64 kB (70123) is not supported";
  const quality = (args: string[]) => (args.includes("-q:v") ? Number(args[args.indexOf("-q:v") + 1]) : null);

  it("searches the best quality that fits and runs it once more", async () => {
    fake.tool = ({ args }) => {
      const q = quality(args);
      if (q === null || q < 9) throw new Error(tooLarge);
      return "";
    };
    const { commands, lines } = await run("in.png", "rm", []);
    expect(commands.map(quality)).toEqual([null, 31, 16, 9, 5, 7, 8, 9]);
    expect(commands.at(-1)).toEqual([
      "-nostdin",
      "-y",
      "-i",
      "/media/in.png",
      "-vf",
      `${REALVIDEO_SCALE},${MACROBLOCK_PAD},${STILL}`,
      "-maxrate",
      "200k",
      "-bufsize",
      "400k",
      "-q:v",
      "9",
      fake.tempFiles[0],
    ]);
    expect(lines).toContain("RealMedia's 64 KB frame limit requires quality 9 at this resolution; using the highest supported quality.");
  });

  it("starts the search at the given quality and gives up above 31", async () => {
    fake.tool = ({ args }) => {
      if ((quality(args) ?? 0) < 30) throw new Error(tooLarge);
      return "";
    };
    expect((await run("in.jpg", "rm", ["-q:v", "20"])).commands.map(quality)).toEqual([20, 31, 25, 28, 29, 30, 30]);
    fake.tool = () => {
      throw new Error(tooLarge);
    };
    await expect(run("in.jpg", "rm", [])).rejects.toThrow(
      new Error(
        "FFmpeg conversion failed: RealMedia cannot store this image within its 64 KB frame limit at this resolution. Choose a smaller resolution or a modern video format.",
      ),
    );
  });
});

describe("edits and markers", () => {
  it("shifts a trim edit into the preview window and drops stream copies", async () => {
    const edit = { start: 10, end: 30, removed: [{ start: 25, end: 26 }], cuts: [], speeds: [{ start: 12, end: 20, rate: 2 }] };
    const args = ["-mph-trim-edit", JSON.stringify(edit), "-mph-preview-start", "15", "-t", "10", "-vf", "crop=100:100:0:0", "-c:v", "copy", "-acodec=copy"];
    const { commands } = await run("in.mkv", "mkv", args);
    const shifted = { ...edit, start: 0, end: 10, removed: [{ start: 10, end: 11 }], speeds: [{ start: 0, end: 5, rate: 2 }] };
    expect(commands[0].slice(0, 6)).toEqual(["-nostdin", "-y", "-ss", "15", "-i", "/media/in.mkv"]);
    expect(commands[0].slice(6, -1)).toEqual([
      "-pix_fmt",
      "yuv420p",
      "-profile:v",
      "main",
      "-t",
      "7.5",
      "-vf",
      `crop=100:100:0:0,${trimFilterGraph(shifted, false)}`,
      "-af",
      trimFilterGraph(shifted, true),
    ]);
  });

  it("reports a bad trim edit before anything is created", async () => {
    const bad = JSON.stringify({ start: 0, end: 10, removed: [{ start: -1, end: 1 }] });
    await expect(run("in.mp4", "mp4", ["-mph-trim-edit", bad])).rejects.toThrow(new Error("Invalid deleted section"));
    expect(desktop.calledWith("write_temp_file")).toEqual([]);
  });

  it("returns the animated PNG of an animated WebP without running FFmpeg", async () => {
    desktop.handlers.set("prepare_animated_image", () => "/tmp/quorvex-temp-frames.png");
    const { result, commands } = await run("anim.webp", "png", ["-mph-preserve-animation", "-mph-preserve-animation"], { inMemory: Uint8Array.from([9]) });
    expect(result).toEqual({ tempFilePath: "/tmp/quorvex-temp-frames.png", filename: "anim.png" });
    expect(desktop.calledWith("prepare_animated_image")).toEqual([{ inputPath: fake.tempFiles[0], conversionId: conversion.id }]);
    expect(commands).toEqual([]);
    expect(fake.removed).toEqual([fake.tempFiles[0]]);
  });
});

describe("failures", () => {
  it.each<[string, () => unknown, string, FailureKind]>([
    [
      "a tool that cannot start",
      () => {
        throw new CommandError("No such file or directory (os error 2)", "toolMissing");
      },
      FFMPEG_MISSING_MESSAGE,
      "toolMissing",
    ],
    ["a shell that cannot find it", () => "sh: 1: ffmpeg: not found", FFMPEG_MISSING_MESSAGE, "toolMissing"],
    [
      "a failed encode",
      () => {
        throw new CommandError("ffmpeg exited with code 1: Unknown encoder 'x'", "toolFailed");
      },
      "FFmpeg conversion failed: ffmpeg exited with code 1: Unknown encoder 'x'",
      "toolFailed",
    ],
    [
      "a failure without a message",
      () => {
        throw new Error("");
      },
      "FFmpeg conversion failed: Unknown error",
      "failed",
    ],
  ])("%s", async (_case, tool, message, kind) => {
    fake.tool = tool;
    const failure = await run("in.mp4", "mkv", []).catch((error: unknown) => error);
    expect((failure as Error).message).toBe(message);
    expect(failureKind(failure)).toBe(kind);
    expect(fake.removed).toEqual([fake.tempFiles[0]]);
  });

  it("keeps a chosen output and stays a cancellation when the user cancels", async () => {
    const held = deferred<string>();
    fake.tool = () => held.promise;
    const running = run("in.mp4", "mkv", [], { output: "/out/x.mkv" }).catch((e) => e);
    await new Promise((resolve) => setTimeout(resolve, 0));
    void conversion.cancel();
    held.resolve("");
    expect(isCancellationError(await running)).toBe(true);
    expect(fake.removed).toEqual([]);
  });
});
