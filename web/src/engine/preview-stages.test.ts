import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyPreviewSizeGuard,
  boundedPreviewEstimate,
  documentPreviewStages,
  editedSpan,
  liveSizeEstimator,
  mediaPreviewStages,
  outputFraction,
  previewStageArgs,
  type MediaStageOptions,
  type PreviewStage,
} from "./preview-stages";

const near = (stages: PreviewStage[]) =>
  stages.map((s) => ({
    ...s,
    start: +s.start.toFixed(4),
    ...(s.duration === undefined ? {} : { duration: +s.duration.toFixed(4) }),
    ...(s.position === undefined ? {} : { position: +s.position.toFixed(4) }),
  }));

describe("mediaPreviewStages", () => {
  it.each<[string, MediaStageOptions, PreviewStage[]]>([
    ["audio renders the whole trimmed range at once", { video: false, position: 5, duration: 60, trim: { start: 2, end: 9 } }, [{ stage: "full", start: 2 }]],
    [
      "video: frames and a clip around the playhead, then the whole file",
      { video: true, position: 10, duration: 60, frameRate: 25 },
      [
        { stage: "frames", start: 9.88, duration: 0.28, position: 10 },
        { stage: "clip", start: 9, duration: 5, position: 10 },
        { stage: "full", start: 0, position: 10 },
      ],
    ],
    [
      "a large video ends with a 20 s sample; the playhead near the end is held one frame before it",
      { video: true, position: 59.99, duration: 60, frameRate: 0, large: true },
      [
        { stage: "frames", start: 59.8667, duration: 0.1333, position: 59.9667 },
        { stage: "clip", start: 58.9667, duration: 1.0333, position: 59.9667 },
        { stage: "sample", start: 59.9667, duration: 0.0333, position: 59.9667 },
      ],
    ],
    [
      "a trim bounds every stage; frame rates above 240 count as 240",
      { video: true, position: 1, duration: 60, frameRate: 1000, trim: { start: 3, end: 6 } },
      [
        { stage: "frames", start: 3, duration: 0.0167, position: 3 },
        { stage: "clip", start: 3, duration: 3, position: 3 },
        { stage: "full", start: 3, position: 3 },
      ],
    ],
    [
      "a playhead in a removed section goes to the next kept one",
      { video: true, position: 12, duration: 60, frameRate: 10, trim: { start: 0, end: 30, removed: [{ start: 10, end: 15 }] } },
      [
        { stage: "frames", start: 14.7, duration: 0.7, position: 15 },
        { stage: "clip", start: 14, duration: 5, position: 15 },
        { stage: "full", start: 0, position: 15 },
      ],
    ],
    [
      "a playhead inside a kept section stays where it is",
      { video: true, position: 20, duration: 60, frameRate: 10, trim: { start: 0, end: 30, removed: [{ start: 10, end: 15 }] } },
      [
        { stage: "frames", start: 19.7, duration: 0.7, position: 20 },
        { stage: "clip", start: 19, duration: 5, position: 20 },
        { stage: "full", start: 0, position: 20 },
      ],
    ],
    [
      "with the end removed, the playhead goes one frame before the last kept section ends",
      { video: true, position: 28, duration: 60, frameRate: 10, trim: { start: 0, end: 30, removed: [{ start: 25, end: 30 }] } },
      [
        { stage: "frames", start: 24.6, duration: 0.7, position: 24.9 },
        { stage: "clip", start: 23.9, duration: 5, position: 24.9 },
        { stage: "full", start: 0, position: 24.9 },
      ],
    ],
    [
      "an unknown duration leaves the stages unbounded",
      { video: true, position: 2, duration: null },
      [
        { stage: "frames", start: 1.9, duration: 0.2333, position: 2 },
        { stage: "clip", start: 1, duration: 5, position: 2 },
        { stage: "full", start: 0, position: 2 },
      ],
    ],
  ])("%s", (_name, options, expected) => {
    expect(near(mediaPreviewStages(options))).toEqual(expected);
  });
});

