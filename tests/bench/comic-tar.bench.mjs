// A 200 MB CBT of JPEG pages made into a PDF by the whole application, whose page reads every page of the
// archive into memory, against bsdtar unpacking the same archive into a folder in memory (/dev/shm) and
// against bsdtar followed by img2pdf making the same PDF there, in the same run, repeated until three runs'
// ratios to that pair agree within 10 %; the load as each run began. Beside the time ratio stands the web process's peak resident memory over the conversion, which
// should come to about the archive's size plus the pages (the PDF leaves in parts as it is written), also
// less what the process held before the run or once the file was chosen (choosing loads it into the page,
// and that step's own peak is reported apart), and the time the run spent in each of its stages as the log shows them and as the
// page measured them. MPH_BENCH_CBT_MB makes a smaller archive for a quick run (the figures are
// then not written). Writes tests/bench/results/comic-tar.json.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { convertInPage, saveInDialog, savedRun, startApp, switchToLabel } from "../e2e/harness.mjs";
import { clearSteps, readSteps } from "./fixed-cost.mjs";
import { descendants } from "./processes.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-comic-tar-"));
const ram = mkdtempSync(path.join("/dev/shm", "mph-bench-comic-tar-"));
const pages = path.join(work, "pages");
mkdirSync(pages);
mkdirSync(path.join(work, "out"));
const megabytes = Number(process.env.MPH_BENCH_CBT_MB ?? 200);
const TARGET_BYTES = megabytes * 1024 * 1024;
const sourcePages = Math.min(40, Math.ceil(TARGET_BYTES / 2_500_000));
// The log line each stage of the page's path starts with, in order; the run's end closes the last one.
const STAGES = [
  ["reading", "Reading comic from"],
  ["parsing", "Reading CBT pages"],
  ["embedding", "Embedding page 1/"],
  ["writingPdf", "Saving PDF..."],
  ["saving", "Comic to PDF conversion complete!"],
];

// Resident memory in bytes now, as the kernel counts it for the process.
const residentBytes = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
};

// Starts the process's peak resident memory afresh from what it holds now.
const resetPeak = (pid) => {
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, "5");
  } catch {
    // an older kernel keeps the peak of the whole life
  }
};

