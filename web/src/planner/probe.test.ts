import { statSync } from "node:fs";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  audioEncodeLossless,
  capTimeSettings,
  choosePixelFormat,
  clampTimeText,
  clearSourceProbes,
  dropInheritedArgs,
  encoderPixelFormats,
  encoderPixelSupport,
  equalsInherited,
  flacPrecisionArgs,
  parseFfmpegDiagnostic,
  precisionFits,
  probeSource,
  sameAsSourceArgs,
  sameAsSourceSettings,
  samplePrecision,
  settingValueLabel,
  shortestSourceDuration,
  shownSettingValue,
  sourceAudioDefaults,
  sourceAudioEncoder,
  sourceMatchingArgs,
  sourceRateArgs,
  sourcePixelFormat,
  sourcePrefill,
  sourceVideoEncoder,
  type AudioPrecision,
  type EncoderPixelMap,
  type SourceAwareDefinition,
  type SourceProbe,
} from "./probe";
import { settingsForPair } from "./settings";
import { encoderHelp, fakeProbeHost, ffmpeg, ffmpegAvailable, ffmpegDiagnostic, mediaFolder, parseEncoderPixels } from "./testing";

/** A diagnostic as FFmpeg prints it for an input with the given stream lines. */
const diagnostic = (streams: string[], head: string[] = []) =>
  [
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/tmp/in.mp4':",
    "  Metadata:",
    ...head,
    "  Duration: 00:01:02.50, start: 0.000000, bitrate: 4700 kb/s",
    ...streams.map((s) => `  ${s}`),
  ].join("\n");

const probeOf = (streams: string[], encoderPixels: EncoderPixelMap | null = null, head: string[] = []): SourceProbe => ({
  ...parseFfmpegDiagnostic(diagnostic(streams, head)),
  encoderPixels,
});

const H264 =
  "Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1 DAR 16:9], 4500 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)";
const VP9 = "Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, progressive), 640x360, SAR 1:1 DAR 16:9, 25 fps, 25 tbr, 1k tbn";
const PRORES = "Stream #0:0: Video: prores (HQ) (apch / 0x68637061), yuv422p10le(tv, progressive), 1280x720, 90000 kb/s, 24 fps";
const AAC = "Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 128 kb/s (default)";
const PCM24 = "Stream #0:1: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 48000 Hz, stereo, s32 (24 bit), 2304 kb/s";
const PCM32 = "Stream #0:0: Audio: pcm_s32le ([1][0][0][0] / 0x0001), 48000 Hz, stereo, s32, 3072 kb/s";
const PCM16 = "Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, mono, s16, 705 kb/s";
const FLOAT32 = "Stream #0:0: Audio: pcm_f32le ([3][0][0][0] / 0x0003), 44100 Hz, stereo, flt, 2822 kb/s";
const FLAC24 = "Stream #0:0: Audio: flac, 96000 Hz, 5.1(side), s32 (24 bit)";

