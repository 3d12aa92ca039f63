import { describe, expect, it } from "vitest";
import {
  addAdditionalArgs,
  EVEN_PAD,
  FLATTEN_BACKGROUND_OPTION,
  flattenOntoBackgroundArgs,
  forceAudioOnlyOutputArgs,
  forceLegacyVideoOutputArgs,
  forceMpegAudioOutputArgs,
  GIF_PALETTE_FILTER,
  GIF_PALETTE_USE_FILTER,
  MACROBLOCK_PAD,
  MPEG_SIZE_CAP,
  normalizeGifVpxAlphaArgs,
  normalizeImageHevcIsoBmffArgs,
  normalizeLowRateInputAudioBitrateArgs,
  normalizeRealMediaInputTimestampArgs,
  normalizeTimedAsfInputTimestampArgs,
  normalizeTimedAudioOnlyOutputTimestampArgs,
  OPENH264_CAP,
  prepareFfmpegArgs,
  REALVIDEO_SCALE,
  SMALL_FRAME_PAD,
  THEORA_PAD,
} from "./normalizers";

describe("addAdditionalArgs", () => {
  it.each<[string, string, string, string[], string[]]>([
    ["gif", "webp", "animated WebP loops", [], ["-update", "1", "-loop", "0"]],
    ["webm", "webp", "a given loop count stays", ["-loop", "2"], ["-loop", "2", "-update", "1"]],
    ["gif", "gif", "GIF to GIF drops offsets, metadata and pictures", [], ["-gifflags", "-offsetting", "-map_metadata", "-1", "-disposition", "attached_pic"]],
    ["png", "ico", "icons are one 48 px frame", [], ["-vf", "scale=48:48", "-frames:v", "1"]],
    ["png", "ico", "-vframes counts as a frame count", ["-vframes", "1"], ["-vframes", "1", "-vf", "scale=48:48"]],
    ["jpg", "TIFF", "still outputs update one file", [], ["-update", "1"]],
    ["mp4", "webm", "video to WebM gets VP8 and Vorbis", [], ["-fflags", "+genpts", "-c:v", "libvpx", "-c:a", "libvorbis"]],
    [
      "gif",
      "webm",
      "a GIF keeps its alpha in VP8",
      [],
      ["-fflags", "+genpts", "-c:v", "libvpx", "-c:a", "libvorbis", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0"],
    ],
    ["png", "webm", "a still image goes to VP9 with alpha", [], ["-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p"]],
    ["png", "webm", "lossless VP9 keeps its own pixels", ["-lossless", "1"], ["-lossless", "1", "-c:v", "libvpx-vp9"]],
    ["png", "mp4", "HEVC stills in ISO media have no B-frames", ["-c:v", "libx265"], ["-c:v", "libx265", "-bf", "0", "-vf", EVEN_PAD]],
    [
      "png",
      "mov",
      "x265 parameters that set B-frames win",
      ["-c:v", "libx265", "-x265-params", "crf=20:bframes=2"],
      ["-c:v", "libx265", "-x265-params", "crf=20:bframes=2", "-vf", EVEN_PAD],
    ],
    [
      "mp4",
      "mp4",
      "H.264 sizes round up to even and get the even pad",
      ["-c:v", "libx264", "-s", "641x361"],
      ["-c:v", "libx264", "-s", "642x362", "-vf", EVEN_PAD],
    ],
    ["mov", "mkv", "no codec into an H.264 container: even pad joined to the user's filter", ["-vf=scale=320:-1"], [`-vf=scale=320:-1,${EVEN_PAD}`]],
    [
      "mp4",
      "mp4",
      "a complex graph is left alone",
      ["-filter_complex", "[0:v]scale=2:2[v]", "-map", "[v]"],
      ["-filter_complex", "[0:v]scale=2:2[v]", "-map", "[v]"],
    ],
    ["mp4", "mp4", "OpenH264 is capped at 3072", ["-c:v", "libopenh264", "-s", "4000x3000"], ["-c:v", "libopenh264", "-s", "3072x2304", "-vf", OPENH264_CAP]],
    ["mp4", "avi", "ProRes-like codecs need even sizes", ["-c:v", "wmv2", "-s", "3X3"], ["-c:v", "wmv2", "-s", "4x4", "-vf", EVEN_PAD]],
    ["mp4", "ogv", "Theora gets its minimum width", [], ["-vf", THEORA_PAD]],
    [
      "mp4",
      "rm",
      "RealVideo: the size becomes a scale, then the macroblock limits and rate caps",
      ["-s", "1280x720"],
      ["-vf", `scale=1280:720,${REALVIDEO_SCALE},${MACROBLOCK_PAD}`, "-maxrate", "200k", "-bufsize", "400k"],
    ],
    [
      "mp4",
      "rm",
      "the RealVideo rate cap follows the bitrate",
      ["-b:v", "300k"],
      ["-b:v", "300k", "-vf", `${REALVIDEO_SCALE},${MACROBLOCK_PAD}`, "-maxrate", "300k", "-bufsize", "400k"],
    ],
    ["mp4", "rm", "a quality scale needs no rate cap", ["-q:v", "5"], ["-q:v", "5", "-vf", `${REALVIDEO_SCALE},${MACROBLOCK_PAD}`]],
    [
      "mp3",
      "m2ts",
      "M2TS audio is AC-3 at 48 kHz; MPEG rules add the frame rate and size cap",
      [],
      ["-c:a", "ac3", "-ar", "48000", "-r", "25", "-vf", MPEG_SIZE_CAP],
    ],
    ["wav", "flv", "FLV audio is AAC at 44.1 kHz", [], ["-c:a", "aac", "-ar", "44100"]],
    ["mp3", "flv", "Opus in FLV gets no sample rate", ["-c:a", "libopus"], ["-c:a", "libopus"]],
    ["mp4", "flv", "no audio, no audio rules", ["-an"], ["-an"]],
    ["mp4", "mpg", "MP2 above 160 kb/s needs 48 kHz", ["-b:a", "192k"], ["-b:a", "192k", "-ar", "48000", "-r", "25", "-vf", MPEG_SIZE_CAP]],
    ["mp4", "vob", "MP2 at 160 kb/s keeps its rate", ["-b:a", "160k", "-r", "30"], ["-b:a", "160k", "-r", "30", "-vf", MPEG_SIZE_CAP]],
  ])("%s to %s: %s", (input, target, _case, args, expected) => {
    expect(addAdditionalArgs([...args], input, target, false)).toEqual(expected);
  });

  it("extends the list it is given with its own first steps", () => {
    const args = ["-c:v", "libx264"];
    addAdditionalArgs(args, "gif", "webp", false);
    expect(args).toEqual(["-c:v", "libx264", "-update", "1", "-loop", "0"]);
  });

  describe("in the page", () => {
    it("builds the GIF palette graph itself, at 30 fps unless a rate is given", () => {
      const graph = (fps: string) =>
        `[0:v] ${fps}scale=trunc(iw/2)*2:trunc(ih/2)*2 [v0]; [v0] split [v1][v2]; [v1] ${GIF_PALETTE_FILTER} [palette]; [v2][palette] ${GIF_PALETTE_USE_FILTER}`;
      expect(addAdditionalArgs([], "gif", "gif", true).slice(0, 2)).toEqual(["-filter_complex", graph("fps=30,")]);
      expect(addAdditionalArgs(["-r", "10"], "gif", "gif", true).slice(0, 4)).toEqual(["-r", "10", "-filter_complex", graph("")]);
      expect(addAdditionalArgs(["-vf", "scale=320:-1"], "gif", "gif", true)).not.toContain("-filter_complex");
    });

    it.each<[string, string, string[], string[]]>([
      ["mp4", "mov", [], ["-c:v", "copy"]],
      ["mkv", "mp4", ["-t", "5"], ["-t", "5", "-vf", `${SMALL_FRAME_PAD},${EVEN_PAD}`]],
      ["png", "mp4", ["-s", "100x50"], ["-vf", `scale=100:50,${SMALL_FRAME_PAD},${EVEN_PAD}`]],
      ["mp4", "avi", ["-c:v", "mpeg4"], ["-c:v", "mpeg4", "-vf", SMALL_FRAME_PAD]],
      ["mp4", "webm", [], ["-fflags", "+genpts", "-c:v", "libvpx", "-c:a", "libvorbis"]],
    ])("%s to %s with %j", (input, target, args, expected) => {
      expect(addAdditionalArgs([...args], input, target, true)).toEqual(expected);
    });
  });
});

describe("the named normalisers", () => {
  it("gives GIF sources in VP8/VP9 an alpha pixel format unless one is set", () => {
    expect(normalizeGifVpxAlphaArgs(["-c:v", "libvpx-vp9"], "GIF")).toEqual(["-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p"]);
    expect(normalizeGifVpxAlphaArgs(["-c:v:0=libvpx", "-auto_alt_ref", "1"], "gif")).toEqual(["-c:v:0=libvpx", "-auto_alt_ref", "1", "-pix_fmt", "yuva420p"]);
    expect(normalizeGifVpxAlphaArgs(["-c:v", "libvpx", "-pix_fmt", "yuv420p"], "mp4")).toEqual(["-c:v", "libvpx", "-pix_fmt", "yuv420p"]);
  });

  it("adds -bf 0 only for an image into an ISO container", () => {
    expect(normalizeImageHevcIsoBmffArgs(["-c:v", "libx265"], "mp4", "mp4")).toEqual(["-c:v", "libx265"]);
    expect(normalizeImageHevcIsoBmffArgs(["-c:v", "libx265"], "png", "mkv")).toEqual(["-c:v", "libx265"]);
    expect(normalizeImageHevcIsoBmffArgs(["-c:v", "libx265", "-x265-params", "bframes=0"], "jpg", "mp4")).toEqual([
      "-c:v",
      "libx265",
      "-x265-params",
      "bframes=0",
    ]);
  });

  it("reads the last audio bitrate with its unit", () => {
    expect(forceMpegAudioOutputArgs(["-b:a", "0.2m"], "ts")).toEqual(["-b:a", "0.2m", "-ar", "48000"]);
    expect(forceMpegAudioOutputArgs(["-b:a", "320k", "-b:a", "128k"], "ts")).toEqual(["-b:a", "320k", "-b:a", "128k"]);
    expect(forceMpegAudioOutputArgs(["-b:a", "320k", "-c:a", "ac3"], "ts")).toEqual(["-b:a", "320k", "-c:a", "ac3"]);
    expect(forceMpegAudioOutputArgs(["-b:a", "320k", "-c:a", "copy"], "ts")).toEqual(["-b:a", "320k", "-c:a", "copy"]);
  });

  it("leaves other video codecs in legacy containers alone", () => {
    expect(forceLegacyVideoOutputArgs(["-c:v", "libx264"], "ts")).toEqual(["-c:v", "libx264", "-vf", EVEN_PAD]);
    expect(forceLegacyVideoOutputArgs(["-c:v", "ffv1"], "mkv")).toEqual(["-c:v", "ffv1"]);
  });
});

describe("audio-only outputs", () => {
  it.each<[string, string, string[], string[]]>([
    ["mp4", "mp3", ["-map", "0:v:0", "-an", "--vn", "-b:a", "192k"], ["-b:a", "192k", "-vn", "-map", "0:a:0"]],
    ["mkv", "flac", ["-map", "0:a:1", "--map=0:a?", "-map", "0:s"], ["-vn", "-map", "0:a:1", "-map", "0:a?"]],
    ["wav", "rm", [], ["-vn", "-map", "0:a:0"]],
    ["mp4", "rm", ["-map", "0"], ["-map", "0"]],
    ["wav", "mpg", ["-c:a", "ac3"], ["-c:a", "ac3", "-packetsize", "512"]],
    ["mp4", "vob", ["-vn", "-c:a", "ac3", "-packetsize", "1024"], ["-vn", "-c:a", "ac3", "-packetsize", "1024"]],
    [
      "mp3",
      "ra",
      ["-b:a", "128k", "-ac", "2", "-ar=44100", "-map", "0:a:0", "-an"],
      ["-ar=44100", "-vn", "-map", "0:a:0", "-c:a", "real_144", "-ar", "8000", "-ac", "1"],
    ],
  ])("%s to %s with %j", (input, target, args, expected) => {
    expect(forceAudioOnlyOutputArgs(args, input, target)).toEqual(expected);
  });

  it("routes a mapped filter output through anull under a fresh label", () => {
    const args = ["-filter_complex", "[0:a]volume=2[loud];[0:v]null[__mph_audio_0]", "-map", "[loud]", "-map", "[__mph_audio_0]"];
    expect(forceAudioOnlyOutputArgs(args, "mp4", "mp3")).toEqual([
      "-filter_complex",
      "[0:a]volume=2[loud];[0:v]null[__mph_audio_0];[loud]anull[__mph_audio_1];[__mph_audio_0]anull[__mph_audio_2]",
      "-vn",
      "-map",
      "[__mph_audio_1]",
      "-map",
      "[__mph_audio_2]",
    ]);
    expect(() => forceAudioOnlyOutputArgs([...args, "-map", "[quiet]"], "mp4", "mp3")).toThrow(
      "Cannot validate named filter output [quiet] for audio-only conversion: no matching output label was found.",
    );
  });

  it("takes only labels that follow a filter, outside quotes, as outputs", () => {
    const quoted = ["-lavfi=[0:a]aeval='val(0)*0.5[x]'[out]", "-map", "[x]"];
    expect(() => forceAudioOnlyOutputArgs(quoted, "mp4", "wav")).toThrow("Cannot validate named filter output [x]");
    expect(() => forceAudioOnlyOutputArgs(["-filter_complex", "[in]anull[a]", "-map", "[in]"], "mp4", "wav")).toThrow(
      "Cannot validate named filter output [in]",
    );
    expect(forceAudioOnlyOutputArgs(quoted.slice(0, 1).concat("-map", "[out]"), "mp4", "wav")).toEqual([
      "-lavfi=[0:a]aeval='val(0)*0.5[x]'[out];[out]anull[__mph_audio_0]",
      "-vn",
      "-map",
      "[__mph_audio_0]",
    ]);
  });
});

describe("timestamp and rate normalisers", () => {
  it.each<[string, (args: string[]) => string[], string[], string[]]>([
    [
      "a timed audio output counts samples",
      (a) => normalizeTimedAudioOnlyOutputTimestampArgs(a, "mp4", "mp3"),
      ["-t", "5"],
      ["-t", "5", "-af", "asetpts=N/SR/TB"],
    ],
    [
      "in front of the user's audio filters",
      (a) => normalizeTimedAudioOnlyOutputTimestampArgs(a, "wav", "ogg"),
      ["-t", "5", "-af", "volume=2"],
      ["-t", "5", "-af", "asetpts=N/SR/TB,volume=2"],
    ],
    ["not for RealMedia sources", (a) => normalizeTimedAudioOnlyOutputTimestampArgs(a, "rm", "mp3"), ["-t", "5"], ["-t", "5"]],
    ["not for video into rm", (a) => normalizeTimedAudioOnlyOutputTimestampArgs(a, "mp4", "rm"), ["-t", "5"], ["-t", "5"]],
    [
      "not when the audio is copied",
      (a) => normalizeTimedAudioOnlyOutputTimestampArgs(a, "mp4", "m4a"),
      ["-t", "5", "-codec", "copy"],
      ["-t", "5", "-codec", "copy"],
    ],
    [
      "ASF sources with a duration",
      (a) => normalizeTimedAsfInputTimestampArgs(a, "WMV"),
      ["-t", "5", "-filter:a:0=volume=2"],
      ["-t", "5", "-filter:a:0=asetpts=N/SR/TB,volume=2"],
    ],
    ["low-rate sources at a chosen bitrate", (a) => normalizeLowRateInputAudioBitrateArgs(a, "paf"), ["-b:a", "192k"], ["-b:a", "192k", "-ar", "48000"]],
    [
      "a chosen sample rate wins",
      (a) => normalizeLowRateInputAudioBitrateArgs(a, "ra"),
      ["-b:a", "192k", "-sample_rate", "44100"],
      ["-b:a", "192k", "-sample_rate", "44100"],
    ],
    ["RealMedia sources rebuild their timestamps", (a) => normalizeRealMediaInputTimestampArgs(a, "rm"), [], ["-af", "asetpts=STARTPTS+N/SR/TB"]],
    ["not without audio", (a) => normalizeRealMediaInputTimestampArgs(a, "ra"), ["--an"], ["--an"]],
  ])("%s", (_case, rule, args, expected) => {
    expect(rule(args)).toEqual(expected);
  });
});

describe("flattening onto a background colour", () => {
  const graph = (colour: string, after = "") => `color=c=${colour},format=rgb24[bg];[bg][0:v]scale2ref[bg][fg];[bg][fg]overlay=format=rgb:shortest=1${after}`;

  it.each<[string, string[], string, string[]]>([
    ["a colour name", ["-q:v", "2"], "white", ["-q:v", "2", "-filter_complex", graph("white")]],
    ["a hex colour", [], "#FF00FF", ["-filter_complex", graph("#FF00FF")]],
    ["the user's filters after the overlay", ["-vf", "scale=64:-1", "-q:v", "3"], "black", ["-q:v", "3", "-filter_complex", graph("black", ",scale=64:-1")]],
    ["a complex graph of the user's own", ["-filter_complex", "null"], "white", ["-filter_complex", "null"]],
  ])("%s", (_, args, colour, expected) => {
    expect(flattenOntoBackgroundArgs(args, colour)).toEqual(expected);
  });

  it("refuses a colour that would end the filter", () => {
    expect(() => flattenOntoBackgroundArgs([], "white;[0:v]null")).toThrow("Invalid background color: white;[0:v]null");
  });

  it("is applied only where the engine asks for it, and its option never reaches FFmpeg", () => {
    const log: string[] = [];
    const asked = prepareFfmpegArgs(["-background", "white", "-flatten", FLATTEN_BACKGROUND_OPTION, "white"], "png", "jpg", {
      inPage: false,
      log: (l) => log.push(l),
    });
    expect(asked.slice(-2)).toEqual(["-filter_complex", graph("white")]);
    expect([...asked, ...log].join("\n")).not.toContain(FLATTEN_BACKGROUND_OPTION);
    expect(prepareFfmpegArgs(["-background", "white", "-flatten"], "png", "jpg", { inPage: false, log: () => {} })).not.toContain("-filter_complex");
  });
});
