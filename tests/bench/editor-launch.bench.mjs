// From the right-click launch of "Compress, choosing the strength" on a clip to its window on screen, against
// the same launch of the plainest GTK window (build/tests/tools/mph_plain_window): both are seen on screen by
// the same polling of the display for a shown window of their title. Five pairs, the order alternating; the
// ratio of the medians is the figure (the aim is at most 2), with the load as each pair began kept beside
// it. Writes tests/bench/results/editor-launch.json.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { executable, ffmpeg, privateHome } from "../e2e/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const plain = path.join(root, "build/tests/tools/mph_plain_window");
const PAIRS = 5;
const AIM = 2;
const LIMIT_MS = 120_000;

const shown = (env, title) => {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { env, encoding: "utf8" }).trim() !== "";
  } catch {
    return false; // none yet
  }
};

// Milliseconds from the start of `program` to a shown window titled `title`; the process is ended after.
async function launchToWindow(env, program, args, title) {
  const started = performance.now();
  const child = spawn(program, args, { env, stdio: "ignore" });
  const ended = new Promise((resolve) => child.once("exit", resolve));
  try {
    while (!shown(env, title)) {
      if (child.exitCode !== null) throw new Error(`${path.basename(program)} ended before its window showed`);
      if (performance.now() - started > LIMIT_MS) throw new Error(`no window ${title} within ${LIMIT_MS} ms`);
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    return performance.now() - started;
  } finally {
    child.kill("SIGTERM");
    await ended;
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { env, home, remove } = privateHome();
try {
  const folder = path.join(home, "Videos");
  mkdirSync(folder);
  const clip = path.join(folder, "clip.mp4");
  ffmpeg(..."-f lavfi -i testsrc2=s=1280x720:r=25 -f lavfi -i sine=frequency=440 -t 10 -c:v libx264 -preset veryfast -c:a aac -shortest".split(" "), clip);
  const editor = [];
  const peer = [];
  const pairs = [];
  for (let pair = 0; pair < PAIRS; pair++) {
    const load = os.loadavg()[0];
    const runEditor = async () => editor.push(await launchToWindow(env, executable, ["--mph-compress", "adjust", "--", clip], "clip\\.mp4"));
    const runPeer = async () => peer.push(await launchToWindow(env, plain, ["plain window"], "plain window"));
    if (pair % 2 === 0) {
      await runEditor();
      await runPeer();
    } else {
      await runPeer();
      await runEditor();
    }
    pairs.push({ editorMs: Math.round(editor.at(-1)), plainWindowMs: Math.round(peer.at(-1)), load1: Number(load.toFixed(2)) });
  }
  const ratio = median(editor) / median(peer);
  const result = {
    what: "right-click Compress launch to its window on screen, against the plainest GTK window's launch",
    editorMedianMs: Math.round(median(editor)),
    plainWindowMedianMs: Math.round(median(peer)),
    ratio: Number(ratio.toFixed(2)),
    aim: AIM,
    withinAim: ratio <= AIM,
    pairs,
  };
  const results = path.join(here, "results");
  mkdirSync(results, { recursive: true });
  writeFileSync(path.join(results, "editor-launch.json"), `${JSON.stringify(result, null, 2)}\n`);
  console.log(JSON.stringify(result, null, 2));
} finally {
  remove();
}
