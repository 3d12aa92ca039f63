// Tool setup as a first run meets it, in the program built for the loopback kit: started with a PATH holding
// none of the tools (LibreOffice is still found at its fixed place), the converter window opens setup where
// the screen has room for it and steps aside, "Set up" installs the missing tools from the kit with progress
// on the page, the window-size step tries a size on the real converter window beside setup, and finishing
// records this version. A second start builds the converter at the remembered size, follows a resize, and
// meets setup again: a close during a dripping install cancels it, and a tool located through the file
// chooser becomes available. Under bare Xvfb the work area is the whole 1600 x 1000 screen and windows have
// no frame.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { kitExecutable, startToolKit, toolArchive } from "./tool-kit.mjs";

process.env.MORPHELIO_EXECUTABLE ??= kitExecutable;
const { appVersion, chooseInDialog, dataFolderOf, inPage, privateHome, startApp, switchToLabel, waitFor, xdotool } = await import("./harness.mjs");
const { By } = await import("selenium-webdriver");

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.join(here, "artifacts");
const closeWindow = path.join(here, "../../build/tests/tools/mph_close_window");

// Each tool from the kit stands in for the system's own. ImageMagick is among them for machines where none is
// found: the application also looks in /usr/local/bin, which may hold a "convert".
function fillKit() {
  toolArchive("ffmpeg", { ffmpeg: 'exec /usr/bin/ffmpeg "$@"' });
  toolArchive("magick", { magick: 'exec /usr/bin/convert-im6.q16 "$@"' });
  toolArchive("pandoc", { pandoc: 'exec /usr/bin/pandoc "$@"' });
  toolArchive("tex", { "bin/x86_64-linux/pdflatex": 'exec /usr/bin/pdflatex "$@"' });
}
const KIT_TOOLS = {
  ffmpeg: { name: "FFmpeg", file: "ffmpeg.tar.gz", format: "tar.gz", bin: "ffmpeg/ffmpeg" },
  magick: { name: "ImageMagick", file: "magick.tar.gz", format: "tar.gz", bin: "magick/magick" },
  pandoc: { name: "Pandoc", file: "pandoc.tar.gz", format: "tar.gz", bin: "pandoc/pandoc" },
  tex: { name: "TeX (TinyTeX)", file: "tex.tar.gz", format: "tar.gz", bin: "tex/bin/x86_64-linux/pdflatex" },
};

// A PATH of the few commands LibreOffice's start script calls, and none of the tools.
function barePath(home) {
  const folder = path.join(home, "bin");
  mkdirSync(folder, { recursive: true });
  for (const name of ["basename", "cat", "dirname", "grep", "readlink", "sed", "uname"]) symlinkSync(`/usr/bin/${name}`, path.join(folder, name));
  return folder;
}

