import { describe, expect, it } from "vitest";
import { gifEditArgs, gifEditorLabels, gifEditorMetadata, initialGifEdit, isGifSetupJob, isVideoToGif } from "./gif-edit";

describe("which conversions take the GIF editor", () => {
  it("is a video, other than a GIF, going to GIF", () => {
    expect([isVideoToGif("MP4", "GIF"), isVideoToGif("gif", "gif"), isVideoToGif("png", "gif"), isVideoToGif("mov", "webp")]).toEqual([
      true,
      false,
      false,
      false,
    ]);
    const job = (format: string, files: string[], action = "convert") => ({ action: { action, format }, files });
    expect(isGifSetupJob(job("gif", ["/a/still.png", "/a/Clip.MOV"]))).toBe(true);
    expect(isGifSetupJob(job("gif", ["/a/anim.gif", "/a/noextension"]))).toBe(false);
    expect(isGifSetupJob(job("mp4", ["/a/Clip.MOV"]))).toBe(false);
    expect(isGifSetupJob({ action: { action: "trim" }, files: ["/a/Clip.MOV"] })).toBe(false);
  });
});

describe("initialGifEdit", () => {
  it.each<[string, string[], number, object]>([
    ["a short video without trim runs whole", [], 4, { trim: { start: 0, end: 4 }, gif: { frameRate: 15, width: "640" } }],
    ["a long one is cut to ten seconds", [], 60, { trim: { start: 0, end: 10 }, gif: { frameRate: 15, width: "640" } }],
    [
      "the trim, rate and width of the arguments",
      ["-ss", "5", "-t", "3", "-r", "24", "-vf", "crop=100:100:0:0,scale=480:-1"],
      60,
      { trim: { start: 5, end: 8 }, gif: { frameRate: 24, width: "480" } },
    ],
    ["a rate out of range and a free scale", ["-r", "90", "-vf", "scale=480:270"], 60, { trim: { start: 0, end: 10 }, gif: { frameRate: 15, width: "640" } }],
    ["a start past the end stays inside the video", ["-ss", "70"], 60, { trim: { start: 59.99, end: 60 }, gif: { frameRate: 15, width: "640" } }],
  ])("%s", (_case, args, duration, expected) => {
    expect(initialGifEdit(args, duration)).toEqual(expected);
  });

  it("keeps the removed sections, cuts and speeds of a rich edit", () => {
    const marker = { start: 1, end: 9, removed: [{ start: 2, end: 3 }], cuts: [2, 3], speeds: [{ start: 4, end: 6, rate: 2 }] };
    expect(initialGifEdit(["-mph-trim-edit", JSON.stringify(marker)], 8).trim).toEqual({ ...marker, end: 8 });
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])("refuses the duration %s", (duration) => {
    expect(() => initialGifEdit([], duration)).toThrow("Could not read the animation duration");
  });
});

describe("gifEditArgs", () => {
  const edit = (start: number, end: number, frameRate: number, width: string) => ({ trim: { start, end }, gif: { frameRate, width } });

  it("writes the clip, rate and width, replacing the old ones", () => {
    const args = ["-ss", "1", "-t", "2", "-r", "15", "-vf", "crop=100:100:0:0,scale=480:-1", "-loop", "0"];
    expect(gifEditArgs(args, edit(2.5, 4, 12, "320"))).toEqual(["-loop", "0", "-ss", "2.5", "-t", "1.5", "-r", "12", "-vf", "crop=100:100:0:0,scale=320:-1"]);
    expect(gifEditArgs(args, edit(0, 3, 15, "0"))).toEqual(["-loop", "0", "-t", "3", "-r", "15", "-vf", "crop=100:100:0:0"]);
    expect(gifEditArgs(["-vf", "scale=640:-1"], edit(0, 3, 15, "0"))).toEqual(["-t", "3", "-r", "15"]);
  });

  it("carries a rich edit as the trim marker", () => {
    const trim = { start: 0, end: 6, removed: [{ start: 1, end: 2 }] };
    const args = gifEditArgs([], { trim, gif: { frameRate: 10, width: "720" } });
    expect(args.slice(0, 1)).toEqual(["-mph-trim-edit"]);
    expect(JSON.parse(String(args[1]))).toMatchObject(trim);
    expect(args.slice(2)).toEqual(["-r", "10", "-vf", "scale=720:-1"]);
  });

  it.each([
    ["an end at the start", edit(3, 3, 15, "640")],
    ["a negative start", edit(-1, 3, 15, "640")],
    ["a rate of 4", edit(0, 3, 4, "640")],
    ["a width that is no choice", edit(0, 3, 15, "500")],
    ["no numbers", edit(Number.NaN, 3, 15, "640")],
  ])("refuses %s", (_case, bad) => {
    expect(() => gifEditArgs([], bad)).toThrow("Choose valid GIF settings");
  });
});

describe("the editor's data", () => {
  it("hands the editor the first edit, the width choices and the rate bounds", () => {
    const metadata = gifEditorMetadata({ duration: 4, width: 1920 }, ["-r", "24"]);
    expect(metadata).toEqual({
      duration: 4,
      width: 1920,
      initialEdit: { trim: { start: 0, end: 4 }, gif: { frameRate: 24, width: "640" } },
      gif: {
        widths: [
          { value: "0", label: "Original size" },
          { value: "320", label: "320px width" },
          { value: "480", label: "480px width" },
          { value: "640", label: "640px width" },
          { value: "720", label: "720px width" },
          { value: "1080", label: "1080px width" },
        ],
        minFrameRate: 5,
        maxFrameRate: 60,
      },
    });
  });

  it("hands the width choices over in the page's language", () => {
    const { widths } = gifEditorMetadata({ duration: 4 }, [], (text) => `«${text}»`).gif;
    expect(widths.map((width) => width.label)).toEqual([
      "«Original size»",
      "«320px width»",
      "«480px width»",
      "«640px width»",
      "«720px width»",
      "«1080px width»",
    ]);
  });

  it("translates every label", () => {
    const labels = gifEditorLabels((text) => `«${text}»`);
    expect(Object.keys(labels)).toEqual([
      "compress",
      "cancel",
      "before",
      "after",
      "start",
      "end",
      "frameRate",
      "outputWidth",
      "gifHint",
      "updating",
      "fullPreview",
      "samplePreview",
    ]);
    expect(labels.updating).toBe("«After · Preparing GIF preview…»");
    expect(labels.samplePreview).toBe("«Sample preview of the selected GIF clip.»");
  });
});
