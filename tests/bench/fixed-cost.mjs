// The fixed cost of one conversion, step by step, as the engine records it in the page's performance
// timeline ("morphelio:<step>" measures), and the speed of file bytes handed from a page to a native command
// with the web process's peak memory beside them.
import { readFileSync, readdirSync } from "node:fs";
import { inPage } from "../e2e/harness.mjs";

const PREFIX = "morphelio:";

/** Forgets the steps recorded so far, so that the next reading holds one run's alone. */
export async function clearSteps(driver) {
  await driver.executeScript(`performance.clearMeasures()`);
}

/** Milliseconds per step since the last clearSteps, summed over the step's entries (a run writes several temporary files). */
export async function readSteps(driver) {
  const entries = await driver.executeScript(
    `return performance.getEntriesByType("measure").filter((e) => e.name.startsWith(arguments[0])).map((e) => [e.name, e.duration])`,
    PREFIX,
  );
  const steps = {};
  for (const [name, duration] of entries) {
    const step = name.slice(PREFIX.length);
    steps[step] = Number(((steps[step] ?? 0) + duration).toFixed(1));
  }
  return steps;
}

/**
 * Where a batch's time went: each step's summed milliseconds, and how long the first tool run waited after
 * the batch's first step began (the probes and temporary files ahead of it).
 */
export async function readBatchTimeline(driver) {
  const entries = await driver.executeScript(
    `return performance.getEntriesByType("measure").filter((e) => e.name.startsWith(arguments[0])).map((e) => [e.name, e.startTime, e.duration])`,
    PREFIX,
  );
  if (entries.length === 0) return { steps: {}, firstToolRunWaitMs: null };
  const first = Math.min(...entries.map(([, start]) => start));
  const runs = entries.filter(([name]) => name === `${PREFIX}tool_run`).map(([, start]) => start);
  const steps = {};
  for (const [name, , duration] of entries) {
    const step = name.slice(PREFIX.length);
    steps[step] = Number(((steps[step] ?? 0) + duration).toFixed(1));
  }
  return { steps, firstToolRunWaitMs: runs.length ? Math.round(Math.min(...runs) - first) : null };
}

/**
 * A page's timeline step by step: for each step its number of entries, their summed milliseconds, and when
 * its first entry began and its last ended, in milliseconds since the page's own start (`timeOrigin`, an
 * epoch time, places that start beside a clock outside the page).
 */
export async function readTimeline(driver) {
  const { origin, entries } = await driver.executeScript(
    `return {
       origin: performance.timeOrigin,
       entries: performance.getEntriesByType("measure").filter((e) => e.name.startsWith(arguments[0])).map((e) => [e.name, e.startTime, e.duration]),
     }`,
    PREFIX,
  );
  const steps = {};
  for (const [name, start, duration] of entries) {
    const step = (steps[name.slice(PREFIX.length)] ??= { count: 0, ms: 0, firstStart: start, lastEnd: start + duration });
    step.count += 1;
    step.ms += duration;
    step.firstStart = Math.min(step.firstStart, start);
    step.lastEnd = Math.max(step.lastEnd, start + duration);
  }
  for (const step of Object.values(steps)) {
    for (const key of ["ms", "firstStart", "lastEnd"]) step[key] = Number(step[key].toFixed(1));
  }
  return { timeOrigin: origin, steps };
}

// Spans that hold other steps (a batch's groups), not work of their own.
const SPANS = new Set(["group", "group_wait"]);

/** What the run cost outside the tool itself: the steps that are not the tool's run nor spans around the others. */
export function outsideTheTool(steps) {
  return Number(
    Object.entries(steps)
      .filter(([step]) => step !== "tool_run" && !SPANS.has(step))
      .reduce((sum, [, ms]) => sum + ms, 0)
      .toFixed(1),
  );
}

