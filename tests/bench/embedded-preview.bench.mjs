// The converter window's embedded editor over a 60 s 1080p clip made here, from one run of the real
// application with the real FFmpeg: the time from the editor's preview request to its first "frames" answer
// against the time to the full render of the same request; the full render against the same ffmpeg command
// line (same argv, same input, an output beside the application's) run directly, the two taken in turn for
// three rounds, in wall time and in the encode's processor seconds (a shared machine moves the first far more
// than the second); the time from a superseding request to the old render's ffmpeg exit; and the main loop's time per
// update_app_preview while the page sends 60 a second. The moments of the loop come from the application's
// own trace (MORPHELIO_STARTUP_TRACE) on the monotonic clock this process reads too. Writes
// tests/bench/results/embedded-preview.json.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { chooseInPage, clipWithTone, inPage, privateHome, startApp, switchToLabel, waitFor } from "../e2e/harness.mjs";
import { clearSteps, outsideTheTool, readSteps } from "./fixed-cost.mjs";
import { applicationTimes, difference, reapedBySelf } from "./processes.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-embedded-"));
const clip = path.join(work, "minute.mp4");
// AVI (MPEG-4 video and MP3): every frame encoded again, in a time a shared machine can afford twice.
const TARGET = "avi";
const ROUNDS = 3;
const SUPERSEDES = 3;
const UPDATES_PER_SECOND = 60;
const UPDATE_SECONDS = 5;
const FIRST_FRAMES_LIMIT = 0.25;
const DIRECT_LIMIT = 1.1;

const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the trace's moments
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const round = (value, digits = 1) => Number(value.toFixed(digits));
const ratio = (a, b) => Number((a / b).toFixed(4));
const load = () => os.loadavg().map((value) => round(value, 2));

function percentile(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
}

// ——— the application's trace and processes ———

// Every "startup-trace <name> <value>" line the application wrote so far, in order.
function traceOf(app) {
  return app
    .log()
    .split("\n")
    .map((line) => /^startup-trace (\S+) (-?[\d.]+)$/.exec(line.trim()))
    .filter(Boolean)
    .map(([, name, value]) => ({ name, value: Number(value) }));
}

// The first moment named `name` after `since` (a monotonic reading), waited for.
function momentAfter(app, name, since, { timeoutMs = 600_000, what = name } = {}) {
  return waitFor(() => traceOf(app).find((entry) => entry.name === name && entry.value > since)?.value, { timeoutMs, intervalMs: 50, what });
}

function applicationPid(driverPid) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === driverPid) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error("the application process was not found below its driver");
}

// The application's own children (the tools it runs), from its threads' lists: no scan of all of /proc.
function childrenOf(pid) {
  const found = new Set();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/)) if (child) found.add(Number(child));
    } catch {
      // the thread ended meanwhile
    }
  }
  return [...found];
}

function argvOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
  } catch {
    return null;
  }
}

// Gone or a zombie waiting to be reaped: the program has exited.
function exited(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) === "Z";
  } catch {
    return true;
  }
}

// Nanoseconds the thread has spent on a processor.
const threadCpuNs = (pid, tid = pid) => Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]);

// The full render's encode: the application's ffmpeg that reads the clip and writes the target, without a
// stage's duration. Waited for after `since`, with the moment it was first seen.
async function fullEncode(appPid, seen) {
  return waitFor(
    () => {
      for (const pid of childrenOf(appPid)) {
        if (seen.has(pid)) continue;
        const argv = argvOf(pid);
        if (!argv || path.basename(argv[0]) !== "ffmpeg") continue;
        seen.add(pid);
        if (argv.includes(clip) && argv.at(-1).endsWith(`.${TARGET}`) && !argv.includes("-t")) return { pid, argv, seenAt: nowMs() };
      }
      return null;
    },
    { timeoutMs: 120_000, intervalMs: 20, what: "the full render's ffmpeg" },
  );
}

// ——— the page ———

async function openEditor(app) {
  const { driver } = app;
  await switchToLabel(driver, "main");
  // The editor's messages carry its id; the benchmark's own listener keeps it for the updates it sends.
  await driver.executeScript(
    `window.__QUORVEX_INTERNALS__.listen("app-preview://event", ({ payload }) => { window.__benchEditorId = payload?.editorId ?? window.__benchEditorId; });`,
  );
  await chooseInPage(app, clip, TARGET);
  const asked = nowMs();
  await (await driver.findElement(By.css(`[data-file="${path.basename(clip)}"] [data-show]`))).click();
  const request = await momentAfter(app, "preview-request", asked, { timeoutMs: 60_000, what: "the editor's first preview request" });
  const editorId = await waitFor(() => driver.executeScript(`return window.__benchEditorId ?? null`), { what: "the editor's id" });
  return { editorId, request };
}

