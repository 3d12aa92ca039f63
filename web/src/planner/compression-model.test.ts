import { describe, expect, it } from "vitest";
import { compressibleFormats } from "./compression";
import { type CompressionModel, compressionArgs, compressionKeysFor, compressionModel, parseNumberText, stripCompressionArgs } from "./compression-model";
import type { SourceProbe } from "./probe";

const hevc: SourceProbe = {
  codec: "hevc",
  audioCodec: "aac",
  values: { "c:v": "libx265", pix_fmt: "yuv420p" },
  audioPrecision: null,
  diagnostic: "",
  encoderPixels: null,
};

// [case, output, options, the model's fields that matter, strength → arguments]
type Row = [string, string, Parameters<typeof compressionModel>[1], Partial<CompressionModel> | null, [number, string[]][]];
const ROWS: Row[] = [
  [
    "mp4 from mov",
    "mp4",
    { inputFormat: "mov" },
    { codec: "libx264", key: "crf", min: 0, max: 51, defaultValue: 23, usingDefault: true, lossless: { kind: "point", position: 0, scope: "video" } },
    [
      [0, ["-crf", "0"]],
      [100, ["-crf", "51"]],
    ],
  ],
  ["mp4 from an HEVC mov", "mp4", { inputFormat: "mov", media: hevc }, { codec: "libx265", defaultValue: 28 }, [[0, ["-x265-params", "lossless=1"]]]],
  [
    "HEVC mp4 kept in mp4",
    "mp4",
    { media: hevc },
    {
      codec: "libx265",
      sourceDefault: true,
      defaultStrength: 0,
      defaultValue: 0,
      preserveSource: true,
      lossless: { kind: "point", position: 0, scope: "file" },
    },
    [[0, ["-crf", "0"]]],
  ],
  [
    "webm with libvpx",
    "webm",
    { inputFormat: "mov", args: ["-c:v", "libvpx"] },
    { key: "crf", min: 4, max: 63, defaultValue: null, defaultStrength: null },
    [],
  ],
  ["webm with vp9 at 0", "webm", { inputFormat: "mov", args: ["-c:v", "libvpx-vp9"] }, { key: "crf" }, [[0, ["-lossless", "1"]]]],
  [
    "mp3",
    "mp3",
    { inputFormat: "wav", args: ["-b:a", "192k"] },
    { key: "b:a", min: 32, max: 320, inverted: true, defaultValue: null, strength: (128 / 288) * 100, audioOnly: true },
    [[50, ["-b:a", "176k"]]],
  ],
  ["mp3 with -q:a", "mp3", { inputFormat: "wav", args: ["-q:a", "4"] }, { key: "q:a", min: 0, max: 9, inverted: false }, [[100, ["-q:a", "9"]]]],
  ["wav", "wav", { inputFormat: "mp3" }, null, []],
  ["m4a from alac", "m4a", { inputFormat: "wav", args: ["-acodec", "alac"] }, { adjustable: false, lossless: { kind: "range", scope: "audio" } }, [[50, []]]],
  [
    "png by FFmpeg",
    "png",
    { inputFormat: "mp4" },
    { key: "compression_level", min: 0, max: 9, defaultValue: 6, magick: false, lossless: { kind: "range", scope: "image" } },
    [[100, ["-compression_level", "9"]]],
  ],
  ["png by ImageMagick", "png", { inputFormat: "heic" }, { defaultValue: 7, magick: true, tool: "ImageMagick" }, [[100, ["-quality", "95"]]]],
  ["avif by FFmpeg", "avif", { inputFormat: "mp4" }, { key: "crf", min: 0, max: 63, defaultValue: 32, lossless: null }, [[50, ["-crf", "32", "-b:v", "0"]]]],
  [
    "webp at 0",
    "webp",
    { inputFormat: "mp4" },
    { key: "q:v", inverted: true, defaultValue: 75, lossless: { kind: "point", position: 0, scope: "image" } },
    [[0, ["-lossless", "1"]]],
  ],
  [
    "pdf",
    "pdf",
    {},
    { tool: "PDF compressor", key: "compressionLevel", defaultValue: 3, lossless: { kind: "point", position: 100 / 9, scope: "document" } },
    [],
  ],
  [
    "explicit lossless",
    "mp4",
    { inputFormat: "mov", args: ["-x265-params", "lossless=1", "-c:v", "libx265"] },
    { strength: 0, explicitLossless: true, usingDefault: false },
    [],
  ],
  ["a size target", "mp4", { args: ["-video_size_percent", "50"] }, { strength: null, usingDefault: false }, []],
  [
    "an ffv1 encode",
    "mkv",
    { inputFormat: "mov", args: ["-c:v", "ffv1"] },
    { adjustable: false, defaultValue: null, lossless: { kind: "range", scope: "video" } },
    [[30, []]],
  ],
  ["a video from an image", "mp4", { inputFormat: "jpg" }, { key: "crf", lossless: null }, []],
];

