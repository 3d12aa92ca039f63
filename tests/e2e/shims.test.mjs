// The application's own macOS tools from the converter window: a PNG becomes an ICNS icon through the
// sips and iconutil shims, and a WAV goes to SD2 and back through afconvert, the SD2 saved with the
// sidecar that carries its format.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { convertInPage, ffmpeg, logText, saveInDialog, useApp } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-shims-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=200x200", "-frames:v", "1", path.join(inputs, "logo.png"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.5:sample_rate=44100", "-ac", "2", "-c:a", "pcm_s16le", path.join(inputs, "take.wav"));
});

after(() => rmSync(work, { recursive: true, force: true }));

// The samples of a WAV file: everything after its "data" chunk header.
function samples(file) {
  const bytes = readFileSync(file);
  const at = bytes.indexOf("data");
  return bytes.subarray(at + 8, at + 8 + bytes.readUInt32LE(at + 4));
}

describe("the application's own tools", () => {
  const shared = useApp();
  const script = (body, ...args) => shared.driver.executeScript(body, ...args);
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  const log = () => logText(shared.driver, "#conversion-log");

  async function convert(file, target, output) {
    const name = path.basename(file);
    await convertInPage(
      { driver: shared.driver, env: shared.app.env },
      file,
      target,
      () => saveInDialog(shared.app.env, output, { title: "Save converted file" }),
      { timeoutMs: 120_000 },
    );
    const row = await script(`const row = document.querySelector("[data-result]"); return { state: row?.dataset.state, text: row?.textContent ?? "" }`);
    assert.equal(row.state, "saved", `${row.text}\n${await log()}`);
  }

  it("makes a PNG into an ICNS icon of ten entries", async () => {
    const output = path.join(outputs, "logo.icns");
    await convert(path.join(inputs, "logo.png"), "icns", output);
    const listed = execFileSync("icns2png", ["-l", output], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    for (const type of ["icp4", "icp5", "ic07", "ic08", "ic09", "ic10", "ic11", "ic12", "ic13", "ic14"]) assert.match(listed, new RegExp(`'${type}'`));
    const text = await log();
    assert.match(text, /Generating 10 icon representations \(Retina: included, max: 1024px\)/);
    assert.match(text, /ICNS file created successfully: logo\.icns/);
  });

  it("takes a WAV to SD2 with its sidecar and back to the same samples", async () => {
    const sd2 = path.join(outputs, "take.sd2");
    await convert(path.join(inputs, "take.wav"), "sd2", sd2);
    assert.ok(existsSync(path.join(outputs, "._take.sd2")), "the SD2 file's sidecar was saved beside it");
    assert.match(await log(), /afconvert command: afconvert .* -f Sd2f -d BEI16/);
    const back = path.join(outputs, "back.wav");
    await convert(sd2, "wav", back);
    assert.match(await log(), /-f WAVE -d LEI16/);
    assert.deepEqual(samples(back), samples(path.join(inputs, "take.wav")));
  });
});