// Peak resident memory in bytes, as the kernel keeps it for the process.
const peakBytes = (pid) => {
  try {
    return Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
};

try {
  // Noise pictures do not compress, so a few dozen distinct pages, repeated, make up the size.
  execFileSync("ffmpeg", [
    "-hide_banner",
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    `nullsrc=size=1600x2400:rate=1:duration=${sourcePages},geq=random(1)*255:128:128`,
    "-q:v",
    "2",
    path.join(pages, "src%03d.jpg"),
  ]);
  const sources = readdirSync(pages).sort();
  const each = statSync(path.join(pages, sources[0])).size;
  const count = Math.ceil(TARGET_BYTES / each);
  for (let i = sources.length; i < count; i++) {
    execFileSync("cp", [path.join(pages, sources[i % sources.length]), path.join(pages, `src${String(i + 1).padStart(3, "0")}.jpg`)]);
  }
  const names = readdirSync(pages).sort();
  const archive = path.join(work, "book.cbt");
  execFileSync("tar", ["--format=ustar", "-cf", archive, ...names], { cwd: pages });
  const archiveBytes = statSync(archive).size;
  const pageBytes = names.reduce((sum, name) => sum + statSync(path.join(pages, name)).size, 0);

  // One run of the application beside its peers, each run on the same archive.
  const measure = async (attempt) => {
    const load = Number(os.loadavg()[0].toFixed(1));
    const unpacked = mkdtempSync(path.join(ram, "run-"));
    const started = process.hrtime.bigint();
    execFileSync("bsdtar", ["-xf", archive, "-C", unpacked]);
    const bsdtarMs = Number(process.hrtime.bigint() - started) / 1e6;
    // The same pages made into a PDF by img2pdf, which also embeds each JPEG as it is.
    const made = process.hrtime.bigint();
    execFileSync("img2pdf", [...names.map((name) => path.join(unpacked, name)), "-o", path.join(unpacked, "book.pdf")]);
    const img2pdfMs = Number(process.hrtime.bigint() - made) / 1e6;
    rmSync(unpacked, { recursive: true, force: true });

    const app = await startApp();
    let run;
    let stages;
    let webPeak = 0;
    let webIdle = 0;
    let chosenPeak = 0;
    let chosenHeld = 0;
    let steps;
    try {
      await switchToLabel(app.driver, "main");
      const output = path.join(work, "out", `book-${attempt}.pdf`);
      const sample = () => {
        for (const entry of descendants(app.driverPid)) {
          if (entry.name.startsWith("WebKitWebProces")) webPeak = Math.max(webPeak, peakBytes(entry.pid));
        }
      };
      // The web process as it stands before the run, its page loaded: what it holds without any comic.
      for (const entry of descendants(app.driverPid)) {
        if (entry.name.startsWith("WebKitWebProces")) webIdle = Math.max(webIdle, residentBytes(entry.pid));
      }
      await clearSteps(app.driver);
      const sampler = setInterval(sample, 200);
      const seen = new Map();
      const readLog = async () => {
        const text = await app.driver.executeScript(`return document.getElementById("conversion-log")?.logText?.() ?? ""`).catch(() => "");
        for (const [stage, start] of STAGES) if (!seen.has(stage) && text.includes(start)) seen.set(stage, Date.now());
      };
      let reader;
      try {
        await convertInPage({ driver: app.driver, env: app.env }, archive, "pdf", () => saveInDialog(app.env, output, { title: "Save converted file" }), {
          timeoutMs: 600_000,
          intervalMs: 500,
          // Choosing the file loads it into the page (it is within the memory budget), which WebKit turns into
          // a blob: what the process reached by then is kept apart, and the conversion's own peak starts there.
          prepare: async () => {
            sample();
            chosenPeak = webPeak;
            for (const entry of descendants(app.driverPid)) {
              if (!entry.name.startsWith("WebKitWebProces")) continue;
              chosenHeld = Math.max(chosenHeld, residentBytes(entry.pid));
              resetPeak(entry.pid);
            }
            webPeak = 0;
          },
          during: async () => {
            reader = setInterval(readLog, 250);
          },
        });
        sample();
      } finally {
        clearInterval(sampler);
        clearInterval(reader);
      }
      seen.set("end", Date.now());
      stages = Object.fromEntries(
        STAGES.map(([stage], i) => {
          const next = STAGES[i + 1]?.[0] ?? "end";
          return [stage, seen.has(stage) && seen.has(next) ? seen.get(next) - seen.get(stage) : null];
        }),
      );
      run = await savedRun(app.driver, "CBT to PDF");
      steps = await readSteps(app.driver);
    } finally {
      await app.stop();
    }
    const pdfBytes = statSync(path.join(work, "out", `book-${attempt}.pdf`)).size;
    const figures = {
      // The machine's load when the run began: figures from a busy machine are indicative only.
      loadAverage: load,
      pages: names.length,
      archiveBytes,
      pageBytes,
      pdfBytes,
      applicationMs: Math.round(run.ms),
      bsdtarMs: Math.round(bsdtarMs),
      timeRatio: Number((run.ms / bsdtarMs).toFixed(2)),
      img2pdfMs: Math.round(img2pdfMs),
      // Against bsdtar and img2pdf doing the same work one after the other.
      peerMs: Math.round(bsdtarMs + img2pdfMs),
      peerRatio: Number((run.ms / (bsdtarMs + img2pdfMs)).toFixed(2)),
      peerLimit: 5,
      // The conversion's peak, from the file chosen to the PDF saved.
      webPeakBytes: webPeak,
      webPeakOverArchiveAndPages: Number((webPeak / (archiveBytes + pageBytes)).toFixed(2)),
      webIdleBytes: webIdle,
      webPeakAboveIdleOverArchiveAndPages: Number(((webPeak - webIdle) / (archiveBytes + pageBytes)).toFixed(2)),
      // Choosing the file: the peak it reached and what the process held once it was listed.
      webChoosePeakBytes: chosenPeak,
      webChosenBytes: chosenHeld,
      webPeakAboveChosenOverArchiveAndPages: Number(((webPeak - chosenHeld) / (archiveBytes + pageBytes)).toFixed(2)),
      // Each stage's span, to within the log's polling, from its first line to the next stage's.
      stagesMs: stages,
      // The same run's steps as the page measured them.
      stepsMs: Object.fromEntries(["read", "parse", "build", "write", "commit"].map((step) => [step, steps[step] ?? null])),
    };
    return figures;
  };
  // Repeated until three runs' ratios to the peers agree within 10 % (at most six); the median of those three.
  const runs = [];
  let three = null;
  while (!three && runs.length < 6) {
    runs.push(await measure(runs.length + 1));
    const sorted = [...runs].sort((x, y) => x.peerRatio - y.peerRatio);
    for (let at = 0; !three && at + 2 < sorted.length; at++) {
      if (sorted[at + 2].peerRatio <= sorted[at].peerRatio * 1.1) three = sorted.slice(at, at + 3);
    }
  }
  const figures = {
    ...(three ?? [...runs].sort((x, y) => x.peerRatio - y.peerRatio))[Math.floor(((three ?? runs).length - 1) / 2)],
    agreed: three !== null,
    runs: runs.map(({ loadAverage, applicationMs, peerMs, peerRatio, webPeakOverArchiveAndPages }) => ({
      loadAverage,
      applicationMs,
      peerMs,
      peerRatio,
      webPeakOverArchiveAndPages,
    })),
  };
  if (megabytes === 200) {
    mkdirSync(path.join(here, "results"), { recursive: true });
    writeFileSync(path.join(here, "results", "comic-tar.json"), `${JSON.stringify(figures, null, 2)}\n`);
  }
  console.log(JSON.stringify(figures));
} finally {
  rmSync(work, { recursive: true, force: true });
  rmSync(ram, { recursive: true, force: true });
}