describe("parseFfmpegDiagnostic", () => {
  it("reads the video and audio lines, turning a quarter rotation", () => {
    const text = [
      diagnostic([H264, "  Side data:", "    displaymatrix: rotation of -90.00 degrees", PCM24]),
      "Output #0, matroska, to 'out.mkv':",
      "  Stream #0:0: Video: ffv1, bgra, 10x10, 1 kb/s, 5 fps",
    ].join("\n");
    const probe = parseFfmpegDiagnostic(text);
    expect(probe.codec).toBe("h264");
    expect(probe.audioCodec).toBe("pcm_s24le");
    expect(probe.values).toEqual({
      "c:v": "libx264",
      pix_fmt: "yuv420p",
      s: "1080x1920",
      r: 29.97,
      aspect: "9:16",
      "b:v": 4500,
      acodec: "pcm_s24le",
      ar: 48000,
      ac: 2,
      sample_fmt: "s32",
      "b:a": 2304,
      t: "00:01:02.50",
      ss: "00:00:00",
    });
    expect(probe.audioPrecision).toEqual({ kind: "integer", bits: 24 });
    expect(probe.diagnostic).not.toContain("Output #");
    expect(probe.diagnostic).toContain("Duration:");
  });

  it.each([
    ["rotation of 180.00 degrees", "1920x1080", "16:9"],
    ["rotation of 270.00 degrees", "1080x1920", "9:16"],
    ["rotation of 90.00 degrees", "1080x1920", "9:16"],
  ])("with %s the size is %s", (rotation, size, aspect) => {
    const probe = parseFfmpegDiagnostic(diagnostic([H264, `    displaymatrix: ${rotation}`]));
    expect([probe.values.s, probe.values.aspect]).toEqual([size, aspect]);
  });

  it("reads channel names, counts and precision from the sample format", () => {
    expect(probeOf([FLAC24]).values).toMatchObject({ acodec: "flac", ar: 96000, ac: 6, sample_fmt: "s32" });
    expect(probeOf([FLAC24]).audioPrecision).toEqual({ kind: "integer", bits: 24 });
    expect(probeOf(["Stream #0:0: Audio: opus, 48000 Hz, 3 channels, fltp"]).values).toMatchObject({ acodec: "libopus", ac: 3, sample_fmt: "fltp" });
    expect(probeOf(["Stream #0:0: Audio: vorbis, 44100 Hz, 7.1, fltp, 320 kb/s"]).values).toMatchObject({ acodec: "libvorbis", ac: 8, "b:a": 320 });
    expect(probeOf([FLOAT32]).audioPrecision).toEqual({ kind: "float", bits: 32 });
  });

  it("skips cover art and knows nothing of codecs it cannot name", () => {
    const probe = probeOf([
      "Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 192 kb/s",
      "Stream #0:1: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 300x300 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)",
    ]);
    expect(probe.codec).toBeNull();
    expect(probe.values.s).toBeUndefined();
    expect(probe.values.acodec).toBe("libmp3lame");
    const odd = probeOf(["Stream #0:0: Video: rawvideo (I420 / 0x30323449), yuv420p, 320x240, 25 fps", "Stream #0:1: Audio: adpcm_ms, 22050 Hz, mono, s16"]);
    expect(odd.values["c:v"]).toBeUndefined();
    expect(odd.values.acodec).toBeUndefined();
    expect(odd.values).toMatchObject({ pix_fmt: "yuv420p", s: "320x240", sample_fmt: "s16" });
    expect(parseFfmpegDiagnostic("").values).toEqual({});
  });

  it("finds alpha in VP9 metadata and in an AVIF's second stream", () => {
    expect(probeOf([VP9, "  Metadata:", "    alpha_mode      : 1", "    ENCODER         : Lavc59"]).values.pix_fmt).toBe("yuva420p");
    expect(probeOf([VP9, "  Metadata:", "    alpha_mode      : 0"]).values.pix_fmt).toBe("yuv420p");
    // Another stream's metadata does not count.
    expect(probeOf([VP9, "Stream #0:1: Video: vp8, yuv420p, 8x8", "  Metadata:", "    alpha_mode : 1"]).values.pix_fmt).toBe("yuv420p");

    const colour = "Stream #0:0[0x1]: Video: av1 (libdav1d) (Main) (av01 / 0x31307661), yuv444p10le(pc), 64x64, 25 fps (default)";
    const alpha = "Stream #0:1[0x2]: Video: av1 (libdav1d) (Main) (av01 / 0x31307661), gray10le(pc), 64x64, 25 fps";
    expect(probeOf([colour, alpha], null, ["    major_brand     : avif"]).values.pix_fmt).toBe("yuva444p10le");
    expect(probeOf([colour, alpha], null, ["    major_brand     : mp42"]).values.pix_fmt).toBe("yuv444p10le");
    expect(probeOf([colour], null, ["    major_brand     : avis"]).values.pix_fmt).toBe("yuv444p10le");
  });
});

