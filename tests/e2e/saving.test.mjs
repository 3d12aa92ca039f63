// Saving in the converter window when the destination refuses: a read-only file system refused when it is
// chosen, a full one that fails the save after the run (the result kept and saved elsewhere), the modes of
// saved files, and temporary files that outlive neither a crashed instance nor a closed window.
//
// The machine runs the tests as root, where mode bits stop no write, so the application runs in a user and
// mount namespace of its own with a read-only and a tiny tmpfs mounted where the test says.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { randomUUID } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-saving-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");
const readOnly = path.join(work, "read-only");
const full = path.join(work, "full");
for (const folder of [inputs, outputs, readOnly, full]) mkdirSync(folder, { recursive: true });

const namespaces = spawnSync("unshare", ["-rm", "true"]).status === 0;
// Before the harness reads it: the application starts through a wrapper that mounts the two file systems.
const realExecutable = process.env.MORPHELIO_EXECUTABLE ?? path.join(root, "build/Morphelio.app/Contents/MacOS/Morphelio");
if (namespaces) {
  const wrapper = path.join(work, "morphelio-in-namespace");
  writeFileSync(
    wrapper,
    `#!/bin/sh
exec unshare -rm sh -c 'mount -t tmpfs -o ro tmpfs "$1" && mount -t tmpfs -o size=16k tmpfs "$2" && shift 2 && exec "$@"' \\
  sh '${readOnly}' '${full}' '${realExecutable}' "$@"
`,
    { mode: 0o755 },
  );
  process.env.MORPHELIO_EXECUTABLE = wrapper;
  process.env.MORPHELIO_BUNDLE_PROGRAM = realExecutable;
}
const { inPage, logText, privateHome, saveInDialog, chooseFolderInDialog, chooseInDialog, switchToLabel, useApp, waitFor } = await import("./harness.mjs");

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

const modeOf = (file) => statSync(file).mode & 0o777;

// A file saved by the user's programs gets 0644 under this umask, which the application inherits.
process.umask(0o022);
const home = privateHome();
// Inside its namespace the application is root too, so its private folder is the one named here.
const temp = path.join(home.env.TMPDIR, `morphelio-${process.getuid()}`);
const ownedIn = (folder) => (existsSync(folder) ? readdirSync(folder).filter((name) => name.startsWith("quorvex-temp-")) : []);
// Left by an instance that was killed before this one started.
const leftover = `quorvex-temp-${randomUUID()}.mp3`;

before(() => {
  const sine = (frequency) => ["-f", "lavfi", "-i", `sine=frequency=${frequency}:duration=3`];
  ffmpeg(...sine(440), path.join(inputs, "tone.wav"));
  ffmpeg(...sine(660), path.join(inputs, "chime.wav"));
  mkdirSync(temp, { mode: 0o700 });
  writeFileSync(path.join(temp, leftover), "old", { mode: 0o600 });
  const hourAgo = new Date(Date.now() - 3_600_000);
  utimesSync(path.join(temp, leftover), hourAgo, hourAgo);
});

after(() => {
  home.remove();
  rmSync(work, { recursive: true, force: true });
});

