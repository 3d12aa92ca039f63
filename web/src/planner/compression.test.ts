import { describe, expect, it } from "vitest";
import {
  compressibleFormats,
  compressionDefinition,
  compressionFromArgs,
  compressionPresetArgs,
  hasCompressionControl,
  losslessIndicatorFor,
  presetTarget,
} from "./compression";

// format: [key, min, max, step (undefined: 1), default ("" when none)]
const COMPRESSIBLE: Record<string, [string, number, number, number | undefined, number | ""]> = {
  ...Object.fromEntries("avif jpeg jpg png webp".split(" ").map((f) => [f, ["compression", 0, 100, undefined, 20]])),
  ...Object.fromEntries("f4v mkv mov mp4".split(" ").map((f) => [f, ["crf", 0, 51, undefined, 23]])),
  webm: ["crf", 4, 63, undefined, 23],
  ...Object.fromEntries("asf avi flv m2ts m4v mpeg mpg mts ogv rm ts vob wmv".split(" ").map((f) => [f, ["b:v", 100, 50000, 100, 5000]])),
  aac: ["b:a", 32, 288, 8, 192],
  m4a: ["b:a", 32, 288, 8, 192],
  mp3: ["b:a", 32, 320, 8, 192],
  mka: ["b:a", 64, 192, 8, 128],
  ogg: ["b:a", 64, 192, 8, 128],
  opus: ["b:a", 32, 256, 8, 128],
  wma: ["b:a", 32, 192, 8, 128],
  flac: ["compression_level", 0, 12, 1, 5],
  wv: ["compression_level", 0, 8, 1, ""],
  pdf: ["compressionLevel", 0, 9, undefined, 3],
};

describe("compression definitions", () => {
  it("gives exactly the 33 compressible formats", () => {
    expect(compressibleFormats()).toEqual(Object.keys(COMPRESSIBLE).sort());
    expect(compressibleFormats()).toHaveLength(33);
  });

  it.each(Object.entries(COMPRESSIBLE))("%s compresses with %j", (format, [key, min, max, step, dflt]) => {
    const d = compressionDefinition(format);
    expect(d).toMatchObject({ key, min, max, default: dflt });
    expect(d?.step).toBe(step);
  });

  it.each("bmp eps gif ico pcx psd tga tiff txt wav tta xyz".split(" "))("%s has no compression setting", (format) => {
    expect(compressionDefinition(format)).toBeNull();
    expect(hasCompressionControl(format)).toBe(false);
    expect(compressionPresetArgs(format, "balanced")).toBeNull();
  });

  it("answers the same definition for any case of the format", () => {
    expect(compressionDefinition("JPG")).toBe(compressionDefinition("jpg"));
  });
});

describe("presets", () => {
  // [output, preset, level, input, arguments]
  it.each<[string, string, number | undefined, string | undefined, string[]]>([
    ["jpg", "balanced", undefined, undefined, ["-q:v", "19", "-quality", "40", "-compression_level", "5"]],
    ["jpg", "smallest", undefined, undefined, ["-q:v", "25", "-quality", "20", "-compression_level", "7"]],
    ["jpg", "adjust", 100, undefined, ["-q:v", "28", "-quality", "10", "-compression_level", "8"]],
    ["png", "adjust", 0, undefined, ["-quality", "15", "-compression_level", "1"]],
    ["webp", "adjust", 30, undefined, ["-q:v", "60", "-quality", "60", "-lossless", "0"]],
    ["avif", "balanced", undefined, undefined, ["-crf", "38", "-b:v", "0", "-quality", "40"]],
    // Same-container video becomes a size target.
    ["mp4", "balanced", undefined, undefined, ["-video_size_percent", "55"]],
    ["mp4", "smallest", undefined, undefined, ["-video_size_percent", "28"]],
    ["mp4", "adjust", 0, undefined, ["-crf", "0"]],
    ["mp4", "adjust", 37, undefined, ["-video_size_percent", "66.7"]],
    ["mov", "adjust", 100, "MOV", ["-video_size_percent", "10"]],
    ["mp4", "adjust", 25, "avi", ["-crf", "14"]],
    ["mp4", "adjust", 75, "avi", ["-crf", "33"]],
    ["mp4", "balanced", undefined, "avi", ["-crf", "28"]],
    ["webm", "adjust", 100, undefined, ["-crf", "38"]],
    ["webm", "adjust", 0, undefined, ["-crf", "18"]],
    ["wmv", "balanced", undefined, undefined, ["-b:v", "2500k"]],
    ["wmv", "adjust", 100, undefined, ["-b:v", "500k"]],
    ["wmv", "adjust", 25, undefined, ["-b:v", "6100k"]],
    ["mka", "adjust", 0, undefined, ["-b:a", "192k"]],
    ["mp3", "adjust", 0, undefined, ["-b:a", "256k"]],
    ["mp3", "adjust", 100, undefined, ["-b:a", "64k"]],
    ["opus", "smallest", undefined, undefined, ["-b:a", "96k"]],
    ["pdf", "adjust", 0, undefined, ["-compressionLevel", "1"]],
    ["pdf", "adjust", 50, undefined, ["-compressionLevel", "3"]],
    ["pdf", "adjust", 100, undefined, ["-compressionLevel", "9"]],
    ["flac", "balanced", undefined, undefined, ["-compression_level", "5"]],
    ["flac", "smallest", undefined, undefined, ["-compression_level", "12"]],
    ["flac", "adjust", 50, undefined, ["-compression_level", "6"]],
    ["wv", "balanced", undefined, undefined, ["-compression_level", "4"]],
  ])("%s %s %s from %s gives %j", (output, preset, level, input, expected) => {
    expect(compressionPresetArgs(output, preset, level, input)).toEqual(expected);
  });

  it("snaps the value to the setting's range", () => {
    expect(presetTarget("jpg", "adjust", 100)?.value).toBe(90);
    expect(presetTarget("mka", "adjust", 0)?.value).toBe(192);
    expect(presetTarget("wmv", "adjust", 25)?.value).toBe(6100);
    expect(presetTarget("aac", "adjust", 99)?.value).toBe(64);
    expect(presetTarget("tta", "balanced")).toBeNull();
  });

  it.each([
    ["adjust", 50.5],
    ["adjust", undefined],
    ["adjust", -1],
    ["adjust", 101],
    ["adjust", Number.NaN],
  ])("refuses %s with level %s", (preset, level) => {
    expect(() => presetTarget("jpg", preset, level)).toThrow("Choose a compression level before compressing");
    expect(() => compressionPresetArgs("tta", preset, level)).toThrow("Choose a compression level before compressing");
  });

  it("refuses an unknown preset", () => {
    expect(() => presetTarget("jpg", "tiny")).toThrow("Unknown compression preset");
  });
});