const procStatus = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/status`, "utf8");
  } catch {
    return "";
  }
};
const field = (status, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0) * 1024;

// The application's web processes: descendants of the application process whose environment carries the
// private home this run was started with.
function webProcesses(env) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const status = procStatus(entry);
    parents.set(entry, /^PPid:\s+(\d+)/m.exec(status)?.[1]);
    names.set(entry, /^Name:\s+(.*)$/m.exec(status)?.[1]);
  }
  const marks = ["HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"].filter((key) => env[key]).map((key) => `${key}=${env[key]}`);
  const ours = [...names].filter(([pid, name]) => {
    if (name !== "Morphelio") return false;
    try {
      const environment = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      return marks.some((mark) => environment.includes(mark));
    } catch {
      return false;
    }
  });
  const descends = (pid, from) => {
    for (let at = pid; at && at !== "0"; at = parents.get(at)) if (at === from) return true;
    return false;
  };
  return [...names].filter(([pid, name]) => name?.startsWith("WebKitWebProc") && ours.some(([app]) => descends(pid, app))).map(([pid]) => pid);
}

/**
 * Writes `megabytes` of generated bytes from the page through write_temp_file, and reports the bytes per
 * second and the web process's peak resident memory against the file's size. The page makes the file in a
 * first call and hands it over in a second: a web process only grows to its working size once the page
 * runs scripts, so the memory that belongs to the file is the peak less the resident size once the file
 * exists, plus the file itself. Best in an application started for it alone, so that the peak belongs to
 * this write.
 */
export async function transport(app, megabytes = 200) {
  const size = megabytes << 20;
  const pids = webProcesses(app.env);
  const resident = (name) => Math.max(0, ...pids.map((pid) => field(procStatus(pid), name)));
  await app.driver.manage().setTimeouts({ script: 600_000 });
  const made = await inPage(
    app.driver,
    `const bytes = new Uint8Array(args[0]);
     for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
     window.__mphTransportBytes = bytes;
     return bytes.length;`,
    size,
  );
  if (made.error) throw new Error(`the page could not make the file: ${made.error}`);
  const withFile = resident("VmRSS");
  // The process's own memory (anonymous and shared, not the pages of the libraries it maps, which the
  // other web processes and the application share), sampled while the bytes cross: the kernel keeps no
  // peak of it.
  const own = () => Math.max(0, ...pids.map((pid) => field(procStatus(pid), "RssAnon") + field(procStatus(pid), "RssShmem")));
  const ownWithFile = own();
  let ownPeak = ownWithFile;
  const sampler = setInterval(() => (ownPeak = Math.max(ownPeak, own())), 20);
  const answer = await inPage(
    app.driver,
    `const bytes = window.__mphTransportBytes;
     delete window.__mphTransportBytes;
     const bridge = window.__QUORVEX_INTERNALS__;
     const started = performance.now();
     const path = await bridge.invoke("write_temp_file", { fileBytes: bytes, extension: "bin" });
     const ms = performance.now() - started;
     const size = (await bridge.invoke("plugin:fs|stat", { path })).size;
     await bridge.invoke("remove_owned_temp_file", { filePath: path });
     return { ms, size };`,
  );
  clearInterval(sampler);
  if (answer.error) throw new Error(`the write failed: ${answer.error}`);
  const peak = resident("VmHWM");
  ownPeak = Math.max(ownPeak, own());
  return {
    bytes: size,
    written: answer.value.size,
    ms: Math.round(answer.value.ms),
    bytesPerSecond: Math.round(size / (answer.value.ms / 1000)),
    webProcessRssWithFile: withFile,
    webProcessPeak: peak,
    peakOverFileSize: Number((peak / size).toFixed(2)),
    // The file's own bytes and what handing them over added, against the file's size.
    fileMemoryOverFileSize: Number(((peak - withFile + size) / size).toFixed(2)),
    webProcessOwnWithFile: ownWithFile,
    webProcessOwnPeak: ownPeak,
    ownPeakOverFileSize: Number((ownPeak / size).toFixed(2)),
  };
}

// The argument lists of the commands the application logged, in order: FFmpeg's, or those of the lines
// that begin with `marker`.
export function loggedCommands(logText, marker = "Local FFmpeg command: ffmpeg ") {
  return logText
    .split("\n")
    .filter((l) => l.includes(marker))
    .map((line) =>
      JSON.parse(
        `[${line
          .slice(line.indexOf(marker) + marker.length)
          .match(/"(?:[^"\\]|\\.)*"|\S+/g)
          .map((part) => (part.startsWith('"') ? part : JSON.stringify(part)))
          .join(",")}]`,
      ),
    );
}
