// What a single conversion of a small file costs outside its tool, over a corpus of small files of every
// family (pictures, vector drawings, sound, documents): each goes through the converter window, timed from
// the page's own run stamps, beside the same tool run directly on the same file. The direct run replays the
// command the application logged where it logged one (FFmpeg, ImageMagick), else it is the tool's own plain
// command for the pair (rsvg-convert for a drawing, gzip for SVGZ, Pandoc for a document), at the priority
// the application gives its tools. Each file runs in
// pairs, the order alternating, and gives the pair with the median overhead; the corpus's figure is the
// median over its files of that overhead less the batch rule's pause, which every single conversion waits
// out. The whole corpus is run MPH_BENCH_ROUNDS times (3 by default), with the load as each round began;
// rounds agree when their medians lie within 10 % (or 5 ms) of each other. MPH_BENCH_FAMILIES limits the
// corpus to the families it names. Writes
// tests/bench/results/fixed-cost.json.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { convertInPage, ffmpeg, saveInDialog, savedRun, startApp, switchToLabel } from "../e2e/harness.mjs";
import { clearSteps, loggedCommands, outsideTheTool, readSteps } from "./fixed-cost.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-fixed-cost-"));
const corpus = path.join(work, "corpus");
const out = path.join(work, "out");
mkdirSync(corpus);
mkdirSync(out);
// The pause the page keeps after each group of a batch, the last one too: a single conversion ends after it.
const BATCH_PAUSE_MS = 100;
const LIMIT_MS = 50;
const PAIRS = Math.max(1, Number(process.env.MPH_BENCH_PAIRS ?? 3));
const ROUNDS = Math.max(1, Number(process.env.MPH_BENCH_ROUNDS ?? 3));
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];
const load = () => Number(os.loadavg()[0].toFixed(2));

// The first of these files the machine has (Debian's own icons, sounds and documentation), copied into the
// corpus under `name`; else the one `make` writes there.
function realOrMade(name, candidates, make) {
  const target = path.join(corpus, name);
  const found = candidates.find((file) => existsSync(file) && statSync(file).size > 0);
  if (found) copyFileSync(found, target);
  else make(target);
  return target;
}

const lavfiPicture = (source, target, ...extra) => ffmpeg("-f", "lavfi", "-i", source, "-frames:v", "1", ...extra, target);
const svgText =
  `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">` +
  Array.from(
    { length: 60 },
    (_, i) => `<circle cx="${(i * 37) % 512}" cy="${(i * 59) % 512}" r="${10 + (i % 40)}" fill="hsl(${i * 6},70%,50%)" opacity="0.7"/>`,
  ).join("") +
  `<text x="40" y="480" font-size="48" font-family="sans-serif">Drawing</text></svg>`;

function fixtures() {
  const photo = path.join(corpus, "photo-1080.png");
  lavfiPicture("testsrc2=size=1920x1080", photo);
  const scan = path.join(corpus, "scan-1052.png");
  lavfiPicture("testsrc2=size=1052x744", scan);
  const jpg = path.join(corpus, "small.jpg");
  lavfiPicture("testsrc2=size=800x600", jpg, "-q:v", "3");
  const bmp = path.join(corpus, "small.bmp");
  lavfiPicture("testsrc2=size=640x480", bmp);
  const webp = path.join(corpus, "small.webp");
  lavfiPicture("testsrc2=size=640x480", webp);
  const tiff = path.join(corpus, "small.tiff");
  lavfiPicture("testsrc2=size=640x480", tiff);
  const icon = path.join(corpus, "icon.png");
  lavfiPicture("testsrc2=size=256x256", icon);
  const svg = realOrMade("drawing.svg", ["/usr/share/icons/Adwaita/scalable/legacy/preferences-desktop-appearance-symbolic.svg"], (target) =>
    writeFileSync(target, svgText),
  );
  const picture = path.join(corpus, "picture.svg");
  writeFileSync(picture, svgText);
  const svgz = realOrMade("icon.svgz", ["/usr/share/icons/hicolor/scalable/apps/display-im6.q16.svgz"], (target) =>
    writeFileSync(target, execFileSync("gzip", ["-c"], { input: svgText })),
  );
  // A short sound: a desktop sound of the system where there is one, as 16-bit WAV.
  const sound = realOrMade("sound.oga", ["/usr/share/sounds/freedesktop/stereo/complete.oga", "/usr/share/sounds/freedesktop/stereo/bell.oga"], (target) =>
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=660:duration=2", "-c:a", "libvorbis", target),
  );
  const wav = path.join(corpus, "sound.wav");
  ffmpeg("-i", sound, "-c:a", "pcm_s16le", wav);
  rmSync(sound);
  const clip = path.join(corpus, "clip.wav");
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=5:sample_rate=44100", "-ac", "2", clip);
  const markdown = realOrMade("notes.md", ["/usr/share/doc/nodejs/SECURITY.md", "/usr/share/doc/nodejs/README.md"], (target) =>
    writeFileSync(target, Array.from({ length: 40 }, (_, i) => `## Part ${i}\n\nSome *text* with a [link](https://example.org/${i}).\n`).join("\n")),
  );
  return { photo, scan, jpg, bmp, webp, tiff, icon, svg, picture, svgz, wav, clip, markdown };
}

