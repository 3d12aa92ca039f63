// Right-click work reaching the application: request files and launch arguments become jobs on hidden worker
// windows, a background launch shows nothing, and the converter page's menu becomes the extension's manifest.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { dataFolderOf, executable, ffmpeg, inPage, privateHome, startApp, switchToLabel, useApp, waitFor, xdotool } from "./harness.mjs";

const INVOKE = `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`;
const invokeIn = (driver, name, args = {}) => inPage(driver, INVOKE, name, args);

function photoIn(env, name = "photo.png") {
  const file = path.join(env.HOME, name);
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1", "-y", file]);
  return file;
}

// A request as the extension drops it; its id, for the address that announces it.
function dropRequest(env, files, action = { action: "convert", format: "jpg" }) {
  const folder = path.join(dataFolderOf(env), "FinderSync/requests");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const id = randomUUID();
  const request = { createdAt: Date.now() / 1000, action, files };
  writeFileSync(path.join(folder, `${id}.json`), JSON.stringify(request), { mode: 0o600 });
  return { id, folder };
}

const running = (pattern) => {
  try {
    return execFileSync("pgrep", ["-f", pattern], { encoding: "utf8" }).trim() !== "";
  } catch {
    return false; // pgrep fails while nothing matches
  }
};

const visibleWindows = (env, pid) => {
  try {
    return xdotool(env, "search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool fails while nothing matches
  }
};

describe("a right-click launch", () => {
  it("claims the request in the background with no window, and a plain launch then brings up the converter", async () => {
    const { env, remove } = privateHome();
    const photo = photoIn(env);
    const { id, folder } = dropRequest(env, [photo]);
    const app = spawn(executable, [`morphelio://quick?id=${id}`], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    app.stderr.on("data", (chunk) => (stderr += chunk));
    const ended = new Promise((resolve) => app.on("exit", (code) => resolve(code)));
    try {
      await waitFor(() => readdirSync(folder).length === 0, { what: "the request claimed", timeoutMs: 30_000 });
      // The worker holds its job: the process stays, and stays out of sight.
      await new Promise((resolve) => setTimeout(resolve, 3_000));
      assert.equal(app.exitCode, null, stderr);
      assert.deepEqual(visibleWindows(env, app.pid), []);

      const plain = spawnSync(executable, [], { env, timeout: 30_000 });
      assert.equal(plain.status, 0, String(plain.stderr));
      // An empty list is no answer yet: the window shows a moment after the launch returns.
      const [converter] = await waitFor(
        () => {
          const shown = visibleWindows(env, app.pid);
          return shown.length > 0 && shown;
        },
        { what: "the converter window", timeoutMs: 30_000 },
      );
      assert.equal(xdotool(env, "getwindowname", converter), "Morphelio");
    } finally {
      app.kill("SIGTERM");
      await ended;
      remove();
    }
  });
});

describe("right-click jobs under the test driver", () => {
  const shared = useApp();

  // Switches to the first window whose label passes the test; its label.
  const switchToWorker = (driver, test) =>
    waitFor(
      async () => {
        for (const handle of await driver.getAllWindowHandles()) {
          await driver.switchTo().window(handle);
          const label = await driver.executeScript("return window.__QUORVEX_INTERNALS__?.label ?? null");
          if (label && test(label)) return label;
        }
        return null;
      },
      { what: "a right-click worker window" },
    );

  it("gives a second launch's job to the hidden worker, and a request while it is busy to a worker of its own", async () => {
    const { app, driver } = shared;
    // A job long enough that the worker is still at it when the second request comes.
    const long = path.join(app.env.HOME, "long.mp4");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-t", "40", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", long);
    const launch = spawnSync(executable, ["--mph-convert", "webm", "--", long], { env: app.env, timeout: 60_000 });
    assert.equal(launch.status, 0, String(launch.stderr));
    await switchToLabel(driver, "quick");
    assert.equal(await driver.executeScript("return document.visibilityState"), "hidden");
    await waitFor(() => running(`ffmpeg.*${long}`), { timeoutMs: 120_000, what: "the hidden worker's FFmpeg at work" });

    const photo = photoIn(app.env);
    const { id, folder } = dropRequest(app.env, [photo], { action: "convert", format: "jpg" });
    const link = spawnSync(executable, [`morphelio://quick?id=${id}`], { env: app.env, timeout: 60_000 });
    assert.equal(link.status, 0, String(link.stderr));
    await waitFor(() => readdirSync(folder).length === 0, { what: "the request claimed" });
    // The busy worker keeps its job; the request gets a worker window of its own, which does it beside the photo.
    const label = await switchToWorker(driver, (found) => found.startsWith("quick-job-"));
    assert.match(label, /^quick-job-[0-9a-f-]{36}$/);
    assert.equal(await driver.executeScript("return document.visibilityState"), "hidden");
    const jpeg = path.join(app.env.HOME, "photo.jpg");
    await waitFor(
      () =>
        existsSync(jpeg) &&
        readFileSync(jpeg)
          .subarray(0, 3)
          .equals(Buffer.from([0xff, 0xd8, 0xff])),
      {
        timeoutMs: 120_000,
        what: "photo.jpg saved by the second worker",
      },
    );
    assert.ok(running(`ffmpeg.*${long}`), "the first worker's job still runs beside it");
    // The long job is not waited for: its tool ends here, and the job with it.
    spawnSync("pkill", ["-f", `ffmpeg.*${long}`]);
    await waitFor(() => !running(`ffmpeg.*${long}`), { what: "the long job's FFmpeg ended" });
  });

  it("stores the converter page's menu as a manifest the extension can use", async () => {
    const { app, driver } = shared;
    await switchToLabel(driver, "main");
    // The converter sends its menu at start, which connects the menu in a home of its own; the status ends
    // with the manifest check, so an enabled menu is one whose manifest passed it.
    const enabled = { value: { platform: "linux", supported: true, enabled: true, reason: null } };
    await waitFor(async () => (await invokeIn(driver, "shell_menu_status")).value?.enabled, {
      what: "the menu connected by the converter page",
      timeoutMs: 60_000,
    });
    assert.deepEqual(await invokeIn(driver, "shell_menu_status"), enabled);
    const manifest = path.join(dataFolderOf(app.env), "FinderSync/menu.json");
    const { enabled: on, ...menu } = JSON.parse(readFileSync(manifest, "utf8"));
    assert.equal(on, true);
    assert.ok(
      menu.targets.png.some(([to]) => to === "jpg"),
      JSON.stringify(menu.targets.png),
    );
    assert.equal(menu.labels.open, "Open in Morphelio…");

    assert.deepEqual(await invokeIn(driver, "update_shell_menu", { menu }), { value: null });
    assert.deepEqual(JSON.parse(readFileSync(manifest, "utf8")), menu);
    assert.deepEqual(await invokeIn(driver, "shell_menu_status"), enabled);
  });
});

describe("a right-click menu that cannot be connected", () => {
  const home = privateHome();
  // With "requests" a plain file, the manifest cannot be written, so the menu stays off.
  mkdirSync(path.join(dataFolderOf(home.env), "FinderSync"), { recursive: true });
  writeFileSync(path.join(dataFolderOf(home.env), "FinderSync/requests"), "");
  const shared = useApp({ home });
  after(() => home.remove());

  const setupWindows = async (driver) => {
    let count = 0;
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      if ((await driver.executeScript("return window.__QUORVEX_INTERNALS__?.label")) === "right-click-setup") count++;
    }
    return count;
  };

  it("opens the setup window once from the converter, with the guidance for the status", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "right-click-setup");
    const status = (await invokeIn(driver, "shell_menu_status")).value;
    assert.equal(status.enabled, false);
    const titles = { not_registered: "Reconnect the right-click menu", menu_unavailable: "Repair the right-click menu" };
    const heading = await waitFor(
      () => driver.executeScript(`const h = document.querySelector("h1"); return h && !h.textContent.startsWith("Checking") ? h.textContent : null`),
      { what: "the guidance" },
    );
    assert.equal(heading, titles[status.reason], JSON.stringify(status));
    assert.ok((await driver.executeScript("return window.innerHeight")) >= 390);

    // Coming back to the converter checks again; the same reason opens nothing more.
    await switchToLabel(driver, "main");
    await driver.executeScript("window.dispatchEvent(new Event('focus'))");
    assert.deepEqual(await invokeIn(driver, "open_shell_menu_repair"), { value: null });
    assert.equal(await setupWindows(driver), 1);

    await switchToLabel(driver, "main");
    assert.deepEqual(await invokeIn(driver, "open_log_window", { title: "Log" }), { value: null });
    await switchToLabel(driver, "log");
    assert.deepEqual(await invokeIn(driver, "open_shell_menu_repair"), { error: "Open right-click setup from the app" });
  });
});

