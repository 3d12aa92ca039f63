// The web build served by a plain web server and opened in a browser: the converter page has no desktop
// application behind it, so its demonstration pairs run on the page's own FFmpeg, whose core it fetches
// from the server at the first conversion.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { ffmpeg, startBrowser, targetChosen, waitFor } from "./harness.mjs";

const dist = path.join(import.meta.dirname, "..", "..", "web", "dist");
const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-browser-"));
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
// The engine's files: its core by fixed addresses, the library's chunk and the worker that chunk starts.
const assets = path.join(dist, "assets");
const loader = readdirSync(assets).find((name) => name.endsWith(".js") && readFileSync(path.join(assets, name), "utf8").includes("as FFmpeg}"));
const worker = loader && /worker-[\w-]+\.js/.exec(readFileSync(path.join(assets, loader), "utf8"))?.[0];
const ENGINE_FILES = ["/ffmpeg-core.js", "/ffmpeg-core.wasm", `/assets/${loader}`, `/assets/${worker}`].sort();
const requested = [];
const engineRequests = () => [...new Set(requested.filter((address) => ENGINE_FILES.includes(address)))].sort();
let server;
let browser;

function probe(file) {
  const json = JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration", "-of", "json", file], { encoding: "utf8" }),
  );
  return { codecs: json.streams.map((s) => s.codec_name), stream: json.streams[0], duration: Number(json.format?.duration ?? NaN) };
}

before(async () => {
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ar", "22050", path.join(work, "tone.wav"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=40x30", "-frames:v", "1", path.join(work, "picture.tga"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=36x20", "-frames:v", "1", path.join(work, "scan.pcx"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=24x18", "-frames:v", "1", "-pix_fmt", "rgb24", path.join(work, "page.tiff"));
  server = createServer((request, response) => {
    const address = decodeURIComponent(new URL(request.url, "http://x").pathname);
    requested.push(address);
    const file = path.join(dist, address === "/" ? "index.html" : address);
    if (!file.startsWith(dist + path.sep)) return response.writeHead(404).end();
    try {
      const body = readFileSync(file);
      response.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  browser = await startBrowser(`http://127.0.0.1:${server.address().port}/`);
});

after(async () => {
  await browser?.stop();
  await new Promise((resolve) => server?.close(resolve));
  rmSync(work, { recursive: true, force: true });
});

describe("the web build in a browser", () => {
  const script = (body, ...args) => browser.driver.executeScript(body, ...args);
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));

  // Chooses one file through the page's file field, converts it to `target` and returns the downloadable
  // result's bytes with the run's log.
  async function convert(name, target) {
    const { driver } = browser;
    const clear = await driver.findElements(By.xpath("//button[normalize-space()='Clear']"));
    if (clear.length > 0) await clear[0].click();
    const field = await waitFor(async () => (await driver.findElements(By.css("[data-page=converter] input[type=file]")))[0], {
      what: "the page's file field",
      timeoutMs: 30_000,
    });
    // The field takes several files and keeps the last choice; keys sent to it would add to that.
    await script(`arguments[0].value = ""`, field);
    await field.sendKeys(path.join(work, name));
    await waitFor(async () => (await driver.findElements(By.css(`[data-file="${name}"]`))).length > 0, { what: `${name} listed` });
    await (await driver.findElement(By.id("target-input"))).sendKeys(target, Key.ENTER);
    await targetChosen(driver, target);
    const before = await finishedRuns();
    await script(`document.getElementById("convert").click()`);
    await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 180_000, what: "the conversion to end" });
    const { bytes, filename, log } = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const log = document.getElementById("conversion-log")?.logText?.() ?? "";
       const link = document.querySelector("[data-result] a[download]");
       if (!link) return done({ log });
       fetch(link.href).then((r) => r.arrayBuffer()).then((buffer) => {
         const data = new Uint8Array(buffer);
         let text = "";
         for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
         done({ bytes: btoa(text), filename: link.getAttribute("download"), log });
       }, (failure) => done({ log: log + "\\n" + failure }));`,
    );
    assert.ok(bytes, log);
    const saved = path.join(work, `out-${filename}`);
    writeFileSync(saved, Buffer.from(bytes, "base64"));
    return { saved, filename, log };
  }

  it("runs without the desktop application, and fetches none of the engine before a conversion needs it", async () => {
    assert.ok(loader && worker, "the build holds the FFmpeg library and its worker");
    await waitFor(() => script(`return document.querySelector("main[data-page=converter]")?.dataset.windowLabel === "browser"`), {
      what: "the converter page",
    });
    assert.deepEqual(engineRequests(), []);
  });

  // Each pair is a demonstration pair of the browser catalogue; PCX reaches the engine as a PNG the page drew.
  for (const [source, target, check] of [
    ["tone.wav", "mp3", (out) => assert.ok(out.codecs[0] === "mp3" && Math.abs(out.duration - 1) < 0.15, JSON.stringify(out))],
    ["picture.tga", "png", (out) => assert.deepEqual([out.codecs, out.stream.width, out.stream.height], [["png"], 40, 30])],
    ["scan.pcx", "png", (out) => assert.deepEqual([out.codecs, out.stream.width, out.stream.height], [["png"], 36, 20])],
    ["page.tiff", "png", (out) => assert.deepEqual([out.codecs, out.stream.width, out.stream.height], [["png"], 24, 18])],
  ]) {
    it(`converts ${source} to ${target.toUpperCase()} with the in-page FFmpeg`, async () => {
      const { saved, filename, log } = await convert(source, target);
      assert.equal(filename, `${path.parse(source).name}.${target}`);
      assert.match(log, new RegExp(`File converted to ${target} format\\.`));
      check(probe(saved));
    });
  }

  it("took the engine, its worker and its core from the server", () => {
    assert.deepEqual(engineRequests(), ENGINE_FILES);
  });
});
