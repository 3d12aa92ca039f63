import { describe, expect, it } from "vitest";
import { AUDIO_CONTAINERS, audioRulesFor, defaultVideoCodec, VIDEO_CONTAINERS } from "./containers";

const FULL = [8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000];
const MPEG = [22050, 32000, 44100, 48000];
const AC3 = [64, 80, 96, 112, 128, 160, 224, 256, 320, 384, 448];

describe("container tables", () => {
  it("hold 33 audio and 18 video rows, frozen", () => {
    expect(Object.keys(AUDIO_CONTAINERS)).toHaveLength(33);
    expect(Object.keys(AUDIO_CONTAINERS).slice(0, 3)).toEqual(["aac", "aif", "aiff"]);
    expect(Object.keys(VIDEO_CONTAINERS)).toHaveLength(18);
    expect(Object.isFrozen(AUDIO_CONTAINERS.mp3.sampleRates)).toBe(true);
    expect(Object.isFrozen(VIDEO_CONTAINERS.mkv)).toBe(true);
  });

  it("list every row's default audio codec among its codecs", () => {
    for (const [container, row] of Object.entries(AUDIO_CONTAINERS)) {
      expect(row.codecs, container).toContain(row.defaultCodec);
    }
  });

  it.each([
    ["rm", { options: AC3 }],
    ["m2ts", { options: AC3.filter((k) => k <= 384) }],
    ["ts", { options: [64, 80, 96, 112, 128, 160, 192, 224, 256, 320] }],
    ["mp3", { min: 32, max: 320, step: 8, default: 192 }],
    ["opus", { min: 32, max: 256, step: 8, default: 128 }],
    ["wav", null],
  ])("%s offers the bitrates %j", (container, bitrate) => {
    expect(AUDIO_CONTAINERS[container].bitrate).toEqual(bitrate);
  });

  it.each([
    ["mkv", 6, true, null, null, null],
    ["ogv", 3, false, null, null, null],
    ["webm", 1, false, { min: 4, max: 63 }, null, null],
    ["mts", 1, false, null, [24, 25, 30, 50, 60], ["4:3", "16:9"]],
    ["mpeg", 1, false, null, [24, 25, 30, 50, 60], null],
    ["vob", 1, false, null, [24, 25, 30, 50, 60], ["4:3", "16:9"]],
  ])("video row %s: %i pixel formats, two-pass %s, crf range %j, rates %j, aspects %j", (c, pix, twoPass, crfRange, rates, aspects) => {
    const row = VIDEO_CONTAINERS[c];
    expect(row.pixelFormats).toHaveLength(pix);
    expect(row.twoPass).toBe(twoPass);
    expect(row.crfRange).toEqual(crfRange);
    expect(row.frameRates).toEqual(rates);
    expect(row.aspectRatios).toEqual(aspects);
  });
});

describe("audioRulesFor", () => {
  it("gives mkv's own rules without arguments", () => {
    expect(audioRulesFor("mkv")).toMatchObject({
      defaultCodec: "libvorbis",
      sampleRates: [22050, 44100, 48000, 96000],
      bitrate: { min: 64, max: 192, step: 8, default: 128 },
      quality: { min: -1, max: 10, step: 1, description: "VBR quality (10 = highest)" },
      effort: null,
    });
  });

  it.each([
    [
      "mkv",
      ["-acodec", "libmp3lame"],
      {
        defaultCodec: "libmp3lame",
        sampleRates: MPEG,
        maxChannels: 2,
        bitrate: { min: 32, max: 320, step: 8, default: 192 },
        quality: { min: 0, max: 9, step: 1, description: "VBR quality (0 = highest)" },
      },
    ],
    ["mp4", ["-c:a", "alac"], { bitrate: null, sampleRates: FULL, maxChannels: 8, sampleFormats: null }],
    ["mp4", ["-c:a", "ac3"], { sampleRates: [44100, 48000], maxChannels: 6, bitrate: { options: AC3 } }],
    [
      "mka",
      ["-acodec", "eac3", "-ar", "48000"],
      { bitrate: { min: 32, max: 6144, step: 32, default: 448 }, maxChannels: 6, sampleRates: [32000, 44100, 48000] },
    ],
    ["mka", ["-acodec", "eac3", "-ar", "44100"], { bitrate: { min: 32, max: 5632, step: 32, default: 448 } }],
    ["mka", ["-acodec", "eac3", "-ar", "22050"], { bitrate: { min: 32, max: 4096, step: 32, default: 448 } }],
    ["ogg", ["-ac", "6", "-ar", "44100"], { bitrate: { min: 128, max: 512, step: 8, default: 128 } }],
    ["ogg", ["-ac", "5", "-ar", "44100"], { bitrate: { min: 192, max: 512, step: 8, default: 128 } }],
    ["ogg", ["-ac", "8"], { bitrate: { min: 256, max: 512, step: 8, default: 128 } }],
    ["ogg", ["-ar", "22050", "-ac", "6"], { bitrate: null }],
    ["ogg", ["-ar", "22050"], { bitrate: { min: 64, max: 128, step: 8, default: 128 } }],
    ["ogg", ["-ar", "96000"], { bitrate: null }],
    ["opus", [], { channelCounts: [1, 2, 5, 6, 7, 8], sampleRates: [48000], maxChannels: 8 }],
    ["flv", ["-acodec", "libmp3lame"], { sampleRates: [22050, 44100], maxChannels: 2 }],
    ["flac", [], { sampleFormats: ["s16", "s32"], effort: { min: 0, max: 12, step: 1, default: 5, description: "Lossless compression effort" } }],
    [
      "mkv",
      ["-c:a", "wavpack"],
      { sampleFormats: ["u8p", "s16p", "s32p", "fltp"], effort: { min: 0, max: 8, step: 1, description: "Lossless compression effort" } },
    ],
    ["mp3", ["-codec:a", "libopus"], { maxChannels: 2, channelCounts: [1, 2], sampleRates: [48000] }],
    ["wav", ["-acodec", "pcm_s24le"], { bitrate: null, sampleRates: FULL, defaultCodec: "pcm_s24le" }],
    ["mov", ["-c:a", "aac", "-c:a", "alac"], { defaultCodec: "alac", bitrate: null }],
  ])("%s with %j", (container, args, expected) => {
    expect(audioRulesFor(container, args)).toMatchObject(expected);
  });

  it("always keeps the container's own codec list", () => {
    expect(audioRulesFor("mkv", ["-acodec", "libmp3lame"])?.codecs).toEqual(AUDIO_CONTAINERS.mkv.codecs);
    expect(audioRulesFor("mp4", ["-c:a", "ac3"])?.codecs).toEqual(["aac", "alac", "ac3"]);
  });

  it("has no rules for a container outside the table", () => {
    expect(audioRulesFor("png")).toBeNull();
    expect(audioRulesFor("constructor")).toBeNull();
  });
});

describe("defaultVideoCodec", () => {
  it.each([
    ["webm", "png", "libvpx-vp9"],
    ["webm", "mp4", "libvpx"],
    ["webm", "gif", "libvpx"],
    ["webm", undefined, "libvpx"],
    ["mov", "mp4", "libx264"],
    ["mp3", "wav", null],
    ["png", "jpg", null],
  ])("of %s from %s is %s", (container, input, codec) => {
    expect(defaultVideoCodec(container, input)).toBe(codec);
  });
});