describe("compression model", () => {
  it.each(ROWS)("%s", (_name, output, options, fields, strengths) => {
    const model = compressionModel(output, options);
    if (fields === null) {
      expect(model).toBeNull();
      return;
    }
    expect(model).toMatchObject(Object.fromEntries(Object.entries(fields).filter(([, v]) => typeof v !== "number")));
    for (const [key, value] of Object.entries(fields)) if (typeof value === "number") expect(model?.[key as keyof CompressionModel]).toBeCloseTo(value, 6);
    for (const [strength, args] of strengths) expect(compressionArgs(model, strength)).toEqual(args);
  });

  it("keeps the original at 101 and refuses strengths outside 0 to 100", () => {
    const model = compressionModel("mp4", { inputFormat: "mov" });
    expect(compressionArgs(model, 101)).toEqual([]);
    for (const bad of [-1, 100.5, NaN]) expect(() => compressionArgs(model, bad)).toThrow("Choose a valid compression setting");
    expect(() => compressionArgs(null, 50)).toThrow("Choose a valid compression setting");
  });

  it("strips the output's compression options and the x265 lossless pair, keeping the rest", () => {
    expect(compressionKeysFor("mp4", true)).toEqual(["b:a", "q:a", "compression_level"]);
    expect(stripCompressionArgs(["-crf", "20", "-x265-params", "lossless=1", "-x265-params", "keyint=2", "-strict", "-2", "-an"], "mp4")).toEqual([
      "-x265-params",
      "keyint=2",
      "-strict",
      "-2",
      "-an",
    ]);
  });

  // A strength that reads back lower after a larger one was asked for would move the editor's slider backwards.
  it.each(compressibleFormats())("the strength read back from %s never falls as the strength grows", (format) => {
    const inputs = [format, format === "mp4" ? "mov" : format];
    for (const inputFormat of inputs) {
      const model = compressionModel(format, { inputFormat });
      if (!model?.adjustable) continue;
      let previous = -Infinity;
      for (let s = 0; s <= 100; s++) {
        const back = compressionModel(format, { inputFormat, args: compressionArgs(model, s) })?.strength ?? null;
        expect(back, `${inputFormat} → ${format} at ${s}`).not.toBeNull();
        expect(back as number, `${inputFormat} → ${format} at ${s}`).toBeGreaterThanOrEqual(previous);
        previous = back as number;
      }
    }
  });
});

describe("typed numbers", () => {
  it.each<[string, number, number, ReturnType<typeof parseNumberText>]>([
    ["1e3", 0, 512, { status: "value", value: 512, clamped: true }],
    [" 12 ", 0, 512, { status: "value", value: 12, clamped: false }],
    ["-.5", -1, 1, { status: "value", value: -0.5, clamped: false }],
    ["-3", 0, NaN, { status: "value", value: 0, clamped: true }],
    ["12abc", 0, 100, { status: "invalid" }],
    ["1e999", 0, Infinity, { status: "invalid" }],
    ["0x10", 0, 100, { status: "invalid" }],
    ["  ", 0, 100, { status: "clear" }],
  ])("%j in %d..%d", (text, min, max, expected) => {
    expect(parseNumberText(text, min, max)).toEqual(expected);
  });
});
