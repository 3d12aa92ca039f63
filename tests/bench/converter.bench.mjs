// Conversions through the whole application against the same ffmpeg command run directly, from one run:
// a 60 s WAV to MP3 and a 30 s 1080p clip to WebM (the application's overhead: planning, IPC, commit), a
// small opaque and a small transparent PNG to JPEG (the overhead then holds the transparency decision), and
// a batch of 20 small files at three at a time against one at a time; each single run with its steps as the
// engine timed them, and 200 MB handed from a page to write_temp_file. Writes tests/bench/results/converter.json.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { chooseFolderInDialog, chooseInDialog, privateHome, saveInDialog, startApp, switchToLabel, waitFor } from "../e2e/harness.mjs";
import { clearSteps, outsideTheTool, readSteps, transport } from "./fixed-cost.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-convert-"));
const ffmpeg = (...args) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);

function fixtures() {
  mkdirSync(path.join(work, "single"));
  mkdirSync(path.join(work, "batch"));
  mkdirSync(path.join(work, "out"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=60:sample_rate=48000", "-ac", "2", path.join(work, "single/minute.wav"));
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    "testsrc2=duration=30:size=1920x1080:rate=30",
    "-f",
    "lavfi",
    "-i",
    "sine=duration=30",
    "-c:v",
    "libx264",
    "-preset",
    "ultrafast",
    "-pix_fmt",
    "yuv420p",
    "-shortest",
    path.join(work, "single/clip.mp4"),
  );
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1", path.join(work, "single/opaque.png"));
  const halves = "color=c=red@0:s=320x480,format=rgba[a];testsrc2=size=320x480,format=rgba[b];[a][b]hstack";
  ffmpeg("-f", "lavfi", "-i", halves, "-frames:v", "1", path.join(work, "single/transparent.png"));
  for (let i = 1; i <= 20; i++) {
    ffmpeg("-f", "lavfi", "-i", `sine=frequency=${200 + i * 20}:duration=20`, path.join(work, `batch/tone-${String(i).padStart(2, "0")}.wav`));
  }
}

function settingsHome(concurrency) {
  const home = privateHome();
  const data = path.join(home.env.XDG_DATA_HOME, "io.morphelio.Morphelio");
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, "settings.json"), JSON.stringify({ max_concurrent_tasks: { value: concurrency } }));
  return home;
}

async function page(app) {
  const { driver } = app;
  await switchToLabel(driver, "main");
  const element = (id) => waitFor(async () => (await driver.findElements(By.id(id)))[0], { timeoutMs: 30_000, what: id });
  const finishedRuns = async () => Number(await driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  return {
    async choose(paths) {
      await element("choose-files");
      await driver.executeScript(`document.getElementById("choose-files").click()`);
      await chooseInDialog(app.env, paths, { title: "Choose files" });
      const names = (Array.isArray(paths) ? paths : [paths]).map((p) => path.basename(p));
      await waitFor(async () => (await driver.findElements(By.css("[data-file]"))).length === names.length, { what: "files" });
    },
    async target(format) {
      await (await element("target-input")).sendKeys(format, Key.ENTER);
      await waitFor(
        () =>
          driver.executeScript(
            `return document.querySelector(".target__single-value")?.textContent === arguments[0] &&
               document.getElementById("convert")?.disabled === false && !document.querySelector(".target__menu")`,
            format.toUpperCase(),
          ),
        { what: `${format} chosen` },
      );
    },
    // Milliseconds from the start of the run (the destination dialog answered, which takes the toolkit
    // itself about half a second) to its end, as the page records them; ffmpeg processes sampled meanwhile.
    // The page is polled slowly: frequent script calls would compete with the tool for the processor.
    async convert(answer) {
      const before = await finishedRuns();
      await element("convert");
      await driver.executeScript(`document.getElementById("convert").click()`);
      try {
        await answer();
      } catch (failure) {
        const state = await driver.executeScript(
          `return ["notice", "missing-tools", "results"].map((id) => id + ": " + (document.getElementById(id)?.textContent ?? "-")).join("; ")
             + "; phase: " + document.querySelector("[data-page=converter]")?.dataset.phase`,
        );
        throw new Error(`${failure.message} (page: ${state})`);
      }
      const samples = [];
      const sampler = setInterval(() => {
        const found = spawnSync("pgrep", ["-c", "-x", "ffmpeg"], { encoding: "utf8" });
        samples.push(Number(found.stdout.trim() || 0));
      }, 100);
      await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 600_000, intervalMs: 500, what: "run end" });
      clearInterval(sampler);
      const [started, ended] = await driver.executeScript(
        `const page = document.querySelector("[data-page=converter]").dataset; return [Number(page.runStarted), Number(page.runEnded)]`,
      );
      return { ms: ended - started, samples };
    },
    log: () => driver.executeScript(`return document.getElementById("conversion-log").logText()`),
    clear: async () => {
      const clear = await driver.findElements(By.xpath("//button[normalize-space()='Clear']"));
      if (clear.length > 0) await clear[0].click();
    },
  };
}

