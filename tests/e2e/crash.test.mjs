// The application killed outright while ffmpeg encodes, while a result is copied to its destination on
// another file system, as the finished copy is renamed over the old file, and as a PDF's pages land in a
// folder one after the other, then started again: no tool still running, nothing hidden or partial at the
// destination or in the temporary folder, the replaced file as it was. The converter window closed, or the application quit with Ctrl+Q, while it converts: it asks
// first, and both answers do what they say. And a converter save and a right-click job on one source at
// once: two files, neither lost.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, it } from "node:test";
import { PDFDocument } from "pdf-lib";
import { By } from "selenium-webdriver";
import {
  applicationOf,
  chooseFolderInDialog,
  chooseInPage,
  ended,
  executable,
  ffmpeg,
  killAtRename,
  lastRun,
  focusDialog,
  inPage,
  privateHome,
  saveInDialog,
  startApp,
  startInvoke,
  switchToLabel,
  waitFor,
  xdotool,
} from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-crash-"));
// The file chooser picks every entry of a folder, so each run's sources have a folder of their own.
const inputs = path.join(work, "in");
const long = path.join(inputs, "long.mp4");
const batch = path.join(work, "batch");
// On another file system than the temporary folder, so that saving copies the result.
const outputs = mkdtempSync(path.join("/dev/shm", "mph-e2e-crash-"));
const home = privateHome();
const temp = path.join(home.env.TMPDIR, `morphelio-${process.getuid()}`);

// Two short sources saved into a folder where one's result replaces an old file.
const renaming = path.join(work, "renaming");
// A PDF of three pages, each saved as a picture of its own.
const paged = path.join(work, "paged");
// Sources a right-click job converts beside themselves.
const beside = path.join(work, "beside");
const digest = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");
const hasDebugger = spawnSync("gdb", ["--version"]).status === 0;
// Seconds of audio in a file, as ffprobe reads them.
const seconds = (file) =>
  Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], { encoding: "utf8" }).trim());
// By the whole path of this run's own file: other runs on the machine may convert a file of the same name.
const running = (pattern) => spawnSync("pgrep", ["-f", pattern]).status === 0;

// What an interrupted run could leave: hidden staging files at the destination, owned files in the temporary folder.
function leftovers() {
  const hidden = readdirSync(outputs).filter((name) => name.startsWith("."));
  const owned = existsSync(temp) ? readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-")) : [];
  return [...hidden, ...owned];
}

async function start() {
  const app = await startApp({ home });
  await switchToLabel(app.driver, "main");
  await waitFor(async () => (await app.driver.findElements(By.id("choose-files"))).length > 0, { what: "the converter page", timeoutMs: 120_000 });
  // The page may show before the start has swept what a dead instance left; it takes no command until then.
  await inPage(app.driver, "return window.__QUORVEX_INTERNALS__.invoke('get_user_os')");
  return app;
}

async function press(app, id) {
  await app.driver.executeScript(`document.getElementById(arguments[0]).click()`, id);
}

// Kills the application outright and lets its driver go.
async function kill(app) {
  process.kill(applicationOf(app), "SIGKILL");
  await app.stop().catch(() => {});
}

before(async () => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(batch, { recursive: true });
  mkdirSync(beside, { recursive: true });
  mkdirSync(renaming, { recursive: true });
  mkdirSync(paged, { recursive: true });
  ffmpeg("-f", "lavfi", "-i", "testsrc=duration=120:size=1280x720:rate=30", "-c:v", "libx264", "-preset", "ultrafast", long);
  // Some hundreds of megabytes, so that the copy to the destination takes a moment.
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1500:sample_rate=96000", "-ac", "2", path.join(batch, "big.wav"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=220:duration=1", path.join(batch, "small.wav"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:duration=1", path.join(renaming, "tone.wav"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=660:duration=1", path.join(renaming, "chime.wav"));
  writeFileSync(path.join(outputs, "big.aiff"), Buffer.alloc(1 << 20, 0x6f));
  writeFileSync(path.join(outputs, "tone.aiff"), Buffer.alloc(4096, 0x73));
  const deck = await PDFDocument.create();
  for (const words of ["One", "Two", "Three"]) deck.addPage([300, 200]).drawText(words, { x: 20, y: 160, size: 12 });
  writeFileSync(path.join(paged, "deck.pdf"), await deck.save());
  // Long enough that the converter is still encoding it when the right-click job on it starts.
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=550:duration=900", path.join(beside, "song.wav"));
});

