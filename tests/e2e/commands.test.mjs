// Commands from real pages: window rules, relays between windows, concurrency, and a second launch.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { executable, inPage, inPageWithKind, switchToLabel, useApp, waitFor } from "./harness.mjs";

const INVOKE = `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`;
const invokeIn = (driver, name, args = {}) => inPage(driver, INVOKE, name, args);
const invokeWithKind = (driver, name, args = {}) => inPageWithKind(driver, INVOKE, name, args);

describe("command layer", () => {
  const shared = useApp();

  it("relays the converter's log to the log window, which may not publish", async () => {
    const { driver } = shared;
    await waitFor(() => driver.executeScript(`return document.querySelector("[data-page=converter]") !== null`), {
      what: "the converter page",
    });
    assert.deepEqual(await invokeIn(driver, "open_log_window", { title: "Log" }), { value: null });
    await switchToLabel(driver, "log");
    // The converter publishes its own (empty) log once it has mounted; ours must come after that one.
    await waitFor(async () => (await invokeIn(driver, "log_snapshot")).value?.revision >= 1, {
      what: "the converter's first log publication",
    });
    await switchToLabel(driver, "main");
    assert.deepEqual(await invokeIn(driver, "publish_log_snapshot", { text: "converted a.png" }), { value: null });
    await switchToLabel(driver, "log");
    const snapshot = await waitFor(
      async () => {
        const answer = await invokeIn(driver, "log_snapshot");
        return answer.value?.text === "converted a.png" ? answer : null;
      },
      { what: "the published log in the log window" },
    );
    assert.ok(snapshot.value.revision >= 2);
    assert.deepEqual(await invokeIn(driver, "publish_log_snapshot", { text: "forged" }), {
      error: "Only the converter can publish its log",
    });
    assert.deepEqual(await invokeIn(driver, "log_snapshot", { revision: 99 }), snapshot);
  });

  it("rejects with a frozen sentence and kind", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "main");
    assert.deepEqual(await invokeWithKind(driver, "read_file_as_base64", { filePath: "/etc/passwd" }), {
      error: "Could not read file /etc/passwd: the file is outside the permitted scope",
      kind: "outsideScope",
    });
    assert.deepEqual(await invokeWithKind(driver, "quick_set_busy", { busy: "yes" }), {
      error: 'invalid args `busy` for command `quick_set_busy`: invalid type: string "yes", expected a boolean',
      kind: "invalidArgument",
    });
    const shape = await inPage(
      driver,
      `try { await window.__QUORVEX_INTERNALS__.invoke("plugin:fs|read_file", { path: "/etc/passwd" }); }
       catch (failure) { return [Object.isFrozen(failure), failure instanceof Error, Object.keys(failure).sort()]; }`,
    );
    assert.deepEqual(shape, { value: [true, false, ["kind", "message"]] });
  });

  it("runs slow asynchronous commands together without holding up another window", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "main");
    assert.deepEqual(await invokeIn(driver, "open_settings_window"), { value: null });
    await switchToLabel(driver, "settings");
    await driver.executeScript("window.__ticks = 0; window.__timer = setInterval(() => window.__ticks++, 10);");
    const before = await driver.executeScript("return [window.__ticks, performance.now()]");

    // Twenty real tool runs of twenty seconds each, all at once. They overlap only if each has its own
    // thread: every run must have started (its "Input #0" line heard) before the first one answers. On a
    // loaded machine twenty starts can take several seconds; a run outlasts them by far.
    await switchToLabel(driver, "main");
    const result = await inPage(
      driver,
      `
      const { invoke, listen } = window.__QUORVEX_INTERNALS__;
      let started = 0;
      const unlisten = listen("ffmpeg-log", ({ payload }) => {
        if (String(payload).startsWith("Input #0")) started++;
      });
      const toolArgs = ["-hide_banner", "-nostats", "-re", "-f", "lavfi", "-i", "sine=duration=20", "-f", "null", "-"];
      let startedAtFirstAnswer = null;
      const outputs = await Promise.all(Array.from({ length: 20 }, () =>
        invoke("call_local_tool", { tool: "ffmpeg", args: toolArgs, manualToolPath: "" }).then((output) => {
          startedAtFirstAnswer ??= started;
          return output;
        })));
      unlisten();
      return { count: outputs.length, startedAtFirstAnswer };`,
    );
    assert.equal(result.value?.count, 20, JSON.stringify(result));
    assert.equal(result.value.startedAtFirstAnswer, 20, "runs started before the first one ended");

    await switchToLabel(driver, "settings");
    const after = await driver.executeScript("clearInterval(window.__timer); return [window.__ticks, performance.now()]");
    const expected = (after[1] - before[1]) / 10;
    assert.ok(after[0] - before[0] >= expected * 0.5, `only ${after[0] - before[0]} of ${expected.toFixed(0)} ticks`);
  });

  it("hands a second launch to the running instance, which reopens the converter", async () => {
    const { app, driver } = shared;
    assert.deepEqual(await invokeIn(driver, "open_update_window", { manual: true }), { value: null });
    await driver.close(); // the converter window goes; the update window keeps the app running
    await switchToLabel(driver, "update");

    const second = spawnSync(executable, ["--mph-open", "/tmp/none.png"], { env: app.env, timeout: 15_000 });
    assert.equal(second.status, 0, String(second.stderr));
    await switchToLabel(driver, "main");

    const windowsBefore = (await driver.getAllWindowHandles()).length;
    const link = spawnSync(executable, ["morphelio://quick?id=0b8f6c3e"], { env: app.env, timeout: 15_000 });
    assert.equal(link.status, 0, String(link.stderr));
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await driver.getAllWindowHandles()).length, windowsBefore);
  });
});