// A copy whose module is not where Files loads extensions from: never put there (a user without root, who
// cannot install the package), or a link left where the copy was before it moved.
describe("a right-click menu whose module Files does not load", () => {
  const home = privateHome();
  const folder = home.env.MORPHELIO_FILES_EXTENSION_DIR;
  const link = path.join(folder, "libmorphelio-finder.so");
  rmSync(link);
  symlinkSync("/opt/moved-away/Morphelio.app/Contents/PlugIns/MorphelioFinder.appex/Contents/MacOS/MorphelioFinder", link);
  const shared = useApp({ home });
  after(() => home.remove());

  it("says how to connect it, with the command that does, and connects once the command ran", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "right-click-setup");
    const shown = () =>
      driver.executeScript(
        `const h = document.querySelector("h1");
         if (!h || h.textContent.startsWith("Checking")) return null;
         return {
           heading: h.textContent,
           text: document.body.innerText,
           command: document.querySelector("[data-command]")?.textContent ?? null,
           buttons: Array.from(document.querySelectorAll("button")).map((b) => ({ text: b.textContent, cut: b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1 })),
         }`,
      );
    const page = await waitFor(shown, { what: "the guidance" });
    assert.equal(page.heading, "Connect the right-click menu to Files", page.text);
    assert.doesNotMatch(page.text, /Reinstall/);
    assert.match(page.command, /^ln -sf '\/.+\/MorphelioFinder' '(.+)'$/);
    assert.equal(page.command.match(/'([^']+)'$/)[1], link);
    assert.deepEqual(page.buttons, [
      { text: "Not now", cut: false },
      { text: "Copy command", cut: false },
    ]);

    execFileSync("sh", ["-c", page.command]);
    const connected = await waitFor(async () => ((await shown())?.heading === "Right-click menu connected" ? shown() : null), {
      what: "the menu connected",
      timeoutMs: 30_000,
    });
    assert.deepEqual(connected.buttons, [{ text: "Done", cut: false }]);
    assert.equal(readlinkSync(link), page.command.match(/^ln -sf '([^']+)'/)[1]);
  });
});

