// One right-click job of 30 one-megapixel PNGs to JPG at three at a time, from the launch to the last saved
// file, against the tool the planner picks for the pair run directly three at a time on the same files.
// One run each; then the same job once more in an application under the test driver, whose worker page's
// step timeline says where the time outside the tool went. Writes tests/bench/results/right-click.json.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { dataFolderOf, executable, privateHome, startApp, switchToLabel, waitFor } from "../e2e/harness.mjs";
import { readTimeline } from "./fixed-cost.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const COUNT = 30;
const LIMIT = 1.5;

const { env, home, remove } = privateHome();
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

// The planner's command for PNG to JPG, as the converter runs it.
const started = performance.now();
execFileSync(
  "sh",
  ["-c", `ls "${pictures}"/*.png | xargs -P3 -I{} sh -c 'ffmpeg -nostdin -y -v error -i "$1" -update 1 "${direct}/$(basename "$1" .png).jpg"' _ {}`],
  { stdio: "ignore" },
);
const directMs = performance.now() - started;
if (readdirSync(direct).length !== COUNT) throw new Error("the direct run did not make every JPG");

// The job as the file manager's extension leaves it, in the data folder of `env`.
function queueJob(env) {
  const settingsFile = path.join(dataFolderOf(env), "settings.json");
  const settings = JSON.parse(readFileSync(settingsFile, "utf8"));
  writeFileSync(settingsFile, JSON.stringify({ ...settings, max_concurrent_tasks: { value: 3 }, right_click_reveal: { value: false } }));
  const requests = path.join(dataFolderOf(env), "FinderSync", "requests");
  mkdirSync(requests, { recursive: true, mode: 0o700 });
  writeFileSync(
    path.join(requests, "0d8e6a52-3f4b-4a7c-9e21-6c5b7d8f9a10.json"),
    JSON.stringify({ createdAt: Date.now() / 1000, action: { action: "convert", format: "jpg" }, files: sources }),
  );
}
const jpgs = sources.map((source) => source.replace(/\.png$/, ".jpg"));
const saved = () => jpgs.every((jpg) => existsSync(jpg) && statSync(jpg).size > 0);

queueJob(env);
const load = os.loadavg()[0];
const launched = performance.now();
const app = spawn(executable, ["morphelio://convert"], { env, stdio: "ignore" });
const deadline = launched + 600_000;
while (!saved()) {
  if (performance.now() > deadline) throw new Error("the right-click job did not save every JPG");
  await new Promise((resolve) => setTimeout(resolve, 20));
}
const appMs = performance.now() - launched;
app.kill("SIGTERM");
await new Promise((resolve) => app.once("exit", resolve));

// The same job once more, launched the same way but under the test driver, which opens the converter window
// beside the worker: the worker page's timeline from its start to the last saved file. The driver and that
// window cost time of their own, so this run's total is not the figure above; its steps are the page's.
for (const jpg of jpgs) rmSync(jpg, { force: true });
const traced = privateHome();
queueJob(traced.env);
const timeline = {};
const tracedLaunch = Date.now();
const app2 = await startApp({ home: traced, args: ["morphelio://convert"] });
try {
  await switchToLabel(app2.driver, "quick");
  await waitFor(saved, { timeoutMs: 600_000, intervalMs: 20, what: "every JPG saved under the driver" });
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

const ratio = appMs / directMs;
const figures = {
  date: new Date().toISOString(),
  cores: os.cpus().length,
  // The one-minute load average as the timed runs began: figures taken beside other work are indicative.
  loadAverage: Number(load.toFixed(2)),
  files: COUNT,
  concurrency: 3,
  appMs: Math.round(appMs),
  directMs: Math.round(directMs),
  ratio: Number(ratio.toFixed(3)),
  limit: LIMIT,
  within: ratio <= LIMIT,
  timeline,
};
console.log(
  `right-click job of ${COUNT} PNG → JPG: ${figures.appMs} ms against ${figures.directMs} ms for ffmpeg three at a time (ratio ${figures.ratio}, limit ${LIMIT})`,
);
writeFileSync(path.join(here, "results", "right-click.json"), `${JSON.stringify(figures, null, 2)}\n`);
rmSync(direct, { recursive: true, force: true });
remove();
