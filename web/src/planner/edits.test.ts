import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  cropAvailable,
  cropsNothing,
  editableFormats,
  editArgs,
  editAvailable,
  editedDuration,
  editHistory,
  editStateFromArgs,
  formatClockTime,
  keptSections,
  outputTimeAt,
  parseClockTime,
  speedSegments,
  tempoChain,
  trimAvailable,
  trimFilterGraph,
  trimFromArgs,
  trimToArgs,
  type TrimEdit,
} from "./edits";
import { ffmpeg, ffmpegAvailable, mediaFolder, probedDurations } from "./testing";

const TEN = { start: 0, end: 10 };

describe("kept sections and speeds", () => {
  it.each<[TrimEdit, { start: number; end: number }[]]>([
    [
      {
        ...TEN,
        removed: [
          { start: 2, end: 3 },
          { start: 2.5, end: 4 },
        ],
      },
      [
        { start: 0, end: 2 },
        { start: 4, end: 10 },
      ],
    ],
    [
      {
        ...TEN,
        removed: [
          { start: 6, end: 7 },
          { start: 1, end: 2 },
        ],
      },
      [
        { start: 0, end: 1 },
        { start: 2, end: 6 },
        { start: 7, end: 10 },
      ],
    ],
    [
      {
        start: 2,
        end: 8,
        removed: [
          { start: 0, end: 3 },
          { start: 7, end: 12 },
        ],
      },
      [{ start: 3, end: 7 }],
    ],
    [{ start: 2, end: 8, removed: [{ start: 9, end: 10 }] }, [{ start: 2, end: 8 }]],
    [{ ...TEN, removed: [{ start: 0, end: 10 }] }, []],
    [TEN, [TEN]],
  ])("%j keeps %j", (edit, kept) => {
    expect(keptSections(edit)).toEqual(kept);
  });

  it.each<[TrimEdit, string]>([
    [{ start: -1, end: 3 }, "Choose a valid trim range"],
    [{ start: 3, end: 3 }, "Choose a valid trim range"],
    [{ start: 0, end: Infinity }, "Choose a valid trim range"],
    [{ ...TEN, removed: [{ start: -1, end: 1 }] }, "Invalid deleted section"],
    [{ ...TEN, removed: [{ start: 2, end: Number.NaN }] }, "Invalid deleted section"],
  ])("%j fails", (edit, message) => {
    expect(() => keptSections(edit)).toThrow(message);
  });

  it("cuts kept sections at speed borders; the last covering segment wins", () => {
    const edit = { ...TEN, speeds: [{ start: 4, end: 6, rate: 2 }] };
    expect(speedSegments(edit)).toEqual([
      { start: 0, end: 4, rate: 1 },
      { start: 4, end: 6, rate: 2 },
      { start: 6, end: 10, rate: 1 },
    ]);
    expect(editedDuration(edit)).toBe(9);
    expect(outputTimeAt(speedSegments(edit), 5)).toBe(4.5);
    expect(outputTimeAt(speedSegments(edit), 12)).toBe(9);
    expect(outputTimeAt(speedSegments(edit), -1)).toBe(0);

    const layered = {
      start: 0,
      end: 4,
      removed: [{ start: 1, end: 2 }],
      speeds: [
        { start: 0, end: 4, rate: 0.5 },
        { start: 3, end: 4, rate: 4 },
      ],
    };
    expect(speedSegments(layered)).toEqual([
      { start: 0, end: 1, rate: 0.5 },
      { start: 2, end: 3, rate: 0.5 },
      { start: 3, end: 4, rate: 4 },
    ]);
    expect(editedDuration(layered)).toBe(4.25);
  });

  it.each([4.5, 0.2, Number.NaN])("refuses a speed of %s", (rate) => {
    expect(() => speedSegments({ ...TEN, speeds: [{ start: 1, end: 2, rate }] })).toThrow("Choose a segment speed between 0.25× and 4×");
  });
});

