// Reports, from one run of the real application: the median time of 1,000 sequential invokes of a trivial
// command; the time from process start to the converter window's first page load against a minimal WebKitGTK
// program loading the same page bundle over the same scheme (warm-up run, then measured runs taken in turn,
// median of each); and the application's own steps before its first page load starts. Writes
// tests/bench/results/shell.json.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { descendantsOf, executable, inPage, privateHome, startApp, switchToLabel, waitFor } from "../e2e/harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const minimal = path.join(root, "build/tests/bench/mph_minimal_webview");
const INVOKES = 1000;
const BATCH = 20;
const RUNS = 5;
const RATIO_TARGET = 1.15;
const OWN_WORK_TARGET_MS = 60;

const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

// Process start as milliseconds since the epoch, from the kernel's own record (clock ticks since boot;
// the boot time is taken from the uptime, which is finer than the whole seconds of btime).
function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const startTicks = Number(fields[19]);
  const bootMs = Date.now() - Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  return bootMs + (startTicks / ticksPerSecond) * 1000;
}

function appPid() {
  const pids = execFileSync("pgrep", ["-f", "-n", executable], { encoding: "utf8" }).trim().split("\n");
  return Number(pids[pids.length - 1]);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const round = (value, digits = 1) => Number(value.toFixed(digits));

// A process that has ended but is not yet reaped counts as ended.
const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
};

// Until every one of `pids` has ended, or 60 s have passed.
async function waitForExit(pids) {
  const until = Date.now() + 60_000;
  while (pids.some(alive) && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 50));
}

// One start of a program with the start-up trace asked for: its steps (milliseconds since the process
// started, as the program measured them) and the first page's load event end against the kernel's start time.
function tracedStart(program, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { env: { ...env, MORPHELIO_STARTUP_TRACE: "1" }, stdio: ["ignore", "ignore", "pipe"] });
    let startMs;
    const steps = {};
    let buffered = "";
    let settled = false;
    const timer = setTimeout(() => finish(new Error(`${path.basename(program)} showed no page within 60 s`)), 60_000);
    const finish = (error, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      // What the program started (WebKit's processes, the application's tool probes) outlives it for a
      // while; the next start waits for it, so that neither program is measured under the other's leftovers.
      const leftovers = descendantsOf(child.pid);
      child.once("exit", () => {
        const settledDown = waitForExit(leftovers);
        settledDown.then(() => (error ? reject(error) : resolve(value)));
      });
      if (child.exitCode !== null || child.signalCode !== null) child.emit("exit");
      else child.kill("SIGTERM");
    };
    child.once("spawn", () => {
      try {
        startMs = processStartMs(child.pid);
      } catch (error) {
        finish(error);
      }
    });
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => {
      buffered += chunk;
      let newline;
      while ((newline = buffered.indexOf("\n")) >= 0) {
        const line = buffered.slice(0, newline);
        buffered = buffered.slice(newline + 1);
        const [prefix, name, first, second] = line.trim().split(/\s+/);
        if (prefix !== "startup-trace") continue;
        if (name === "page-load-event-end") {
          finish(null, { firstPageMs: Number(first) - startMs, steps });
        } else if (second !== undefined) {
          steps[name] = { sinceMainMs: Number(first), sinceStartMs: Number(second) };
        }
      }
    });
    child.once("exit", (code, signal) => {
      if (!settled) finish(new Error(`${path.basename(program)} ended (${code ?? signal}) before its page loaded`));
    });
  });
}

// The driven run of before: invokes from the page, and the first page as the test driver sees it.
async function driven(home) {
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToLabel(driver, "main");
    const loadEnd = await waitFor(async () => {
      const end = await driver.executeScript("return performance.timing.loadEventEnd");
      return end > 0 ? end : null;
    });
    const firstPageMs = loadEnd - processStartMs(appPid());
    const result = await inPage(
      driver,
      `const invoke = window.__QUORVEX_INTERNALS__.invoke;
       // The page clock is coarse (about 1 ms), so calls are timed in batches and the median batch is
       // divided by its size.
       const batch = ${BATCH};
       const times = [];
       for (let i = 0; i < ${INVOKES} / batch; i++) {
         const start = performance.now();
         for (let k = 0; k < batch; k++) await invoke("quick_set_busy", { busy: false });
         times.push((performance.now() - start) / batch);
       }
       times.sort((a, b) => a - b);
       return times[Math.floor(times.length / 2)];`,
    );
    return { firstPageMs, invokeMedianMs: result.value };
  } finally {
    await app.stop();
  }
}

// Each program keeps its own profile, warmed by one run; the measured runs take turns so both meet the same
// load on the machine.
const appHome = privateHome();
const minimalHome = privateHome();
const runs = { app: [], minimal: [] };
let drivenRun;
try {
  await tracedStart(executable, appHome.env);
  await tracedStart(minimal, minimalHome.env);
  for (let i = 0; i < RUNS; i++) {
    runs.app.push(await tracedStart(executable, appHome.env));
    runs.minimal.push(await tracedStart(minimal, minimalHome.env));
  }
  await driven(appHome);
  drivenRun = await driven(appHome);
} finally {
  appHome.remove();
  minimalHome.remove();
}