describe("documentPreviewStages", () => {
  it("a PDF gives a draft (when asked), one page and three pages; other documents nothing", () => {
    expect(documentPreviewStages("PDF", { draft: true })).toEqual([
      { stage: "draft", pages: 1, draft: true, start: 0 },
      { stage: "pages", pages: 1, start: 0 },
      { stage: "sample", pages: 3, start: 0 },
    ]);
    expect(documentPreviewStages("pdf", { draft: false }).map((s) => s.stage)).toEqual(["pages", "sample"]);
    expect(documentPreviewStages("docx", { draft: true })).toEqual([]);
  });
});

describe("previewStageArgs", () => {
  const args = ["-ss", "2", "-crf", "28", "-t", "5", "-mph-preview-start", "1", "-vf", "crop=10:10:0:0"];
  it("a part stage replaces every seek and length with its own; the whole file keeps the arguments", () => {
    expect(previewStageArgs(args, { stage: "clip", start: 9.5, duration: 5 })).toEqual([
      "-crf",
      "28",
      "-vf",
      "crop=10:10:0:0",
      "-mph-preview-start",
      "9.5",
      "-t",
      "5",
    ]);
    expect(previewStageArgs(args, { stage: "full", start: 0 })).toEqual(args);
  });
});

describe("editedSpan", () => {
  it.each<[string, number | null, Parameters<typeof editedSpan>[1], number]>([
    ["no trim: the duration", 42, null, 42],
    ["a trim within the file", 42, { start: 2, end: 12 }, 10],
    ["a trim end past the file stops at the file", 10, { start: 4, end: 30 }, 6],
    ["unknown duration and no end", null, { start: 3, end: undefined as unknown as number }, 0],
    [
      "removed sections and speeds count in output time",
      60,
      { start: 0, end: 20, removed: [{ start: 5, end: 10 }], speeds: [{ start: 10, end: 20, rate: 2 }] },
      10,
    ],
  ])("%s", (_name, duration, trim, expected) => {
    expect(editedSpan(duration, trim)).toBeCloseTo(expected, 6);
  });
});

// Progress of FFmpeg 5.1 (Debian 12) encoding a 6 s clip to H.264, as it writes it: records ended by CR.
const CAPTURED =
  "Output #0, mp4, to '/tmp/out.mp4':\n" +
  "frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    \r" +
  "frame=   66 fps= 37 q=28.0 size=       0kB time=00:00:00.32 bitrate=   1.2kbits/s speed=0.178x    \r" +
  "frame=  131 fps= 54 q=28.0 size=     256kB time=00:00:02.92 bitrate= 718.3kbits/s speed= 1.2x    \r" +
  "frame=  150 fps= 53 q=-1.0 Lsize=     556kB time=00:00:05.88 bitrate= 774.8kbits/s speed=2.07x    \n" +
  "video:550kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1.1%\n";
const records = CAPTURED.split(/[\r\n]/).filter((line) => line.startsWith("frame="));
const at256 = Math.round((256 * 1024 * 10) / 2.92);
const at556 = Math.round((556 * 1024 * 10) / 5.88);

describe("outputFraction", () => {
  const duration = "  Duration: 00:00:10.00, start: 0.000000, bitrate: 6000 kb/s";
  it.each([
    ["the whole source", [], "time=00:00:05.00", 0.5],
    ["a cut inside it", ["-ss", "2", "-t", "4"], "time=00:00:02.00", 0.5],
    ["a cut to its end", ["-ss", "8"], "time=00:00:01.00", 0.5],
    ["the last of several records", [], "frame=1 time=00:00:01.00 bitrate=1\rframe=2 time=00:00:07.50 bitrate=1", 0.75],
    ["a time past the end", ["-t", "4"], "time=00:00:05.00", 1],
  ])("%s", (_name, args, line, expected) => {
    const follow = outputFraction(args);
    expect(follow("frame=1 time=00:00:01.00")).toBeNull();
    expect(follow(duration)).toBeNull();
    expect(follow(line)).toBeCloseTo(expected, 6);
    expect(follow("Stream mapping:")).toBeNull();
  });

  it("never goes back for a record cut short, and takes the length of the cut without a duration", () => {
    const follow = outputFraction(["-t", "8"]);
    expect(follow("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':")).toBeNull();
    expect(follow("time=00:00:04.00")).toBe(0.5);
    expect(follow("time=00:00:0")).toBe(0.5);
  });
});