after(() => {
  rmSync(work, { recursive: true, force: true });
  rmSync(outputs, { recursive: true, force: true });
  home.remove();
});

// Top-level tests, so that each has the whole time limit: a copy of some hundred megabytes and three starts take a while.
it("ends ffmpeg with the application killed while it encodes, and a new start finds nothing left", async () => {
  const app = await start();
  await chooseInPage(app, [long], "webm");
  await press(app, "convert");
  await saveInDialog(app.env, path.join(outputs, "long.webm"), { title: "Save converted file" });
  await waitFor(() => running(`ffmpeg.*${long}`), { timeoutMs: 60_000, what: "ffmpeg to be encoding" });
  await kill(app);
  await waitFor(() => !running(`ffmpeg.*${long}`), { timeoutMs: 120_000, what: "ffmpeg to end with the application" });

  const again = await start();
  try {
    assert.equal(running(`ffmpeg.*${long}`), false);
    assert.deepEqual(leftovers(), []);
    assert.equal(existsSync(path.join(outputs, "long.webm")), false);
  } finally {
    await again.stop();
  }
});

it("ends a right-click job's ffmpeg with the application killed while it encodes, and a new start leaves no placeholder beside the source", async () => {
  const folder = path.join(work, "right-click-kill");
  mkdirSync(folder, { recursive: true });
  const source = path.join(folder, "long.mp4");
  copyFileSync(long, source);
  const app = await start();
  execFileSync(executable, ["--mph-convert", "webm", "--", source], { env: app.env, stdio: "ignore", timeout: 60_000 });
  await waitFor(() => running(`ffmpeg.*${source}`), { timeoutMs: 120_000, what: "the right-click job's ffmpeg to be encoding" });
  // The job holds its output's name as an empty file until its result takes its place.
  assert.deepEqual(readdirSync(folder).sort(), ["long.mp4", "long.webm"]);
  await kill(app);
  await waitFor(() => !running(`ffmpeg.*${source}`), { timeoutMs: 120_000, what: "ffmpeg to end with the application" });

  const again = await start();
  try {
    assert.equal(running(`ffmpeg.*${source}`), false);
    assert.deepEqual(readdirSync(folder), ["long.mp4"], "the empty name it held goes");
    assert.deepEqual(leftovers(), []);
  } finally {
    await again.stop();
  }
});

