#!/usr/bin/env node
// Runs the whole-application files side by side, each on an X display and a session bus of its own, in a
// process group of its own that is ended with everything it started once the file is done, however it ends.
// Files that use the loopback tool kit share its folder and run one after another; files that run the
// project's scripts (which may install or build) run once everything else is done. The longest start first.
//
//   node tests/e2e/run.mjs [--jobs N] [FILE...]
//
// Without files it runs every tests/e2e/*.test.mjs. The number of files at once is --jobs, else
// MPH_E2E_JOBS, else min(4, max(2, half the processors this process may use)). Each case and hook has its
// own limit (MPH_E2E_CASE_LIMIT_MS, six minutes); MPH_E2E_FILE_CEILING_MS (an hour) is only the last guard
// against a file whose process never ends.
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { endAll, privateBus, privateDisplay } from "./session.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const MARK = "MPH_E2E_FILE_RUN";
// The files under way, so an interrupted runner still ends what they started.
const running = new Set();

export const defaultJobs = (processors) => Math.min(4, Math.max(2, Math.floor(processors / 2)));

// Files that use the tool kit (build/tool-kit, refilled by each) must not run at the same time.
export const sharesToolKit = (source) => /tool-kit/.test(source);
// Files that run the project's own scripts may install the npm dependencies or build afresh, under every
// other file's feet: they run when nothing else does.
export const runsProjectScripts = (source) => /scripts\/(run|setup|build|package)\b/.test(source);

// The work as lanes: each lane is a list of files run one after another; lanes run side by side. The files
// sharing the kit form one lane, started first, as it is the longest. The files that need the tree to
// themselves come back apart, to run once the lanes are done.
export function lanes(files, read) {
  const sources = new Map(files.map((file) => [file, read(file)]));
  const solo = files.filter((file) => runsProjectScripts(sources.get(file)));
  const shared = files.filter((file) => !solo.includes(file) && sharesToolKit(sources.get(file)));
  const alone = files.filter((file) => !solo.includes(file) && !shared.includes(file)).map((file) => [file]);
  return { lanes: shared.length > 0 ? [shared, ...alone] : alone, solo };
}

// The lanes longest first, by what each file took the last time it ran here (a file never seen counts as a
// long one, so it starts early too): with fewer places than lanes, the last lane to start is then a short
// one, and no long file runs alone at the end while the other places stand idle.
export function longestFirst(queue, lastTimes, unknownMs = 5 * 60_000) {
  const estimate = (lane) => lane.reduce((sum, file) => sum + (lastTimes[path.basename(file)] ?? unknownMs), 0);
  return queue
    .map((lane, order) => ({ lane, order, ms: estimate(lane) }))
    .sort((a, b) => b.ms - a.ms || a.order - b.order)
    .map(({ lane }) => lane);
}

// What each file took, kept in the user's cache folder (shared by every clone) for the next run's order.
const timesFile = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), ".cache"), "morphelio", "e2e-file-times.json");
function readTimes() {
  try {
    return JSON.parse(readFileSync(timesFile, "utf8"));
  } catch {
    return {};
  }
}
function keepTimes(results) {
  const times = readTimes();
  for (const { file, ms } of results) times[path.basename(file)] = ms;
  try {
    mkdirSync(path.dirname(timesFile), { recursive: true });
    const staging = `${timesFile}.${process.pid}`;
    writeFileSync(staging, JSON.stringify(times, null, 1));
    renameSync(staging, timesFile);
  } catch {
    // only an order for next time: a cache folder that cannot be written costs nothing else
  }
}

function parseArgs(argv) {
  const files = [];
  let jobs = Number(process.env.MPH_E2E_JOBS) || defaultJobs(os.availableParallelism());
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--jobs") jobs = Number(argv[++i]);
    else if (argv[i].startsWith("--jobs=")) jobs = Number(argv[i].slice("--jobs=".length));
    else files.push(path.resolve(argv[i]));
  }
  if (!Number.isInteger(jobs) || jobs < 1) throw new Error(`--jobs wants a whole number above zero, not ${jobs}`);
  if (files.length === 0) {
    for (const name of readdirSync(here).sort()) if (name.endsWith(".test.mjs")) files.push(path.join(here, name));
  }
  return { files, jobs };
}

// One file on its own display and bus; answers {file, ok, ms, output, left}.
async function runFile(file) {
  const started = Date.now();
  const mark = randomUUID();
  let output = "";
  let display;
  let bus;
  let child;
  let left = [];
  let ok = false;
  try {
    display = await privateDisplay();
    bus = await privateBus();
    const env = { ...process.env, DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address, [MARK]: mark };
    delete env.XAUTHORITY;
    const args = ["--import", path.join(here, "case-limits.mjs"), "--test-reporter=spec", file];
    child = spawn(process.execPath, args, { cwd: root, env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
    running.add({ group: child.pid, mark, bus, display });
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    const ceilingMs = Number(process.env.MPH_E2E_FILE_CEILING_MS) || 60 * 60_000;
    const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
    let timer;
    const ceiling = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ceilingMs)));
    const end = await Promise.race([ended, ceiling]);
    clearTimeout(timer);
    if (end === null) output += `\n${path.basename(file)} was still running after ${ceilingMs} ms and was ended.\n`;
    ok = end !== null && end.code === 0;
  } catch (error) {
    output += `\nThe file could not start: ${error.stack ?? error}\n`;
  } finally {
    if (child) left = await endAll({ group: child.pid, name: MARK, value: mark });
    for (const entry of running) if (entry.mark === mark) running.delete(entry);
    await bus?.stop();
    await display?.stop();
  }
  if (left.length > 0) output += `\nProcesses still running after the file ended, now ended: ${left.join(", ")}\n`;
  return { file, ok, ms: Date.now() - started, output, left };
}

async function main() {
  const { files, jobs } = parseArgs(process.argv.slice(2));
  const planned = lanes(files, (file) => readFileSync(file, "utf8"));
  const queue = longestFirst(planned.lanes, readTimes());
  const solo = planned.solo;
  const results = [];
  const stop = async () => {
    await Promise.all(
      [...running].map(({ group, mark, bus, display }) => endAll({ group, name: MARK, value: mark }).then(() => Promise.all([bus.stop(), display.stop()]))),
    );
    process.exit(130);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
  console.log(`== ${files.length} whole-application files, ${jobs} at once`);
  const runLane = async (lane) => {
    for (const file of lane) {
      const result = await runFile(file);
      results.push(result);
      const name = path.relative(root, file);
      console.log(`\n──── ${name}: ${result.ok ? "passed" : "FAILED"} in ${(result.ms / 1000).toFixed(0)} s`);
      process.stdout.write(result.output);
    }
  };
  const worker = async () => {
    for (let lane = queue.shift(); lane; lane = queue.shift()) await runLane(lane);
  };
  const started = Date.now();
  await Promise.all(Array.from({ length: jobs }, worker));
  await runLane(solo);
  keepTimes(results);
  const failed = results.filter((result) => !result.ok);
  console.log(
    `\n== whole-application files: ${results.length - failed.length} passed, ${failed.length} failed, ${((Date.now() - started) / 1000).toFixed(0)} s`,
  );
  for (const result of failed) console.log(`   failed: ${path.relative(root, result.file)}`);
  process.exitCode = failed.length > 0 ? 1 : 0;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