describe("liveSizeEstimator", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["Date"] }));
  afterEach(() => vi.useRealTimers());

  it("estimates from each progress record (kB = 1024), at most once per 200 ms", () => {
    const heard: number[] = [];
    const feed = liveSizeEstimator(10, (bytes) => heard.push(bytes));
    for (const line of records.slice(0, 3)) feed(line);
    feed(records[3]);
    expect(heard).toEqual([at256]);
    vi.advanceTimersByTime(200);
    feed(records[3]);
    expect(heard).toEqual([at256, at556]);
  });

  it("reads the CR-separated text whole or cut anywhere, a trailing record counting once it has its time", () => {
    for (const cut of [CAPTURED.length, 7, 50, 333]) {
      const heard: number[] = [];
      const feed = liveSizeEstimator(10, (bytes) => heard.push(bytes));
      const upToThird = CAPTURED.indexOf("frame=  150");
      for (let i = 0; i < upToThird; i += cut) feed(CAPTURED.slice(i, Math.min(i + cut, upToThird)));
      expect(heard).toEqual([at256]);
    }
  });

  it.each([
    ["MiB", "size=    2MiB time=00:00:01.00", 2 * 1024 * 1024 * 4],
    ["bytes", "size=  500B time=00:00:02.00", 1000],
    ["unit in another case", "size=  1KB time=00:00:00.50", 8192],
  ])("size units: %s", (_name, line, expected) => {
    const heard: number[] = [];
    liveSizeEstimator(4, (bytes) => heard.push(bytes))(line);
    expect(heard).toEqual([expected]);
  });

  it("no estimate from an empty size, a quarter second or less, or no span", () => {
    const heard: number[] = [];
    liveSizeEstimator(10, (bytes) => heard.push(bytes))("size=       0kB time=00:00:03.00");
    liveSizeEstimator(10, (bytes) => heard.push(bytes))("size=      10kB time=00:00:00.24");
    liveSizeEstimator(0, (bytes) => heard.push(bytes))("size=      10kB time=00:00:03.00");
    liveSizeEstimator(10, (bytes) => heard.push(bytes))("size=N/A time=00:00:03.00");
    expect(heard).toEqual([]);
  });

  it("a source-relative estimate reports at once and silences the progress records", () => {
    const heard: number[] = [];
    const feed = liveSizeEstimator(10, (bytes) => heard.push(bytes));
    feed("Source-relative estimate: 1234.5 bytes/s");
    feed("Source-relative estimate: 1000 bytes/s");
    vi.advanceTimersByTime(1000);
    for (const line of records) feed(line);
    expect(heard).toEqual([12345, 10000]);
  });
});

describe("boundedPreviewEstimate and applyPreviewSizeGuard", () => {
  const source = { inputFormat: "mp4", size: 1000 };
  it("the source's size caps the estimate only where the conversion may keep the source", () => {
    expect(boundedPreviewEstimate(source, "mp4", ["-crf", "30"], 5000)).toBe(1000);
    expect(boundedPreviewEstimate(source, "MP4", ["-crf", "30", "-vf", "crop=2:2:0:0"], 5000)).toBe(5000);
    expect(boundedPreviewEstimate(source, "mkv", ["-crf", "30"], 5000)).toBe(5000);
    expect(boundedPreviewEstimate({ inputFormat: "mp4", size: 0 }, "mp4", [], 5000)).toBe(5000);
  });

  it("an estimate above the source makes the source the preview", () => {
    expect(applyPreviewSizeGuard(source, "mp4", ["-crf", "30"], { estimatedBytes: 5000, start: 7 })).toEqual({
      estimatedBytes: 1000,
      sourcePreview: true,
      start: 0,
    });
    expect(applyPreviewSizeGuard(source, "mp4", ["-crf", "30"], { estimatedBytes: 500, start: 7 })).toEqual({ estimatedBytes: 500, start: 7 });
    expect(applyPreviewSizeGuard(source, "mp4", ["-crf", "30"], { estimatedBytes: null, start: 7 })).toEqual({ estimatedBytes: null, start: 7 });
  });
});
