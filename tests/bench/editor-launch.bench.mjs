// From the right-click launch of an editor window (Compress choosing the strength, Crop, Trim) to that window
// on screen, against the same launch of the plainest GTK window (build/tests/tools/mph_plain_window): both are
// seen on screen by the same polling of the display for a shown window of their title. For every kind of
// window and file, five pairs, the order alternating; the ratio of the medians is the figure (the aim is at
// most 2), with the load as each pair began kept beside it. Beside it, from the application's own trace, when
// the editor itself was shown in that window, filled from the worker page's answers (no aim). Writes
// tests/bench/results/editor-launch.json.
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

const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Milliseconds from the start of `program` to a shown window titled `title` and, when `filled` names a trace
// moment, to that moment (on the same monotonic clock); the process is ended after.
async function launchToWindow(env, program, args, title, filled = null) {
  const started = monotonicMs();
  const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const ended = new Promise((resolve) => child.once("exit", resolve));
  const moment = () => {
    const found = filled && stderr.match(new RegExp(`^startup-trace ${filled} ([0-9.]+)$`, "m"));
    return found ? Number(found[1]) - started : null;
  };
  try {
    while (!shown(env, title)) {
      if (child.exitCode !== null) throw new Error(`${path.basename(program)} ended before its window showed: ${stderr.slice(-1500)}`);
      if (monotonicMs() - started > LIMIT_MS) throw new Error(`no window ${title} within ${LIMIT_MS} ms`);
      await pause(5);
    }
    const windowMs = monotonicMs() - started;
    let filledMs = null;
    while (filled && (filledMs = moment()) === null) {
      if (child.exitCode !== null) throw new Error(`${path.basename(program)} ended before ${filled}: ${stderr.slice(-1500)}`);
      if (monotonicMs() - started > LIMIT_MS) throw new Error(`no ${filled} within ${LIMIT_MS} ms`);
      await pause(20);
    }
    return { windowMs, filledMs };
  } finally {
    child.kill("SIGTERM");
    await ended;
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { env, home, remove } = privateHome();
try {
  const folder = path.join(home, "Files");
  mkdirSync(folder);
  const file = (name) => path.join(folder, name);
  ffmpeg(
    ..."-f lavfi -i testsrc2=s=1280x720:r=25 -f lavfi -i sine=frequency=440 -t 10 -c:v libx264 -preset veryfast -c:a aac -shortest".split(" "),
    file("clip.mp4"),
  );
  ffmpeg(..."-f lavfi -i testsrc2=s=3000x2000 -frames:v 1 -q:v 2".split(" "), file("photo.jpg"));
  ffmpeg(..."-f lavfi -i sine=frequency=440:duration=20 -c:a libmp3lame -b:a 192k".split(" "), file("sound.mp3"));
  const markdown = file("pages.md");
  writeFileSync(markdown, Array.from({ length: 4 }, (_, page) => `# Page ${page + 1}\n\nSome words on this page.\n\n\\newpage\n`).join("\n"));
  execFileSync("pandoc", ["-o", file("pages.pdf"), markdown]);

  const kinds = [
    { kind: "compress a video", args: ["--mph-compress", "adjust", "--", file("clip.mp4")], title: "clip\\.mp4" },
    { kind: "compress a photo", args: ["--mph-compress", "adjust", "--", file("photo.jpg")], title: "photo\\.jpg" },
    { kind: "compress a sound", args: ["--mph-compress", "adjust", "--", file("sound.mp3")], title: "sound\\.mp3" },
    { kind: "compress a PDF", args: ["--mph-compress", "adjust", "--", file("pages.pdf")], title: "pages\\.pdf" },
    { kind: "crop a photo", args: ["--mph-crop", "--", file("photo.jpg")], title: "photo\\.jpg" },
    { kind: "crop a video", args: ["--mph-crop", "--", file("clip.mp4")], title: "clip\\.mp4" },
    { kind: "trim a video", args: ["--mph-trim", "--", file("clip.mp4")], title: "clip\\.mp4" },
    { kind: "trim a sound", args: ["--mph-trim", "--", file("sound.mp3")], title: "sound\\.mp3" },
  ];
  const traced = { ...env, MORPHELIO_STARTUP_TRACE: "1" };
  const results = [];
  for (const { kind, args, title } of kinds) {
    const editor = [];
    const filled = [];
    const peer = [];
    const pairs = [];
    for (let pair = 0; pair < PAIRS; pair++) {
      const load = os.loadavg()[0];
      const runEditor = async () => {
        const run = await launchToWindow(traced, executable, args, title, "editor-shown");
        editor.push(run.windowMs);
        filled.push(run.filledMs);
      };
      const runPeer = async () => peer.push((await launchToWindow(env, plain, ["plain window"], "plain window")).windowMs);
      if (pair % 2 === 0) {
        await runEditor();
        await runPeer();
      } else {
        await runPeer();
        await runEditor();
      }
      pairs.push({
        editorMs: Math.round(editor.at(-1)),
        editorFilledMs: Math.round(filled.at(-1)),
        plainWindowMs: Math.round(peer.at(-1)),
        load1: Number(load.toFixed(2)),
      });
    }
    const ratio = median(editor) / median(peer);
    const result = {
      kind,
      editorMedianMs: Math.round(median(editor)),
      editorFilledMedianMs: Math.round(median(filled)),
      plainWindowMedianMs: Math.round(median(peer)),
      ratio: Number(ratio.toFixed(2)),
      withinAim: ratio <= AIM,
      pairs,
    };
    console.log(
      `${kind}: window ${result.editorMedianMs} ms (filled ${result.editorFilledMedianMs} ms) against ${result.plainWindowMedianMs} ms, ratio ${result.ratio}`,
    );
    results.push(result);
  }
  const summary = {
    what: "right-click editor launch to its window on screen, against the plainest GTK window's launch, per kind of window and file",
    date: new Date().toISOString(),
    cores: os.cpus().length,
    aim: AIM,
    withinAim: results.every((result) => result.withinAim),
    worstRatio: Math.max(...results.map((result) => result.ratio)),
    kinds: results,
  };
  const folderOfResults = path.join(here, "results");
  mkdirSync(folderOfResults, { recursive: true });
  writeFileSync(path.join(folderOfResults, "editor-launch.json"), `${JSON.stringify(summary, null, 2)}\n`);
  console.log(JSON.stringify({ withinAim: summary.withinAim, worstRatio: summary.worstRatio }));
} finally {
  remove();
}
