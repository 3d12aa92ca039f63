// Reports, from one run of the real application with a batch of 20 probed videos in the converter: the
// median time of a settings edit's round trip (typed in the settings window, applied by the converter,
// published, and drawn back in the settings window) against two bare invokes that carry the same snapshot.
// Writes tests/bench/results/settings.json.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { chooseInDialog, ffmpeg, inPage, startApp, switchToLabel, waitFor } from "../e2e/harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const VIDEOS = 20;
const EDITS = 30;
const RATIO_TARGET = 3;

const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-settings-"));
const folder = path.join(work, "videos");
mkdirSync(folder);
const files = Array.from({ length: VIDEOS }, (_, i) => path.join(folder, `clip-${String(i).padStart(2, "0")}.mp4`));
for (const file of files) {
  ffmpeg("-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=25", "-f", "lavfi", "-i", "sine=duration=1", "-shortest", "-pix_fmt", "yuv420p", file);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const round = (value, digits = 2) => Number(value.toFixed(digits));

// In the settings window: each edit is typed as React hears typing, and timed until the snapshot it caused
// is on screen; the peer asks for the stored snapshot twice. Edits and peers take turns.
const MEASURE = `
  const [edits] = arguments;
  const { invoke } = window.__QUORVEX_INTERNALS__;
  const yieldOnce = () => new Promise((resolve) => { const c = new MessageChannel(); c.port1.onmessage = resolve; c.port2.postMessage(0); });
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const field = () => document.querySelector('[data-setting="s"] input');
  const shown = () => document.querySelector(".quality-settings-panel textarea")?.value ?? "";
  const editMs = [], peerMs = [];
  for (let i = 0; i < edits; i++) {
    const size = (400 + 2 * i) + "x300"; // never the sources' own size, which the converter drops
    let start = performance.now();
    setter.call(field(), size);
    field().dispatchEvent(new Event("input", { bubbles: true }));
    while (!shown().includes("-s " + size)) {
      if (performance.now() - start > 30000) throw new Error("the edit " + size + " never came back");
      await yieldOnce();
    }
    editMs.push(performance.now() - start);
    start = performance.now();
    const first = await invoke("settings_snapshot", {});
    await invoke("settings_snapshot", {});
    peerMs.push(performance.now() - start);
    if (!JSON.stringify(first.data).includes(size)) throw new Error("the peer read another snapshot");
  }
  const snapshot = await invoke("settings_snapshot", {});
  return { editMs, peerMs, bytes: JSON.stringify(snapshot).length, probes: snapshot.data?.props?.sourceMetadata?.length ?? 0 };`;

const app = await startApp();
try {
  const { driver, env } = app;
  await switchToLabel(driver, "main");
  await waitFor(async () => (await driver.findElements(By.id("choose-files"))).length > 0, { what: "the converter", timeoutMs: 30_000 });
  await driver.executeScript(`document.getElementById("choose-files").click()`);
  await chooseInDialog(env, files, { title: "Choose files" });
  await waitFor(async () => (await driver.findElements(By.css("[data-file]"))).length === VIDEOS, { what: "the videos listed", timeoutMs: 30_000 });
  await (await driver.findElement(By.id("target-input"))).sendKeys("webm", Key.ENTER);
  await waitFor(() => driver.executeScript(`return document.querySelector(".target__single-value")?.textContent === "WEBM"`), { what: "WEBM chosen" });
  await driver.executeScript(`document.querySelector('button[aria-label="Open conversion settings"]').click()`);
  await switchToLabel(driver, "settings");
  // Every source probed: the snapshot carries their 20 probes.
  await waitFor(
    async () =>
      (await inPage(driver, `return (await window.__QUORVEX_INTERNALS__.invoke("settings_snapshot", {})).data?.props?.sourceMetadata?.length ?? 0;`)).value ===
      VIDEOS,
    { what: "the probes of every video", timeoutMs: 120_000 },
  );
  await waitFor(() => driver.executeScript(`return !!document.querySelector('[data-setting="s"] input')`), { what: "the size field" });
  const { value, error } = await inPage(driver, MEASURE, EDITS);
  if (error) throw new Error(error);
  const editMs = median(value.editMs);
  const peerMs = median(value.peerMs);
  const results = {
    date: new Date().toISOString(),
    cores: os.cpus().length,
    videos: VIDEOS,
    probesInSnapshot: value.probes,
    snapshotBytes: value.bytes,
    edits: EDITS,
    editRoundTripMs: round(editMs),
    twoSnapshotInvokesMs: round(peerMs),
    ratio: round(editMs / peerMs, 3),
    target: RATIO_TARGET,
    editRunsMs: value.editMs.map((ms) => round(ms)),
    peerRunsMs: value.peerMs.map((ms) => round(ms)),
  };
  mkdirSync(path.join(root, "tests/bench/results"), { recursive: true });
  writeFileSync(path.join(root, "tests/bench/results/settings.json"), JSON.stringify(results, null, 2) + "\n");
  console.log(
    `settings edit round trip ${results.editRoundTripMs} ms, two snapshot invokes ${results.twoSnapshotInvokesMs} ms: ratio ${results.ratio} (target ≤ ${RATIO_TARGET})`,
  );
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