// A step off the main thread (the decoders module's load) may come after the first page in some runs.
const reached = (list, name) => list.map((run) => run.steps[name]).filter((step) => step !== undefined);

// Each step's median over the measured runs that reached it, in the order the program reached them.
function stepMedians(list) {
  const names = Object.keys(list[0].steps).sort((a, b) => list[0].steps[a].sinceMainMs - list[0].steps[b].sinceMainMs);
  return Object.fromEntries(
    names.map((name) => [
      name,
      {
        sinceMainMs: round(median(reached(list, name).map((step) => step.sinceMainMs)), 2),
        sinceStartMs: round(median(reached(list, name).map((step) => step.sinceStartMs)), 2),
      },
    ]),
  );
}

const summary = (list) => ({
  firstPageMs: round(median(list.map((run) => run.firstPageMs))),
  firstPageRunsMs: list.map((run) => round(run.firstPageMs)),
  steps: stepMedians(list),
});
const app = summary(runs.app);
const floor = summary(runs.minimal);
// Time from main to the first load_uri spent outside WebKit's two calls that both programs make (the default
// web context, the view), per run, then the median; the minimal program's figure is what the toolkit's own
// start costs, so the difference is the application's own work.
const outsideWebKit = (run) => {
  const at = (name) => run.steps[name].sinceMainMs;
  return at("before-load-uri") - (at("web-context-ready") - at("web-context-start")) - (at("view-made") - at("view-start"));
};
const appOutside = median(runs.app.map(outsideWebKit));
const floorOutside = median(runs.minimal.map(outsideWebKit));
const ownWork = {
  ownWorkMs: round(appOutside - floorOutside, 2),
  appOutsideWebKitMs: round(appOutside, 2),
  minimalOutsideWebKitMs: round(floorOutside, 2),
  appMainToLoadUriMs: app.steps["before-load-uri"].sinceMainMs,
  minimalMainToLoadUriMs: floor.steps["before-load-uri"].sinceMainMs,
  appProcessStartToLoadUriMs: app.steps["before-load-uri"].sinceStartMs,
  minimalProcessStartToLoadUriMs: floor.steps["before-load-uri"].sinceStartMs,
};
const results = {
  date: new Date().toISOString(),
  cores: os.cpus().length,
  runs: RUNS,
  firstPage: {
    appMs: app.firstPageMs,
    minimalMs: floor.firstPageMs,
    ratio: round(app.firstPageMs / floor.firstPageMs, 3),
    target: RATIO_TARGET,
    appRunsMs: app.firstPageRunsMs,
    minimalRunsMs: floor.firstPageRunsMs,
    underTestDriverMs: round(drivenRun.firstPageMs),
  },
  beforeLoadUri: { ...ownWork, targetMs: OWN_WORK_TARGET_MS },
  appSteps: app.steps,
  minimalSteps: floor.steps,
  invokeMedianMs: round(drivenRun.invokeMedianMs, 4),
};
const folder = path.join(root, "tests/bench/results");
mkdirSync(folder, { recursive: true });
writeFileSync(path.join(folder, "shell.json"), JSON.stringify(results, null, 2) + "\n");

console.log(`invoke median over ${INVOKES} sequential calls (batches of ${BATCH}): ${drivenRun.invokeMedianMs.toFixed(3)} ms (target 0.5 ms)`);
console.log(
  `process start to first page load, median of ${RUNS}: application ${app.firstPageMs.toFixed(0)} ms, minimal WebKitGTK program ${floor.firstPageMs.toFixed(0)} ms, ratio ${results.firstPage.ratio} (target ${RATIO_TARGET})`,
);
console.log(`  the same under the test driver (as before): ${drivenRun.firstPageMs.toFixed(0)} ms`);
console.log(
  `application's own work before the first load_uri: ${ownWork.ownWorkMs.toFixed(1)} ms (target ${OWN_WORK_TARGET_MS} ms): outside WebKit's calls ${ownWork.appOutsideWebKitMs.toFixed(1)} ms against the minimal program's ${ownWork.minimalOutsideWebKitMs.toFixed(1)} ms`,
);
console.log(
  `  main to load_uri: application ${ownWork.appMainToLoadUriMs.toFixed(1)} ms, minimal ${ownWork.minimalMainToLoadUriMs.toFixed(1)} ms; process start to load_uri: ${ownWork.appProcessStartToLoadUriMs.toFixed(1)} ms, ${ownWork.minimalProcessStartToLoadUriMs.toFixed(1)} ms`,
);
for (const [label, steps] of [
  ["application", app.steps],
  ["minimal program", floor.steps],
]) {
  console.log(`${label}'s steps (median ms since main / since process start):`);
  for (const [name, step] of Object.entries(steps)) {
    console.log(`  ${name.padEnd(24)} ${step.sinceMainMs.toFixed(1).padStart(8)} ${step.sinceStartMs.toFixed(1).padStart(8)}`);
  }
}