// Asks the editor for a new preview of the same edit; the source is touched first, so that the full preview
// the page keeps for an unchanged file does not answer it. Gives the moment of the editor's request.
async function askAgain(app, editorId) {
  const later = new Date(Date.now() + 1000);
  utimesSync(clip, later, later);
  const asked = nowMs();
  const answer = await inPage(
    app.driver,
    `await window.__QUORVEX_INTERNALS__.invoke("update_app_preview", { data: { editorId: arguments[0], action: "refresh" } });`,
    editorId,
  );
  if (answer.error) throw new Error(`update_app_preview: ${answer.error}`);
  return momentAfter(app, "preview-request", asked, { timeoutMs: 30_000, what: "the editor's new preview request" });
}

// One request rendered to its end: its answers' moments, and the full render's encode.
async function rendered(app, appPid, request, seen) {
  const frames = await momentAfter(app, "preview-answer-frames", request, { what: "the frames answer" });
  const clipAnswer = await momentAfter(app, "preview-answer-clip", request, { what: "the clip answer" });
  const encode = await fullEncode(appPid, seen);
  const toolsBefore = applicationTimes(app.driverPid).tools;
  const full = await momentAfter(app, "preview-answer-full", request, { what: "the full answer" });
  return {
    // The encode's processor seconds, which the machine's other work disturbs less than its wall time.
    fullEncodeCpuSeconds: round(applicationTimes(app.driverPid).tools - toolsBefore, 2),
    firstFramesMs: round(frames - request),
    clipMs: round(clipAnswer - request),
    fullMs: round(full - request),
    // The full stage alone: from the clip's answer, when the page goes on to it, to the full answer.
    fullStageMs: round(full - clipAnswer),
    firstFramesOverFull: ratio(frames - request, full - request),
    firstFramesOverFullStage: ratio(frames - request, full - clipAnswer),
    argv: encode.argv,
  };
}

// The same command line from here: the same program, input and options, the output beside the application's.
function direct(argv) {
  const output = path.join(path.dirname(argv.at(-1)), `bench-direct-${path.basename(argv.at(-1))}`);
  const args = [...argv.slice(1, -1), output];
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const reaped = reapedBySelf();
    spawn(argv[0], args, { stdio: "ignore" }).on("exit", (code) => {
      const ms = performance.now() - started;
      rmSync(output, { force: true });
      code === 0 ? resolve({ ms: round(ms), cpuSeconds: round(reapedBySelf() - reaped, 2) }) : reject(new Error(`ffmpeg exited with ${code}`));
    });
  });
}

// A request that supersedes a running full render, from the editor's request to the old ffmpeg's exit. The
// exit is watched closely only for this short while.
async function superseded(app, appPid, editorId, seen) {
  const encode = await fullEncode(appPid, seen);
  await pause(2000); // well into the encode
  if (exited(encode.pid)) throw new Error("the full render ended before it could be superseded");
  const refresh = askAgain(app, editorId);
  let exitAt = null;
  const deadline = nowMs() + 30_000;
  while (exitAt === null && nowMs() < deadline) {
    if (exited(encode.pid)) exitAt = nowMs();
    else await new Promise((resolve) => setImmediate(resolve));
  }
  const request = await refresh;
  if (exitAt === null) throw new Error("the superseded render's ffmpeg did not exit");
  return { request, requestToExitMs: round(exitAt - request, 2) };
}

// The main thread's processor time while the page sends 60 updates a second that move the editor's view by
// a pixel and back (what a scrolling page sends), against the same span without updates; with the time each
// update took on the main thread as the application measured it.
async function updates(app, appPid, editorId) {
  const span = UPDATE_SECONDS * 1000;
  const idleBefore = threadCpuNs(appPid);
  await pause(span);
  const idleNs = threadCpuNs(appPid) - idleBefore;
  const since = nowMs();
  const before = threadCpuNs(appPid);
  const answer = await inPage(
    app.driver,
    `const [editorId, perSecond, span] = arguments;
     const { invoke } = window.__QUORVEX_INTERNALS__;
     const box = document.getElementById("preview-area").getBoundingClientRect();
     const rect = (shift) => ({ x: box.left, y: box.top + shift, width: box.width, height: box.height });
     const pending = [];
     let sent = 0;
     const started = performance.now();
     await new Promise((resolve) => {
       const timer = setInterval(() => {
         pending.push(invoke("update_app_preview", { data: { editorId, rect: rect(sent % 2) } }));
         sent += 1;
         if (performance.now() - started >= span) {
           clearInterval(timer);
           resolve();
         }
       }, 1000 / perSecond);
     });
     await Promise.all(pending);
     const elapsed = performance.now() - started;
     await invoke("update_app_preview", { data: { editorId, rect: rect(0) } });
     return { sent, elapsed };`,
    editorId,
    UPDATES_PER_SECOND,
    span,
  );
  if (answer.error) throw new Error(`update_app_preview: ${answer.error}`);
  const busyNs = threadCpuNs(appPid) - before;
  const { sent, elapsed } = answer.value;
  const applied = traceOf(app)
    .filter((entry) => entry.name === "update-app-preview-ms")
    .map((entry) => entry.value);
  // The trace's figures carry no moment: the last ones written are this run's (sent, and the one putting the view back).
  const these = applied.slice(-(sent + 1), -1);
  return {
    sent,
    perSecond: round(sent / (elapsed / 1000)),
    mainThreadMsPerUpdate: round((busyNs - idleNs * (elapsed / span)) / 1e6 / sent, 3),
    mainThreadBusyShare: round(busyNs / 1e6 / elapsed, 4),
    idleMainThreadBusyShare: round(idleNs / 1e6 / span, 4),
    applyMs: { median: round(percentile(these, 0.5), 3), p95: round(percentile(these, 0.95), 3), max: round(Math.max(...these), 3) },
  };
}

