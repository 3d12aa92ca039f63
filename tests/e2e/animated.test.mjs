// An animated WebP from the converter window: on its way to a video it passes through PNG, and every frame
// survives that step as an animated PNG made by ImageMagick and FFmpeg.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { convertInPage, ffmpeg, logText, saveInDialog, useApp } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-animated-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");
const frames = 6;

const framesOf = (file) =>
  Number(
    execFileSync("ffprobe", ["-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file], {
      encoding: "utf8",
    }).trim(),
  );

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  ffmpeg("-f", "lavfi", "-i", `testsrc=size=96x64:rate=5:duration=${frames / 5}`, "-c:v", "libwebp_anim", "-loop", "0", path.join(inputs, "moving.webp"));
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("animated WebP", () => {
  const shared = useApp();

  it("keeps every frame on its way through PNG", async () => {
    const output = path.join(outputs, "moving.mp4");
    await convertInPage({ driver: shared.driver, env: shared.app.env }, path.join(inputs, "moving.webp"), "mp4", () =>
      saveInDialog(shared.app.env, output, { title: "Save converted file" }),
    );
    const text = await logText(shared.driver, "#conversion-log");
    assert.match(text, /Preserved every animation frame in a lossless PNG intermediate/, text);
    assert.equal(framesOf(output), frames, text);
  });
});
