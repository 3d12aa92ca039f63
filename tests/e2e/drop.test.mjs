// Files dragged from a file manager onto the converter window: the drop goes through the toolkit (a real
// drag between two windows of the display), the files join the window's file-system scope, the page lists
// them as path-backed files and converts them; a path the page names without a drop or a choice stays out.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { chooseFolderInDialog, executable, ffmpeg, inPageWithKind, logText, useApp, waitFor } from "./harness.mjs";

// Beside the application folder of the build under test.
const dragSource = path.join(path.dirname(executable), "../../../tests/tools/mph_drag_source");

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-drop-"));
const inputs = path.join(work, "dropped folder");
const outputs = path.join(work, "out");
const dropped = [path.join(inputs, "first tone.wav"), path.join(inputs, "second #2.wav")];
// Lies beside the dropped files, and is neither dropped nor chosen.
const invented = path.join(inputs, "never dropped.wav");

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  for (const [file, frequency] of [...dropped, invented].map((file, at) => [file, 220 * (at + 1)])) {
    ffmpeg("-f", "lavfi", "-i", `sine=frequency=${frequency}:duration=2`, file);
  }
});

after(() => rmSync(work, { recursive: true, force: true }));

const INVOKE = `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`;

describe("files dropped on the converter window", () => {
  const shared = useApp();

  const listed = () => shared.driver.executeScript(`return Array.from(document.querySelectorAll("#file-list [data-file]")).map((row) => row.dataset.file)`);

  it("are listed once each, path-backed, and convert like chosen files", async () => {
    const { driver } = shared;
    // The middle of the drop zone's visible part, in the window's own coordinates.
    const point = await waitFor(
      () =>
        driver.executeScript(`
          const zone = document.getElementById("drop-zone");
          if (!zone) return null;
          const rect = zone.getBoundingClientRect();
          const bottom = Math.min(rect.bottom, window.innerHeight);
          if (bottom <= rect.top) return null;
          return [Math.round((rect.left + rect.right) / 2 * devicePixelRatio), Math.round((rect.top + bottom) / 2 * devicePixelRatio)];`),
      { what: "the drop zone", timeoutMs: 30_000 },
    );
    await promisify(execFile)(dragSource, ["--window", "Morphelio", "--at", point.join(","), ...dropped], {
      env: shared.app.env,
      timeout: 90_000,
    });
    const names = dropped.map((file) => path.basename(file));
    await waitFor(async () => (await listed()).length >= names.length, { what: "the dropped files in the list" });
    // The browser's own File objects of the same drop are not added a second time.
    assert.deepEqual(await listed(), names);

    const input = await driver.findElement(By.id("target-input"));
    await input.sendKeys("mp3", Key.ENTER);
    await waitFor(() => driver.executeScript(`return document.getElementById("convert")?.disabled === false && !document.querySelector(".target__menu")`), {
      what: "MP3 chosen",
    });
    const finished = () => driver.executeScript(`return Number(document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0)`);
    const runsBefore = await finished();
    await driver.executeScript(`document.getElementById("convert").click()`);
    await chooseFolderInDialog(shared.app.env, outputs, { title: "Choose a folder for the converted files" });
    await waitFor(async () => (await finished()) > runsBefore, { timeoutMs: 120_000, what: "the conversion to end" });

    const rows = await driver.executeScript(`return Array.from(document.querySelectorAll("[data-result]")).map((row) => row.dataset.state)`);
    assert.deepEqual(rows, ["saved", "saved"]);
    for (const file of dropped) {
      const output = path.join(outputs, path.basename(file, ".wav") + ".mp3");
      assert.ok(existsSync(output), output);
      assert.match(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", output], { encoding: "utf8" }), /mp3/);
    }
    // FFmpeg read the dropped files where they lie, not copies of their bytes.
    const log = await logText(driver, "#conversion-log");
    for (const file of dropped) assert.ok(log.includes(file), `${file} in the log:\n${log}`);
  });

  it("leaves a path the page invents outside the scope", async () => {
    const { driver } = shared;
    assert.equal((await inPageWithKind(driver, INVOKE, "plugin:fs|exists", { path: dropped[0] })).value, true);
    assert.deepEqual(await inPageWithKind(driver, INVOKE, "plugin:fs|exists", { path: invented }), {
      error: `forbidden path: ${invented}`,
      kind: "outsideScope",
    });
    const run = await inPageWithKind(driver, INVOKE, "call_local_tool", {
      tool: "ffmpeg",
      args: ["-y", "-i", invented, path.join(outputs, "invented.mp3")],
      manualToolPath: "",
    });
    assert.deepEqual(run, { error: `Could not run ffmpeg: ${invented} is outside the permitted scope`, kind: "outsideScope" });
    assert.ok(!existsSync(path.join(outputs, "invented.mp3")));
  });
});