// ——— the run ———

clipWithTone(clip, { seconds: 60, size: "1920x1080" });
const home = privateHome();
home.env.MORPHELIO_STARTUP_TRACE = "1";
const results = { date: new Date().toISOString(), cores: os.availableParallelism(), clip: "60 s 1920x1080 30 fps H.264 with audio", target: TARGET };
try {
  const app = await startApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 600_000 });
    const appPid = applicationPid(app.driverPid);
    const seen = new Set();
    const { editorId, request: first } = await openEditor(app);
    results.rounds = [];
    let request = first;
    for (let at = 0; at < ROUNDS; at++) {
      if (at > 0) request = await askAgain(app, editorId);
      const loadBefore = load();
      await clearSteps(app.driver);
      const used = applicationTimes(app.driverPid);
      const figures = await rendered(app, appPid, request, seen);
      // Where the request's time went besides the tools (all three stages), and the processor seconds of
      // the application and its web process against its tools'.
      const steps = await readSteps(app.driver);
      const cpuSeconds = difference(applicationTimes(app.driverPid), used);
      const { ms: directMs, cpuSeconds: directCpuSeconds } = await direct(figures.argv);
      results.rounds.push({
        load: loadBefore,
        ...figures,
        argv: undefined,
        directMs,
        fullStageOverDirect: ratio(figures.fullStageMs, directMs),
        directCpuSeconds,
        encodeCpuOverDirect: ratio(figures.fullEncodeCpuSeconds, directCpuSeconds),
        outsideTheToolMs: outsideTheTool(steps),
        steps,
        cpuSeconds,
      });
      results.command = figures.argv.slice(1).map((arg) => (arg === clip ? "<clip>" : arg.endsWith(`.${TARGET}`) ? "<output>" : arg));
      // Once the first render is done the page is quiet: the editor shows the full preview.
      if (at === 0) results.updates = { load: load(), ...(await updates(app, appPid, editorId)) };
    }
    results.supersede = [];
    await askAgain(app, editorId);
    for (let at = 0; at < SUPERSEDES; at++) {
      const { requestToExitMs } = await superseded(app, appPid, editorId, seen);
      results.supersede.push({ load: load(), requestToExitMs });
    }
  } finally {
    await app.stop();
  }
} finally {
  home.remove();
  rmSync(work, { recursive: true, force: true });
}
const worst = (key) => Math.max(...results.rounds.map((entry) => entry[key]));
const middle = (key) =>
  percentile(
    results.rounds.map((entry) => entry[key]),
    0.5,
  );
results.summary = {
  firstFramesOverFull: {
    worst: worst("firstFramesOverFull"),
    median: middle("firstFramesOverFull"),
    limit: FIRST_FRAMES_LIMIT,
    met: worst("firstFramesOverFull") <= FIRST_FRAMES_LIMIT,
  },
  fullStageOverDirect: {
    worst: worst("fullStageOverDirect"),
    median: middle("fullStageOverDirect"),
    limit: DIRECT_LIMIT,
    met: worst("fullStageOverDirect") <= DIRECT_LIMIT,
  },
  encodeCpuOverDirect: { worst: worst("encodeCpuOverDirect"), median: middle("encodeCpuOverDirect") },
  supersedeToExitMs: { worst: Math.max(...results.supersede.map((entry) => entry.requestToExitMs)) },
  mainThreadMsPerUpdate: results.updates.mainThreadMsPerUpdate,
};
mkdirSync(path.join(here, "results"), { recursive: true });
writeFileSync(path.join(here, "results/embedded-preview.json"), JSON.stringify(results, null, 2) + "\n");
console.log(JSON.stringify(results, null, 2));
