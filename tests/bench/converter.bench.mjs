// Conversions through the whole application against the same ffmpeg command run directly, from one run:
// a 60 s WAV to MP3 and a 30 s 1080p clip to WebM (the application's overhead: planning, IPC, commit), a
// small opaque and a small transparent PNG to JPEG (the overhead then holds the transparency decision), and
// a batch of 20 small files at three at a time against one at a time. The video runs also give the same
// command through the native runner alone (no page: the page's share is the difference), the processor
// time of the web process beside the encoder's, and a 3-minute clip shows the overhead does not grow with
// the run. Twenty short tool runs started at once from a page race the same twenty from a shell, on all
// cores and on two, and the batch at three at a time races the same commands from a shell in the page's
// schedule (groups of three, each finished and followed by the page's 100 ms pause), and beside that a
// shell that starts each command as soon as a slot is free. Each single conversion runs in pairs beside its
// command run directly, alternating which goes first, and gives the pair of median overhead with its steps
// as the engine timed them. 200 two-second WAVs go through the page three at a time against the same
// commands from a shell in its schedule. 200 MB are handed from a page to write_temp_file. Writes
// tests/bench/results/converter.json.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import {
  chooseFolderInDialog,
  chooseInDialog,
  clipWithTone,
  executable,
  ffmpeg,
  inPage,
  privateHome,
  saveInDialog,
  startApp,
  switchToLabel,
  waitFor,
} from "../e2e/harness.mjs";
import { clearSteps, loggedCommands, outsideTheTool, readBatchTimeline, readSteps, transport } from "./fixed-cost.mjs";
import { applicationTimes, descendants, difference, reapedBySelf, runningCount } from "./processes.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// The pause the page keeps after each group of a batch, the last one too: a single conversion's run ends
// only after it, so it stands in every single conversion's overhead.
const BATCH_PAUSE_MS = 100;
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-convert-"));