describe("probeSource", () => {
  const HEADERS = diagnostic([H264, AAC]);
  const PIXELS = { libx264: ["yuv420p"], libopenh264: [] };
  const files = () => Object.fromEntries(Array.from({ length: 26 }, (_, i) => [`/m/${i}.mp4`, { size: 100 + i, mtime: 1000 }]));
  const answering =
    (headers: unknown = HEADERS, pixels: unknown = PIXELS) =>
    (command: string) => {
      if (command === "compression_source_headers") return headers instanceof Error ? Promise.reject(headers) : headers;
      if (command === "video_encoder_pixel_formats") return pixels instanceof Error ? Promise.reject(pixels) : pixels;
      throw new Error(`unexpected ${command}`);
    };
  const headerCalls = (host: ReturnType<typeof fakeProbeHost>) => host.calls.filter((c) => c.command === "compression_source_headers").length;

  beforeEach(() => clearSourceProbes());

  it("asks both commands with the tool path and joins their answers", async () => {
    const host = fakeProbeHost(answering(), files());
    const probe = await probeSource("/m/0.mp4", { ...host, customPath: "/opt/ffmpeg" });
    expect(host.calls).toEqual([
      { command: "compression_source_headers", args: { path: "/m/0.mp4", manualToolPath: "/opt/ffmpeg" } },
      { command: "video_encoder_pixel_formats", args: { manualToolPath: "/opt/ffmpeg" } },
    ]);
    expect(probe.values["c:v"]).toBe("libx264");
    expect(probe.encoderPixels).toEqual(PIXELS);
  });

  it("shares one probe while the file is unchanged and asks again when it changes", async () => {
    const host = fakeProbeHost(answering(), files());
    const [a, b] = await Promise.all([probeSource("/m/0.mp4", host), probeSource("/m/0.mp4", host)]);
    expect(a).toBe(b);
    expect(await probeSource("/m/0.mp4", host)).toBe(a);
    expect(host.calls).toHaveLength(2);

    host.files["/m/0.mp4"] = { size: 100, mtime: new Date(2000) };
    expect(await probeSource("/m/0.mp4", host)).not.toBe(a);
    expect(headerCalls(host)).toBe(2);
    await probeSource("/m/0.mp4", { ...host, customPath: "/other/ffmpeg" });
    expect(headerCalls(host)).toBe(3);
  });

  it("keeps 24 probes: the 25th distinct one pushes out the first", async () => {
    const host = fakeProbeHost(answering(), files());
    for (let i = 0; i < 25; i++) await probeSource(`/m/${i}.mp4`, host);
    expect(headerCalls(host)).toBe(25);
    await probeSource("/m/1.mp4", host);
    expect(headerCalls(host)).toBe(25);
    await probeSource("/m/0.mp4", host);
    expect(headerCalls(host)).toBe(26);
  });

  it("leaves no entry behind when the diagnostic fails, and fails when the stat does", async () => {
    const failing = fakeProbeHost(answering(new Error("FFmpeg is needed to inspect this file")), files());
    await expect(probeSource("/m/0.mp4", failing)).rejects.toThrow("FFmpeg is needed to inspect this file");
    const working = fakeProbeHost(answering(), files());
    await expect(probeSource("/m/0.mp4", working)).resolves.toMatchObject({ codec: "h264" });
    expect(headerCalls(working)).toBe(1);

    await expect(probeSource("/gone.mp4", working)).rejects.toThrow("No such file");
    expect(headerCalls(working)).toBe(1);
  });

  it("treats a failed or odd encoder answer as no information", async () => {
    const host = fakeProbeHost(answering(HEADERS, new Error("Open encoding settings in the converter")), files());
    expect((await probeSource("/m/0.mp4", host)).encoderPixels).toBeNull();
    expect(
      await encoderPixelSupport(
        "",
        fakeProbeHost(() => "nonsense"),
      ),
    ).toBeNull();
    expect(
      await encoderPixelSupport(
        "",
        fakeProbeHost(() => ({ png: ["rgb24", 7], gif: "pal8" })),
      ),
    ).toEqual({ png: ["rgb24"] });
  });

  it("starts both native calls at once", async () => {
    let release: (v: unknown) => void = () => {};
    const host = fakeProbeHost(() => new Promise((resolve) => (release = resolve)), files());
    const pending = probeSource("/m/0.mp4", host);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(host.calls.map((c) => c.command)).toEqual(["compression_source_headers", "video_encoder_pixel_formats"]);
    release({});
    void pending.catch(() => {});
  });
});

