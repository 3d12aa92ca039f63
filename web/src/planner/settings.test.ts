import { afterEach, describe, expect, it, vi } from "vitest";
import {
  CATEGORY_SETTINGS,
  CONVERSION_RULES,
  ruleDefaults,
  ruleMessages,
  settingsCategory,
  settingsForPair,
  sharedSettings,
  VEXLINE_PRESETS,
  vexlineArgs,
  vexlinePreset,
} from "./settings";

const keys = (input: string, output: string) => settingsForPair(input, output).map((d) => d.key);

describe("the tables", () => {
  it("hold 11 categories and 18 rules in their fixed order", () => {
    expect(Object.keys(CATEGORY_SETTINGS)).toHaveLength(11);
    expect(CATEGORY_SETTINGS.video.map((d) => d.key)).toEqual([
      "video_size_percent",
      "crf",
      "preset",
      "b:v",
      "two_pass",
      "r",
      "s",
      "aspect",
      "pix_fmt",
      "vf",
      "c:v",
      "an",
      "map",
      "ss",
      "t",
      "b:a",
      "q:a",
      "compression_level",
      "ar",
      "ac",
      "sample_fmt",
      "acodec",
      "af",
    ]);
    expect(CONVERSION_RULES.map((r) => r.key)).toEqual([
      "web_h264_format_warning",
      "gif_to_image",
      "multi_step_conversion",
      "video_to_image_direct",
      "video_to_image_via_gif",
      "png_to_jpg_with_transparency",
      "email_to_visual",
      "video_crf_quick",
      "video_bitrate_quick",
      "universal_image_compression",
      "gif_to_gif_size",
      "raster_to_vector_vexline",
      "raw_camera_format_conversion",
      "sd2_afconvert_quality",
      "audio_bitrate_quick",
      "video_to_gif",
      "webp_lossless",
      "pdf_compression",
    ]);
  });
});

describe("settingsCategory", () => {
  it.each([
    ["sd2", "m4a", "afconvert"],
    ["png", "icns", "iconutil"],
    ["gif", "ico", "ico"],
    ["docx", "pdf", "libreoffice"],
    ["md", "png", "pdfToPng"],
    ["pdf", "png", "pdfToPng"],
    ["pdf", "jpg", "image"],
    ["mp3", "mp4", "audio"],
    ["mp4", "rm", "video"],
    ["mp4", "mp3", "audio"],
    ["png", "jpg", "image-magick"],
    ["jpg", "png", "image"],
    ["mp4", "gif", "image"],
    ["avi", "mkv", "video"],
    ["md", "html", "doc"],
    ["pdf", "pdf", "doc"],
    ["PDF", "DOCX", null],
    ["cbz", "pdf", null],
    ["eml", "pdf", null],
    ["png", "pdf", null],
    ["srt", "vtt", null],
    ["", "mp4", null],
  ])("%s to %s is %s", (input, output, category) => {
    expect(settingsCategory(input, output)).toBe(category);
  });
});

describe("settingsForPair", () => {
  it.each([
    // The inline copy of the crf rule comes later than the category's own and is dropped.
    ["mp4", "mp4", "video_size_percent crf preset b:v two_pass r s aspect pix_fmt vf c:v an map ss t b:a ar ac acodec af"],
    ["png", "jpg", "background background_custom compression"],
    ["mp4", "gif", "ss t r vf_scale"],
    ["gif", "ico", "resize background"],
    ["sd2", "m4a", "b q s"],
    ["sd2", "wav", ""],
    ["pdf", "md", ""],
    ["pdf", "pdf", "compressionLevel"],
    ["mp4", "png", "ss vf compression"],
    ["flac", "flac", "compression_level ar ac sample_fmt acodec af ss t"],
    ["nef", "jpg", "compression resize normalize auto-level auto-gamma contrast-stretch despeckle"],
  ])("%s to %s offers %j", (input, output, expected) => {
    expect(keys(input, output).join(" ")).toBe(expected);
  });

  it("gives mp4 to mp4 the category's crf and the desktop-only size first", () => {
    const list = settingsForPair("MP4", "MP4");
    expect(list[0]).toMatchObject({ key: "video_size_percent", desktopOnly: true });
    expect(list.find((d) => d.key === "crf")).toMatchObject({ min: 0, max: 51, default: 23, description: expect.stringMatching(/^Constant Rate Factor/) });
    expect(list.find((d) => d.key === "acodec")?.options).toEqual(["aac", "alac", "ac3"]);
  });

  it("narrows the afconvert bitrate to bits per second for m4a", () => {
    expect(settingsForPair("sd2", "m4a")[0]).toMatchObject({ key: "b", min: 64000, max: 256000, step: 8000, default: 192000 });
  });

  it("leaves inline settings out on request, and adapts to the arguments", () => {
    expect(keys("jpg", "webp")).toContain("compression");
    expect(settingsForPair("jpg", "webp", { includeInline: false }).map((d) => d.key)).not.toContain("compression");
    const withVp9 = settingsForPair("mp4", "mp4", { args: ["-c:v", "libvpx-vp9"] }).map((d) => d.key);
    expect(withVp9).not.toContain("preset");
  });

  it("falls back to the file type's list when a format is missing", () => {
    expect(settingsForPair("", "", { fileType: "iconutil" }).map((d) => d.key)).toEqual(["exclude_retina", "max_size"]);
    expect(settingsForPair("", "", { fileType: "nonsense" })).toEqual([]);
  });
});

