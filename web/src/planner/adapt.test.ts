import { describe, expect, it } from "vitest";
import { adaptSetting, applySetting, isFfmpegStep, isMagickStep, isVectorStep, leadingNumber, normaliseAspect, routeSteps, type AdaptContext } from "./adapt";
import { desktopCatalogue } from "./catalogue";
import { findConversionPath } from "./route";
import { CATEGORY_SETTINGS, settingsCategory, settingsForPair, type SettingDefinition } from "./settings";

const definition = (category: keyof typeof CATEGORY_SETTINGS, key: string): SettingDefinition => {
  const found = CATEGORY_SETTINGS[category].find((d) => d.key === key);
  if (!found) throw new Error(`no ${key} in ${category}`);
  return found;
};
const context = (input: string, output: string, args: string[] = []): AdaptContext => ({
  inputFormat: input,
  outputFormat: output,
  category: settingsCategory(input, output),
  conversionPath: findConversionPath(input, output, desktopCatalogue.fromToMappings, 3),
  args,
});

describe("applySetting", () => {
  // [arguments, key, value, output format, result]
  it.each<[string[], string, unknown, string, string[]]>([
    // The abstract compression setting, per output.
    [[], "compression", 20, "jpg", ["-q:v", "7", "-quality", "80", "-compression_level", "2"]],
    [[], "compression", 100, "jpg", ["-q:v", "31", "-quality", "1", "-compression_level", "9"]],
    [[], "compression", 20, "png", ["-quality", "25", "-compression_level", "2"]],
    [[], "compression", 20, "webp", ["-q:v", "80", "-quality", "80", "-lossless", "0"]],
    [[], "compression", 0, "webp", ["-q:v", "100", "-quality", "100", "-lossless", "1"]],
    [["-crf", "10", "-b:v", "1M"], "compression", 50, "avif", ["-crf", "32", "-b:v", "0", "-quality", "50"]],
    [["-crf", "10"], "compression", 50, "jpg", ["-crf", "10", "-q:v", "16", "-quality", "50", "-compression_level", "5"]],
    [[], "compression", 20, "gif", ["-q:v", "7", "-compression_level", "2"]],
    [["-q:v", "3", "-quality", "9", "-lossless", "1", "-x", "1"], "compression", "", "jpg", ["-x", "1"]],
    // The compression group excludes itself.
    [["-b:v", "5000k", "-lossless", "1"], "crf", 28, "mp4", ["-crf", "28"]],
    [["-x265-params", "lossless=1", "-crf", "0"], "b:v", 2500, "mkv", ["-b:v", "2500k"]],
    [["-two_pass", "-crf", "23", "-preset", "slow"], "video_size_percent", 50, "mp4", ["-preset", "slow", "-video_size_percent", "50"]],
    [["-crf", "23", "-lossless", "1"], "crf", "", "mp4", []],
    [["-b:a", "192k"], "q:a", 4, "mp3", ["-q:a", "4"]],
    [["-q:a", "4"], "b:a", 128, "mp3", ["-b:a", "128k"]],
    // A new codec, rate or channel count drops what the new rules refuse; bitrates are read by their
    // leading number, so 288k sits inside the MP3 range.
    [["-ar", "96000", "-b:a", "288k"], "acodec", "libmp3lame", "mkv", ["-b:a", "288k", "-acodec", "libmp3lame"]],
    [["-ar", "44100", "-b:a", "384k"], "acodec", "libmp3lame", "mkv", ["-ar", "44100", "-acodec", "libmp3lame"]],
    [["-ac", "6", "-sample_fmt", "s16"], "acodec", "libmp3lame", "mka", ["-acodec", "libmp3lame"]],
    [["-b:a", "192k", "-q:a", "5"], "acodec", "flac", "mkv", ["-acodec", "flac"]],
    [["-b:a", "160k"], "acodec", "ac3", "mp4", ["-b:a", "160k", "-acodec", "ac3"]],
    [["-b:a", "192k"], "acodec", "ac3", "mp4", ["-acodec", "ac3"]],
    [["-ar", "44100"], "ar", 96000, "mp3", []],
    // The other abstract settings.
    [["-vf", "crop=1:1:0:0"], "vf_scale", "480", "gif", ["-vf", "scale=480:-1"]],
    [["-vf", "crop=1:1:0:0"], "vf_scale", "0", "gif", []],
    [[], "lossless", true, "webp", ["-lossless", "1"]],
    [["-lossless", "1"], "lossless", "no", "webp", ["-lossless", "0"]],
    [["-lossless", "1"], "lossless", "", "webp", []],
    [["-background", "white"], "background_custom", "#123456", "jpg", ["-background", "#123456"]],
    [[], "aspect", "2.35:1", "mp4", ["-aspect", "2.35"]],
    [["-metadata", "a=b"], "metadata", "title=A b", "docx", ["--metadata=title=A b"]],
    [["-track-changes", "reject"], "-track-changes", "accept", "md", []],
    [[], "-track-changes", "all", "md", ["-track-changes", "all"]],
    // Start and duration.
    [["-ss", "0", "-frames:v", "1"], "ss", "0", "png", ["-ss", "0", "-frames:v", "1"]],
    [["-ss", "5", "-frames:v", "1"], "ss", "00:00:00", "png", ["-frames:v", "1"]],
    [["-ss", "0", "--ss=2"], "ss", "0", "mp4", []],
    [["-t", "5"], "t", "0", "mp4", []],
    [[], "ss", "3.5", "mp4", ["-ss", "3.5"]],
    // The general path.
    [[], "b:v", 2500, "wmv", ["-b:v", "2500k"]],
    [[], "b:v", { custom: "1234" }, "wmv", ["-b:v", "1234"]],
    [["-an"], "an", false, "mp4", []],
    [[], "--crf", 20, "mp4", ["-crf", "20"]],
  ])("%j with %s = %j for %s", (args, key, value, output, expected) => {
    expect(applySetting(args, key, value as never, { outputFormat: output })).toEqual(expected);
  });

  it("keeps a single frame updating only on the general path when asked", () => {
    expect(applySetting(["-frames:v", "1"], "r", 10, { ensureFrameUpdate: true })).toEqual(["-frames:v", "1", "-r", "10", "-update", "1"]);
    expect(applySetting(["-update", "1"], "r", 10, { ensureFrameUpdate: true })).toEqual(["-r", "10"]);
    expect(applySetting(["-update", "1"], "r", 10)).toEqual(["-update", "1", "-r", "10"]);
    expect(applySetting(["-frames:v", "1"], "ss", "2", { ensureFrameUpdate: true })).toEqual(["-frames:v", "1", "-ss", "2"]);
  });

  it("returns a new list", () => {
    const args = ["-crf", "20"];
    expect(applySetting(args, "crf", 30)).not.toBe(args);
    expect(args).toEqual(["-crf", "20"]);
  });
});

