// The log follows its newest lines while the reader is at the bottom, in the converter window's log panel
// and in the log window, during a real transcode whose FFmpeg progress lines keep arriving.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { chooseInDialog, ffmpeg, saveInDialog, switchToLabel, useApp, waitFor } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-log-follow-"));
const source = path.join(work, "in", "long.mp4");

before(() => {
  mkdirSync(path.dirname(source), { recursive: true });
  // Long enough that FFmpeg still prints progress while both logs are checked.
  ffmpeg("-f", "lavfi", "-i", "testsrc=duration=120:size=1280x720:rate=30", "-c:v", "libx264", "-preset", "ultrafast", source);
});

after(() => rmSync(work, { recursive: true, force: true }));

// The panel's text length and how far its bottom lies below the view, read in one go.
const MEASURE = `const panel = document.querySelector(arguments[0]);
  return panel && { length: panel.logText().length, below: panel.scrollHeight - panel.scrollTop - panel.clientHeight,
    top: panel.scrollTop, overflow: panel.scrollHeight - panel.clientHeight };`;

// Scrolls the panel as a reader would, between two of FFmpeg's lines, and answers where it ended up.
const SCROLL = `const panel = document.querySelector(arguments[0]);
  panel.scrollTop = arguments[1] === "bottom" ? panel.scrollHeight : arguments[1];
  return panel.scrollTop;`;

describe("the log follows new lines", () => {
  const shared = useApp();
  const measure = (selector) => shared.driver.executeScript(MEASURE, selector);
  const scroll = (selector, to) => shared.driver.executeScript(SCROLL, selector, to);

  // Waits for lines beyond `length` and answers the panel as they left it.
  const grown = (selector, length) =>
    waitFor(
      async () => {
        const now = await measure(selector);
        return now && now.length > length ? now : null;
      },
      { timeoutMs: 30_000, what: `new lines in ${selector}` },
    );

  async function checkFollowing(selector) {
    const full = await waitFor(
      async () => {
        const now = await measure(selector);
        return now && now.overflow > 200 ? now : null;
      },
      { timeoutMs: 60_000, what: `${selector} to overflow` },
    );
    let now = await grown(selector, full.length);
    assert.ok(now.below <= 1, `at the bottom while lines arrive: ${JSON.stringify(now)}`);

    const top = await scroll(selector, 40);
    now = await grown(selector, now.length);
    assert.equal(now.top, top, `scrolled up, new lines leave the view alone: ${JSON.stringify(now)}`);
    now = await grown(selector, now.length);
    assert.equal(now.top, top, `and the next ones too: ${JSON.stringify(now)}`);

    await scroll(selector, "bottom");
    now = await grown(selector, (await measure(selector)).length);
    assert.ok(now.below <= 1, `back at the bottom, it follows again: ${JSON.stringify(now)}`);
  }

  const press = (id) => shared.driver.executeScript(`document.getElementById(arguments[0]).click()`, id);

  it("in the converter window and in the log window during one transcode", async () => {
    const { driver, env } = shared.app;
    await waitFor(async () => (await driver.findElements(By.id("choose-files"))).length > 0, { timeoutMs: 30_000, what: "the page" });
    await press("choose-files");
    await chooseInDialog(env, source, { title: "Choose files" });
    await waitFor(async () => (await driver.findElements(By.css(`[data-file="long.mp4"]`))).length > 0, { what: "the file in the list" });
    await (await driver.findElement(By.id("target-input"))).sendKeys("webm", Key.ENTER);
    await waitFor(() => driver.executeScript(`return document.getElementById("convert")?.disabled === false && !document.querySelector(".target__menu")`), {
      what: "webm chosen",
    });
    await press("convert");
    await saveInDialog(env, path.join(work, "long.webm"), { title: "Save converted file" });

    await checkFollowing("#conversion-log");

    await press("open-log");
    await switchToLabel(driver, "log");
    await checkFollowing(".log-window-text");
    await driver.close();

    await switchToLabel(driver, "main");
    await press("cancel");
    await waitFor(() => driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset.running === "false"`), {
      timeoutMs: 60_000,
      what: "the cancel to end the run",
    });
  });
});
