// Single conversions through the converter window give the file FFmpeg itself would give for the target:
// the sample format, codec, size and duration of each result are read back with ffprobe. A sound file
// keeps 16-bit samples unless its source was deeper, a .ogg holds Vorbis, a picture becomes a video one
// can watch, a video whose streams the target holds is copied untouched, and a video without sound
// going to a sound format is refused with a sentence that says so.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { convertInPage, ffmpeg, lastRun, saveInDialog, useApp } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-fidelity-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");
const input = (name) => path.join(inputs, name);

function probe(file) {
  const fields = "stream=codec_name,codec_type,sample_fmt,bits_per_raw_sample,width,height:format=duration";
  const json = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_entries", fields, "-of", "json", file], { encoding: "utf8" }));
  return { streams: json.streams, duration: Number(json.format?.duration ?? NaN) };
}

// The MD5 of every packet of the file's streams as they are stored: equal only for a copy.
const packets = (file) => execFileSync("ffmpeg", ["-v", "error", "-i", file, "-map", "0", "-c", "copy", "-f", "md5", "-"], { encoding: "utf8" }).trim();

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  const tone = ["-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100"];
  ffmpeg(...tone, "-c:a", "libmp3lame", input("tone.mp3"));
  ffmpeg(...tone, "-c:a", "pcm_s16le", input("plain.wav"));
  ffmpeg(...tone, "-c:a", "flac", input("plain.flac"));
  ffmpeg(...tone, "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24", input("deep.flac"));
  const picture = ["-f", "lavfi", "-i", "testsrc2=duration=2:size=320x240:rate=25"];
  ffmpeg(...picture, "-f", "lavfi", "-i", "sine=duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", input("clip.mp4"));
  ffmpeg(...picture, "-c:v", "libx264", "-pix_fmt", "yuv420p", input("silent.mp4"));
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", input("still.png"));
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("single conversions give what the tool gives", () => {
  const shared = useApp();

  async function convert(source, target) {
    const output = path.join(outputs, `${path.parse(source).name}-from-${path.extname(source).slice(1)}.${target}`);
    await convertInPage(shared.app, input(source), target, () => saveInDialog(shared.app.env, output, { title: "Save converted file" }));
    return { output, run: await lastRun(shared.driver) };
  }

  const audio = (file) => probe(file).streams.find((s) => s.codec_type === "audio");

  // Sound to WAV writes 16-bit samples, as FFmpeg does, unless the source holds more; a .ogg holds Vorbis.
  for (const [source, target, codec, sampleFormat] of [
    ["tone.mp3", "wav", "pcm_s16le", "s16"],
    ["plain.flac", "wav", "pcm_s16le", "s16"],
    ["deep.flac", "wav", "pcm_s24le", "s32"],
    ["plain.wav", "ogg", "vorbis", "fltp"],
    ["deep.flac", "ogg", "vorbis", "fltp"],
  ]) {
    it(`${source} to ${target.toUpperCase()} holds ${codec}`, async () => {
      const { output, run } = await convert(source, target);
      assert.equal(run.state, "saved", run.log.slice(-3000));
      const stream = audio(output);
      assert.deepEqual([stream.codec_name, stream.sample_fmt], [codec, sampleFormat], run.log.slice(-3000));
    });
  }

  it("a still picture becomes a video of a few seconds", async () => {
    const { output, run } = await convert("still.png", "mp4");
    assert.equal(run.state, "saved", run.log.slice(-3000));
    const { streams, duration } = probe(output);
    const video = streams.find((s) => s.codec_type === "video");
    assert.deepEqual([video.codec_name, video.width, video.height], ["h264", 64, 48]);
    assert.ok(duration >= 3 && duration <= 10, `duration ${duration}`);
  });

  it("MP4 to MOV copies the streams MOV holds", async () => {
    const { output, run } = await convert("clip.mp4", "mov");
    assert.equal(run.state, "saved", run.log.slice(-3000));
    assert.equal(packets(output), packets(input("clip.mp4")), run.log.slice(-3000));
  });

  it("a video without sound to MP3 says it has no sound, before FFmpeg runs", async () => {
    const { output, run } = await convert("silent.mp4", "mp3");
    assert.equal(run.state, "failed");
    const text = await shared.driver.executeScript(`return document.querySelector("[data-result]")?.textContent ?? ""`);
    assert.match(text, /This file has no audio track to preview or convert\./);
    assert.doesNotMatch(text, /trailing '\?'/);
    assert.doesNotMatch(run.log.slice(run.log.lastIndexOf("Converting silent.mp4")), /Local FFmpeg command/);
    assert.throws(() => probe(output));
  });
});
