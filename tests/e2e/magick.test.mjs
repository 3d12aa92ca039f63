// ImageMagick conversions from the converter window, with the ImageMagick that is installed: a batch of
// PNGs becomes icons in a chosen folder, a transparent PNG becomes a JPEG laid on white, and a HEIC with
// transparency becomes a PNG that keeps it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { chooseFolderInDialog, saveInDialog, useApp, logText, convertInPage } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-magick-"));
const inputs = path.join(work, "in");
const icons = path.join(inputs, "icons");
const outputs = path.join(work, "out");

const magick = (...args) => execFileSync("convert-im6.q16", args, { timeout: 120_000, env: { ...process.env, MAGICK_THREAD_LIMIT: "1" } });
const pixel = (file, x, y) => magick(`${file}[1x1+${x}+${y}]`, "-depth", "8", "rgb:-").toJSON().data;

before(() => {
  mkdirSync(icons, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  magick("-size", "64x40", "xc:orange", path.join(icons, "badge.png"));
  magick("-size", "30x30", "xc:none", "-fill", "blue", "-draw", "rectangle 15,0 29,29", path.join(icons, "halves.png"));
  magick("-size", "32x16", "xc:none", "-fill", "blue", "-draw", "rectangle 16,0 31,15", path.join(inputs, "halves.png"));
  // The same halves as a phone would store them: a HEIC with an alpha plane.
  magick("-size", "32x16", "xc:none", "-fill", "blue", "-draw", "rectangle 16,0 31,15", `PNG32:${path.join(work, "clear-half.png")}`);
  execFileSync("heif-enc", ["--lossless", "-o", path.join(inputs, "clear-half.heic"), path.join(work, "clear-half.png")]);
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("ImageMagick from the converter window", () => {
  const shared = useApp();
  const script = (body, ...args) => shared.driver.executeScript(body, ...args);
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  const log = () => logText(shared.driver, "#conversion-log");
  const rows = () =>
    script(
      `return Array.from(document.querySelectorAll("[data-result]")).map((row) => ({ source: row.dataset.result, state: row.dataset.state, text: row.textContent }))`,
    );

  async function convert(files, target, answer) {
    await convertInPage({ driver: shared.driver, env: shared.app.env }, files, target, answer, { timeoutMs: 120_000 });
    return rows();
  }

  it("makes icons of every size up to 256 of a batch of PNGs in a chosen folder", async () => {
    const folder = path.join(outputs, "icons");
    mkdirSync(folder);
    const files = ["badge.png", "halves.png"].map((name) => path.join(icons, name));
    const results = await convert(files, "ico", () => chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" }));
    const text = await log();
    assert.deepEqual(
      results.map((row) => row.state),
      ["saved", "saved"],
      `${JSON.stringify(results)}\n${text}`,
    );
    assert.deepEqual(readdirSync(folder).sort(), ["badge.ico", "halves.ico"]);
    for (const name of ["badge.ico", "halves.ico"]) {
      // The largest picture is held as PNG, as icons of that size are.
      assert.equal(
        magick(path.join(folder, name), "-format", "%m %w,%h;", "info:").toString(),
        "PNG 256,256;ICO 128,128;ICO 64,64;ICO 48,48;ICO 32,32;ICO 16,16;",
        name,
      );
    }
    // The icon keeps the transparent half transparent.
    const [, , , alpha] = magick(`${path.join(folder, "halves.ico")}[1x1+4+24]`, "-depth", "8", "rgba:-").toJSON().data;
    assert.equal(alpha, 0);
    assert.match(text, /Local ImageMagick command: magick /);
  });

  it("lays a transparent PNG on white when it becomes a JPEG", async () => {
    const output = path.join(outputs, "halves.jpg");
    const results = await convert([path.join(inputs, "halves.png")], "jpg", () => saveInDialog(shared.app.env, output, { title: "Save converted file" }));
    const text = await log();
    assert.equal(results[0]?.state, "saved", `${JSON.stringify(results)}\n${text}`);
    assert.match(text, /Transparency detected - using ImageMagick with background color/);
    assert.doesNotMatch(text, /could not flatten/);
    const near = (actual, expected) => actual.every((value, i) => Math.abs(value - expected[i]) <= 12);
    assert.ok(near(pixel(output, 3, 8), [255, 255, 255]), `transparent half came out ${pixel(output, 3, 8)}`);
    assert.ok(near(pixel(output, 28, 8), [0, 0, 255]), `opaque half came out ${pixel(output, 28, 8)}`);
  });

  it("keeps a HEIC's transparency when it becomes a PNG", async () => {
    const output = path.join(outputs, "clear-half.png");
    const results = await convert([path.join(inputs, "clear-half.heic")], "png", () => saveInDialog(shared.app.env, output, { title: "Save converted file" }));
    const text = await log();
    assert.equal(results[0]?.state, "saved", `${JSON.stringify(results)}\n${text}`);
    assert.match(magick(output, "-format", "%A", "info:").toString(), /^(True|Blend)$/);
    const rgba = (x, y) => magick(`${output}[1x1+${x}+${y}]`, "-depth", "8", "rgba:-").toJSON().data;
    assert.equal(rgba(3, 8)[3], 0, `the clear half came out ${rgba(3, 8)}`);
    const [red, green, blue, alpha] = rgba(28, 8);
    assert.ok(red <= 2 && green <= 2 && blue >= 250 && alpha === 255, `the blue half came out ${rgba(28, 8)}`);
  });
});
