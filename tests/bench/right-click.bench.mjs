// Right-click jobs of one-megapixel PNGs to JPG at three at a time, from the launch to the last saved file,
// against the command the planner picks for the pair run directly in the same schedule (consecutive groups
// of three):
// a job of 10 files (limit 1.2 times the direct run) and a single picture (limit 1.5 times plus 150 ms).
// Each pair of runs is repeated, the order alternating, until three of them agree within 10 % (at most six);
// the load as each began is kept beside it. Then the 10-file job once more in an application under the test
// driver, whose worker page's step timeline says where the time outside the tool went. Writes
// tests/bench/results/right-click.json.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { dataFolderOf, executable, privateHome, startApp, switchToLabel, waitFor } from "../e2e/harness.mjs";
import { readTimeline } from "./fixed-cost.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const COUNT = 10;
const JOB_LIMIT = 1.2;
const SINGLE_LIMIT = { ratio: 1.5, plusMs: 150 };

const { home, remove } = privateHome();
const pictures = path.join(home, "Pictures");
const direct = path.join(home, "direct");
mkdirSync(pictures);
mkdirSync(direct);
const sources = [];
for (let i = 0; i < COUNT; i++) {
  const file = path.join(pictures, `photo-${String(i).padStart(2, "0")}.png`);
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-f",
    "lavfi",
    "-i",
    `testsrc2=size=1000x1000:duration=${COUNT}`,
    "-vf",
    `select=eq(n\\,${i})`,
    "-frames:v",
    "1",
    file,
  ]);
  sources.push(file);
}

// The planner's command for PNG to JPG, as the worker runs it: in consecutive groups of three over `files`,
// each group ended before the next starts.
function directRun(files) {
  rmSync(direct, { recursive: true, force: true });
  mkdirSync(direct);
  const started = performance.now();
  execFileSync(
    "sh",
    [
      "-c",
      `dir=$1; shift
       while [ $# -gt 0 ]; do
         n=0
         while [ $# -gt 0 ] && [ $n -lt 3 ]; do
           ffmpeg -nostdin -y -v error -i "$1" -update 1 "$dir/$(basename "$1" .png).jpg" &
           shift; n=$((n+1))
         done
         wait
       done`,
      "_",
      direct,
      ...files,
    ],
    { stdio: "ignore" },
  );
  const ms = performance.now() - started;
  if (readdirSync(direct).length !== files.length) throw new Error("the direct run did not make every JPG");
  return ms;
}

// The job as the file manager's extension leaves it, in the data folder of `env`.
function queueJob(env, files) {
  const settingsFile = path.join(dataFolderOf(env), "settings.json");
  const settings = JSON.parse(readFileSync(settingsFile, "utf8"));
  writeFileSync(settingsFile, JSON.stringify({ ...settings, max_concurrent_tasks: { value: 3 }, right_click_reveal: { value: false } }));
  const requests = path.join(dataFolderOf(env), "FinderSync", "requests");
  mkdirSync(requests, { recursive: true, mode: 0o700 });
  writeFileSync(
    path.join(requests, "0d8e6a52-3f4b-4a7c-9e21-6c5b7d8f9a10.json"),
    JSON.stringify({ createdAt: Date.now() / 1000, action: { action: "convert", format: "jpg" }, files }),
  );
}
const jpgOf = (source) => source.replace(/\.png$/, ".jpg");
const saved = (files) => files.every((file) => existsSync(jpgOf(file)) && statSync(jpgOf(file)).size > 0);

// The job as a user meets it: the application launched by the file manager's request, to its last saved file.
async function appRun(files) {
  for (const file of files) rmSync(jpgOf(file), { force: true });
  const run = privateHome();
  queueJob(run.env, files);
  const launched = performance.now();
  const app = spawn(executable, ["morphelio://convert"], { env: run.env, stdio: "ignore" });
  const deadline = launched + 600_000;
  while (!saved(files)) {
    if (performance.now() > deadline) throw new Error("the right-click job did not save every JPG");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const ms = performance.now() - launched;
  app.kill("SIGTERM");
  await new Promise((resolve) => app.once("exit", resolve));
  run.remove();
  return ms;
}

// Pairs of runs, the order alternating, until three agree within 10 % on their ratio (at most six).
async function compare(files, within) {
  const runs = [];
  let three = null;
  while (!three && runs.length < 6) {
    const loadAverage = Number(os.loadavg()[0].toFixed(2));
    const directFirst = runs.length % 2 === 1;
    const early = directFirst ? directRun(files) : null;
    const appMs = await appRun(files);
    const directMs = early ?? directRun(files);
    runs.push({ loadAverage, appMs: Math.round(appMs), directMs: Math.round(directMs), ratio: Number((appMs / directMs).toFixed(3)), directFirst });
    const sorted = [...runs].sort((x, y) => x.ratio - y.ratio);
    for (let at = 0; !three && at + 2 < sorted.length; at++) {
      if (sorted[at + 2].ratio <= sorted[at].ratio * 1.1) three = sorted.slice(at, at + 3);
    }
  }
  const pool = three ?? [...runs].sort((x, y) => x.ratio - y.ratio);
  const chosen = pool[Math.floor((pool.length - 1) / 2)];
  return { files: files.length, concurrency: 3, ...chosen, agreed: three !== null, within: within(chosen), runs };
}

const job = await compare(sources, (run) => run.ratio <= JOB_LIMIT);
const single = await compare(sources.slice(0, 1), (run) => run.appMs <= run.directMs * SINGLE_LIMIT.ratio + SINGLE_LIMIT.plusMs);

// The same job once more, launched the same way but under the test driver, which opens the converter window
// beside the worker: the worker page's timeline from its start to the last saved file. The driver and that
// window cost time of their own, so this run's total is not the figure above; its steps are the page's.
for (const source of sources) rmSync(jpgOf(source), { force: true });
const traced = privateHome();
queueJob(traced.env, sources);
const timeline = {};
const tracedLaunch = Date.now();
const app2 = await startApp({ home: traced, args: ["morphelio://convert"] });
try {
  await switchToLabel(app2.driver, "quick");
  await waitFor(() => saved(sources), { timeoutMs: 600_000, intervalMs: 20, what: "every JPG saved under the driver" });
  const lastSaved = Date.now();
  const { timeOrigin, steps } = await readTimeline(app2.driver);
  Object.assign(timeline, {
    launchToPageStartMs: Math.round(timeOrigin - tracedLaunch),
    pageStartToLastSavedMs: Math.round(lastSaved - timeOrigin),
    steps,
  });
} finally {
  await app2.stop();
  traced.remove();
}

const figures = {
  date: new Date().toISOString(),
  // The processors this run may use (its affinity), not the machine's count.
  cores: os.availableParallelism(),
  // Each run's one-minute load average as it began: figures taken beside other work are indicative.
  job: { ...job, limit: JOB_LIMIT },
  single: { ...single, limit: SINGLE_LIMIT },
  timeline,
};
console.log(
  `right-click job of ${COUNT} PNG → JPG: ${job.appMs} ms against ${job.directMs} ms for ffmpeg three at a time (ratio ${job.ratio}, limit ${JOB_LIMIT}, load ${job.loadAverage}); ` +
    `one picture: ${single.appMs} ms against ${single.directMs} ms (limit ${SINGLE_LIMIT.ratio}× + ${SINGLE_LIMIT.plusMs} ms, load ${single.loadAverage})`,
);
writeFileSync(path.join(here, "results", "right-click.json"), `${JSON.stringify(figures, null, 2)}\n`);
rmSync(direct, { recursive: true, force: true });
remove();