describe("trimFilterGraph", () => {
  it("builds the video and audio graphs of one piece at double speed", () => {
    const edit = { start: 1, end: 3, speeds: [{ start: 1, end: 3, rate: 2 }] };
    expect(trimFilterGraph(edit)).toBe(
      "split=1[mph_v_in0];[mph_v_in0]trim=start=1:end=3,setpts=(PTS-1/TB)/2[mph_v_out0];[mph_v_out0]concat=n=1:v=1:a=0,fps=source_fps",
    );
    expect(trimFilterGraph(edit, true)).toBe(
      "asplit=1[mph_a_in0];[mph_a_in0]atrim=start=1:end=3,asetpts=(PTS-1/TB),atempo=2[mph_a_out0];[mph_a_out0]concat=n=1:v=0:a=1",
    );
  });

  it("joins cut pieces at their own speed and writes numbers without noise", () => {
    const edit = { start: 0.1, end: 0.7, removed: [{ start: 0.3, end: 1 / 3 + 0.1 }] };
    expect(trimFilterGraph(edit)).toBe(
      "split=2[mph_v_in0][mph_v_in1];" +
        "[mph_v_in0]trim=start=0.1:end=0.3,setpts=(PTS-0.1/TB)/1[mph_v_out0];" +
        "[mph_v_in1]trim=start=0.433333333:end=0.7,setpts=(PTS-0.433333333/TB)/1[mph_v_out1];" +
        "[mph_v_out0][mph_v_out1]concat=n=2:v=1:a=0",
    );
  });

  it.each([
    [0.25, ",atempo=0.5,atempo=0.5"],
    [0.3, ",atempo=0.5,atempo=0.6"],
    [1.5, ",atempo=1.5"],
    [3, ",atempo=2,atempo=1.5"],
    [4, ",atempo=2,atempo=2"],
  ])("chains the tempo of rate %s as %s", (rate, chain) => {
    expect(tempoChain(rate)).toBe(chain);
  });

  it("needs something to keep", () => {
    expect(() => trimFilterGraph({ ...TEN, removed: [TEN] })).toThrow("Keep at least one section before saving");
  });
});

