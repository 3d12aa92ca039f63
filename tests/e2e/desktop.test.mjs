// Morphelio as the desktop meets it: files named on the command line or handed over as "file:" addresses join
// the converter's list, at start and in the running instance; the windows carry the desktop id as their class
// and the application icon; the native side's log reaches a file in the state folder that the log window names.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { executable, ffmpeg, inPage, switchToLabel, useApp, waitFor, xdotool } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-desktop-"));
const named = path.join(work, "named at start.wav");
const addressed = path.join(work, "sent as address #1.wav");
const relative = path.join(work, "relative.wav");

before(() => {
  mkdirSync(work, { recursive: true });
  for (const [file, frequency] of [
    [named, 220],
    [addressed, 330],
    [relative, 440],
  ]) {
    ffmpeg("-f", "lavfi", "-i", `sine=frequency=${frequency}:duration=1`, file);
  }
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("the application on the desktop", () => {
  const shared = useApp({ args: [named] });
  const listed = () => shared.driver.executeScript(`return Array.from(document.querySelectorAll("#file-list [data-file]")).map((row) => row.dataset.file)`);

  it("lists a file named on the command line, and files a second launch hands over", async () => {
    const { app } = shared;
    await waitFor(async () => (await listed()).includes(path.basename(named)), { what: "the file named at start", timeoutMs: 30_000 });

    // The second launch forwards its arguments and working folder to the running instance and ends.
    const second = spawnSync(executable, [pathToFileURL(addressed).href, path.basename(relative), "no such file.wav"], {
      env: app.env,
      cwd: work,
      timeout: 30_000,
    });
    assert.equal(second.status, 0, String(second.stderr));
    const names = [named, addressed, relative].map((file) => path.basename(file));
    await waitFor(
      async () => {
        const all = await listed();
        return names.every((name) => all.includes(name));
      },
      {
        what: "the handed-over files in the list",
        timeoutMs: 30_000,
      },
    );
    assert.deepEqual((await listed()).toSorted(), names.toSorted());
  });

  it("names its windows by the desktop id and gives them the application icon", async () => {
    const { app } = shared;
    const [id] = xdotool(app.env, "search", "--name", "^Morphelio$").split("\n");
    const props = spawnSync("xprop", ["-id", id, "WM_CLASS", "_NET_WM_ICON"], { env: app.env, encoding: "utf8" }).stdout;
    assert.match(props, /WM_CLASS\(STRING\) = "io\.morphelio\.Morphelio", "io\.morphelio\.Morphelio"/);
    assert.match(props, /_NET_WM_ICON\(CARDINAL\) = /);
  });

  it("writes its own log lines, with their level, to the state folder the log window names", async () => {
    const { app, driver } = shared;
    const file = path.join(app.env.HOME, ".local/state/io.morphelio.Morphelio/native.log");
    await waitFor(() => existsSync(file) && /\[info\] .*Handling launch/.test(readFileSync(file, "utf8")), {
      what: "the launch in the native log",
    });
    await switchToLabel(driver, "main");
    await driver.findElement(By.id("open-log")).click();
    await switchToLabel(driver, "log");
    const snapshot = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("log_snapshot");`);
    assert.equal(snapshot.value?.nativeLog, file, JSON.stringify(snapshot));
    const shown = await waitFor(() => driver.executeScript(`return document.querySelector(".log-window-file")?.textContent ?? null`), {
      what: "the log file in the log window",
    });
    assert.equal(shown, file);
  });
});