describe("precision", () => {
  it.each<[string, number | undefined, AudioPrecision | null]>([
    ["flt", undefined, { kind: "float", bits: 32 }],
    ["fltp", undefined, { kind: "float", bits: 32 }],
    ["pcm_f32be", undefined, { kind: "float", bits: 32 }],
    ["dblp", undefined, { kind: "float", bits: 64 }],
    ["pcm_f64le", undefined, { kind: "float", bits: 64 }],
    ["s16", undefined, { kind: "integer", bits: 16 }],
    ["s32", 24, { kind: "integer", bits: 24 }],
    ["u8", undefined, { kind: "integer", bits: 8 }],
    ["pcm_s24le", undefined, { kind: "integer", bits: 24 }],
    ["aac", undefined, null],
    ["s302m", undefined, null],
    ["pcm_mulaw", undefined, null],
  ])("%s (%s bit) is %j", (name, bits, precision) => {
    expect(samplePrecision(name, bits)).toEqual(precision);
  });

  const int = (bits: number): AudioPrecision => ({ kind: "integer", bits });
  const float = (bits: number): AudioPrecision => ({ kind: "float", bits });
  it.each<[AudioPrecision | null, AudioPrecision | null, boolean]>([
    [int(24), int(32), true],
    [int(32), int(24), false],
    [int(24), float(32), true],
    [int(32), float(32), false],
    [int(32), float(64), true],
    [float(32), int(32), false],
    [float(64), float(32), false],
    [null, int(16), false],
  ])("%j fits into %j: %s", (source, output, fits) => {
    expect(precisionFits(source, output)).toBe(fits);
  });

  it.each<[string, string[], string[]]>([
    [PCM32, [], ["-bits_per_raw_sample", "32", "-strict", "-2"]],
    [PCM32, ["-sample_fmt", "s16"], ["-sample_fmt", "s16"]],
    [PCM32, ["-sample_fmt", "s32"], ["-sample_fmt", "s32", "-bits_per_raw_sample", "32", "-strict", "-2"]],
    [PCM32, ["-strict", "1"], ["-strict", "1"]],
    [PCM32, ["-strict", "experimental"], ["-strict", "experimental", "-bits_per_raw_sample", "32"]],
    [PCM24, [], []],
    [PCM16, ["-bits_per_raw_sample", "32"], ["-bits_per_raw_sample", "32", "-strict", "-2"]],
    [FLOAT32, [], []],
  ])("FLAC from %s with %j gets %j", (line, args, expected) => {
    expect(flacPrecisionArgs(args, probeOf([line]), "flac")).toEqual(expected);
  });

  it("adds nothing for other codecs", () => {
    expect(flacPrecisionArgs([], probeOf([PCM32]), "alac")).toEqual([]);
  });

  it.each<[string, string, string[], boolean]>([
    [PCM24, "flac", [], true],
    [PCM32, "flac", [], true],
    [PCM32, "flac", ["-strict", "1"], false],
    [PCM24, "alac", [], true],
    [PCM32, "alac", [], false],
    [PCM24, "pcm_s24be", [], true],
    [PCM24, "pcm_s16le", [], false],
    [PCM24, "aac", [], false],
    [PCM24, "flac", ["-ar", "44100"], false],
    [PCM24, "flac", ["-ar", "48000", "-ac", "2"], true],
    [PCM24, "flac", ["-af", "volume=2"], false],
    [FLOAT32, "wavpack", [], true],
    [FLOAT32, "wavpack", ["-sample_fmt", "s16p"], false],
    [FLOAT32, "flac", [], false],
    [PCM16, "tta", ["-sample_fmt", "s16"], true],
  ])("%s to %s with %j keeps every sample: %s", (line, codec, args, lossless) => {
    expect(audioEncodeLossless(probeOf([line]), codec, args)).toBe(lossless);
  });
});

