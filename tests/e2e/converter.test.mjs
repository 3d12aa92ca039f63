// The converter window end to end: files chosen in the real file chooser, a target picked, real ffmpeg
// runs, results saved where the user said; a batch with a broken file; the log window; a cancel that
// leaves nothing behind.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import {
  chooseFolderInDialog,
  chooseInDialog,
  confirmGifEditor,
  ffmpeg,
  inPage,
  logText,
  offeredTargets,
  saveInDialog,
  switchToLabel,
  useApp,
  waitFor,
} from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-convert-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");

function probe(file) {
  const out = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name,codec_type,width,height:format=duration", "-of", "json", file], {
    encoding: "utf8",
  });
  const json = JSON.parse(out);
  return {
    codecs: json.streams.map((s) => s.codec_name),
    video: json.streams.find((s) => s.codec_type === "video"),
    duration: Number(json.format?.duration ?? NaN),
  };
}

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  const sine = ["-f", "lavfi", "-i", "sine=frequency=440:duration=3"];
  const clip = ["-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25", "-f", "lavfi", "-i", "sine=duration=2"];
  ffmpeg(...sine, path.join(inputs, "tone.wav"));
  ffmpeg(...sine, path.join(inputs, "tone.flac"));
  // Long enough that the three encodes of one batch overlap.
  for (const [name, frequency] of [
    ["alto.wav", 330],
    ["tenor.wav", 220],
    ["bass.wav", 110],
  ]) {
    ffmpeg("-f", "lavfi", "-i", `sine=frequency=${frequency}:duration=30`, path.join(inputs, name));
  }
  ffmpeg(...clip, "-pix_fmt", "yuv420p", "-shortest", path.join(inputs, "clip.mp4"));
  ffmpeg(...clip, "-pix_fmt", "yuv420p", "-shortest", path.join(inputs, "clip.mov"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", path.join(inputs, "picture.png"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=40x30", "-frames:v", "1", path.join(inputs, "picture.tga"));
  // Long enough that a cancel lands while ffmpeg still encodes.
  ffmpeg("-f", "lavfi", "-i", "testsrc=duration=120:size=1280x720:rate=30", "-c:v", "libx264", "-preset", "ultrafast", path.join(inputs, "long.mp4"));
  writeFileSync(path.join(inputs, "broken.mp3"), Buffer.alloc(4096, 0x5a));
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("converter window", () => {
  const shared = useApp();

  // The page module loads after the window opens.
  const element = (id) => waitFor(async () => (await shared.driver.findElements(By.id(id)))[0], { what: `#${id}`, timeoutMs: 30_000 });

  // A DOM click on the page's own button: a pointer click can land while the target chooser's menu is
  // still closing over it.
  async function press(id) {
    await element(id);
    await shared.driver.executeScript(`document.getElementById(arguments[0]).click()`, id);
  }

  async function addFiles(...names) {
    for (const name of names) {
      await press("choose-files");
      await chooseInDialog(shared.app.env, path.join(inputs, name), { title: "Choose files" });
      await waitFor(async () => (await shared.driver.findElements(By.css(`[data-file="${name}"]`))).length > 0, {
        what: `${name} in the list`,
      });
    }
  }

  async function clearFiles() {
    const clear = await shared.driver.findElements(By.xpath("//button[normalize-space()='Clear']"));
    if (clear.length > 0) await clear[0].click();
  }

  async function pickTarget(format) {
    const input = await element("target-input");
    await input.sendKeys(format, Key.ENTER);
    // Convert is enabled once the choice has reached the page's state.
    await waitFor(
      () =>
        shared.driver.executeScript(
          `return document.querySelector(".target__single-value")?.textContent === arguments[0] &&
             document.getElementById("convert")?.disabled === false && !document.querySelector(".target__menu")`,
          format.toUpperCase(),
        ),
      { what: `${format} chosen` },
    );
  }

  async function results() {
    return shared.driver.executeScript(
      `return Array.from(document.querySelectorAll("[data-result]")).map((row) => ({
         source: row.dataset.result, state: row.dataset.state, text: row.textContent }))`,
    );
  }

  // What the page shows, for failure messages.
  async function pageState() {
    return shared.driver.executeScript(
      `return ["notice", "missing-tools", "results", "conversion-log"]
         .map((id) => id + ": " + (id === "conversion-log" ? document.getElementById(id)?.logText?.() : document.getElementById(id)?.textContent) ?? "-").join("\\n")
         + "\\nphase: " + document.querySelector("[data-page=converter]")?.dataset.phase`,
    );
  }

  const finishedRuns = async () =>
    Number(await shared.driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));

  // Clicks Convert, lets `answer` answer the dialog it opens, and waits for the run to end.
  async function convertAndWait(answer) {
    const before = await finishedRuns();
    await press("convert");
    try {
      await answer();
    } catch (failure) {
      throw new Error(`${failure.message}\n${await pageState()}`);
    }
    await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 120_000, what: "the conversion to end" });
  }

  async function convertOne(source, target, output, before = async () => {}) {
    await clearFiles();
    await addFiles(source);
    await pickTarget(target);
    await convertAndWait(async () => (await before(), await saveInDialog(shared.app.env, output, { title: "Save converted file" })));
    const rows = await results();
    assert.equal(rows.length, 1, await pageState());
    assert.equal(rows[0].state, "saved", rows[0].text);
    return probe(output);
  }

  it("converts WAV to MP3", async () => {
    const out = await convertOne("tone.wav", "mp3", path.join(outputs, "tone.mp3"));
    assert.deepEqual(out.codecs, ["mp3"]);
    assert.ok(Math.abs(out.duration - 3) < 0.15, `duration ${out.duration}`);
  });

  // The page's own FFmpeg, its core fetched from the embedded assets on this first use, as the browser build
  // and the desktop's first-frame previews run it.
  it("converts WAV to MP3 and TGA to PNG with the in-page FFmpeg", async () => {
    await switchToLabel(shared.driver, "main");
    const chunk = readdirSync(path.join(import.meta.dirname, "..", "..", "web", "dist", "assets")).find(
      (name) => name.endsWith(".js") && readFileSync(path.join(import.meta.dirname, "..", "..", "web", "dist", "assets", name), "utf8").includes("as FFmpeg}"),
    );
    assert.ok(chunk, "the bundle holds the in-page FFmpeg");
    const RUN = `const [chunk, runs] = arguments;
      const { FFmpeg } = await import("/assets/" + chunk);
      const address = async (url, type) => URL.createObjectURL(new Blob([await (await fetch(url)).arrayBuffer()], { type }));
      const engine = new FFmpeg();
      await engine.load({ coreURL: await address("/ffmpeg-core.js", "text/javascript"), wasmURL: await address("/ffmpeg-core.wasm", "application/wasm") });
      const out = [];
      for (const [input, bytes, output] of runs) {
        await engine.writeFile(input, Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)));
        const code = await engine.exec(["-i", input, output]);
        const data = code === 0 ? await engine.readFile(output) : new Uint8Array();
        out.push({ code, data: btoa(Array.from(data, (b) => String.fromCharCode(b)).join("")) });
      }
      engine.terminate();
      return out;`;
    const wav = path.join(inputs, "short.wav");
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ar", "22050", wav);
    const runs = [
      ["in.wav", readFileSync(wav).toString("base64"), "out.mp3"],
      ["in.tga", readFileSync(path.join(inputs, "picture.tga")).toString("base64"), "out.png"],
    ];
    const { value, error } = await inPage(shared.driver, RUN, chunk, runs);
    assert.equal(error, undefined, error);
    assert.deepEqual(
      value.map((run) => run.code),
      [0, 0],
    );
    const written = ["in-page.mp3", "in-page.png"].map((name, i) => {
      const file = path.join(outputs, name);
      writeFileSync(file, Buffer.from(value[i].data, "base64"));
      return probe(file);
    });
    assert.deepEqual(written[0].codecs, ["mp3"]);
    assert.ok(Math.abs(written[0].duration - 1) < 0.15, `duration ${written[0].duration}`);
    assert.deepEqual([written[1].codecs, written[1].video.width, written[1].video.height], [["png"], 40, 30]);
  });

  it("converts MP4 to WebM", async () => {
    const out = await convertOne("clip.mp4", "webm", path.join(outputs, "clip.webm"));
    assert.deepEqual(out.codecs.sort(), ["vorbis", "vp8"]);
    assert.equal(out.video.width, 320);
    assert.ok(Math.abs(out.duration - 2) < 0.2, `duration ${out.duration}`);
  });

  it("converts MOV to GIF after its settings are confirmed in the GIF editor", async () => {
    // The editor starts at 640 pixels wide: a smaller clip keeps its own size, never enlarged.
    const out = await convertOne("clip.mov", "gif", path.join(outputs, "clip.gif"), () => confirmGifEditor(shared.app.env, "clip.mov"));
    assert.deepEqual(out.codecs, ["gif"]);
    assert.deepEqual([out.video.width, out.video.height], [320, 240]);
  });

  it("offers a film no page or text made through a GIF of every frame, and still offers its sound and pictures", async () => {
    await clearFiles();
    await addFiles("clip.mp4");
    for (const [typed, shown] of [
      ["texinfo", []],
      ["asciidoc", []],
      ["pptx", []],
      ["mp3", ["MP3"]],
      ["jpg", ["JPG"]],
    ]) {
      assert.deepEqual(
        (await offeredTargets(shared.driver, typed)).filter((text) => text.toLowerCase().startsWith(typed)),
        shown,
        typed,
      );
    }
  });

  it("converts PNG to JPG", async () => {
    const out = await convertOne("picture.png", "jpg", path.join(outputs, "picture.jpg"));
    assert.deepEqual(out.codecs, ["mjpeg"]);
    assert.deepEqual([out.video.width, out.video.height], [64, 48]);
  });

  it("converts a batch into a folder, shows FFmpeg's own sentence for a broken file, and logs the run", async () => {
    const folder = path.join(outputs, "batch");
    mkdirSync(folder);
    await clearFiles();
    await addFiles("tone.wav", "tone.flac", "clip.mp4", "clip.mov", "broken.mp3");
    await pickTarget("ogg");
    await convertAndWait(() => chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" }));
    const rows = await results();
    assert.equal(rows.length, 5, JSON.stringify(rows));
    const failed = rows.filter((row) => row.state === "failed");
    assert.deepEqual(
      failed.map((row) => row.source),
      ["broken.mp3"],
    );
    // FFmpeg's own last sentence about the file, as it says it when run directly.
    const direct = spawnSync("ffmpeg", ["-nostdin", "-y", "-i", path.join(inputs, "broken.mp3"), path.join(work, "x.ogg")], {
      encoding: "utf8",
    });
    const sentence = direct.stderr.trim().split("\n").at(-1);
    assert.ok(failed[0].text.endsWith(`FFmpeg conversion failed: ffmpeg exited with code 1: ${sentence}`), failed[0].text);
    // Same base names from different sources get names of their own.
    const written = readdirSync(folder).sort();
    assert.equal(written.length, 4, written.join(", "));
    // A .ogg holds Vorbis, from the lossless FLAC source too.
    for (const name of written) {
      const codecs = probe(path.join(folder, name)).codecs;
      assert.ok(codecs.includes("vorbis") && !codecs.includes("flac"), `${name}: ${codecs}`);
    }

    const pageLog = await logText(shared.driver, "#conversion-log");
    assert.match(pageLog, /Local FFmpeg command: ffmpeg /);
    assert.match(pageLog, /Output #0, ogg/);
    await press("open-log");
    await switchToLabel(shared.driver, "log");
    const windowLog = await waitFor(
      async () => {
        const text = await logText(shared.driver, ".log-window-text");
        return text.includes("Local FFmpeg command") ? text : null;
      },
      { what: "the log window's text" },
    );
    assert.match(windowLog, /Error converting broken\.mp3/);
    await shared.driver.close();
    await switchToLabel(shared.driver, "main");
  });

  it("writes each file's FFmpeg lines into the log once and in FFmpeg's order when three run at once", async () => {
    const folder = path.join(outputs, "trio");
    mkdirSync(folder);
    const names = ["alto.wav", "tenor.wav", "bass.wav"];
    await clearFiles();
    await addFiles(...names);
    await pickTarget("mp3");
    await convertAndWait(() => chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" }));
    const rows = await results();
    assert.deepEqual(
      rows.map((row) => row.state),
      ["saved", "saved", "saved"],
      JSON.stringify(rows),
    );

    const lines = (await logText(shared.driver, "#conversion-log")).split("\n");
    const where = (text) => lines.flatMap((line, at) => (line.includes(text) ? [at] : []));
    for (const name of names) {
      const source = path.join(inputs, name);
      const input = where(`Input #0, wav, from '${source}':`);
      assert.equal(input.length, 1, `${name}'s Input #0 line, ${input.length} times:\n${lines.join("\n")}`);
      // The runner's own command line names the file FFmpeg writes for this source.
      const commands = lines.filter((line) => line.includes("Local FFmpeg command:") && line.includes(source));
      assert.equal(commands.length, 1, commands.join("\n"));
      const written = commands[0].trim().split(" ").at(-1).replace(/^"|"$/g, "");
      const output = where(`Output #0, mp3, to '${written}':`);
      assert.equal(output.length, 1, `${name}'s Output #0 line, ${output.length} times:\n${lines.join("\n")}`);
      assert.ok(input[0] < output[0], `${name}: Input #0 at line ${input[0]}, Output #0 at line ${output[0]}`);
    }
  });

  it("a cancel during a long transcode leaves no output, staging file, temporary file or ffmpeg", async () => {
    const output = path.join(outputs, "long.webm");
    await clearFiles();
    await addFiles("long.mp4");
    await pickTarget("webm");
    await convertAndWait(async () => {
      await saveInDialog(shared.app.env, output, { title: "Save converted file" });
      const thisRun = async () => {
        const text = await logText(shared.driver, "#conversion-log");
        return text.slice(text.lastIndexOf("Converting long.mp4"));
      };
      await waitFor(async () => (await thisRun()).includes("frame="), {
        timeoutMs: 30_000,
        what: "ffmpeg to be encoding",
      });
      assert.ok(spawnSync("pgrep", ["-f", "long.mp4"]).status === 0, "ffmpeg runs");
      await press("cancel");
    });
    // The file keeps a row that says the run was cancelled, and nothing else is left.
    assert.deepEqual(await results(), [{ source: "long.mp4", state: "cancelled", text: "long.mp4 → Cancelled" }]);
    assert.equal(existsSync(output), false);
    assert.deepEqual(
      readdirSync(outputs).filter((name) => name.startsWith(".morphelio-")),
      [],
    );
    const temp = path.join(shared.app.env.TMPDIR, `morphelio-${process.getuid()}`);
    const left = existsSync(temp) ? readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-")) : [];
    assert.deepEqual(left, []);
    await waitFor(() => spawnSync("pgrep", ["-f", "long.mp4"]).status !== 0, { what: "ffmpeg to be gone" });
  });
});