describe("edits in argument lists", () => {
  it.each<[string[], number | undefined, object | null]>([
    [["-ss", "00:00:05", "-t", "10"], 12, { start: 5, end: 12, duration: 7 }],
    [["-to", "30"], undefined, { start: 0, end: 30, duration: 30 }],
    [["-ss", "1", "-to", "0.5"], 20, { start: 1, end: 20, duration: 19 }],
    [["-ss", "4", "-t", "0"], undefined, null],
    [["-ss", "0"], 20, null],
    [["-ss", "2", "-ss", "3", "-t", "1"], undefined, { start: 3, end: 4, duration: 1 }],
    [["-vf", "x"], 10, null],
  ])("reads %j (duration %s) as %j", (args, duration, trim) => {
    expect(trimFromArgs(args, duration)).toEqual(trim);
  });

  it("reads a marker edit with its edited duration", () => {
    const edit = { start: 0, end: 10, removed: [{ start: 2, end: 3 }], cuts: [2, 3], speeds: [{ start: 4, end: 6, rate: 2 }] };
    const args = trimToArgs(["-vf", "x", "-ss", "1", "-t", "5"], edit);
    expect(args).toEqual(["-vf", "x", "-mph-trim-edit", JSON.stringify(edit)]);
    expect(trimFromArgs(args, 10)).toEqual({ ...edit, duration: 8 });
  });

  it.each<[string[], TrimEdit | null, string[]]>([
    [["-vf", "x", "-ss", "3"], { start: 0, end: 8 }, ["-vf", "x", "-t", "8"]],
    [["-vf", "x", "-ss", "3"], { start: 2, duration: 5 } as TrimEdit, ["-vf", "x", "-ss", "2", "-t", "5"]],
    [["-to", "9", "-mph-trim-edit", "{}"], { start: 1.1, end: 3.3 }, ["-ss", "1.1", "-t", "2.2"]],
    [["-ss", "3", "-an"], null, ["-an"]],
    [[], { start: 0, end: 4, speeds: [] }, ["-t", "4"]],
  ])("%j with %j gives %j", (args, edit, expected) => {
    expect(trimToArgs(args, edit)).toEqual(expected);
  });

  it("refuses a marker edit that keeps nothing", () => {
    expect(() => trimToArgs([], { ...TEN, removed: [TEN] })).toThrow("Keep at least one section before saving");
  });

  it("builds crop and trim arguments", () => {
    expect(editArgs("crop", { crop: { x: 10, y: 0, width: 320, height: 240 } })).toEqual(["-vf", "crop=320:240:10:0"]);
    expect(editArgs("trim", { trim: { start: 1.1, end: 3.3 } })).toEqual(["-ss", "1.1", "-t", "2.2"]);
    const cut = { start: 0, end: 5, removed: [{ start: 1, end: 2 }] };
    expect(editArgs("trim", { trim: cut })).toEqual(["-mph-trim-edit", JSON.stringify({ ...cut, cuts: [], speeds: [] })]);
  });

  it.each<[string, object, string]>([
    ["crop", { crop: { x: 0, y: 0, width: 0, height: 10 } }, "Choose a valid crop area"],
    ["crop", { crop: { x: -1, y: 0, width: 10, height: 10 } }, "Choose a valid crop area"],
    ["crop", { crop: { x: 0.5, y: 0, width: 10, height: 10 } }, "Choose a valid crop area"],
    ["crop", {}, "Choose a valid crop area"],
    ["trim", { trim: { start: 3, end: 1 } }, "Choose a valid trim range"],
    ["trim", {}, "Choose a valid trim range"],
    ["rotate", {}, "Unknown edit action"],
  ])("%s of %j fails", (action, state, message) => {
    expect(() => editArgs(action, state)).toThrow(message);
  });

  it("opens the editor with the crop and the trim the arguments hold", () => {
    expect(editStateFromArgs({ args: ["-ss", "2", "-t", "3"], crop: { x: 0, y: 0, width: 2, height: 2 }, canTrim: true }, 10)).toEqual({
      crop: { x: 0, y: 0, width: 2, height: 2 },
      trim: { start: 2, end: 5 },
    });
    expect(editStateFromArgs({ args: ["-ss", "2", "-t", "3"], canTrim: false })).toEqual({});
    const sped = trimToArgs([], { start: 0, end: 6, speeds: [{ start: 1, end: 2, rate: 2 }] });
    expect(editStateFromArgs({ args: sped, canTrim: true }, 6).trim).toEqual({
      start: 0,
      end: 6,
      removed: [],
      cuts: [],
      speeds: [{ start: 1, end: 2, rate: 2 }],
    });
  });
});

describe("clock times", () => {
  it.each<[string, number | null]>([
    ["5", 5],
    [" 1:30 ", 90],
    ["01:02:03.5", 3723.5],
    [".5", 0.5],
    ["5.", 5],
    ["1:.25", 60.25],
    ["1:2:3:4", null],
    ["1.5:30", null],
    ["-3", null],
    ["", null],
    ["a:b", null],
  ])("%j is %s seconds", (text, seconds) => {
    expect(parseClockTime(text)).toBe(seconds);
  });

  it.each([
    [1.5, "00:00:01.500"],
    [3600, "01:00:00"],
    [3725.0004, "01:02:05"],
    [0.0005, "00:00:00.001"],
    [-4, "00:00:00"],
    [Number.NaN, "00:00:00"],
    [360000, "100:00:00"],
  ])("%s seconds read %s", (seconds, text) => {
    expect(formatClockTime(seconds)).toBe(text);
  });
});

