// What a conversion in the converter window leaves the user with, checked on the files themselves: a
// transparent PNG made into a JPEG lies on the background colour the log names, and a file that the
// tool refuses shows the tool's reason in its row.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { convertInPage, ffmpeg, logText, saveInDialog, useApp } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-results-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  // Left half fully transparent (red underneath), right half opaque blue.
  const halves = "color=c=red@0:s=16x16,format=rgba[a];color=c=blue:s=16x16,format=rgba[b];[a][b]hstack";
  ffmpeg("-f", "lavfi", "-i", halves, "-frames:v", "1", path.join(inputs, "halves.png"));
  writeFileSync(path.join(inputs, "notes.png"), "These are notes, not a picture.\n");
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("conversion results", () => {
  const shared = useApp();
  const script = (body, ...args) => shared.driver.executeScript(body, ...args);
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  const log = () => logText(shared.driver, "#conversion-log");

  async function convert(name, target, output) {
    await convertInPage(
      { driver: shared.driver, env: shared.app.env },
      path.join(inputs, name),
      target,
      () => saveInDialog(shared.app.env, output, { title: "Save converted file" }),
      { timeoutMs: 120_000 },
    );
    return script(`const row = document.querySelector("[data-result]"); return { state: row?.dataset.state, text: row?.textContent ?? "" }`);
  }

  it("lays a transparent PNG on white when it becomes a JPEG, and logs the tool that did it", async () => {
    const output = path.join(outputs, "halves.jpg");
    const row = await convert("halves.png", "jpg", output);
    const text = await log();
    assert.equal(row.state, "saved", `${row.text}\n${text}`);
    const rgb = execFileSync("ffmpeg", ["-v", "error", "-i", output, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
    const pixel = (x, y) => Array.from(rgb.subarray((y * 32 + x) * 3, (y * 32 + x) * 3 + 3));
    const near = (actual, expected) => actual.every((value, i) => Math.abs(value - expected[i]) <= 12);
    assert.ok(near(pixel(4, 8), [255, 255, 255]), `transparent half came out ${pixel(4, 8)}`);
    assert.ok(near(pixel(27, 8), [0, 0, 255]), `opaque half came out ${pixel(27, 8)}`);
    assert.match(text, /Using background color: white/);
    assert.match(text, /Transparency detected - using ImageMagick with background color/);
    assert.doesNotMatch(text, /ImageMagick could not flatten/);
  });

  it("shows FFmpeg's reason in the row of a text file named .png, and its whole output in the log", async () => {
    const row = await convert("notes.png", "jpg", path.join(outputs, "notes.jpg"));
    assert.equal(row.state, "failed", row.text);
    assert.match(row.text, /Invalid PNG signature/);
    assert.doesNotMatch(row.text, /Conversion failed!/);
    assert.match(await log(), /Invalid PNG signature[\s\S]*Conversion failed!/);
  });
});
