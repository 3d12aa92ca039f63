// Tool setup as a first run meets it: the converter window opens setup where the screen has room for it and
// steps aside, the window-size step tries a size on the real converter window beside setup, and finishing
// records this version and brings the converter back at that size. Under bare Xvfb the work area is the
// whole 1600 x 1000 screen and windows have no frame.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { appVersion, dataFolderOf, inPage, privateHome, startApp, switchToLabel, waitFor } from "./harness.mjs";

const artifacts = path.join(path.dirname(fileURLToPath(import.meta.url)), "artifacts");

describe("tool setup", () => {
  const home = privateHome({ setUp: false });
  let app;
  let driver;
  const stored = (name) => {
    try {
      return JSON.parse(readFileSync(path.join(dataFolderOf(home.env), name), "utf8"));
    } catch {
      return null;
    }
  };
  const rect = async (label) => {
    await switchToLabel(driver, label);
    const { x, y, width, height } = await driver.manage().window().getRect();
    return { x, y, width, height };
  };
  const visibility = async (label) => {
    await switchToLabel(driver, label);
    return driver.executeScript("return document.visibilityState");
  };
  const keep = async (name) => {
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(path.join(artifacts, name), Buffer.from(await driver.takeScreenshot(), "base64"));
  };

  before(async () => {
    app = await startApp({ home });
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
    home.remove();
  });

  it("opens at start, centred on the work area, and the converter window steps aside", async () => {
    await switchToLabel(driver, "tool-setup");
    assert.deepEqual(await rect("tool-setup"), { x: 532, y: 201, width: 520, height: 550 });
    await waitFor(async () => (await visibility("main")) === "hidden", { what: "the converter window hidden" });
    await switchToLabel(driver, "tool-setup");
    await waitFor(() => driver.executeScript(`return !!document.querySelector("[data-step]") && !document.querySelector("[data-loading]")`), {
      timeoutMs: 60_000,
      what: "the first step",
    });
    await keep("setup-first-step.png");
  });

  it("tries the wide size beside setup, and Done records the version and shows the converter at that size", async () => {
    // Closing this setup shows the converter again; the window sizes open from it on their own step.
    await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("finish_tool_setup", { closeApp: false, completed: false })`);
    await waitFor(async () => (await visibility("main")) === "visible", { what: "the converter window back" });
    await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("open_window_sizes")`);
    await switchToLabel(driver, "tool-setup");
    const wide = await waitFor(() => driver.findElements(By.css('[data-preset="original"]')).then((found) => found[0]), { what: "the Wide size" });
    await wide.click();
    // 860 + 620 + 24 fits in 1600: setup on the left, the pair centred with 24 between them.
    await waitFor(async () => JSON.stringify(await rect("main")) === JSON.stringify({ x: 692, y: 330, width: 860, height: 340 }), {
      what: "the converter window at the Wide size beside setup",
    });
    assert.deepEqual(await rect("tool-setup"), { x: 48, y: 120, width: 620, height: 760 });
    assert.equal(stored("window-state.json")?.preset, "original");

    const done = await driver.findElement(By.xpath("//button[normalize-space()='Done']"));
    await done.click();
    await waitFor(() => stored("settings.json")?.tool_setup_completed_versions?.value?.includes(appVersion), { what: "the version recorded" });
    await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, { what: "setup closed" });
    await switchToLabel(driver, "main");
    assert.equal(await driver.executeScript("return document.visibilityState"), "visible");
  });
});