describe("rules", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("reads the defaults of the first matching rule", () => {
    expect(ruleDefaults("gif", "png")).toEqual({ args: ["-frames:v", "1", "-update", "1"], settings: { "frames:v": 1 } });
    expect(ruleDefaults("mp4", "png")).toEqual({ args: ["-ss", "0", "-frames:v", "1"], settings: { "frames:v": 1, ss: "0" } });
    expect(ruleDefaults("md", "html")).toEqual({ args: [], settings: {} });
  });

  it.each([
    [["mp4", "mov"], "png", ["Extracting frame from video"]],
    [["jpg"], "mp4", ["Multi-step conversion will be used"]],
    [["png"], "jpg", ["JPEG doesn't support transparency - setting background color"]],
    [["mp4"], "gif", ["Video to GIF conversion"]],
    [["gif"], "png", ["Extracting the first GIF frame", "Extracting frame from video"]],
    [["mp4", "png"], "jpg", []],
    [[], "png", []],
  ])("%j to %s say %j", (inputs, output, messages) => {
    expect(ruleMessages(inputs, output)).toEqual(messages);
  });

  it("warns about desktop-only codecs only in a plain browser page", () => {
    const warning = "Adjusting quality for this format requires codecs only available in the desktop app.";
    expect(ruleMessages(["mp4"], "ts")).not.toContain(warning);
    vi.stubGlobal("window", {});
    expect(ruleMessages(["mp4"], "ts")).toContain(warning);
    vi.stubGlobal("window", { __QUORVEX_INTERNALS__: {} });
    expect(ruleMessages(["mp4"], "ts")).not.toContain(warning);
  });
});

describe("sharedSettings", () => {
  it("needs two inputs and keeps only identical definitions", () => {
    expect(sharedSettings(["mp4"], "mp4")).toEqual([]);
    expect(sharedSettings(["mp4", "mkv"], "")).toEqual([]);
    const shared = sharedSettings(["mp4", "mkv"], "mp4");
    const mp4 = settingsForPair("mp4", "mp4");
    const mkv = settingsForPair("mkv", "mp4");
    expect(shared.map((d) => d.key)).not.toContain("video_size_percent");
    for (const d of shared) {
      expect(mp4).toContainEqual(d);
      expect(mkv).toContainEqual(d);
    }
    expect(shared.length).toBeGreaterThan(0);
  });
});

describe("vector presets", () => {
  it("falls back to balanced and names the preset it used", () => {
    expect(vexlinePreset("sketch")).toEqual({ ...VEXLINE_PRESETS.balanced, vexline_preset: "balanced" });
    expect(vexlinePreset()).toMatchObject({ vexline_preset: "balanced", vexline_filter_speckle: 4 });
  });

  it("writes the values as argument pairs in the fixed order", () => {
    const args = vexlineArgs(vexlinePreset("photo"));
    expect(args).toHaveLength(24);
    expect(args.slice(0, 4)).toEqual(["-vexline_preset", "photo", "-vexline_color_mode", "color"]);
    expect(args.slice(-2)).toEqual(["-vexline_path_precision", "2"]);
    expect(vexlineArgs({ vexline_mode: "pixel", vexline_preset: "", vexline_extra: 1 })).toEqual(["-vexline_mode", "pixel"]);
  });

  it("gives raster to vector the balanced arguments by default", () => {
    expect(ruleDefaults("png", "svg").args).toEqual(vexlineArgs(vexlinePreset("balanced")));
  });
});