describe("compressionFromArgs", () => {
  const jpg = ["-q:v", "19", "-quality", "40", "-compression_level", "5"];

  it("keeps the chosen level when it wrote these very options, and works it out otherwise", () => {
    expect(compressionFromArgs("jpg", jpg, { compression: 60 })).toMatchObject({
      compression: 60,
      "q:v": "19",
      quality: "40",
      compression_level: "5",
      lossless: false,
    });
    expect(compressionFromArgs("jpg", jpg)).toMatchObject({ compression: 60 });
    // 61 would write -q:v 19, -quality 39: not these options, so the level is read back from quality.
    expect(compressionFromArgs("jpg", jpg, { compression: 61 }).compression).toBe(60);
  });

  it.each<[string, string[], number | undefined]>([
    ["png", ["-quality", "25", "-compression_level", "2"], 22],
    ["webp", ["-q:v", "70"], 30],
    ["webp", ["-q:v", "70", "-lossless", "1"], 0],
    ["bmp", ["-q:v", "31"], 100],
    ["tiff", ["-compression_level", "9"], 100],
    ["avif", ["-crf", "32", "-b:v", "0"], 51],
    ["jpg", ["-quality", "abc"], undefined],
    ["mp4", ["-crf", "23"], undefined],
  ])("%s %j reads compression %s", (format, args, compression) => {
    expect(compressionFromArgs(format, args).compression).toBe(compression);
  });

  it("keeps an AVIF level whose crf matches", () => {
    expect(compressionFromArgs("avif", ["-crf", "32"], { compression: 50 }).compression).toBe(50);
    expect(compressionFromArgs("avif", ["-crf", "32"], { compression: 80 }).compression).toBe(51);
  });

  it("reads the last occurrence of each option", () => {
    expect(compressionFromArgs("mp4", ["-crf", "20", "-crf", "28", "-video_size_percent", "50", "-lossless", "true"])).toEqual({
      crf: "28",
      video_size_percent: "50",
      lossless: true,
    });
  });
});

describe("losslessIndicatorFor", () => {
  it.each<[string, string[], string | undefined, object | null]>([
    ["png", ["-c:v", "png"], undefined, { kind: "range", scope: "image" }],
    ["png", [], undefined, { kind: "range", scope: "image" }],
    ["png", ["-c:v", "apng"], undefined, null],
    ["mp4", ["-crf", "23"], "mp4", { kind: "point", position: 0, scope: "file" }],
    ["mp4", ["-crf", "23"], "avi", null],
    ["mp4", ["-crf", "23"], undefined, null],
    ["mp4", ["-x264-params", "anything"], "mp4", null],
    ["mp4", ["-profile:v", "high"], "mp4", null],
    ["png", ["-c:a", "aac", "-c:v", "png"], undefined, { kind: "range", scope: "image" }],
    ["png", ["-c:a=aac"], undefined, { kind: "range", scope: "image" }],
    ["png", ["-c", "png"], undefined, null],
    ["png", ["-c:v:0", "png"], undefined, null],
  ])("%s %j from %s", (output, args, input, expected) => {
    expect(losslessIndicatorFor(output, args, input)).toEqual(expected);
  });
});