describe("editHistory", () => {
  it("undoes and redoes deep copies; an equal commit changes nothing", () => {
    const history = editHistory({ trim: { start: 0, end: 10 } });
    expect(history.canUndo).toBe(false);
    history.commit({ trim: { start: 0, end: 10 } });
    expect(history.canUndo).toBe(false);

    const next = { trim: { start: 1, end: 10 } };
    history.commit(next);
    next.trim.start = 99;
    expect(history.current).toEqual({ trim: { start: 1, end: 10 } });
    history.current.trim.start = 42;
    expect(history.current.trim.start).toBe(1);

    expect(history.undo()).toEqual({ trim: { start: 0, end: 10 } });
    expect([history.canUndo, history.canRedo]).toEqual([false, true]);
    expect(history.undo()).toEqual({ trim: { start: 0, end: 10 } });
    expect(history.redo()).toEqual({ trim: { start: 1, end: 10 } });
    expect(history.redo()).toEqual({ trim: { start: 1, end: 10 } });

    history.undo();
    history.commit({ trim: { start: 2, end: 10 } });
    expect(history.canRedo).toBe(false);
  });

  it("keeps at most 100 undo steps", () => {
    const history = editHistory(0);
    for (let i = 1; i <= 101; i++) history.commit(i);
    let steps = 0;
    while (history.canUndo) {
      history.undo();
      steps++;
    }
    expect(steps).toBe(100);
    expect(history.current).toBe(1);
  });
});

describe("where edits are offered", () => {
  it.each([
    [{ category: "video", inputFormat: "mp4", outputFormat: "mov" }, true],
    [{ category: "image", inputFormat: "jpg", outputFormat: "png" }, true],
    [{ category: "ico", inputFormat: "png", outputFormat: "ico" }, true],
    [{ category: "image-magick", inputFormat: "eps", outputFormat: "eps" }, false],
    [{ category: "image", inputFormat: "svg", outputFormat: "png" }, false],
    [{ category: "audio", inputFormat: "mp4", outputFormat: "mp3" }, false],
    [
      {
        category: "image",
        inputFormat: "jpg",
        outputFormat: "pdf",
        conversionPath: [
          { from: "jpg", to: "tiff" },
          { from: "tiff", to: "pdf" },
        ],
      },
      true,
    ],
  ])("crop for %j: %s", (context, available) => {
    expect(cropAvailable(context)).toBe(available);
  });

  it.each([
    [{ category: "audio", inputFormat: "wav", outputFormat: "mp3" }, true],
    [{ category: "video", inputFormat: "MP4", outputFormat: "mkv" }, true],
    [{ category: "image", inputFormat: "mp4", outputFormat: "gif" }, true],
    [{ category: "image", inputFormat: "mp4", outputFormat: "png" }, false],
    [{ category: "image", inputFormat: "png", outputFormat: "gif" }, false],
    [{ category: "video", inputFormat: "png", outputFormat: "mp4" }, false],
  ])("trim for %j: %s", (context, available) => {
    expect(trimAvailable(context)).toBe(available);
  });

  it("offers edits for the formats that convert to themselves", () => {
    expect(editAvailable("MP4", "trim")).toBe(true);
    expect(editAvailable("mp4", "crop")).toBe(true);
    expect(editAvailable("gif", "trim")).toBe(true);
    expect(editAvailable("png", "trim")).toBe(false);
    expect(editAvailable("eps", "crop")).toBe(false);
    expect(editAvailable("sd2", "trim")).toBe(false);
    expect(editAvailable("mp4", "rotate")).toBe(false);
    const trimmable = editableFormats("trim");
    expect(trimmable).toEqual([...trimmable].sort());
    expect(trimmable).toEqual(expect.arrayContaining(["mp3", "wav", "flac", "mp4", "mkv", "webm", "gif"]));
    expect(trimmable).not.toContain("png");
    expect(editableFormats("crop")).toEqual(expect.arrayContaining(["jpg", "png", "mp4", "ico"]));
    expect(editableFormats("crop")).not.toContain("mp3");
    expect(editableFormats("rotate")).toEqual([]);
  });
});

