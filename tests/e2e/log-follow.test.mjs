// The log follows its newest lines while the reader is at the bottom, in the converter window's log panel
// and in the log window, during a real transcode whose FFmpeg progress lines keep arriving.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { By, Key } from "selenium-webdriver";
import { chooseInDialog, convertInPage, ffmpeg, lastRun, saveInDialog, switchToLabel, useApp, waitFor } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-log-follow-"));
const source = path.join(work, "in", "long.mp4");
const clip = path.join(work, "in", "clip.mp4");
const report = path.join(work, "in", "report.pdf");

before(async () => {
  mkdirSync(path.dirname(source), { recursive: true });
  // Long enough that FFmpeg still prints progress while both logs are checked.
  ffmpeg("-f", "lavfi", "-i", "testsrc=duration=120:size=1280x720:rate=30", "-c:v", "libx264", "-preset", "ultrafast", source);
  ffmpeg("-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25", "-c:v", "libx264", "-preset", "ultrafast", clip);
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= 30; i++) pdf.addPage([300, 200]).drawText(`Page ${i} of the report`, { x: 20, y: 160, size: 12, font });
  writeFileSync(report, await pdf.save());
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

  // Where the converter's panel stands once the page has drawn what it last changed: how far its bottom lies
  // below the view, and the last line drawn in view against the log's own last line.
  const settled = () =>
    shared.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const panel = document.getElementById("conversion-log");
        const view = panel.getBoundingClientRect();
        const shown = [...panel.querySelectorAll("[data-row]")].filter((row) => {
          const box = row.getBoundingClientRect();
          return box.bottom > view.top && box.bottom <= view.bottom + 1;
        });
        const lines = panel.logText().split("\\n");
        done({ below: panel.scrollHeight - panel.scrollTop - panel.clientHeight, lastShown: shown.at(-1)?.textContent ?? null, last: lines.at(-1) });
      }));`);

  it("ends each run with that run's own last lines in view, also when a PDF becomes text after a transcode", async () => {
    const { driver, env } = shared.app;
    const runs = [
      [clip, "webm", path.join(work, "clip.webm")],
      [report, "txt", path.join(work, "report.txt")],
    ];
    for (const [file, target, output] of runs) {
      await convertInPage({ driver, env }, file, target, () => saveInDialog(env, output, { title: "Save converted file" }), { timeoutMs: 180_000 });
      const run = await lastRun(driver);
      assert.equal(run.state, "saved", run.log.slice(-2000));
      const panel = await settled();
      assert.ok(panel.below <= 1, `${path.basename(file)} → ${target}: the panel's bottom is in view: ${JSON.stringify(panel)}`);
      assert.equal(panel.lastShown, panel.last, `${path.basename(file)} → ${target}: the last line shown is the log's last`);
    }
  });
});