const files = fixtures();

// A tool's own plain command for the pair, for the runs whose command the log does not show.
const rsvg = (format) => (input, output) => ["rsvg-convert", ["-f", format, "-o", output, input]];
const CASES = [
  { family: "pictures", source: files.photo, target: "jpg" },
  { family: "pictures", source: files.scan, target: "jpg" },
  { family: "pictures", source: files.jpg, target: "png" },
  { family: "pictures", source: files.bmp, target: "png" },
  { family: "pictures", source: files.webp, target: "png" },
  { family: "pictures", source: files.tiff, target: "jpg" },
  { family: "pictures", source: files.icon, target: "ico" },
  { family: "vector", source: files.svg, target: "png", peer: rsvg("png") },
  { family: "vector", source: files.picture, target: "png", peer: rsvg("png") },
  { family: "vector", source: files.picture, target: "pdf", peer: rsvg("pdf") },
  { family: "vector", source: files.svgz, target: "svg", peer: (input, output) => ["sh", ["-c", 'gzip -dc "$1" > "$2"', "_", input, output]] },
  { family: "audio", source: files.wav, target: "mp3" },
  { family: "audio", source: files.clip, target: "flac" },
  { family: "documents", source: files.markdown, target: "docx", peer: (input, output) => ["pandoc", [input, "-o", output]] },
  { family: "documents", source: files.markdown, target: "html", peer: (input, output) => ["pandoc", ["-s", input, "-o", output]] },
];

// MPH_BENCH_FAMILIES=vector,audio runs the files of those families alone.
const FAMILIES = process.env.MPH_BENCH_FAMILIES?.split(",").filter(Boolean);
const CHOSEN = FAMILIES ? CASES.filter((one) => FAMILIES.includes(one.family)) : CASES;

