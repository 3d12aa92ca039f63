// The converter window while twenty encodes run: how long the page's timer stalls (how late a 10 ms
// interval fires; its 99th percentile and worst) and how long a command's round trip to the native main
// loop takes (its median), over the same span with the machine otherwise as it is, with twenty encodes
// started by the application itself, and with the same twenty started from a shell at the windows' own
// priority, in one run. The loaded measurement is repeated until three runs agree within 10 % (or 5 ms) on
// the stall percentile (at most five runs); the load as each began. Writes tests/bench/results/responsive.json.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inPage, startApp, switchToLabel } from "../e2e/harness.mjs";
import { descendants } from "./processes.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const ENCODES = 20;
const SPAN_MS = 8_000;
// Long enough to outlast a measurement on any machine; they are ended once it is done.
const ENCODE = [
  "-hide_banner",
  "-nostdin",
  "-y",
  "-f",
  "lavfi",
  "-i",
  "testsrc2=duration=600:size=1280x720:rate=30",
  "-c:v",
  "libx264",
  "-preset",
  "veryfast",
  "-f",
  "null",
  "-",
];
// A command answered on the main loop that reads nothing from disk.
const ROUND_TRIP = "tool_install_state";

const percentile = (values, share) => {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
};
const round = (value) => (value === null ? null : Number(value.toFixed(1)));

// The page's timer and round trips over one span.
async function sample(driver) {
  const answer = await inPage(
    driver,
    `const [span, command] = args;
     const { invoke } = window.__QUORVEX_INTERNALS__;
     const late = [];
     const trips = [];
     let last = performance.now();
     const timer = setInterval(() => {
       const now = performance.now();
       late.push(Math.max(0, now - last - 10));
       last = now;
     }, 10);
     const end = performance.now() + span;
     while (performance.now() < end) {
       const sent = performance.now();
       await invoke(command, {});
       trips.push(performance.now() - sent);
       await new Promise((resolve) => setTimeout(resolve, 25));
     }
     clearInterval(timer);
     return { late, trips };`,
    SPAN_MS,
    ROUND_TRIP,
  );
  if (answer.error) throw new Error(answer.error);
  const { late, trips } = answer.value;
  return {
    loadAverage: Number(os.loadavg()[0].toFixed(2)),
    stallP99Ms: round(percentile(late, 0.99)),
    stallWorstMs: round(Math.max(0, ...late)),
    roundTripMedianMs: round(percentile(trips, 0.5)),
    roundTrips: trips.length,
  };
}

// Ends the application's ffmpeg children (the encodes it started for this measurement).
function endApplicationEncodes(app) {
  for (const { pid, name } of descendants(app.driverPid)) if (name === "ffmpeg") process.kill(pid, "SIGKILL");
}

async function withAppEncodes(app) {
  const { driver } = app;
  await driver.executeScript(
    `const { invoke } = window.__QUORVEX_INTERNALS__;
     for (let i = 0; i < arguments[1]; i++) invoke("call_local_tool", { tool: "ffmpeg", args: arguments[0], manualToolPath: "" }).catch(() => {});`,
    ENCODE,
    ENCODES,
  );
  // The encodes are under way once all of them are running.
  const deadline = Date.now() + 60_000;
  while (descendants(app.driverPid).filter((entry) => entry.name === "ffmpeg").length < ENCODES) {
    if (Date.now() > deadline) throw new Error("the application did not start every encode");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  try {
    return await sample(driver);
  } finally {
    endApplicationEncodes(app);
  }
}

async function withShellEncodes(app) {
  const children = Array.from({ length: ENCODES }, () => spawn("ffmpeg", ENCODE, { stdio: "ignore" }));
  try {
    return await sample(app.driver);
  } finally {
    for (const child of children) child.kill("SIGKILL");
    await Promise.all(
      children.map((child) => new Promise((resolve) => (child.exitCode !== null || child.signalCode ? resolve() : child.once("exit", resolve)))),
    );
  }
}

const agree = (a, b) => Math.abs(a - b) <= Math.max(5, 0.1 * Math.min(a, b));

const app = await startApp();
let figures;
try {
  await switchToLabel(app.driver, "main");
  await sample(app.driver); // the first span also warms the page's code paths
  const quiet = await sample(app.driver);
  const runs = [];
  let three = null;
  while (!three && runs.length < 5) {
    runs.push(await withAppEncodes(app));
    const sorted = [...runs].sort((a, b) => a.stallP99Ms - b.stallP99Ms);
    for (let at = 0; !three && at + 2 < sorted.length; at++) {
      if (agree(sorted[at].stallP99Ms, sorted[at + 2].stallP99Ms)) three = sorted.slice(at, at + 3);
    }
  }
  const pool = three ?? [...runs].sort((a, b) => a.stallP99Ms - b.stallP99Ms);
  const chosen = pool[Math.floor((pool.length - 1) / 2)];
  const fromShell = await withShellEncodes(app);
  figures = {
    date: new Date().toISOString(),
    cores: os.availableParallelism(),
    encodes: ENCODES,
    spanMs: SPAN_MS,
    quiet,
    applicationEncodes: { ...chosen, agreed: three !== null, runs },
    shellEncodesAtWindowPriority: fromShell,
    limits: { stallP99Ms: 100, roundTripMedianMs: 50 },
    within: chosen.stallP99Ms < 100 && chosen.roundTripMedianMs < 50,
  };
} finally {
  endApplicationEncodes(app);
  await app.stop();
}
mkdirSync(path.join(here, "results"), { recursive: true });
writeFileSync(path.join(here, "results", "responsive.json"), `${JSON.stringify(figures, null, 2)}\n`);
console.log(JSON.stringify(figures, null, 2));
