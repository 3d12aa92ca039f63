// A comic of 100 JPEG pages made into a PDF by the whole application against img2pdf on the same pages,
// from one run: both embed the JPEGs unchanged, so the sizes should be close and the time shows what the
// page's reading and writing cost. Beside it, each step of the run as the page measured it: the archive
// read, its pages parsed, the PDF built, written to the converter's file, and committed to the chosen one.
// MPH_BENCH_RUNS conversions (3 by default) give the application's median. Writes
// tests/bench/results/comic-page.json.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { convertInPage, saveInDialog, savedRun, startApp, switchToLabel } from "../e2e/harness.mjs";
import { clearSteps, readSteps } from "./fixed-cost.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-comic-page-"));
const pages = path.join(work, "pages");
mkdirSync(pages);
mkdirSync(path.join(work, "out"));

try {
  execFileSync("ffmpeg", [
    "-hide_banner",
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=size=1200x1800:rate=1:duration=100",
    "-q:v",
    "3",
    path.join(pages, "page%03d.jpg"),
  ]);
  const names = readdirSync(pages).sort();
  execFileSync("zip", ["-q", "-0", path.join(work, "book.cbz"), ...names], { cwd: pages });

  const load = Number(os.loadavg()[0].toFixed(1));
  const runs = Math.max(1, Number(process.env.MPH_BENCH_RUNS ?? 3));
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const img2pdfRuns = [];
  for (let i = 0; i < runs; i++) {
    const started = process.hrtime.bigint();
    execFileSync("img2pdf", ["-o", path.join(work, "img2pdf.pdf"), ...names], { cwd: pages });
    img2pdfRuns.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  const img2pdfMs = median(img2pdfRuns);

  const measured = [];
  const app = await startApp();
  try {
    await switchToLabel(app.driver, "main");
    for (let i = 0; i < runs; i++) {
      const output = path.join(work, "out", "book.pdf");
      rmSync(output, { force: true });
      await clearSteps(app.driver);
      await convertInPage(
        { driver: app.driver, env: app.env },
        path.join(work, "book.cbz"),
        "pdf",
        () => saveInDialog(app.env, output, { title: "Save converted file" }),
        {
          timeoutMs: 600_000,
          intervalMs: 500,
        },
      );
      const run = await savedRun(app.driver, "CBZ to PDF");
      execFileSync("qpdf", ["--check", output], { stdio: "ignore" });
      measured.push({ ms: run.ms, steps: await readSteps(app.driver) });
    }
  } finally {
    await app.stop();
  }
  measured.sort((a, b) => a.ms - b.ms);
  const run = measured[Math.floor(measured.length / 2)];
  const ours = statSync(path.join(work, "out", "book.pdf")).size;
  const theirs = statSync(path.join(work, "img2pdf.pdf")).size;
  const figures = {
    // The machine's load when the run began: figures from a busy machine are indicative only.
    loadAverage: load,
    pages: names.length,
    applicationMs: Math.round(run.ms),
    applicationRunsMs: measured.map((each) => Math.round(each.ms)),
    img2pdfMs: Math.round(img2pdfMs),
    timeRatio: Number((run.ms / img2pdfMs).toFixed(2)),
    applicationBytes: ours,
    img2pdfBytes: theirs,
    sizeRatio: Number((ours / theirs).toFixed(3)),
    // The median run's steps, in milliseconds.
    stepsMs: Object.fromEntries(["read", "parse", "build", "write", "commit"].map((step) => [step, run.steps[step] ?? null])),
  };
  mkdirSync(path.join(here, "results"), { recursive: true });
  writeFileSync(path.join(here, "results", "comic-page.json"), `${JSON.stringify(figures, null, 2)}\n`);
  console.log(JSON.stringify(figures));
} finally {
  rmSync(work, { recursive: true, force: true });
}