describe("encoders and pixel formats", () => {
  it.each<[string | null, string, string, string | undefined, EncoderPixelMap | null, { pixel: string | null; preserves: boolean }]>([
    ["yuv420p10le", "libx264", "mp4", undefined, null, { pixel: "yuv420p10le", preserves: true }],
    ["rgba", "libx264", "mp4", undefined, null, { pixel: "yuv444p", preserves: false }],
    ["pal8", "png", "mkv", undefined, null, { pixel: "rgba", preserves: true }],
    ["rgba", "png", "mkv", "pal8", null, { pixel: "pal8", preserves: false }],
    ["bgra", "png", "mkv", "+rgba", null, { pixel: "rgba", preserves: true }],
    ["rgb24", "libx264", "mp4", "yuv420p", null, { pixel: "yuv420p", preserves: false }],
    ["bgr24", "libx264rgb", "mkv", "+", null, { pixel: "bgr24", preserves: true }],
    ["gbrp", "libx264rgb", "mkv", undefined, null, { pixel: "rgb24", preserves: true }],
    ["yuva420p", "libvpx-vp9", "webm", undefined, null, { pixel: "yuva420p", preserves: true }],
    ["yuva420p", "libvpx-vp9", "mp4", undefined, null, { pixel: "yuv444p", preserves: false }],
    ["yuv420p12le", "libx264", "mp4", undefined, null, { pixel: "yuv444p", preserves: false }],
    ["yuv420p12le", "libx265", "mkv", undefined, null, { pixel: "yuv420p12le", preserves: true }],
    ["yuv422p10le", "libaom-av1", "mp4", undefined, { "libaom-av1": ["yuv420p", "yuv444p10le"] }, { pixel: "yuv444p10le", preserves: false }],
    ["rgba64le", "png", "mkv", undefined, null, { pixel: "rgba64be", preserves: true }],
    ["gray16le", "libx264", "mp4", undefined, null, { pixel: "yuv444p", preserves: false }],
    ["gray16be", "ffv1", "mkv", undefined, null, { pixel: "gray16le", preserves: true }],
    ["yuv420p10le", "libx264", "mp4", undefined, { libx264: ["yuv420p", "yuv444p"] }, { pixel: "yuv444p", preserves: false }],
    ["yuv420p", "rv10", "rm", undefined, null, { pixel: "yuv420p", preserves: true }],
    ["nv12", "wmv2", "wmv", undefined, null, { pixel: "yuv420p", preserves: false }],
    [null, "libx264", "mp4", undefined, null, { pixel: null, preserves: false }],
  ])("%s for %s in %s (asked %s, map %j)", (source, encoder, container, requested, map, choice) => {
    expect(choosePixelFormat(source, encoder, container, requested, map)).toEqual(choice);
  });

  it("lists an encoder's formats for the container and the installed FFmpeg", () => {
    expect(encoderPixelFormats("libvpx", "webm")).toEqual(["yuv420p", "yuva420p"]);
    expect(encoderPixelFormats("libvpx", "ogv")).toEqual(["yuv420p"]);
    expect(encoderPixelFormats("wmv2", "wmv")).toEqual(["yuv420p"]);
    expect(encoderPixelFormats("nothing", "png")).toEqual([]);
    expect(encoderPixelFormats("libx264", "mp4", { libx264: [] })).toEqual([]);
    expect(encoderPixelFormats("libx264", "mp4", { png: [] })).toHaveLength(6);
  });

  it.each<[string[], string, boolean, string | null, EncoderPixelMap | null]>([
    [[H264], "mp4", false, "libx264", null],
    [[H264], "webm", false, null, null],
    [[H264], "mp4", false, null, { libx264: [] }],
    [[VP9], "mp4", true, "libvpx-vp9", null],
    [[PRORES], "mov", false, "prores_ks", null],
    [[PRORES], "mov", true, "libx264", null],
    [[PRORES], "webm", true, null, null],
    [[AAC], "mp4", false, null, null],
  ])("the video encoder of %j in %s (size target %s) is %s", (streams, container, sizeTarget, encoder, map) => {
    expect(sourceVideoEncoder(probeOf(streams, map), container, sizeTarget)).toBe(encoder);
  });

  it.each([
    [PCM24, "aif", "pcm_s24be"],
    [FLOAT32, "wav", "pcm_f32le"],
    [FLAC24, "wav", "pcm_s24le"],
    [FLAC24, "mkv", "flac"],
    [PCM32, "caf", "pcm_s32le"],
    [PCM16, "au", "pcm_s16be"],
    [FLOAT32, "aif", "pcm_f32be"],
    // A lossy source's float samples are no depth of its own: the container's 16-bit default.
    [AAC, "wav", null],
    [AAC, "mka", "aac"],
    // A lossless source into a sound container whose own codec is lossy gets that codec.
    [FLAC24, "ogg", null],
    [FLAC24, "mka", null],
    [PCM16, "m4a", null],
    [PCM24, "mp3", null],
    [PCM24, "png", null],
  ])("the audio codec of %s in %s is %s", (line, container, codec) => {
    expect(sourceAudioEncoder(probeOf([line]), container)).toBe(codec);
  });

  it("keeps the source's pixel format only where the encoder takes it", () => {
    expect(sourcePixelFormat(probeOf([PRORES]), "prores_ks", "mov")).toBe("yuv422p10le");
    expect(sourcePixelFormat(probeOf([PRORES]), "mpeg4", "mp4")).toBeNull();
    expect(sourcePixelFormat(probeOf([H264], { libx264: ["yuv444p"] }), "libx264", "mp4")).toBeNull();
  });

  it.each([
    ["c:v", "libx264", "H.264"],
    ["acodec", "libopus", "Opus"],
    ["acodec", "pcm_s16le", "pcm_s16le"],
    ["s", "1920x1080", "1920 × 1080"],
    ["r", 30, "30"],
  ])("shows %s %s as %s", (key, value, label) => {
    expect(settingValueLabel(key, value)).toBe(label);
  });
});