it("keeps the old file and leaves nothing hidden when killed while the result is copied over it", async () => {
  const old = digest(path.join(outputs, "big.aiff"));
  const app = await start();
  await chooseInPage(app, [path.join(batch, "big.wav"), path.join(batch, "small.wav")], "aiff");
  await press(app, "convert");
  await chooseFolderInDialog(app.env, outputs, { title: "Choose a folder for the converted files" });
  // The moment the application writes a file it stages at the destination, named or not (the empty one
  // that tries the folder when it is chosen does not count).
  const pid = applicationOf(app);
  const staging = () => {
    try {
      return readdirSync(`/proc/${pid}/fd`).some((fd) => {
        try {
          const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
          return target.startsWith(outputs + "/") && /\/(#|\.morphelio-)/.test(target) && statSync(`/proc/${pid}/fd/${fd}`).size > 0;
        } catch {
          return false;
        }
      });
    } catch {
      return false;
    }
  };
  await waitFor(staging, { timeoutMs: 120_000, intervalMs: 1, what: "the copy to the destination" });
  await kill(app);
  assert.equal(digest(path.join(outputs, "big.aiff")), old, "the old file stays whole while the copy is unfinished");

  const again = await start();
  try {
    assert.deepEqual(leftovers(), []);
    assert.equal(digest(path.join(outputs, "big.aiff")), old);
  } finally {
    await again.stop();
  }
});

it(
  "keeps the old file and leaves nothing hidden when killed as the finished copy is renamed over it",
  { skip: !hasDebugger && "gdb is not installed" },
  async () => {
    const old = digest(path.join(outputs, "tone.aiff"));
    const app = await start();
    const pid = applicationOf(app);
    let debuggerRun;
    try {
      await chooseInPage(app, [path.join(renaming, "chime.wav"), path.join(renaming, "tone.wav")], "aiff");
      debuggerRun = await killAtRename(pid, work, path.join(outputs, "tone.aiff"));
      await press(app, "convert");
      await chooseFolderInDialog(app.env, outputs, { title: "Choose a folder for the converted files" });
      await waitFor(() => ended(pid), { timeoutMs: 120_000, what: "the application to be killed at the rename" });
    } finally {
      debuggerRun?.kill("SIGKILL");
      await app.stop().catch(() => {});
    }
    // Killed at that very step: the whole result waits under its hidden staging name, the old file is untouched.
    assert.ok(
      readdirSync(outputs).some((name) => name.startsWith(".morphelio-")),
      "the kill came once the result was staged and named",
    );
    assert.equal(digest(path.join(outputs, "tone.aiff")), old);

    const again = await start();
    try {
      assert.deepEqual(leftovers(), []);
      assert.equal(digest(path.join(outputs, "tone.aiff")), old);
    } finally {
      await again.stop();
    }
  },
);

it(
  "leaves none of a PDF's pages and keeps the old page file when killed as the pages land in the folder",
  { skip: !hasDebugger && "gdb is not installed" },
  async () => {
    const folder = path.join(outputs, "pages");
    mkdirSync(folder, { recursive: true });
    const replaced = path.join(folder, "deck-page-2.png");
    writeFileSync(replaced, Buffer.alloc(2048, 0x70));
    const old = digest(replaced);
    const app = await start();
    const pid = applicationOf(app);
    let debuggerRun;
    try {
      await chooseInPage(app, [path.join(paged, "deck.pdf")], "png");
      // The second page is the one that replaces a file: the first has landed by then.
      debuggerRun = await killAtRename(pid, work, replaced);
      await press(app, "convert");
      await chooseFolderInDialog(app.env, folder, { title: "Choose a folder for the converted files" });
      await waitFor(() => ended(pid), { timeoutMs: 120_000, what: "the application to be killed as the second page lands" });
    } finally {
      debuggerRun?.kill("SIGKILL");
      await app.stop().catch(() => {});
    }
    assert.ok(existsSync(path.join(folder, "deck-page-1.png")), "the kill came once the first page had landed");
    assert.equal(digest(replaced), old);

    const again = await start();
    try {
      // Half a set is no result: the new page went, the page it would have replaced is back as it was.
      assert.deepEqual(readdirSync(folder), ["deck-page-2.png"]);
      assert.equal(digest(replaced), old);
      assert.deepEqual(leftovers(), []);
    } finally {
      await again.stop();
    }
  },
);

it("saves both when a converter save and a right-click job make one name at once: the right-click job takes the next one", async () => {
  const source = path.join(beside, "song.wav");
  const chosen = path.join(beside, "song.mp3");
  const next = path.join(beside, "song (2).mp3");
  const app = await start();
  try {
    await chooseInPage(app, [source], "mp3");
    await press(app, "convert");
    // The name a right-click job on the same file reserves first.
    await saveInDialog(app.env, chosen, { title: "Save converted file" });
    await waitFor(() => running(`ffmpeg.*${source}`), { timeoutMs: 60_000, what: "the converter's ffmpeg to be encoding" });
    execFileSync(executable, ["--mph-convert", "mp3", "--", source], { env: app.env, stdio: "ignore", timeout: 60_000 });
    await waitFor(async () => (await app.driver.executeScript(`return document.querySelector("[data-result]")?.dataset.state ?? null`)) === "saved", {
      timeoutMs: 240_000,
      what: "the converter's save",
    });
    await waitFor(() => !running(`ffmpeg.*${source}`) && existsSync(next) && statSync(next).size > 0, {
      timeoutMs: 240_000,
      what: "the right-click job's file",
    });
    const run = await lastRun(app.driver);
    // The converter kept the name the user chose, held since its run began.
    assert.ok(run.log.includes(`Finished song.wav → ${chosen}`), run.log.slice(-2000));
    assert.doesNotMatch(run.log, /was being written by another conversion/);
    // Both whole: neither replaced the other nor was cut short.
    for (const file of [chosen, next]) assert.ok(Math.abs(seconds(file) - 900) < 1, `${path.basename(file)} is the whole song`);
    assert.deepEqual(
      readdirSync(beside)
        .filter((name) => name !== "song.wav")
        .sort(),
      ["song (2).mp3", "song.mp3"],
    );
  } finally {
    await app.stop().catch(() => {});
  }
});

it("asks before the converter window closes mid-run: Cancel keeps it converting, Stop and Close ends the run", async () => {
  const app = await start();
  try {
    await chooseInPage(app, [long], "webm");
    await press(app, "convert");
    await saveInDialog(app.env, path.join(outputs, "closing.webm"), { title: "Save converted file" });
    await waitFor(() => running(`ffmpeg.*${long}`), { timeoutMs: 60_000, what: "ffmpeg to be encoding" });
    const question = "Stop 1 conversion and close?";

    await startInvoke(app.driver, "plugin:window|close", { label: "main" });
    await focusDialog(app.env, question);
    xdotool(app.env, "key", "Escape");
    await waitFor(() => !questionShown(app.env, question), { what: "the question to go" });
    assert.equal(running(`ffmpeg.*${long}`), true, "the run goes on");
    assert.equal(await app.driver.executeScript("return document.querySelector('[data-page=converter]') !== null"), true);

    await startInvoke(app.driver, "plugin:window|close", { label: "main" });
    await focusDialog(app.env, question);
    xdotool(app.env, "key", "Return");
    await waitFor(() => !running(`ffmpeg.*${long}`), { timeoutMs: 120_000, what: "ffmpeg to stop" });
    await waitFor(
      async () => {
        try {
          return !(await app.driver.getAllWindowHandles()).length || !(await app.driver.executeScript("return true"));
        } catch {
          return true;
        }
      },
      { timeoutMs: 120_000, what: "the window to close" },
    );
    assert.equal(existsSync(path.join(outputs, "closing.webm")), false);
    assert.deepEqual(leftovers(), []);
  } finally {
    await app.stop().catch(() => {});
  }
});

it("asks before Ctrl+Q quits mid-run: Cancel keeps it converting, Stop and Quit ends the run and the application", async () => {
  const app = await start();
  const pid = applicationOf(app);
  try {
    await chooseInPage(app, [long], "webm");
    await press(app, "convert");
    await saveInDialog(app.env, path.join(outputs, "quitting.webm"), { title: "Save converted file" });
    await waitFor(() => running(`ffmpeg.*${long}`), { timeoutMs: 60_000, what: "ffmpeg to be encoding" });
    const question = "Stop 1 conversion and quit?";
    const quit = () => {
      const [window] = xdotool(app.env, "search", "--onlyvisible", "--name", "^Morphelio$").split("\n");
      xdotool(app.env, "windowfocus", "--sync", window);
      xdotool(app.env, "key", "ctrl+q");
    };

    quit();
    await focusDialog(app.env, question);
    xdotool(app.env, "key", "Escape");
    await waitFor(() => !questionShown(app.env, question), { what: "the question to go" });
    assert.equal(running(`ffmpeg.*${long}`), true, "the run goes on");
    assert.equal(existsSync(`/proc/${pid}`), true, "the application goes on");

    quit();
    await focusDialog(app.env, question);
    xdotool(app.env, "key", "Return");
    await waitFor(() => !existsSync(`/proc/${pid}/stat`) || readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z "), {
      timeoutMs: 120_000,
      what: "the application to end",
    });
    await waitFor(() => !running(`ffmpeg.*${long}`), { timeoutMs: 120_000, what: "ffmpeg to stop" });
    assert.equal(existsSync(path.join(outputs, "quitting.webm")), false);
  } finally {
    await app.stop().catch(() => {});
  }
  assert.deepEqual(leftovers(), []);
});

function questionShown(env, title) {
  try {
    return xdotool(env, "search", "--onlyvisible", "--name", `^${title.replace(/[?]/g, "\\?")}$`).length > 0;
  } catch {
    return false;
  }
}
