// The settings window end to end: opened from the converter for the chosen files, its edits reach the
// conversion real FFmpeg runs, its application buttons open the other windows, its folder choice goes
// through the real GTK chooser into settings.json, and it closes with the converter.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import {
  chooseFolderInDialog,
  chooseInDialog,
  dataFolderOf,
  executable,
  ffmpeg,
  inPage,
  saveInDialog,
  switchToLabel,
  useApp,
  waitFor,
  xdotool,
} from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-settings-"));
const clip = path.join(work, "clip.mp4");
const exportFolder = path.join(work, "exports");

before(() => {
  mkdirSync(exportFolder, { recursive: true });
  ffmpeg("-f", "lavfi", "-i", "testsrc=duration=1:size=640x480:rate=25", "-pix_fmt", "yuv420p", clip);
});
after(() => rmSync(work, { recursive: true, force: true }));

const INVOKE = `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`;
const invokeIn = (driver, name, args = {}) => inPage(driver, INVOKE, name, args);

describe("settings window", () => {
  const shared = useApp();
  const script = (body, ...args) => shared.driver.executeScript(body, ...args);
  const converterArgs = async () =>
    JSON.parse((await script(`return document.querySelector("[data-page=converter]")?.dataset.conversionArgs ?? "null"`)) ?? "null");
  const windowNamed = (title) =>
    waitFor(() => spawnSync("xdotool", ["search", "--name", `^${title}$`], { env: shared.app.env, encoding: "utf8" }).stdout.trim(), {
      what: `a window titled ${title}`,
    });
  const click = (selector) => script(`document.querySelector(arguments[0]).click()`, selector);
  const clickButton = (text) =>
    waitFor(
      () =>
        script(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0] && !b.disabled); b?.click(); return !!b;`, text),
      {
        what: `the button ${text}`,
      },
    );
  const settingsFile = () => JSON.parse(readFileSync(path.join(dataFolderOf(shared.app.env), "settings.json"), "utf8"));

  async function openSettings() {
    await switchToLabel(shared.driver, "main");
    await waitFor(() => script(`return !!document.querySelector('button.quality-settings-button')`), { what: "the settings button" });
    await click("button.quality-settings-button");
    await switchToLabel(shared.driver, "settings");
    await waitFor(() => script(`return !!document.querySelector(".quality-settings-panel")`), { what: "the settings panel" });
  }

  it("opens for MP4 to WEBM, and a size chosen there comes back and reaches FFmpeg", async () => {
    const { driver, app } = shared;
    await waitFor(async () => (await driver.findElements(By.id("choose-files"))).length > 0, { what: "the converter", timeoutMs: 30_000 });
    await click("#choose-files");
    await chooseInDialog(app.env, clip, { title: "Choose files" });
    await waitFor(async () => (await driver.findElements(By.css('[data-file="clip.mp4"]'))).length > 0, { what: "clip.mp4 listed" });
    await (await driver.findElement(By.id("target-input"))).sendKeys("webm", Key.ENTER);
    await waitFor(() => script(`return document.querySelector(".target__single-value")?.textContent === "WEBM" && !document.querySelector(".target__menu")`), {
      what: "WEBM chosen",
    });

    await openSettings();
    await windowNamed("Settings for MP4 to WEBM");
    const size = await driver.findElement(By.css('[data-setting="s"] input'));
    // The field shows the source's size; the typed one replaces it, as a user selecting it first would.
    // The selection is its own call: within one call the driver keeps Control held, and "x" would cut.
    await size.sendKeys(Key.chord(Key.CONTROL, "a"));
    await size.sendKeys("320x240");
    // Each keystroke went to the converter, which published a new snapshot this window draws.
    await waitFor(() => script(`return document.querySelector(".quality-settings-panel textarea")?.value.includes("-s 320x240")`), {
      what: "the new snapshot",
    });
    assert.equal(await size.getAttribute("value"), "320x240");

    await switchToLabel(driver, "main");
    await waitFor(async () => JSON.stringify(await converterArgs()).includes(`"-s","320x240"`), { what: "the converter's arguments" });
    const output = path.join(work, "small.webm");
    const before = Number(await script(`return document.querySelector("[data-page=converter]").dataset.finishedRuns`));
    await click("#convert");
    await saveInDialog(app.env, output, { title: "Save converted file" });
    await waitFor(async () => Number(await script(`return document.querySelector("[data-page=converter]").dataset.finishedRuns`)) > before, {
      what: "the conversion",
      timeoutMs: 120_000,
    });
    const probe = JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "json", output], { encoding: "utf8" }),
    );
    assert.deepEqual([probe.streams[0].width, probe.streams[0].height], [320, 240]);
  });

  it("empties the converter's arguments with Clear All", async () => {
    await switchToLabel(shared.driver, "settings");
    await clickButton("Clear All");
    await switchToLabel(shared.driver, "main");
    await waitFor(async () => (await converterArgs())?.length === 0, { what: "no arguments left" });
  });

  it("stores a folder chosen in the GTK chooser, and shows Debian's GPL 3", async () => {
    const { app } = shared;
    await switchToLabel(shared.driver, "settings");
    await script(`document.querySelectorAll(".application-settings details").forEach((d) => (d.open = true))`);
    await click('[data-group="files"] input[type="checkbox"]');
    await clickButton("Browse");
    await chooseFolderInDialog(app.env, exportFolder, { title: "Select default export location" });
    await waitFor(() => settingsFile().default_export_location?.value === exportFolder, { what: "the folder in settings.json" });

    await clickButton("About");
    await clickButton("Licenses");
    const shown = await waitFor(() => script(`return document.querySelector('[data-licence="gpl3"] pre')?.textContent`), { what: "the licence texts" });
    assert.equal(shown, readFileSync("/usr/share/common-licenses/GPL-3", "utf8"));
    await script(`document.querySelectorAll('dialog button[aria-label="Close"]').forEach((b) => b.click())`);
  });

  it("opens the update window and tool setup; tool setup closes the settings window", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "settings");
    await script(`document.querySelectorAll(".application-settings details").forEach((d) => (d.open = true))`);
    await clickButton("Check for Updates");
    await switchToLabel(driver, "update");
    await switchToLabel(driver, "settings");
    await clickButton("Support more formats");
    await switchToLabel(driver, "tool-setup");
    await waitFor(
      async () => {
        for (const handle of await driver.getAllWindowHandles()) {
          await driver.switchTo().window(handle);
          if ((await script("return window.__QUORVEX_INTERNALS__?.label")) === "settings") return false;
        }
        return true;
      },
      { what: "the settings window to close" },
    );
  });

  it("closes with the converter, and a new converter's publications count on; the log window has its translated title", async () => {
    const { driver, app } = shared;
    // In German, the log window names itself in German.
    await switchToLabel(driver, "main");
    await driver.findElement(By.css('select[data-language-selector] option[value="de"]')).click();
    await waitFor(() => script(`return document.documentElement.lang === "de"`), { what: "the converter in German" });
    await click("#open-log");
    await switchToLabel(driver, "log");
    await windowNamed("Protokoll");
    const logRevision = (await invokeIn(driver, "log_snapshot")).value.revision;
    await openSettings();
    const settingsRevision = (await invokeIn(driver, "settings_snapshot")).value.revision;
    assert.ok(settingsRevision >= 1 && logRevision >= 1);

    await switchToLabel(driver, "main");
    await driver.close(); // the update and tool-setup windows keep the application running
    await waitFor(
      async () => {
        const labels = [];
        for (const handle of await driver.getAllWindowHandles()) {
          await driver.switchTo().window(handle);
          labels.push(await script("return window.__QUORVEX_INTERNALS__?.label"));
        }
        return !labels.includes("settings") && !labels.includes("log") && labels.length > 0;
      },
      { what: "the settings and log windows to close", timeoutMs: 30_000 },
    );

    const again = spawnSync(executable, ["--mph-open", "/tmp/none.png"], { env: app.env, timeout: 15_000 });
    assert.equal(again.status, 0, String(again.stderr));
    await switchToLabel(driver, "main");
    await waitFor(async () => (await driver.findElements(By.css("button.quality-settings-button"))).length > 0, {
      what: "the new converter",
      timeoutMs: 30_000,
    });
    await click("#open-log");
    await switchToLabel(driver, "log");
    await waitFor(async () => (await invokeIn(driver, "log_snapshot")).value.revision > logRevision, { what: "the log revision to count on" });
    await openSettings();
    const next = (await invokeIn(driver, "settings_snapshot")).value;
    assert.ok(next.revision > settingsRevision, `${next.revision} after ${settingsRevision}`);
    // still in German, so the settings window publishes its German title
    assert.equal(xdotool(app.env, "search", "--name", "^Einstellungen$").length > 0, true);
  });
});
