// The encoders whose library defaults are their slowest modes, through the whole application against
// FFmpeg's own default command for the target, from one run: a 1920x1080 PNG to AVIF and a 720p MP4 to
// WebM. Each pair runs the application and `ffmpeg -i in out.<target>` one beside the other, the order
// alternating from pair to pair, and gives the time ratio (application / ffmpeg's default). For the size at
// the same quality setting, the application's own command runs again without its speed settings (the
// encoder at its library defaults with the application's quality): the size ratio compares the two files,
// each with its SSIM against the source; and against FFmpeg's default file, the size ratio beside the two
// SSIMs says whether the application's file is no larger at no lower quality. FFmpeg runs at the priority
// the application gives its tools (nice 10, the batch class, the lowest best-effort disk priority), so that
// on a busy machine the ratio compares the encoders' work, not the scheduler's preference. The machine's load
// is given before and after. MPH_BENCH_RUNS pairs (3 by default) give the medians. Writes
// tests/bench/results/encoder-speed.json.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { clipWithTone, convertInPage, ffmpeg, saveInDialog, savedRun, startApp, switchToLabel } from "../e2e/harness.mjs";
import { loggedCommands } from "./fixed-cost.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-encoder-speed-"));
const out = path.join(work, "out");
mkdirSync(out);
const runs = Math.max(1, Number(process.env.MPH_BENCH_RUNS ?? 3));
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];
const ratio = (a, b) => Number((a / b).toFixed(3));
const load = () => os.loadavg().map((value) => Number(value.toFixed(2)));
// The speed settings the application adds; without them its command is the encoder at its defaults.
const SPEED_OPTIONS = new Set(["-deadline", "-cpu-used", "-row-mt", "-threads", "-still-picture"]);

const TOOL_PRIORITY = ["chrt", "--batch", "0", "nice", "-n", "10", "ionice", "-c", "2", "-n", "7"];

function timedFfmpeg(args) {
  const started = performance.now();
  execFileSync(TOOL_PRIORITY[0], [...TOOL_PRIORITY.slice(1), "ffmpeg", "-hide_banner", "-loglevel", "error", ...args], { stdio: "ignore" });
  return performance.now() - started;
}

const bytes = (file) => statSync(file).size;
// FFmpeg's SSIM of the file's first picture stream against the source's, as it prints it.
const ssimOf = (file, source) => {
  const { stderr } = spawnSync("ffmpeg", ["-hide_banner", "-i", file, "-i", source, "-lavfi", "[0:v:0][1:v:0]ssim", "-f", "null", "-"], { encoding: "utf8" });
  return Number(/All:([\d.]+)/.exec(stderr)?.[1] ?? NaN);
};

async function race(app, source, target) {
  const pairs = [];
  let command;
  for (let pair = 0; pair < runs; pair++) {
    const appOutput = path.join(out, `app-${pair}.${target}`);
    const peerOutput = path.join(out, `peer-${pair}.${target}`);
    const peer = () => timedFfmpeg(["-nostdin", "-y", "-i", source, peerOutput]);
    const viaApp = async () => {
      await convertInPage(app, source, target, () => saveInDialog(app.env, appOutput, { title: "Save converted file" }), {
        timeoutMs: 1_800_000,
        intervalMs: 500,
      });
      const run = await savedRun(app.driver, `${path.basename(source)} to ${target}`);
      command = loggedCommands(run.log).at(-1);
      return run.ms;
    };
    const peerFirst = pair % 2 === 1;
    const peerMs = peerFirst ? peer() : undefined;
    const appMs = await viaApp();
    pairs.push({ appMs: Math.round(appMs), peerMs: Math.round(peerMs ?? peer()), peerFirst });
  }
  // The application's quality setting at the encoder's own speed.
  const defaults = path.join(out, `defaults.${target}`);
  const kept = [];
  for (let i = 0; i < command.length - 1; i++) {
    if (SPEED_OPTIONS.has(command[i])) i++;
    else kept.push(command[i]);
  }
  const defaultsMs = timedFfmpeg([...kept, defaults]);
  const appOutput = path.join(out, `app-0.${target}`);
  const peerOutput = path.join(out, `peer-0.${target}`);
  const appMs = median(pairs.map((p) => p.appMs));
  const peerMs = median(pairs.map((p) => p.peerMs));
  return {
    command: command.slice(0, -1).join(" "),
    appMs,
    ffmpegDefaultMs: peerMs,
    timeRatio: ratio(appMs, peerMs),
    pairs,
    sameQualitySetting: {
      encoderDefaultsMs: Math.round(defaultsMs),
      appBytes: bytes(appOutput),
      encoderDefaultsBytes: bytes(defaults),
      sizeRatio: ratio(bytes(appOutput), bytes(defaults)),
      appSsim: ssimOf(appOutput, source),
      encoderDefaultsSsim: ssimOf(defaults, source),
    },
    ffmpegDefault: { bytes: bytes(peerOutput), ssim: ssimOf(peerOutput, source), appSizeRatio: ratio(bytes(appOutput), bytes(peerOutput)) },
  };
}

const results = { date: new Date().toISOString(), cores: os.availableParallelism(), runs, loadBefore: load() };
try {
  const picture = path.join(work, "picture.png");
  ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=1920x1080", "-frames:v", "1", picture);
  const clip = path.join(work, "clip.mp4");
  clipWithTone(clip, { seconds: 3, size: "1280x720" });
  const app = await startApp();
  try {
    await switchToLabel(app.driver, "main");
    results.pngToAvif = await race(app, picture, "avif");
    results.mp4ToWebm = await race(app, clip, "webm");
  } finally {
    await app.stop();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
results.loadAfter = load();
mkdirSync(path.join(here, "results"), { recursive: true });
writeFileSync(path.join(here, "results/encoder-speed.json"), JSON.stringify(results, null, 2) + "\n");
console.log(JSON.stringify(results, null, 2));