// The desktop's larger text (GNOME's text scaling) makes the web view zoom every page; the setup window
// must still show all of its page, its buttons whole.
describe("the right-click setup window on a desktop with larger text", () => {
  const PAGE = `const buttons = Array.from(document.querySelectorAll("button")).map((b) => {
      const box = b.getBoundingClientRect();
      return { text: b.textContent, right: box.right, bottom: box.bottom, cut: b.scrollWidth > b.clientWidth + 1 };
    });
    const h = document.querySelector("h1");
    return { ready: !!h && !h.textContent.startsWith("Checking"), width: innerWidth, height: innerHeight,
             content: document.documentElement.scrollHeight, buttons };`;
  for (const scale of ["1.5", "2"]) {
    it(`shows the whole page with text ${scale} times as large`, async () => {
      const home = privateHome();
      const link = path.join(home.env.MORPHELIO_FILES_EXTENSION_DIR, "libmorphelio-finder.so");
      rmSync(link);
      symlinkSync("/opt/moved-away/MorphelioFinder", link);
      home.env.GDK_DPI_SCALE = scale;
      const app = await startApp({ home });
      try {
        await switchToLabel(app.driver, "right-click-setup");
        let last = null;
        const whole = (page) =>
          page.ready &&
          page.width >= 420 &&
          page.content <= page.height + 1 &&
          page.buttons.length > 0 &&
          page.buttons.every((button) => !button.cut && button.right <= page.width + 1 && button.bottom <= page.height + 1);
        // The window is fitted to the page in steps (its height, then again once wider), each told by the page.
        await waitFor(
          async () => {
            last = await app.driver.executeScript(PAGE);
            return whole(last);
          },
          { timeoutMs: 30_000, what: "the page shown whole" },
        ).catch((failure) => {
          throw new Error(`${failure.message}: ${JSON.stringify(last)}`);
        });
        assert.deepEqual(
          last.buttons.map((button) => button.text),
          ["Not now", "Copy command"],
        );
      } finally {
        await app.stop();
        home.remove();
      }
    });
  }
});