describe("normaliseAspect and leadingNumber", () => {
  it.each([
    ["2.39:1", "2.39"],
    ["2.35:1", "2.35"],
    [" 1.85:1.0 ", "1.85"],
    ["16:9", "16:9"],
    ["4:0.0", "4:0.0"],
    ["1:3.0", "0.33333333"],
    ["wide", "wide"],
  ])("%j becomes %j", (text, expected) => {
    expect(normaliseAspect(text)).toBe(expected);
  });

  it("leaves nothing as nothing", () => {
    expect(normaliseAspect(undefined)).toBeUndefined();
    expect(normaliseAspect(null)).toBeNull();
  });

  it.each([
    ["288k", 288],
    ["5000", 5000],
    ["1.5M", 1.5],
    [" -3x", -3],
    ["k288", NaN],
    ["", NaN],
  ])("reads %j as %d", (text, n) => {
    expect(leadingNumber(text)).toBe(n);
  });
});

describe("adaptSetting", () => {
  it.each([
    ["preset", "mp4", "mp4", ["-c:v", "libvpx-vp9"], false],
    ["preset", "mp4", "mp4", ["-c:v", "libx265"], true],
    ["two_pass", "mp4", "webm", [], false],
    ["video_size_percent", "avi", "mp4", [], false],
    ["aspect", "mp4", "mpeg", [], false],
    ["ss", "png", "mp4", [], false],
    ["an", "png", "mp4", [], false],
    ["an", "gif", "mp4", [], false],
    ["an", "avi", "mp4", [], true],
  ])("%s for %s to %s with %j is shown: %s", (key, input, output, args, shown) => {
    expect(adaptSetting(definition("video", key), context(input, output, args)) !== null).toBe(shown);
  });

  it("narrows ranges and choices to the container", () => {
    expect(adaptSetting(definition("video", "crf"), context("mp4", "webm"))).toMatchObject({ min: 4, max: 63, default: 23 });
    expect(adaptSetting(definition("video", "r"), context("mp4", "mpeg"))).toMatchObject({
      type: "dropdown",
      options: [24, 25, 30, 50, 60],
      allowCustom: false,
    });
    expect(adaptSetting(definition("video", "aspect"), context("mp4", "ts"))).toMatchObject({ options: ["4:3", "16:9"], default: "" });
    expect(adaptSetting(definition("video", "c:v"), context("mp4", "webm"))?.options).toEqual(["libvpx", "libvpx-vp9", "libaom-av1"]);
  });

  it("narrows audio settings to the codec's rules", () => {
    expect(adaptSetting(definition("audio", "b:a"), context("wav", "ts"))).toMatchObject({
      type: "dropdown",
      options: [64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
      default: "",
      description: "Audio bitrate (kbps)",
    });
    expect(adaptSetting({ ...definition("audio", "b:a"), rangeWitnesses: [16, 64, 300] }, context("wav", "mka"))).toMatchObject({
      min: 64,
      max: 192,
      step: 8,
      default: 128,
      rangeWitnesses: [64],
    });
    expect(adaptSetting(definition("audio", "ac"), context("wav", "opus"))).toMatchObject({ type: "dropdown", options: [1, 2, 5, 6, 7, 8], default: 2 });
    expect(adaptSetting(definition("audio", "ac"), context("wav", "mp3"))).toMatchObject({ options: [1, 2], default: 2 });
    expect(adaptSetting(definition("audio", "q:a"), context("wav", "ogg"))).toMatchObject({ min: -1, max: 10, description: "VBR quality (10 = highest)" });
    expect(adaptSetting(definition("audio", "q:a"), context("wav", "aac"))).toBeNull();
    expect(adaptSetting(definition("audio", "sample_fmt"), context("wav", "flac"))).toMatchObject({
      options: ["s16", "s32"],
      description: "Audio sample format",
    });
    expect(adaptSetting(definition("audio", "map"), context("wav", "mp3"))).toBeNull();
    expect(adaptSetting(definition("audio", "b:a"), context("wav", "ra"))).toBeNull();
  });

  it.each([
    // Document options go only where Pandoc honours them.
    ["doc", "standalone", "md", "html", false],
    ["doc", "standalone", "md", "latex", true],
    ["doc", "standalone", "commonmark", "md", false],
    ["doc", "standalone", "txt", "md", false],
    ["doc", "standalone", "docx", "md", true],
    ["doc", "citeproc", "md", "docx", true],
    ["doc", "citeproc", "docx", "md", false],
    ["doc", "-track-changes", "docx", "md", true],
    ["doc", "-track-changes", "md", "docx", false],
    ["doc", "highlight-style", "md", "html", true],
    ["doc", "metadata", "md", "man", false],
    ["doc", "pdf-engine", "md", "docx", false],
    ["doc", "markdown_syntax", "docx", "md", true],
    ["doc", "markdown_syntax", "docx", "rst", false],
    // Animation settings need a GIF source (and an animated target).
    ["image-magick", "delay", "gif", "pcx", false],
    ["image-magick", "scene", "gif", "pcx", true],
    ["image-magick", "scene", "png", "pcx", false],
  ] as const)("%s %s for %s to %s is shown: %s", (category, key, input, output, shown) => {
    expect(adaptSetting(definition(category, key), context(input, output)) !== null).toBe(shown);
  });

  it("keeps animation settings for a GIF going to an animated format", () => {
    const ctx = { ...context("gif", "webp"), category: "image-magick" as const };
    expect(adaptSetting(definition("image-magick", "delay"), ctx)).not.toBeNull();
    expect(adaptSetting(definition("image-magick", "delay"), { ...ctx, inputFormat: "png" })).toBeNull();
  });

  it("keeps the PDF compression level of a document pair", () => {
    const level: SettingDefinition = { key: "compressionLevel", type: "slider", min: 0, max: 9, default: 3, description: "Compression (↑ smaller file size)" };
    expect(settingsCategory("pdf", "pdf")).toBe("doc");
    expect(adaptSetting(level, context("pdf", "pdf"))).toEqual(level);
    expect(settingsForPair("pdf", "pdf").map((d) => d.key)).toEqual(["compressionLevel"]);
  });

  it("shows e-mail renders only their own settings", () => {
    const keys = (input: string, output: string) => settingsForPair(input, output).map((d) => d.key);
    expect(keys("eml", "png")).toEqual(["downloadImages", "width", "scale"]);
    expect(keys("msg", "pdf")).toEqual(["scale"]);
  });

  it("reshapes ICO settings and drops unusable backgrounds for JPEG", () => {
    expect(adaptSetting(definition("image-magick", "resize"), context("png", "ico"))).toMatchObject({
      type: "dropdown",
      options: ["16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "multi"],
      default: "",
      allowCustom: false,
    });
    expect(adaptSetting(definition("ico", "quality"), context("png", "ico"))).toBeNull();
    const background = adaptSetting(definition("image-magick", "background"), context("pcx", "jpg"));
    expect(background?.options).toEqual(["white", "black", "#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF"]);
  });

  it("gives afconvert settings only to m4a, in bits per second", () => {
    const b: SettingDefinition = { key: "b", type: "slider", min: 64, max: 320, step: 8, default: 256, description: "x" };
    expect(adaptSetting(b, context("sd2", "m4a"))).toMatchObject({
      min: 64000,
      max: 256000,
      step: 8000,
      default: 192000,
      description: "AAC bitrate (bits per second)",
    });
    expect(adaptSetting(b, context("sd2", "wav"))).toBeNull();
  });

  it("copies a definition when the output is missing and hides read-only ones", () => {
    const d = definition("video", "crf");
    const copy = adaptSetting(d, { inputFormat: "mp4" });
    expect(copy).toEqual(d);
    expect(copy).not.toBe(d);
    expect(adaptSetting({ ...d, readonly: true }, context("mp4", "mkv"))).toBeNull();
    expect(adaptSetting(null, context("mp4", "mkv"))).toBeNull();
  });
});

describe("route steps", () => {
  it("reads the route, else the pair, else nothing", () => {
    expect(routeSteps({ inputFormat: "A", outputFormat: "B", conversionPath: [{ from: "JPG", to: "PNG" }] })).toEqual([{ from: "jpg", to: "png" }]);
    expect(routeSteps({ inputFormat: "MP4", outputFormat: "MOV" })).toEqual([{ from: "mp4", to: "mov" }]);
    expect(routeSteps({ inputFormat: "mp4" })).toEqual([]);
  });

  it.each([
    ["svg", "png", true, false, false],
    ["svgz", "pdf", true, false, false],
    ["jpg", "svgz", true, false, false],
    ["png", "ico", false, true, false],
    ["heic", "jpg", false, true, false],
    ["pdf", "png", false, false, false],
    ["pdf", "jpg", false, true, false],
    ["mp4", "gif", false, false, true],
    ["png", "jpg", false, true, false],
    ["jpg", "webp", false, false, true],
    ["jpg", "pdf", false, false, false],
    ["cbz", "jpg", false, false, false],
    ["mp3", "sd2", false, false, false],
    ["png", "icns", false, false, false],
    ["md", "html", false, false, false],
    ["wav", "mp3", false, false, true],
  ])("%s to %s: vector %s, ImageMagick %s, FFmpeg %s", (from, to, vector, magick, ffmpegStep) => {
    const step = { from, to };
    expect([isVectorStep(step), isMagickStep(step), isFfmpegStep(step)]).toEqual([vector, magick, ffmpegStep]);
  });
});