function fixtures() {
  mkdirSync(path.join(work, "single"));
  mkdirSync(path.join(work, "batch"));
  mkdirSync(path.join(work, "out"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=60:sample_rate=48000", "-ac", "2", path.join(work, "single/minute.wav"));
  clipWithTone(path.join(work, "single/clip.mp4"), { seconds: 30, size: "1920x1080" });
  // Three minutes at a smaller size, so that the long run takes minutes of log, not of encoding.
  clipWithTone(path.join(work, "single/long.mp4"), { seconds: 180, size: "640x360" });
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1", path.join(work, "single/opaque.png"));
  const halves = "color=c=red@0:s=320x480,format=rgba[a];testsrc2=size=320x480,format=rgba[b];[a][b]hstack";
  ffmpeg("-f", "lavfi", "-i", halves, "-frames:v", "1", path.join(work, "single/transparent.png"));
  batchFixtures();
  shortWavFixtures();
}

function batchFixtures() {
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
    // A long list is handed to the running application as a second launch with the files would hand them
    // (the way "Open with" does): a file chooser selecting hundreds of files keeps a small machine busy for
    // minutes before the page hears of them.
    async choose(paths) {
      const list = Array.isArray(paths) ? paths : [paths];
      await element("choose-files");
      if (list.length > 20) {
        execFileSync(executable, list, { env: app.env, stdio: "ignore", timeout: 120_000 });
      } else {
        await driver.executeScript(`document.getElementById("choose-files").click()`);
        await chooseInDialog(app.env, list, { title: "Choose files" });
      }
      await waitFor(async () => (await driver.findElements(By.css("[data-file]"))).length === list.length, { what: "files", timeoutMs: 300_000 });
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
    // Sampling reads /proc five times a second rather than starting a process: pgrep ten times a second
    // cost a long encode much of its speed. Only the batch runs, which report how many ran at once, ask for it.
    async convert(answer, { sample = false } = {}) {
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
      const sampler = sample
        ? setInterval(() => {
            samples.push(runningCount("ffmpeg"));
          }, 200)
        : null;
      await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 600_000, intervalMs: 500, what: "run end" });
      if (sampler) clearInterval(sampler);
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

const withOutput = (args, output) => [...args.slice(0, -1), output];

// Every command the run logged (both passes of a two-pass encode), each writing to paths of the benchmark's:
// the last one the output, the ones before it a discarded output, all sharing one pass log.
function replayed(logText, output) {
  const commands = loggedCommands(logText);
  return commands.map((args, i) => {
    const own = [...args];
    const log = own.indexOf("-passlogfile");
    if (log >= 0) own[log + 1] = `${output}.passlog`;
    return withOutput(own, i === commands.length - 1 ? output : `${output}.pass${i + 1}${path.extname(output)}`);
  });
}

// The commands the application logged, run again directly to fresh paths; with the processor time they took.
function direct(logText, output) {
  const commands = replayed(logText, output);
  const reaped = reapedBySelf();
  const started = performance.now();
  for (const args of commands) execFileSync("ffmpeg", args, { stdio: "ignore" });
  return { ms: performance.now() - started, cpuSeconds: Number((reapedBySelf() - reaped).toFixed(2)), commands: commands.length };
}

// The same command through the native runner alone, from the page but past its conversion and its log.
async function nativeOnly(app, commands) {
  // A long clip's encode outlasts the driver's default script limit.
  await app.driver.manage().setTimeouts({ script: 3_600_000 });
  const answer = await inPage(
    app.driver,
    `const started = performance.now();
     for (const args of arguments[0]) await window.__QUORVEX_INTERNALS__.invoke("call_local_tool", { tool: "ffmpeg", args, manualToolPath: "" });
     return performance.now() - started;`,
    commands,
  );
  if (answer.error) throw new Error(`call_local_tool: ${answer.error}`);
  return answer.value;
}

// One run through the page: its milliseconds, the processor seconds the application's processes used
// meanwhile, its steps and the lines it added to the page's log.
async function throughApp(app, ui, source, format, output) {
  await ui.clear();
  await ui.choose(path.join(work, "single", source));
  await ui.target(format);
  await clearSteps(app.driver);
  // The page's log holds every run so far; this run's lines are the ones after what it held before.
  const earlier = (await ui.log()).length;
  const before = applicationTimes(app.driverPid);
  const { ms } = await ui.convert(() => saveInDialog(app.env, output, { title: "Save converted file" }));
  const used = difference(applicationTimes(app.driverPid), before);
  const steps = await readSteps(app.driver);
  return { ms, used, steps, logText: (await ui.log()).slice(earlier) };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];

// `pairs` runs through the application, each beside the same command run directly, the order alternating
// from pair to pair (the direct run of an even pair replays the command the pair before logged), so that
// neither side always meets the warmer cache or the quieter minute; one encode against another varies by
// more than the overhead looked for, so the figures are those of the pair with the median overhead, and
// every pair's are listed beside them. With `detail`, also the native runner alone on the same command,
// and the processor seconds of the median pair: the web process's, the application's own, and the
// encoder's in the application and when run directly.
async function single(app, ui, source, format, { pairs = 3, detail = false } = {}) {
  const runs = [];
  let logged;
  for (let pair = 1; pair <= pairs; pair++) {
    const output = path.join(work, "out", `${path.parse(source).name}-${pair}.${format}`);
    const directOutput = path.join(work, "out", `direct-${pair}.${format}`);
    const directFirst = pair % 2 === 0 && logged !== undefined;
    const early = directFirst ? direct(logged, directOutput) : null;
    const through = await throughApp(app, ui, source, format, output);
    logged = through.logText;
    runs.push({ ...through, run: early ?? direct(logged, directOutput), directFirst });
  }
  if (runs[0].run.commands === 0) {
    // Another tool did the work (ImageMagick flattens a transparent picture): only the page's own figures.
    const { ms, steps } = runs.find((r) => r.ms === median(runs.map((one) => one.ms)));
    return { appMs: Math.round(ms), steps, outsideTheToolMs: outsideTheTool(steps), pairs: runs.map((r) => Math.round(r.ms)) };
  }
  const overheadOf = (r) => (r.ms - r.run.ms) / r.run.ms;
  const chosen = runs.find((r) => overheadOf(r) === median(runs.map(overheadOf)));
  const { ms, run, steps, used, logText } = chosen;
  const figures = {
    appMs: Math.round(ms),
    directMs: Math.round(run.ms),
    overheadMs: Math.round(ms - run.ms),
    overheadBesidesBatchPauseMs: Math.round(ms - run.ms - BATCH_PAUSE_MS),
    overhead: Number(overheadOf(chosen).toFixed(4)),
    commands: run.commands,
    steps,
    outsideTheToolMs: outsideTheTool(steps),
    medianOf: runs.length,
    pairs: runs.map((r) => ({
      appMs: Math.round(r.ms),
      directMs: Math.round(r.run.ms),
      overhead: Number(overheadOf(r).toFixed(4)),
      directFirst: r.directFirst,
      ...(detail ? { encoderCpuSeconds: { inApplication: r.used.tools, direct: r.run.cpuSeconds } } : {}),
    })),
  };
  if (detail) {
    // Its own file: the runner reads an existing path among the arguments as an input.
    const nativeOutput = path.join(work, "out", `${path.parse(source).name}-native.${format}`);
    const nativeMs = await nativeOnly(app, replayed(logText, nativeOutput));
    figures.nativeOnlyMs = Math.round(nativeMs);
    figures.nativeOverhead = Number(((nativeMs - run.ms) / run.ms).toFixed(4));
    figures.logLines = logText.split("\n").length;
    figures.cpuSeconds = {
      webProcess: used.web,
      application: used.app,
      encoderInApplication: used.tools,
      encoderDirect: run.cpuSeconds,
      webShareOfEncoder: Number((used.web / Math.max(0.01, used.tools)).toFixed(4)),
    };
  }
  return figures;
}

// Keeps the application, its web processes and every thread and child they start on these cores.
function pinApplication(app, cores) {
  if (!cores) return;
  for (const { pid } of descendants(app.driverPid)) spawnSync("taskset", ["-a", "-p", "-c", cores, String(pid)], { stdio: "ignore" });
}

// Runs the argument lists as ffmpeg commands from a shell, `together` at a time, on `cores` when given;
// milliseconds from the first start to the last end.
async function fromShell(commands, { together = commands.length, cores } = {}) {
  const queue = [...commands];
  const one = async () => {
    for (let args; (args = queue.shift());) {
      const [program, list] = cores ? ["taskset", ["-c", cores, "ffmpeg", ...args]] : ["ffmpeg", args];
      await new Promise((resolve, reject) =>
        spawn(program, list, { stdio: "ignore" }).on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg exited with ${code}`)))),
      );
    }
  };
  const started = performance.now();
  await Promise.all(Array.from({ length: together }, one));
  return Math.round(performance.now() - started);
}

// The page's own schedule from a shell: consecutive groups of `size`, each finished and followed by the
// page's pause before the next starts. Measured against this, the ratio holds the application's cost alone.
async function fromShellInGroups(commands, { size, pauseMs = BATCH_PAUSE_MS, cores } = {}) {
  const started = performance.now();
  for (let at = 0; at < commands.length; at += size) {
    await fromShell(commands.slice(at, at + size), { cores });
    await new Promise((resolve) => setTimeout(resolve, pauseMs));
  }
  return Math.round(performance.now() - started);
}

const TONES = Array.from({ length: 20 }, (_, i) => path.join(work, `batch/tone-${String(i + 1).padStart(2, "0")}.wav`));

async function batch(concurrency, { cores, files = TONES, run = "" } = {}) {
  const app = await startApp({ home: settingsHome(concurrency) });
  try {
    pinApplication(app, cores);
    const ui = await page(app);
    await ui.choose(files);
    await ui.target("mp3");
    const folder = path.join(work, "out", `batch-${concurrency}${cores ? `-on-${cores}` : ""}${run}`);
    mkdirSync(folder);
    await clearSteps(app.driver);
    const { ms, samples } = await ui.convert(() => chooseFolderInDialog(app.env, folder, { title: "Choose a folder for the converted files" }), {
      sample: true,
    });
    const busy = samples.filter((n) => n > 0);
    const figures = {
      ms: Math.round(ms),
      maxProcesses: Math.max(0, ...samples),
      meanProcesses: Number((busy.reduce((a, b) => a + b, 0) / Math.max(1, busy.length)).toFixed(2)),
      ...(await readBatchTimeline(app.driver)),
    };
    // The page's commands, run as many at a time from a shell.
    const commands = loggedCommands(await ui.log()).map((args, i) => withOutput(args, path.join(folder, `shell-${i}.mp3`)));
    figures.shellMs = await fromShellInGroups(commands, { size: concurrency, cores });
    figures.ratioToShell = Number((figures.ms / figures.shellMs).toFixed(3));
    // A shell that starts the next command as soon as one ends, for comparison with the groups.
    figures.shellPoolMs = await fromShell(commands, { together: concurrency, cores });
    figures.ratioToPool = Number((figures.ms / figures.shellPoolMs).toFixed(3));
    return figures;
  } finally {
    await app.stop();
  }
}

// Twenty short tool runs started at once from a page, against the same twenty started together from a
// shell; on `cores` when given (the application pinned there after its start), else on all.
const SHORT_RUN = [
  "-hide_banner",
  "-nostdin",
  "-y",
  "-f",
  "lavfi",
  "-i",
  "testsrc2=duration=1:size=1280x720:rate=30",
  "-c:v",
  "libx264",
  "-preset",
  "ultrafast",
  "-f",
  "null",
  "-",
];

async function twentyAtOnce(cores) {
  const app = await startApp();
  try {
    pinApplication(app, cores);
    await switchToLabel(app.driver, "main");
    const page = async () => {
      const answer = await inPage(
        app.driver,
        `const { invoke } = window.__QUORVEX_INTERNALS__;
         const started = performance.now();
         await Promise.all(Array.from({ length: 20 }, () => invoke("call_local_tool", { tool: "ffmpeg", args: arguments[0], manualToolPath: "" })));
         return performance.now() - started;`,
        SHORT_RUN,
      );
      if (answer.error) throw new Error(`call_local_tool: ${answer.error}`);
      return Math.round(answer.value);
    };
    await page(); // the first burst also starts the threads and warms the caches
    const pageMs = await page();
    const shellMs = await fromShell(Array(20).fill(SHORT_RUN), { cores });
    return { pageMs, shellMs, ratio: Number((pageMs / shellMs).toFixed(3)) };
  } finally {
    await app.stop();
  }
}

// The two cores of the small-machine runs; another pair keeps them off cores that something else is using.
const TWO_CORES = process.env.MPH_BENCH_TWO_CORES ?? "0,1";

// The batch cases: three at a time and one at a time on all cores, three at a time on two.
async function batches() {
  const three = await batch(3);
  const one = await batch(1);
  const figures = { threeAtATime: three, oneAtATime: one, ratio: Number((three.ms / one.ms).toFixed(3)) };
  figures.threeAtATimeOnTwoCores = await batch(3, { cores: TWO_CORES });
  return figures;
}

// Two hundred two-second WAVs to MP3 three at a time, where each file's fixed cost (its probe, temporary
// files and commit) weighs most beside its short encode, against the same commands from a shell in the
// page's schedule. Runs are repeated until three of them give ratios within 10 % of each other (at most
// six); the figures are those of the median of those three, with the load as each run began.
const SHORT_WAVS = 200;

function shortWavFixtures() {
  mkdirSync(path.join(work, "short"));
  for (let i = 1; i <= SHORT_WAVS; i++) {
    ffmpeg("-f", "lavfi", "-i", `sine=frequency=${200 + i * 5}:duration=2`, path.join(work, `short/clip-${String(i).padStart(3, "0")}.wav`));
  }
}

function agreeing(runs) {
  const sorted = [...runs].sort((a, b) => a.ratioToShell - b.ratioToShell);
  for (let at = 0; at + 2 < sorted.length; at++) {
    const three = sorted.slice(at, at + 3);
    if (three[2].ratioToShell <= three[0].ratioToShell * 1.1) return three;
  }
  return null;
}

async function shortWavBatch() {
  const files = Array.from({ length: SHORT_WAVS }, (_, i) => path.join(work, `short/clip-${String(i + 1).padStart(3, "0")}.wav`));
  const runs = [];
  let three = null;
  while (!three && runs.length < 6) {
    const loadAverage = Number(os.loadavg()[0].toFixed(2));
    const figures = await batch(3, { files, run: `-short-${runs.length + 1}` });
    runs.push({ loadAverage, ...figures });
    three = agreeing(runs);
  }
  const pool = three ?? [...runs].sort((a, b) => a.ratioToShell - b.ratioToShell);
  const chosen = pool[Math.floor((pool.length - 1) / 2)];
  return {
    files: SHORT_WAVS,
    concurrency: 3,
    agreed: three !== null,
    limit: 1.15,
    within: chosen.ratioToShell <= 1.15,
    ...chosen,
    perFileMs: { app: Math.round(chosen.ms / SHORT_WAVS), shell: Math.round(chosen.shellMs / SHORT_WAVS) },
    runs: runs.map(({ loadAverage, ms, shellMs, ratioToShell }) => ({ loadAverage, ms, shellMs, ratioToShell })),
  };
}

const results = { date: new Date().toISOString(), cores: os.availableParallelism(), twoCores: TWO_CORES };
const resultsFile = path.join(here, "results/converter.json");

// MPH_BENCH_ONLY=short runs the batch of short WAVs alone, and keeps the file's other figures.
if (process.env.MPH_BENCH_ONLY === "short") {
  mkdirSync(path.join(work, "out"));
  shortWavFixtures();
  try {
    results.shortWavs200 = await shortWavBatch();
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  const kept = JSON.parse(readFileSync(resultsFile, "utf8"));
  writeFileSync(resultsFile, JSON.stringify({ ...kept, shortWavs200: { date: results.date, ...results.shortWavs200 } }, null, 2) + "\n");
  console.log(JSON.stringify(results.shortWavs200, null, 2));
  process.exit(0);
}

// MPH_BENCH_ONLY=batch runs the batch cases alone; the other figures of the file stay as the last full run left them.
if (process.env.MPH_BENCH_ONLY === "batch") {
  mkdirSync(path.join(work, "batch"));
  mkdirSync(path.join(work, "out"));
  batchFixtures();
  try {
    results.batch20 = await batches();
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  const kept = JSON.parse(readFileSync(resultsFile, "utf8"));
  writeFileSync(resultsFile, JSON.stringify({ ...kept, batch20: { date: results.date, twoCores: TWO_CORES, ...results.batch20 } }, null, 2) + "\n");
  console.log(JSON.stringify(results, null, 2));
  process.exit(0);
}

fixtures();
try {
  const app = await startApp({ home: settingsHome(3) });
  try {
    const ui = await page(app);
    results.wavToMp3 = await single(app, ui, "minute.wav", "mp3", { pairs: 5 });
    results.clipToWebm = await single(app, ui, "clip.mp4", "webm", { detail: true });
    results.threeMinuteClipToWebm = await single(app, ui, "long.mp4", "webm", { detail: true });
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
  results.batch20 = await batches();
  results.shortWavs200 = await shortWavBatch();
  results.twentyToolRunsAtOnce = { allCores: await twentyAtOnce(), twoCores: await twentyAtOnce(TWO_CORES) };
} finally {
  rmSync(work, { recursive: true, force: true });
}
mkdirSync(path.join(here, "results"), { recursive: true });
writeFileSync(resultsFile, JSON.stringify(results, null, 2) + "\n");
console.log(JSON.stringify(results, null, 2));