// The command the application logged, run again directly to a fresh path.
function direct(logText, output) {
  const line = logText
    .split("\n")
    .filter((l) => l.includes("Local FFmpeg command: ffmpeg "))
    .at(-1);
  const args = JSON.parse(
    `[${line
      .slice(line.indexOf("ffmpeg ") + 7)
      .match(/"(?:[^"\\]|\\.)*"|\S+/g)
      .map((part) => (part.startsWith('"') ? part : JSON.stringify(part)))
      .join(",")}]`,
  );
  args[args.length - 1] = output;
  const started = performance.now();
  execFileSync("ffmpeg", args, { stdio: "ignore" });
  return performance.now() - started;
}

// The second of two runs, each followed by the same command run directly.
async function single(app, ui, source, format) {
  let figures;
  for (const round of [1, 2]) {
    await ui.clear();
    await ui.choose(path.join(work, "single", source));
    await ui.target(format);
    const output = path.join(work, "out", `${path.parse(source).name}-${round}.${format}`);
    await clearSteps(app.driver);
    const { ms } = await ui.convert(() => saveInDialog(app.env, output, { title: "Save converted file" }));
    const steps = await readSteps(app.driver);
    const directMs = direct(await ui.log(), path.join(work, "out", `direct.${format}`));
    figures = {
      appMs: Math.round(ms),
      directMs: Math.round(directMs),
      overheadMs: Math.round(ms - directMs),
      overhead: Number(((ms - directMs) / directMs).toFixed(4)),
      steps,
      outsideTheToolMs: outsideTheTool(steps),
    };
  }
  return figures;
}

async function batch(concurrency) {
  const app = await startApp({ home: settingsHome(concurrency) });
  try {
    const ui = await page(app);
    const files = Array.from({ length: 20 }, (_, i) => path.join(work, `batch/tone-${String(i + 1).padStart(2, "0")}.wav`));
    await ui.choose(files);
    await ui.target("mp3");
    const folder = path.join(work, "out", `batch-${concurrency}`);
    mkdirSync(folder);
    const { ms, samples } = await ui.convert(() => chooseFolderInDialog(app.env, folder, { title: "Choose a folder for the converted files" }));
    const busy = samples.filter((n) => n > 0);
    return {
      ms: Math.round(ms),
      maxProcesses: Math.max(0, ...samples),
      meanProcesses: Number((busy.reduce((a, b) => a + b, 0) / Math.max(1, busy.length)).toFixed(2)),
    };
  } finally {
    await app.stop();
  }
}

fixtures();
const results = { date: new Date().toISOString(), cores: os.cpus().length };
try {
  const app = await startApp({ home: settingsHome(3) });
  try {
    const ui = await page(app);
    results.wavToMp3 = await single(app, ui, "minute.wav", "mp3");
    results.clipToWebm = await single(app, ui, "clip.mp4", "webm");
    results.opaquePngToJpg = await single(app, ui, "opaque.png", "jpg");
    results.transparentPngToJpg = await single(app, ui, "transparent.png", "jpg");
  } finally {
    await app.stop();
  }
  const alone = await startApp();
  try {
    results.writeTempFile200MB = await transport(alone, 200);
  } finally {
    await alone.stop();
  }
  const three = await batch(3);
  const one = await batch(1);
  results.batch20 = { threeAtATime: three, oneAtATime: one, ratio: Number((three.ms / one.ms).toFixed(3)) };
} finally {
  rmSync(work, { recursive: true, force: true });
}
mkdirSync(path.join(here, "results"), { recursive: true });
writeFileSync(path.join(here, "results/converter.json"), JSON.stringify(results, null, 2) + "\n");
console.log(JSON.stringify(results, null, 2));