// The program the application runs for ImageMagick on this machine: version 7's, else version 6's own.
const magickProgram = ["magick", "convert-im6.q16", "convert"].find((name) => {
  try {
    execFileSync("sh", ["-c", `command -v ${name}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
});

// The commands the run logged, each writing to `output` in place of the application's output.
function replayed(logText, output) {
  const ffmpegRuns = loggedCommands(logText);
  if (ffmpegRuns.length > 0) return ffmpegRuns.map((args) => ["ffmpeg", [...args.slice(0, -1), output]]);
  const magickRuns = loggedCommands(logText, "Local ImageMagick command: magick ");
  return magickRuns.map((args) => [magickProgram, [...args.slice(0, -1), output]]);
}

// The application starts its tools below the windows' priority (nice 10, the batch scheduling class, the
// lowest best-effort disk level); the direct run starts them the same way, so that beside a busy machine's
// other work the two runs of the tool get the same share and the difference is the application's own.
// MPH_BENCH_PEER_PRIORITY=normal runs them at the shell's priority instead.
const TOOL_PRIORITY = process.env.MPH_BENCH_PEER_PRIORITY === "normal" ? [] : ["nice", "-n", "10", "chrt", "-b", "0", "ionice", "-c", "2", "-n", "7"];

function runDirect(commands) {
  const started = performance.now();
  for (const [program, args] of commands) {
    const [first, ...rest] = [...TOOL_PRIORITY, program, ...args];
    execFileSync(first, rest, { stdio: "ignore" });
  }
  return performance.now() - started;
}

async function throughApp(app, one, output) {
  await clearSteps(app.driver);
  await convertInPage(app, one.source, one.target, () => saveInDialog(app.env, output, { title: "Save converted file" }), {
    timeoutMs: 300_000,
    intervalMs: 200,
  });
  const run = await savedRun(app.driver, `${path.basename(one.source)} to ${one.target}`);
  if (!existsSync(output) || statSync(output).size === 0) throw new Error(`${output} was not saved`);
  return { ms: run.ms, log: run.log, steps: await readSteps(app.driver) };
}

// `PAIRS` pairs of the application's run and the direct one, the order alternating; the pair with the
// median overhead, and every pair's figures beside it.
async function measureCase(app, one, round) {
  const name = `${path.basename(one.source)} → ${one.target}`;
  const pairs = [];
  let commands = null;
  for (let pair = 0; pair < PAIRS; pair++) {
    const appOutput = path.join(out, `r${round}-p${pair}-app-${path.parse(one.source).name}.${one.target}`);
    const directOutput = path.join(out, `r${round}-p${pair}-direct-${path.parse(one.source).name}.${one.target}`);
    const directFirst = pair % 2 === 1 && commands !== null;
    const early = directFirst ? runDirect(commands(directOutput)) : null;
    const through = await throughApp(app, one, appOutput);
    // The page's log may hold earlier runs: this run's lines begin with its own first line.
    const logged = through.log.slice(through.log.lastIndexOf("Converting 1 file(s)"));
    const fromLog = replayed(logged, directOutput);
    commands = fromLog.length > 0 ? (target) => replayed(logged, target) : (target) => [one.peer(one.source, target)];
    if (fromLog.length === 0 && !one.peer) throw new Error(`${name}: the run logged no command and the case names no peer`);
    const directMs = early ?? runDirect(commands(directOutput));
    pairs.push({
      appMs: Math.round(through.ms),
      directMs: Math.round(directMs),
      overheadMs: Math.round(through.ms - directMs),
      directFirst,
      steps: through.steps,
      outsideTheToolMs: outsideTheTool(through.steps),
      peer: fromLog.length > 0 ? "logged command" : commands(directOutput)[0][0],
    });
  }
  const chosen = pairs.find((p) => p.overheadMs === median(pairs.map((q) => q.overheadMs)));
  return {
    file: name,
    family: one.family,
    sourceBytes: statSync(one.source).size,
    ...chosen,
    overheadBeyondPauseMs: chosen.overheadMs - BATCH_PAUSE_MS,
    ratio: Number((chosen.appMs / chosen.directMs).toFixed(3)),
    pairs: pairs.map(({ appMs, directMs, overheadMs, directFirst }) => ({ appMs, directMs, overheadMs, directFirst })),
  };
}

function agreeing(rounds) {
  const sorted = [...rounds].sort((a, b) => a.medianOverheadBeyondPauseMs - b.medianOverheadBeyondPauseMs);
  for (let at = 0; at + 2 < sorted.length; at++) {
    const [low, , high] = sorted.slice(at, at + 3);
    const spread = high.medianOverheadBeyondPauseMs - low.medianOverheadBeyondPauseMs;
    if (spread <= Math.max(5, Math.abs(low.medianOverheadBeyondPauseMs) * 0.1)) return sorted.slice(at, at + 3);
  }
  return null;
}

const rounds = [];
try {
  const app = await startApp();
  try {
    await switchToLabel(app.driver, "main");
    // One conversion first: the page's first run loads the engine's modules and the tools' probes.
    await throughApp(app, CASES[0], path.join(out, "warm-up.jpg"));
    for (let round = 1; round <= ROUNDS; round++) {
      const loadAverage = load();
      const cases = [];
      for (const one of CHOSEN) {
        const figures = await measureCase(app, one, round);
        console.log(
          `round ${round}: ${figures.file}: ${figures.appMs} ms against ${figures.directMs} ms (${figures.overheadBeyondPauseMs} ms beyond the pause)`,
        );
        cases.push(figures);
      }
      const byFamily = Object.fromEntries(
        [...new Set(cases.map((c) => c.family))].map((family) => [
          family,
          median(cases.filter((c) => c.family === family).map((c) => c.overheadBeyondPauseMs)),
        ]),
      );
      rounds.push({ round, loadAverage, loadAfter: load(), medianOverheadBeyondPauseMs: median(cases.map((c) => c.overheadBeyondPauseMs)), byFamily, cases });
    }
  } finally {
    await app.stop();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const three = agreeing(rounds);
const pool = three ?? [...rounds].sort((a, b) => a.medianOverheadBeyondPauseMs - b.medianOverheadBeyondPauseMs);
const chosen = pool[Math.floor((pool.length - 1) / 2)];
const figures = {
  date: new Date().toISOString(),
  cores: os.availableParallelism(),
  families: FAMILIES ?? "all",
  batchPauseMs: BATCH_PAUSE_MS,
  peerPriority: TOOL_PRIORITY.length > 0 ? "the application's tool priority" : "the shell's",
  limitMs: LIMIT_MS,
  agreed: three !== null,
  medianOverheadBeyondPauseMs: chosen.medianOverheadBeyondPauseMs,
  within: chosen.medianOverheadBeyondPauseMs <= LIMIT_MS,
  chosenRound: chosen.round,
  rounds: rounds.map(({ round, loadAverage, loadAfter, medianOverheadBeyondPauseMs, byFamily }) => ({
    round,
    loadAverage,
    loadAfter,
    medianOverheadBeyondPauseMs,
    byFamily,
  })),
  cases: chosen.cases,
};
mkdirSync(path.join(here, "results"), { recursive: true });
writeFileSync(path.join(here, "results/fixed-cost.json"), `${JSON.stringify(figures, null, 2)}\n`);
console.log(
  `median overhead beyond the batch pause: ${figures.medianOverheadBeyondPauseMs} ms (limit ${LIMIT_MS} ms, rounds ${rounds
    .map((r) => `${r.medianOverheadBeyondPauseMs} ms at load ${r.loadAverage}`)
    .join(", ")})`,
);