describe("saving converted files", { skip: !namespaces && "user namespaces are refused here" }, () => {
  const shared = useApp({ home });

  const element = (id) => waitFor(async () => (await shared.driver.findElements(By.id(id)))[0], { what: `#${id}`, timeoutMs: 30_000 });
  const press = async (id) => {
    await element(id);
    await shared.driver.executeScript(`document.getElementById(arguments[0]).click()`, id);
  };
  const pageText = (id) => shared.driver.executeScript(`return document.getElementById(arguments[0])?.textContent ?? ""`, id);
  const results = () =>
    shared.driver.executeScript(
      `return Array.from(document.querySelectorAll("[data-result]")).map((row) => ({
         source: row.dataset.result, state: row.dataset.state, text: row.textContent,
         error: row.querySelector(".text-error")?.textContent ?? null,
         saveAs: !!row.querySelector("[data-save-as]") }))`,
    );
  const finishedRuns = async () =>
    Number(await shared.driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  const phase = () => shared.driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset.phase`);

  async function prepare(names, target) {
    const clear = await shared.driver.findElements(By.xpath("//button[normalize-space()='Clear']"));
    if (clear.length > 0) await clear[0].click();
    for (const name of names) {
      await press("choose-files");
      await chooseInDialog(shared.app.env, path.join(inputs, name), { title: "Choose files" });
      await waitFor(async () => (await shared.driver.findElements(By.css(`[data-file="${name}"]`))).length > 0, { what: `${name} in the list` });
    }
    const input = await element("target-input");
    await input.sendKeys(target, Key.ENTER);
    await waitFor(
      () =>
        shared.driver.executeScript(
          `return document.querySelector(".target__single-value")?.textContent === arguments[0] &&
             document.getElementById("convert")?.disabled === false && !document.querySelector(".target__menu")`,
          target.toUpperCase(),
        ),
      { what: `${target} chosen` },
    );
  }

  async function convertAndWait(answer) {
    const before = await finishedRuns();
    await press("convert");
    await answer();
    await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 120_000, what: "the conversion to end" });
  }

  it("removed at start what an earlier instance left in the temporary folder", async () => {
    await element("convert");
    assert.deepEqual(ownedIn(temp), []);
  });

  it("refuses a read-only folder when it is chosen, before any tool runs", async () => {
    await prepare(["tone.wav"], "mp3");
    const runsBefore = await finishedRuns();
    await press("convert");
    await saveInDialog(shared.app.env, path.join(readOnly, "tone.mp3"), { title: "Save converted file" });
    const notice = await waitFor(async () => ((await phase()) === "idle" && (await pageText("notice"))) || null, { what: "the refusal" });
    assert.equal(notice, `Could not save tone.mp3 in ${readOnly}: Read-only file system`);
    assert.equal(await finishedRuns(), runsBefore, "no run started");
    assert.doesNotMatch(await logText(shared.driver, "#conversion-log"), /Local FFmpeg command/);
    assert.deepEqual(await results(), []);
  });

  it("keeps a result that a full disk refused, saves it elsewhere and leaves nothing in the temporary folder", async () => {
    await prepare(["tone.wav"], "mp3");
    await convertAndWait(() => saveInDialog(shared.app.env, path.join(full, "tone.mp3"), { title: "Save converted file" }));
    const [row] = await results();
    assert.equal(row.state, "failed", row.text);
    assert.equal(row.error, `Could not save tone.mp3 in ${full}: No space left on device`);
    assert.ok(row.saveAs, "the row offers Save as…");
    assert.equal(ownedIn(temp).length, 1, "the result is kept");

    const elsewhere = path.join(outputs, "rescued.mp3");
    await shared.driver.executeScript(`document.querySelector("[data-save-as]").click()`);
    await saveInDialog(shared.app.env, elsewhere, { title: "Save converted file" });
    await waitFor(async () => (await results())[0]?.state === "saved", { what: "the row to be saved" });
    assert.ok(statSync(elsewhere).size > 1000);
    assert.deepEqual(ownedIn(temp), []);
    assert.deepEqual(
      readdirSync(full).filter((name) => name.startsWith(".morphelio-")),
      [],
    );
  });

  it("gives a new file the user's mode and a replaced file its own", async () => {
    const folder = path.join(outputs, "modes");
    mkdirSync(folder);
    writeFileSync(path.join(folder, "tone.mp3"), "old");
    chmodSync(path.join(folder, "tone.mp3"), 0o640);
    await prepare(["tone.wav", "chime.wav"], "mp3");
    await convertAndWait(() => chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" }));
    const rows = await results();
    assert.deepEqual(
      rows.map((row) => row.state),
      ["saved", "saved"],
      JSON.stringify(rows),
    );
    assert.ok(statSync(path.join(folder, "tone.mp3")).size > 1000, "replaced");
    assert.equal(modeOf(path.join(folder, "tone.mp3")).toString(8), "640");
    assert.equal(modeOf(path.join(folder, "chime.mp3")).toString(8), "644");
  });

  it("writes temporary files for the converter, which removes its own, and none for a window that converts nothing", async () => {
    const write = `return window.__QUORVEX_INTERNALS__.invoke("write_temp_file", { fileBytes: [1, 2, 3], extension: "bin" });`;
    const written = await inPage(shared.driver, write);
    assert.ok(written.value && existsSync(written.value), JSON.stringify(written));
    await press("open-log");
    await switchToLabel(shared.driver, "log");
    assert.deepEqual(await inPage(shared.driver, write), { error: "Convert files from the converter" });
    await shared.driver.close();
    await switchToLabel(shared.driver, "main");
    // The converter's own file stays while its window is open: only what it writes is its to remove.
    assert.ok(existsSync(written.value));
    const removed = await inPage(
      shared.driver,
      `return window.__QUORVEX_INTERNALS__.invoke("remove_owned_temp_file", { filePath: arguments[0] });`,
      written.value,
    );
    assert.equal(removed.error, undefined, JSON.stringify(removed));
    await waitFor(() => !existsSync(written.value), { what: "the removed temporary file to go" });
  });
});