/** The seconds of sound in a 16-bit WAV file, from its data chunk. */
function wavSeconds(file: string): number {
  const bytes = readFileSync(file);
  const channels = bytes.readUInt16LE(22);
  const rate = bytes.readUInt32LE(24);
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString("ascii", at, at + 4) === "data") return size / (rate * channels * 2);
    at += 8 + size + (size % 2);
  }
  throw new Error("no data chunk");
}

describe.runIf(ffmpegAvailable)("the graphs with real FFmpeg", () => {
  const media = mediaFolder("edits");
  const FPS = 25;
  beforeAll(async () => {
    await ffmpeg(
      "-f",
      "lavfi",
      "-i",
      `testsrc=size=160x120:rate=${FPS}:duration=10`,
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:sample_rate=22050:duration=10",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-c:a",
      "pcm_s16le",
      media.path("clip.mov"),
      "-map",
      "1:a",
      "-t",
      "2",
      "-c:a",
      "pcm_s16le",
      media.path("tone.wav"),
    );
  });
  afterAll(() => media.remove());

  it("cuts 2 to 3 s and doubles 4 to 6 s of a 10 s clip to its edited length", async () => {
    const edit = { ...TEN, removed: [{ start: 2, end: 3 }], speeds: [{ start: 4, end: 6, rate: 2 }] };
    expect(editedDuration(edit)).toBe(8);
    const out = media.path("edited.mp4");
    await ffmpeg(
      "-i",
      media.path("clip.mov"),
      "-vf",
      trimFilterGraph(edit),
      "-af",
      trimFilterGraph(edit, true),
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-c:a",
      "aac",
      out,
    );
    const probed = await probedDurations(out);
    expect(Math.abs((probed.video ?? 0) - 8)).toBeLessThanOrEqual(1 / FPS + 1e-6);
    expect(Math.abs((probed.audio ?? 0) - 8)).toBeLessThanOrEqual(1 / FPS + 1e-6);
  });

  it("runs the tempo chains of 0.25×, 3× and 4×", async () => {
    const rates = [0.25, 3, 4];
    const outputs = rates.flatMap((rate, i) => [
      "-af",
      trimFilterGraph({ start: 0, end: 2, speeds: [{ start: 0, end: 2, rate }] }, true),
      "-c:a",
      "pcm_s16le",
      media.path(`tempo${i}.wav`),
    ]);
    await ffmpeg("-i", media.path("tone.wav"), ...outputs);
    // atempo lets go of its last partial window, so a slowed tail comes out a few hundredths short.
    const seconds = rates.map((_, i) => wavSeconds(media.path(`tempo${i}.wav`)));
    seconds.forEach((s, i) => expect(Math.abs(s - 2 / rates[i])).toBeLessThan(0.1));
  });
});

describe("cropsNothing", () => {
  it.each([
    [{ x: 0, y: 0, width: 640, height: 480 }, 640, 480, true],
    [{ x: 0, y: 0, width: 639, height: 480 }, 640, 480, false],
    [{ x: 1, y: 0, width: 639, height: 480 }, 640, 480, false],
    [{ x: 0, y: 0, width: 640, height: 479 }, 640, 480, false],
    // without a known size nothing is taken as uncropped
    [{ x: 0, y: 0, width: 640, height: 480 }, undefined, 480, false],
    [{ x: 0, y: 0, width: 640, height: 480 }, 0, 0, false],
    [undefined, 640, 480, false],
  ])("%o of %s × %s: %s", (crop, width, height, expected) => {
    expect(cropsNothing(crop, width, height)).toBe(expected);
  });
});
