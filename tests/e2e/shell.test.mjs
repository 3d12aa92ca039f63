// The application as a user meets it: the converter window, its page, commands and events between windows.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { existsSync, mkdirSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { inPage, privateHome, startApp, switchToLabel, useApp, waitFor, xdotool } from "./harness.mjs";

describe("desktop shell", () => {
  const shared = useApp();

  it("shows the embedded page in the converter window", async () => {
    const { app, driver } = shared;
    const label = await waitFor(async () => (await driver.findElement(By.css("main[data-page=converter]"))).getAttribute("data-window-label"), {
      what: "the page",
    });
    assert.equal(label, "main");
    assert.equal(await driver.getTitle(), "Morphelio");
    const url = await driver.getCurrentUrl();
    assert.match(url, /^quorvex:\/\/localhost\//);
  });

  it("answers a command with its JSON value and a failure with its sentence unchanged", async () => {
    const { app, driver } = shared;
    const os = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("get_user_os");`);
    assert.deepEqual(os, { value: process.arch === "arm64" ? "linux_arm64" : "linux_x86_64" });

    const refused = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("quick_workflow_cleanup", { directory: "/tmp" });`);
    assert.deepEqual(refused, { error: "Right-click workflow testing is not enabled" });

    const unknown = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("no_such_command");`);
    assert.deepEqual(unknown, { error: "Command no_such_command not found" });

    const missing = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("quick_set_busy", {});`);
    assert.deepEqual(missing, {
      error: "invalid args `busy` for command `quick_set_busy`: command quick_set_busy missing required key busy",
    });
  });

  it("keys a second window's calls by its own label and routes events by label", async () => {
    const { app, driver } = shared;
    const opened = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("open_settings_window");`);
    assert.deepEqual(opened, { value: null });
    await switchToLabel(driver, "settings");

    // Whatever the page sends, the label is the window's own.
    const refused = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("open_settings_window", { label: "main" });`);
    assert.deepEqual(refused, { error: "Open settings from the converter" });

    const collect = `window.__heard = []; const i = window.__QUORVEX_INTERNALS__;
      for (const name of ["test://one", "test://all"]) i.listen(name, (e) => window.__heard.push([e.event, e.payload]));`;
    await driver.executeScript(collect);
    await switchToLabel(driver, "main");
    await driver.executeScript(collect);

    await inPage(
      driver,
      `
      const i = window.__QUORVEX_INTERNALS__;
      await i.emitTo("settings", "test://one", { to: "settings" });
      await i.emit("test://all", 7);`,
    );

    const heardHere = await waitFor(async () => {
      const heard = await driver.executeScript("return window.__heard");
      return heard.length >= 1 ? heard : null;
    });
    await switchToLabel(driver, "settings");
    const heardThere = await waitFor(async () => {
      const heard = await driver.executeScript("return window.__heard");
      return heard.length >= 2 ? heard : null;
    });
    assert.deepEqual(heardHere, [["test://all", 7]]);
    assert.deepEqual(heardThere, [
      ["test://one", { to: "settings" }],
      ["test://all", 7],
    ]);
  });

  it("keeps a hidden window's timers at full rate", async () => {
    const { app, driver } = shared;
    await switchToLabel(driver, "settings");
    await driver.executeScript(`window.__ticks = 0; setInterval(() => window.__ticks++, 50);`);
    const windowId = xdotool(app.env, "search", "--sync", "--name", "^Settings$").split("\n")[0];
    xdotool(app.env, "windowunmap", "--sync", windowId);
    await waitFor(async () => (await driver.executeScript("return document.visibilityState")) === "hidden", {
      what: "the window to be hidden",
    });
    // Sixty ticks while hidden; a throttled page (one tick a second) would need a minute for them.
    const start = await driver.executeScript("return [window.__ticks, performance.now()]");
    const end = await waitFor(
      async () => {
        const now = await driver.executeScript("return [window.__ticks, performance.now()]");
        return now[0] - start[0] >= 60 ? now : null;
      },
      { timeoutMs: 30_000, intervalMs: 250, what: "sixty timer ticks in the hidden window" },
    );
    const expected = (end[1] - start[1]) / 50;
    const ticks = end[0] - start[0];
    assert.ok(ticks >= expected * 0.5, `only ${ticks} of ${expected.toFixed(0)} ticks while hidden`);
    xdotool(app.env, "windowmap", "--sync", windowId);
  });

  it("refuses commands from a page of another origin", async () => {
    const { app, driver } = shared;
    await switchToLabel(driver, "main");
    await driver.get("data:text/html,<title>elsewhere</title><p>elsewhere</p>");
    const probe = await inPage(
      driver,
      `
      const hasBridge = typeof window.__QUORVEX_INTERNALS__ !== "undefined";
      let answer;
      try {
        answer = { value: await window.webkit.messageHandlers.ipc.postMessage({ cmd: "get_user_os", args: {} }) };
      } catch (error) {
        answer = { error: String(error && error.message ? error.message : error) };
      }
      return { hasBridge, answer };`,
    );
    assert.equal(probe.value.hasBridge, false);
    assert.ok(probe.value.answer.error, "the foreign page got an answer");
  });
});

describe("start-up", () => {
  it("has removed what a killed instance left in the temporary folder by the time the page's first call is answered", async () => {
    const home = privateHome();
    const folder = path.join(home.env.TMPDIR, `morphelio-${process.getuid()}`);
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    const stale = path.join(folder, "quorvex-temp-left-by-a-crash.png");
    writeFileSync(stale, "old");
    const hourAgo = new Date(Date.now() - 3600_000);
    utimesSync(stale, hourAgo, hourAgo);
    const app = await startApp({ home });
    try {
      await switchToLabel(app.driver, "main");
      const answer = await inPage(app.driver, `return window.__QUORVEX_INTERNALS__.invoke("get_user_os");`);
      assert.ok(answer.value, JSON.stringify(answer));
      assert.equal(existsSync(stale), false);
    } finally {
      await app.stop();
      home.remove();
    }
  });
});