describe("arguments that keep the source", () => {
  const film = probeOf([H264, AAC]);
  const other = probeOf([VP9, "Stream #0:1: Audio: opus, 48000 Hz, stereo, fltp"]);

  it.each<[string[], SourceProbe[], string, string, string[]]>([
    [[], [film], "mkv", "", ["-acodec", "aac", "-ar", "44100", "-c:v", "libx264"]],
    [["-c:a", "flac", "-ar", "96000"], [film], "mkv", "", ["-c:a", "flac", "-ar", "96000", "-c:v", "libx264"]],
    [["-c:v:0", "ffv1"], [film], "mkv", "", ["-c:v:0", "ffv1", "-acodec", "aac", "-ar", "44100"]],
    [[], [film, other], "mkv", "", ["-ar", "44100"]],
    [["-video_size_percent", "50"], [probeOf([PRORES])], "mov", "", ["-video_size_percent", "50", "-c:v", "libx264"]],
    [[], [], "webm", "png", ["-c:v", "libvpx-vp9"]],
    [[], [film], "webm", "mp4", ["-ar", "44100", "-c:v", "libvpx"]],
    [[], [], "webm", "", []],
  ])("%j from %j into %s (input %s)", (args, probes, container, input, expected) => {
    expect(sameAsSourceArgs(args, probes, container, input)).toEqual(expected);
  });

  it("adds the audio codec only when every source agrees", () => {
    expect(sourceAudioDefaults([], [probeOf([PCM24]), probeOf([FLAC24])], "wav")).toEqual(["-acodec", "pcm_s24le", "-ar", "48000"]);
    expect(sourceAudioDefaults([], [probeOf([PCM24]), probeOf([PCM16])], "wav")).toEqual(["-ar", "44100"]);
    expect(sourceAudioDefaults([], [probeOf([H264])], "mp4")).toEqual([]);
    expect(sourceAudioDefaults(["-x"], [], "mp4")).toEqual(["-x"]);
  });

  it.each<[string[], SourceProbe, string, string[]]>([
    [[], film, "mkv", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"]],
    [["-c:v", "libx265"], film, "mkv", ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-c:a", "aac"]],
    [["-pix_fmt", "yuv444p", "-acodec", "flac"], film, "mkv", ["-pix_fmt", "yuv444p", "-acodec", "flac", "-c:v", "libx264"]],
    [[], probeOf([PRORES, PCM24]), "mov", ["-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"]],
    // No encoder of the source fits: the container's own formats decide the pixel format.
    [[], film, "webm", ["-pix_fmt", "yuv420p"]],
    [[], probeOf([FLAC24]), "wav", ["-c:a", "pcm_s24le"]],
  ])("%j from the source into %s", (args, probe, container, expected) => {
    expect(sourceMatchingArgs(args, probe, container)).toEqual(expected);
  });
});

describe("a re-encode into the source's own format keeps its bitrates", () => {
  const film = probeOf([H264, AAC]);
  it.each<[string, string[], SourceProbe | null, string[]]>([
    ["a trim with the source's encoders", ["-ss", "1", "-c:v", "libx264", "-c:a", "aac"], film, ["-b:v", "4500k", "-b:a", "128k"]],
    ["a rate of the user's own", ["-c:v", "libx264", "-crf", "30", "-c:a", "aac", "-b:a", "96k"], film, []],
    ["the audio dropped", ["-c:v", "libx264", "-an"], film, ["-b:v", "4500k"]],
    ["another encoder", ["-c:v", "libx265", "-c:a", "libopus"], film, []],
    ["streams copied", ["-c:v", "copy", "-c:a", "copy"], film, []],
    ["no rate in the source", ["-c:v", "libvpx-vp9"], probeOf([VP9]), []],
    ["a lossless audio source", ["-c:a", "flac"], probeOf([FLAC24]), []],
    ["no probe", ["-c:v", "libx264"], null, []],
  ])("%s", (_, args, probe, added) => {
    expect(sourceRateArgs(args, probe)).toEqual([...args, ...added]);
  });
});

describe("Same as source", () => {
  const film = probeOf([H264, AAC], { libx264: ["yuv420p", "yuv422p"], libopenh264: [] });
  const definitions = settingsForPair("mov", "mp4");
  const byKey = (list: SourceAwareDefinition[], key: string) => list.find((d) => d.key === key);

  it("labels Auto with what the source keeps and puts the source keys first", () => {
    const list = sameAsSourceSettings(definitions, [film], "mp4");
    expect(list.slice(0, 5).map((d) => d.key)).toEqual(["c:v", "acodec", "s", "r", "pix_fmt"]);
    expect(byKey(list, "c:v")).toMatchObject({ defaultLabel: "H.264", inheritedValue: "libx264", sourceValue: "libx264", sourceVaries: false });
    expect(byKey(list, "c:v")?.options).not.toContain("libopenh264");
    expect(byKey(list, "c:v")?.optionLabels).toMatchObject({ libx265: "H.265 / HEVC" });
    expect(byKey(list, "s")).toMatchObject({ defaultLabel: "1920 × 1080", inheritedValue: "1920x1080" });
    expect(byKey(list, "r")).toMatchObject({ defaultLabel: "29.97", inheritedValue: 29.97 });
    expect(byKey(list, "pix_fmt")?.options).toEqual(["yuv420p", "yuv422p"]);
    expect(byKey(list, "ac")).toMatchObject({ inheritedValue: 2, defaultLabel: "2" });
    expect(byKey(list, "b:a")).toMatchObject({ defaultLabel: "Auto", sourceValue: 128 });
    expect(byKey(list, "b:a")?.inheritedValue).toBeUndefined();
    expect(byKey(list, "ss")?.max).toBe(62.5);
    expect(byKey(list, "preset")).toBeDefined();
  });

  it("says Same as source when the sources disagree, and follows the arguments", () => {
    const list = sameAsSourceSettings(definitions, [film, probeOf([VP9])], "mp4");
    expect(byKey(list, "c:v")).toMatchObject({ defaultLabel: "Same as source", sourceVaries: true });
    expect(byKey(list, "c:v")?.inheritedValue).toBeUndefined();
    expect(byKey(list, "preset")).toBeUndefined();

    const filtered = sameAsSourceSettings(definitions, [film], "mp4", ["-vf", "scale=640:-1"]);
    expect(byKey(filtered, "s")?.defaultLabel).toBe("Auto");

    const sized = sameAsSourceSettings(settingsForPair("mp4", "mp4"), [film], "mp4", ["-video_size_percent", "50"]);
    expect(byKey(sized, "b:v")?.inheritedValue).toBe(Math.round(4500 * 0.5 * 0.97));
  });

  it("does not inherit a rate the container refuses", () => {
    const list = sameAsSourceSettings(settingsForPair("flac", "mp3"), [probeOf([FLAC24])], "mp3");
    expect(byKey(list, "ar")?.inheritedValue).toBeUndefined();
    expect(byKey(list, "ac")?.inheritedValue).toBeUndefined();
  });

  it.each([
    ["b:v", "2500k", 2500, true],
    ["b:a", "128", "128k", true],
    ["ss", "00:00:01.0005", 1, true],
    ["t", "00:00:02", 1, false],
    ["r", "30", 29.97, false],
    ["ac", "2", 2, true],
    ["pix_fmt", "yuv420p", "yuv420p", true],
    ["crf", "", 23, false],
    ["crf", 23, undefined, false],
  ])("%s: %j equals %j: %s", (key, value, inherited, equal) => {
    expect(equalsInherited(key, value, inherited)).toBe(equal);
  });

  it("hides and drops values that only repeat the inherited one, bitrates excepted", () => {
    const defs: SourceAwareDefinition[] = [
      { key: "c:v", type: "dropdown", description: "", inheritedValue: "libx264" },
      { key: "b:v", type: "slider", description: "", inheritedValue: 2500 },
      { key: "r", type: "slider", description: "", inheritedValue: 25 },
    ];
    expect(dropInheritedArgs(["-c:v", "libx264", "-b:v", "2500k", "-r", "25.0", "-c:v", "libx265"], defs)).toEqual(["-b:v", "2500k", "-c:v", "libx265"]);
    expect(shownSettingValue(defs[0], "libx264")).toBe("");
    expect(shownSettingValue(defs[0], "libx265")).toBe("libx265");
  });

  it.each<[SourceAwareDefinition, unknown]>([
    [{ key: "r", type: "slider", min: 10, max: 120, description: "", sourceValue: 25 }, 25],
    [{ key: "r", type: "slider", min: 10, max: 120, description: "", sourceValue: 240 }, undefined],
    [{ key: "r", type: "slider", description: "", sourceValue: 25, inheritedValue: 25 }, ""],
    [{ key: "ar", type: "dropdown", options: [44100], description: "", sourceValue: 48000 }, undefined],
    [{ key: "ar", type: "dropdown", options: [44100, 48000], description: "", sourceValue: 48000 }, 48000],
    [{ key: "r", type: "slider", description: "", readonly: true, sourceValue: 25 }, undefined],
    [{ key: "r", type: "slider", description: "" }, undefined],
  ])("prefills %j with %j", (definition, value) => {
    expect(sourcePrefill(definition)).toBe(value);
  });

  it("caps start and duration at the shortest source", () => {
    const short = probeOf([H264]);
    const shorter = { ...short, values: { ...short.values, t: "00:00:05.50" } };
    expect(shortestSourceDuration([short, shorter])).toBe(5.5);
    expect(shortestSourceDuration([short, { ...short, values: {} }])).toBeNull();
    expect(shortestSourceDuration([])).toBeNull();
    const capped = capTimeSettings(settingsForPair("mp4", "mp4"), [shorter]);
    expect(capped.filter((d) => d.max === 5.5).map((d) => d.key)).toEqual(["ss", "t"]);
    expect(clampTimeText("00:01:00", 30)).toBe("30");
    expect(clampTimeText("10", 30)).toBe("10");
    expect(clampTimeText("", 30)).toBe("");
    expect(clampTimeText("soon", 30)).toBe("soon");
    expect(clampTimeText("40", Number.NaN)).toBe("40");
  });
});

describe.runIf(ffmpegAvailable)("with real FFmpeg output", () => {
  const media = mediaFolder("probe");
  let pixels: Record<string, string[]> = {};
  const texts: Record<string, string> = {};

  beforeAll(async () => {
    await ffmpeg(
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=160x120:rate=25:duration=1",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=64x48:rate=10:duration=0.5,format=yuva420p",
      "-f",
      "lavfi",
      "-i",
      "sine=sample_rate=48000:duration=0.5",
      "-map",
      "0:v",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
      media.path("plain.mp4"),
      "-map",
      "1:v",
      "-c:v",
      "libvpx-vp9",
      "-pix_fmt",
      "yuva420p",
      "-deadline",
      "realtime",
      "-cpu-used",
      "8",
      media.path("alpha.webm"),
      "-map",
      "2:a",
      "-ac",
      "2",
      "-c:a",
      "pcm_s24le",
      media.path("deep.wav"),
    );
    // The display rotation is written when the stream is copied into a new file.
    await ffmpeg("-i", media.path("plain.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", media.path("rotated.mp4"));
    const encoders = ["libx264", "libvpx-vp9", "libopenh264"];
    const [rotated, alpha, deep, ...helps] = await Promise.all([
      ffmpegDiagnostic(media.path("rotated.mp4")),
      ffmpegDiagnostic(media.path("alpha.webm")),
      ffmpegDiagnostic(media.path("deep.wav")),
      ...encoders.map(encoderHelp),
    ]);
    Object.assign(texts, { rotated, alpha, deep });
    pixels = Object.fromEntries(encoders.map((e, i) => [e, parseEncoderPixels(helps[i])]));
  });
  afterAll(() => media.remove());

  it("reads H.264 with a display rotation", () => {
    expect(texts.rotated).toContain("rotation of");
    const probe = parseFfmpegDiagnostic(texts.rotated);
    expect(probe.codec).toBe("h264");
    expect(probe.values).toMatchObject({ "c:v": "libx264", pix_fmt: "yuv420p", s: "120x160", aspect: "3:4", r: 25, t: "00:00:01.00", ss: "00:00:00" });
    expect(probe.audioCodec).toBeNull();
  });

  it("reads VP9 with alpha in WebM as yuva420p", () => {
    const probe = parseFfmpegDiagnostic(texts.alpha);
    expect(probe.values).toMatchObject({ "c:v": "libvpx-vp9", pix_fmt: "yuva420p", s: "64x48", r: 10 });
  });

  it("reads a 24-bit WAV", () => {
    const probe = parseFfmpegDiagnostic(texts.deep);
    expect(probe.values).toMatchObject({ acodec: "pcm_s24le", ar: 48000, ac: 2, sample_fmt: "s32" });
    expect(probe.audioPrecision).toEqual({ kind: "integer", bits: 24 });
    expect(sourceAudioEncoder({ ...probe, encoderPixels: null }, "aiff")).toBe("pcm_s24be");
  });

  it("reads the encoders' pixel formats and chooses with them", () => {
    expect(pixels.libx264).toEqual(expect.arrayContaining(["yuv420p", "yuv444p", "yuv420p10le"]));
    expect(pixels["libvpx-vp9"]).toContain("yuva420p");
    expect(pixels.libopenh264).toEqual([]);
    const map: EncoderPixelMap = pixels;
    expect(encoderPixelFormats("libx264", "mp4", map)).toEqual(["yuv420p", "yuv422p", "yuv444p", "yuv420p10le", "yuv422p10le", "yuv444p10le"]);
    expect(encoderPixelFormats("libopenh264", "mp4", map)).toEqual([]);
    expect(choosePixelFormat("yuva420p", "libvpx-vp9", "webm", undefined, map)).toEqual({ pixel: "yuva420p", preserves: true });
    expect(choosePixelFormat("yuva420p", "libvpx-vp9", "mp4", undefined, map)).toEqual({ pixel: "yuv444p", preserves: false });
  });

  it("probes a real file through the host", async () => {
    clearSourceProbes();
    const host = {
      invoke: async <T>(command: string, args: Record<string, unknown>) =>
        (command === "compression_source_headers" ? await ffmpegDiagnostic(String(args.path)) : pixels) as T,
      stat: async (path: string) => {
        const info = statSync(path);
        return { size: info.size, mtime: info.mtimeMs };
      },
    };
    const probe = await probeSource(media.path("alpha.webm"), host);
    expect(probe.values.pix_fmt).toBe("yuva420p");
    expect(sourceVideoEncoder(probe, "mkv")).toBe("libvpx-vp9");
    expect(sourceMatchingArgs([], probe, "mkv")).toEqual(["-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p"]);
  });
});
