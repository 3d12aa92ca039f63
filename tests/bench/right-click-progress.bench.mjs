// A right-click transcode against the same FFmpeg command run directly, from one run: a 20 s 720p clip is
// queued as a job by a second launch, its output reserved beside it, and the worker window "quick" runs
// FFmpeg through call_local_tool while the progress tracker publishes the output's progress on the session
// bus. Three rounds alternate with the direct command and the medians are compared (target: within 3 %).
// Writes tests/bench/results/right-click-progress.json.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { clipWithTone, executable, inPage, startApp, switchToLabel } from "../e2e/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-right-click-"));
const ROUNDS = 3;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const clip = path.join(work, "clip.mp4");
clipWithTone(clip, { seconds: 20, size: "1280x720" });
const transcode = (output) => ["-hide_banner", "-y", "-i", clip, "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", output];

function direct(round) {
  const output = path.join(work, `direct-${round}.mkv`);
  const start = process.hrtime.bigint();
  const run = spawnSync("ffmpeg", transcode(output), { stdio: ["ignore", "ignore", "pipe"] });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  rmSync(output);
  return ms;
}

// The output's progress object as a file manager reads it: its Completed property, or null once withdrawn.
function published() {
  const answer = execFileSync(
    "gdbus",
    ["call", "--session", "--dest", "io.morphelio.Morphelio", "--object-path", "/io/morphelio/Morphelio/FileProgress"].concat([
      "--method",
      "org.freedesktop.DBus.ObjectManager.GetManagedObjects",
    ]),
    { encoding: "utf8" },
  );
  const completed = answer.match(/'Completed': <int64 (\d+)>/);
  return completed ? Number(completed[1]) : null;
}

const app = await startApp();
const results = { date: new Date().toISOString(), cores: os.availableParallelism(), clip: "20 s 1280x720 H.264 → MKV (libx264 veryfast, AAC)" };
try {
  await switchToLabel(app.driver, "main");
  const launch = spawnSync(executable, ["--mph-convert", "mkv", "--", clip], { env: app.env, timeout: 30_000 });
  if (launch.status !== 0) throw new Error(`the second launch failed: ${launch.stderr}`);
  await switchToLabel(app.driver, "quick");
  const taken = await inPage(app.driver, `return window.__QUORVEX_INTERNALS__.invoke("take_quick_jobs")`);
  if (taken.value?.length !== 1) throw new Error(`no job: ${JSON.stringify(taken)}`);

  const app_ms = [];
  const direct_ms = [];
  const progress = [];
  for (let round = 1; round <= ROUNDS; round++) {
    direct_ms.push(direct(round));
    const run = await inPage(
      app.driver,
      `const invoke = window.__QUORVEX_INTERNALS__.invoke;
       const reserved = await invoke("quick_reserve_output", { source: args[0], extension: "mkv", compress: false, folder: false });
       const command = args[1].map((item) => (item === "OUTPUT" ? reserved.path : item));
       const start = performance.now();
       await invoke("call_local_tool", { tool: "ffmpeg", args: command, manualToolPath: "" });
       return { ms: performance.now() - start, path: reserved.path };`,
      clip,
      transcode("OUTPUT"),
    );
    if (!run.value) throw new Error(`the worker's run failed: ${JSON.stringify(run)}`);
    app_ms.push(run.value.ms);
    progress.push(published());
    await inPage(app.driver, `return window.__QUORVEX_INTERNALS__.invoke("quick_release_output", { path: args[0] })`, run.value.path);
    rmSync(run.value.path, { force: true });
  }
  results.directMs = direct_ms.map((ms) => Math.round(ms));
  results.workerMs = app_ms.map((ms) => Math.round(ms));
  results.publishedCompletedAtEnd = progress;
  results.ratio = Number((median(app_ms) / median(direct_ms)).toFixed(4));
  results.target = "at most 1.03";
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
mkdirSync(path.join(here, "results"), { recursive: true });
writeFileSync(path.join(here, "results/right-click-progress.json"), JSON.stringify(results, null, 2) + "\n");
console.log(JSON.stringify(results, null, 2));
