// A comic of 100 JPEG pages made into a PDF by the whole application against img2pdf on the same pages,
// from one run: both embed the JPEGs unchanged, so the sizes should be close and the time shows what the
// page's reading and writing cost. Writes tests/bench/results/comic-page.json.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { convertInPage, saveInDialog, savedRun, startApp, switchToLabel } from "../e2e/harness.mjs";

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

  const started = process.hrtime.bigint();
  execFileSync("img2pdf", ["-o", path.join(work, "img2pdf.pdf"), ...names], { cwd: pages });
  const img2pdfMs = Number(process.hrtime.bigint() - started) / 1e6;

  const app = await startApp();
  let run;
  try {
    await switchToLabel(app.driver, "main");
    const output = path.join(work, "out", "book.pdf");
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
    run = await savedRun(app.driver, "CBZ to PDF");
  } finally {
    await app.stop();
  }
  const ours = statSync(path.join(work, "out", "book.pdf")).size;
  const theirs = statSync(path.join(work, "img2pdf.pdf")).size;
  const figures = {
    pages: names.length,
    applicationMs: Math.round(run.ms),
    img2pdfMs: Math.round(img2pdfMs),
    timeRatio: Number((run.ms / img2pdfMs).toFixed(2)),
    applicationBytes: ours,
    img2pdfBytes: theirs,
    sizeRatio: Number((ours / theirs).toFixed(3)),
  };
  mkdirSync(path.join(here, "results"), { recursive: true });
  writeFileSync(path.join(here, "results", "comic-page.json"), `${JSON.stringify(figures, null, 2)}\n`);
  console.log(JSON.stringify(figures));
} finally {
  rmSync(work, { recursive: true, force: true });
}
