// Raster tracing from the converter window, traced by the application's own tracer in its helper: a JPEG
// saved as SVGZ through the page, a PNG traced with the logo preset under a conversion job, each drawn by
// rsvg-convert at the source's size, and a cancelled trace of a large image that leaves no file behind.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { deflateSync } from "node:zlib";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { chooseInDialog, convertInPage, inPage, invokeAnswer, logText, saveInDialog, startInvoke, useApp, waitFor } from "./harness.mjs";

const INVOKE = `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`;
const invokeIn = (driver, name, args = {}) => inPage(driver, INVOKE, name, args);

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-tracing-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");
// The dialog picks every file of a folder, so each test's picks have a folder of their own.
const traced = path.join(work, "traced");

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
};

// An RGB PNG whose pixel colour comes from shade(x, y); rows that repeat are shaded once.
function png(width, height, shade) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) raw.set(shade(x, y), row + 1 + x * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 1 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A flat logo: a red disc and a blue bar on white.
const logo = (x, y) => {
  if ((x - 60) ** 2 + (y - 45) ** 2 < 30 ** 2) return [220, 30, 30];
  if (x > 110 && x < 200 && y > 30 && y < 60) return [20, 60, 200];
  return [255, 255, 255];
};

// Width and height from a PNG's header.
const pngSize = (file) => {
  const bytes = readFileSync(file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
};

// The document drawn by rsvg-convert at its own size, and the colour at a point.
function drawn(svg, at) {
  const out = `${svg}.png`;
  execFileSync("rsvg-convert", ["-o", out, svg], { timeout: 60_000 });
  const [width, height] = pngSize(out);
  const rgba = execFileSync("convert-im6.q16", [out, "-depth", "8", "rgba:-"], { timeout: 60_000, maxBuffer: 1 << 28 });
  const colour = ([x, y]) => [...rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 3)];
  return { width, height, colours: at.map(colour) };
}

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  mkdirSync(traced, { recursive: true });
  writeFileSync(path.join(traced, "logo.png"), png(240, 90, logo));
  execFileSync("convert-im6.q16", [path.join(traced, "logo.png"), "-resize", "300%", "-quality", "92", path.join(inputs, "photo.jpg")]);
  // Large enough that decoding and scaling it down take a while.
  writeFileSync(
    path.join(traced, "large.png"),
    png(9000, 7000, (x) => [x % 256, (x >> 4) % 256, 128]),
  );
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("raster tracing from the converter window", () => {
  const shared = useApp();
  const privateTemp = () => path.join(shared.app.env.TMPDIR, `morphelio-${process.getuid()}`);
  // Everything a trace may leave: the helper's folders, the tracer's own files and converter temporaries.
  const leftBehind = () => {
    const found = [];
    const walk = (folder) => {
      if (!existsSync(folder)) return;
      for (const entry of readdirSync(folder, { withFileTypes: true })) {
        if (/^(vexline-|mph-helper-|quorvex-temp-)/.test(entry.name)) found.push(entry.name);
        if (entry.isDirectory()) walk(path.join(folder, entry.name));
      }
    };
    walk(shared.app.env.TMPDIR);
    return found;
  };

  it("saves a JPEG as SVGZ from the page, drawn at the photo's size", async () => {
    const saved = path.join(outputs, "photo.svgz");
    await convertInPage({ driver: shared.driver, env: shared.app.env }, path.join(inputs, "photo.jpg"), "svgz", () =>
      saveInDialog(shared.app.env, saved, { title: "Save converted file" }),
    );
    const text = await logText(shared.driver, "#conversion-log");
    assert.match(text, /Native vector conversion completed successfully/, text);
    assert.equal(readFileSync(saved).subarray(0, 2).toString("hex"), "1f8b");
    const { width, height, colours } = drawn(saved, [
      [180, 135],
      [15, 15],
    ]);
    assert.deepEqual([width, height], [720, 270]);
    const near = (got, want) => got.every((c, i) => Math.abs(c - want[i]) <= 24);
    assert.ok(near(colours[0], [220, 30, 30]), `disc ${colours[0]}`);
    assert.ok(near(colours[1], [255, 255, 255]), `ground ${colours[1]}`);
    assert.deepEqual(leftBehind(), []);
  });

  // Files the user chose in the page's dialog are the ones its commands may read.
  const choose = async (names) => {
    await shared.driver.executeScript(`document.getElementById("choose-files").click()`);
    await chooseInDialog(
      shared.app.env,
      names.map((name) => path.join(traced, name)),
      { title: "Choose files" },
    );
    for (const name of names) {
      await waitFor(async () => (await shared.driver.findElements(By.css(`[data-file="${name}"]`))).length > 0, {
        what: `${name} listed`,
      });
    }
  };
  const tempOutput = async (extension) => (await invokeIn(shared.driver, "write_temp_file", { fileBytes: [], extension })).value;

  it("traces a PNG with the logo preset under the page's job", async () => {
    const { driver } = shared;
    await choose(["logo.png", "large.png"]);
    const output = await tempOutput("svg");
    const conversionId = crypto.randomUUID();
    assert.deepEqual(await invokeIn(driver, "begin_conversion", { conversionId }), { value: null });
    const answer = await invokeIn(driver, "convert_vector_graphic", {
      conversionId,
      inputPath: path.join(traced, "logo.png"),
      outputPath: output,
      outputFormat: "svg",
      extraArgs: ["-vexline_preset", "logo"],
    });
    assert.deepEqual(answer, { value: null });
    assert.deepEqual(await invokeIn(driver, "finish_conversion", { conversionId }), { value: null });
    const { width, height, colours } = drawn(output, [
      [60, 45],
      [150, 45],
      [230, 80],
    ]);
    assert.deepEqual([width, height], [240, 90]);
    assert.deepEqual(colours, [
      [220, 30, 30],
      [20, 60, 200],
      [255, 255, 255],
    ]);
    assert.deepEqual(await invokeIn(driver, "remove_owned_temp_file", { filePath: output }), { value: true });
    rmSync(`${output}.png`);
    assert.deepEqual(leftBehind(), []);
  });

  it("a cancelled trace of a large image leaves no file behind", async () => {
    const { driver } = shared;
    const output = await tempOutput("svgz");
    const conversionId = crypto.randomUUID();
    assert.deepEqual(await invokeIn(driver, "begin_conversion", { conversionId }), { value: null });
    await startInvoke(driver, "convert_vector_graphic", {
      conversionId,
      inputPath: path.join(traced, "large.png"),
      outputPath: output,
      outputFormat: "svgz",
      extraArgs: ["-vexline_preset", "photo"],
    });
    await waitFor(() => leftBehind().some((name) => name.startsWith("mph-helper-")), {
      intervalMs: 20,
      what: "the helper to be tracing",
    });
    assert.deepEqual(await invokeIn(driver, "cancel_conversion", { conversionId }), { value: null });
    assert.deepEqual(await invokeAnswer(driver), { error: "Conversion cancelled" });
    assert.deepEqual(await invokeIn(driver, "finish_conversion", { conversionId }), { value: null });
    assert.equal(readFileSync(output).length, 0, "the output holds nothing of the trace");
    assert.deepEqual(await invokeIn(driver, "remove_owned_temp_file", { filePath: output }), { value: true });
    await waitFor(() => leftBehind().length === 0, { what: `nothing left in ${privateTemp()}` });
  });
});