describe("tool setup", () => {
  const home = privateHome({ setUp: false });
  home.env.PATH = barePath(home.home);
  // The dialogs are answered by xdotool, which the bare PATH does not hold.
  const dialogEnv = { ...home.env, PATH: process.env.PATH };
  let kit;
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
  // Each step is kept as the screen shows it, taken from the display: WebKit's own snapshot of a page
  // stops answering once the converter window has been shown beside setup.
  const keep = (name) => {
    mkdirSync(artifacts, { recursive: true });
    execFileSync("import", ["-window", "root", path.join(artifacts, name)], { env: dialogEnv });
  };
  // The step shown once the tools are checked; fails with the page's text.
  const onStep = (name, { timeoutMs = 60_000 } = {}) =>
    waitFor(
      () =>
        driver.executeScript(
          `const step = document.querySelector("[data-step]");
           if (step?.dataset.step === arguments[0] && !document.querySelector("[data-loading]") &&
               document.querySelector("[data-status]")?.textContent !== "Checking installed tools...") return true;
           throw new Error((step?.dataset.step ?? "no step") + ": " + document.body.innerText.slice(0, 600));`,
          name,
        ),
      { timeoutMs, what: `the ${name} step` },
    );
  const heading = () => driver.executeScript(`return document.querySelector("[data-step] h1")?.textContent`);
  // Presses a visible button by its label from the page itself: the pointer, left where the last click was,
  // may be over a popover that would take a real click.
  const press = (label) =>
    waitFor(
      () =>
        driver.executeScript(
          `const button = Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
           button?.click();
           return !!button;`,
          label,
        ),
      { what: `the button ${label}` },
    );
  const start = async () => {
    app = await startApp({ home });
    driver = app.driver;
  };
  const stop = async () => {
    await app?.stop();
    app = undefined;
  };

  before(async () => {
    kit = await startToolKit(fillKit, KIT_TOOLS);
    await start();
  });
  after(async () => {
    await stop();
    kit?.stop();
    home.remove();
  });

  it("opens at start, centred on the work area, and the converter window steps aside", async () => {
    await switchToLabel(driver, "tool-setup");
    assert.deepEqual(await rect("tool-setup"), { x: 532, y: 201, width: 520, height: 550 });
    await waitFor(async () => (await visibility("main")) === "hidden", { what: "the converter window hidden" });
    await switchToLabel(driver, "tool-setup");
    await onStep("welcome");
    assert.equal(
      await driver.executeScript(`return document.querySelector("[data-status]").textContent`),
      "We’ll install any conversion tools you’re missing.",
    );
    keep("setup-welcome.png");
  });

  it("installs the missing tools from the kit with progress on the page", async () => {
    // TeX comes last; held at the server, it keeps the run on the page with the others done.
    kit.route("tex.tar.gz", { delay: 4 });
    await press("Set up");
    await waitFor(
      () =>
        driver.executeScript(
          `const done = Array.from(document.querySelectorAll("[data-step=progress] li")).map((line) => line.textContent);
           const bar = document.querySelector("[data-step=progress] progress");
           return bar && bar.value > 0 && bar.value < 100 && done.includes("Documents and ebooks, handled.") ? done : null;`,
        ),
      { timeoutMs: 60_000, what: "the run under way with three tools done" },
    );
    assert.equal(await heading(), "Getting things ready");
    keep("setup-progress.png");
    await onStep("complete", { timeoutMs: 120_000 });
    for (const program of ["ffmpeg/ffmpeg", "pandoc/pandoc", "tex/bin/x86_64-linux/pdflatex"]) {
      assert.ok(existsSync(path.join(home.home, ".morphelio", program)), program);
    }
    keep("setup-complete.png");
  });

  it("tries the wide size beside setup, and Done records the version and shows the converter", async () => {
    await (await driver.findElement(By.css('[data-preset="original"]'))).click();
    // 860 + 620 + 24 fits in 1600: setup on the left, the pair centred with 24 between them.
    await waitFor(async () => JSON.stringify(await rect("main")) === JSON.stringify({ x: 692, y: 330, width: 860, height: 340 }), {
      what: "the converter window at the Wide size beside setup",
    });
    assert.deepEqual(await rect("tool-setup"), { x: 48, y: 120, width: 620, height: 760 });
    assert.equal(stored("window-state.json")?.preset, "original");
    keep("setup-wide.png");

    await press("Done");
    await waitFor(() => stored("settings.json")?.tool_setup_completed_versions?.value?.includes(appVersion), { what: "the version recorded" });
    await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, { what: "setup closed" });
    assert.equal(await visibility("main"), "visible");
  });

  it("starts again at the remembered size and names a resize after the nearest size", async () => {
    await stop();
    // Pandoc is gone again, and its download now arrives a byte a second.
    rmSync(path.join(home.home, ".morphelio/pandoc"), { recursive: true, force: true });
    kit.route("pandoc.tar.gz", { mode: "drip" });
    await start();
    await switchToLabel(driver, "main");
    const { width, height } = await rect("main");
    assert.deepEqual({ width, height }, { width: 860, height: 340 });
    await driver.manage().window().setRect({ width: 700, height: 500 });
    await waitFor(() => stored("window-state.json")?.preset === "compact-landscape", { what: "compact-landscape stored" });
  });

  it("keeps setup open on a close during an install, which ends cancelled, and takes a located Pandoc", async () => {
    const opened = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("open_tool_setup", { firstRun: false, autoInstall: false })`);
    assert.deepEqual(opened, { value: null });
    await switchToLabel(driver, "tool-setup");
    await onStep("choices");
    await (await driver.findElement(By.css("[data-step=choices] [data-main]"))).click();
    await waitFor(() => driver.executeScript(`return document.querySelector("[data-step=progress] details")?.textContent.includes("Downloading Pandoc…")`), {
      what: "Pandoc downloading",
    });
    keep("setup-dripping.png");
    // Closed as a window manager asks, not through the driver, which lets go of a window it asked to close.
    execFileSync(closeWindow, [xdotool(dialogEnv, "search", "--onlyvisible", "--name", "^Set up Morphelio$")], { env: dialogEnv });
    await waitFor(async () => (await heading()) === "Installation cancelled", { timeoutMs: 60_000, what: "Installation cancelled" });
    keep("setup-cancelled.png");

    await press("Back to choices");
    await press("Locate installed tools…");
    await onStep("locate");
    await (await driver.findElement(By.css("[data-locate=pandoc]"))).click();
    await chooseInDialog(dialogEnv, "/usr/bin/pandoc", { title: "Locate Pandoc…" });
    await waitFor(
      () =>
        driver.executeScript(`return document.querySelector("[data-step=locate] [data-tool=pandoc] [data-available]")?.textContent === "Already available"`),
      { timeoutMs: 60_000, what: "Pandoc available" },
    );
    assert.deepEqual(stored("settings.json")?.pandoc_install_location, { value: "/usr/bin/pandoc" });
    keep("setup-located.png");
  });
});
