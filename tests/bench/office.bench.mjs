// A Word document to PDF through the converter window against the LibreOffice command the application
// logged, run directly with a fresh profile of its own as the application's run has; a direct run on an
// already warm profile is reported beside it, for what the fresh profile costs. `docxToPdfCase` is one case
// of the tool benchmarks; run on its own, this file starts the application and prints the figures.
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { convertInPage, saveInDialog, savedRun, startApp, switchToLabel } from "../e2e/harness.mjs";
import { clearSteps, outsideTheTool, readSteps } from "./fixed-cost.mjs";

const TARGET_RATIO = 1.05;
// Never a synchronous child: the driver's connection and output have to be served meanwhile.
const run = (program, args, options = {}) => promisify(execFile)(program, args, { timeout: 600_000, ...options });

async function fixture(work) {
  const markdown = Array.from({ length: 40 }, (_, i) => `# Section ${i + 1}\n\n${"The committee met and agreed on the budget. ".repeat(40)}\n`).join("\n");
  writeFileSync(path.join(work, "report.md"), markdown);
  await run("pandoc", [path.join(work, "report.md"), "-o", path.join(work, "report.docx")]);
  return path.join(work, "report.docx");
}

async function convertOne(app, source, target, output) {
  // Polled slowly: frequent script calls would compete with LibreOffice for the processor.
  await convertInPage(app, source, target, () => saveInDialog(app.env, output, { title: "Save converted file" }), { timeoutMs: 600_000, intervalMs: 500 });
  return savedRun(app.driver);
}

// The logged command again, its profile and output folder replaced by fresh ones of the benchmark's.
function directRun(log, work, round) {
  const line = log
    .split("\n")
    .filter((l) => l.includes("Local LibreOffice command: soffice "))
    .at(-1);
  if (!line) throw new Error("the log names no LibreOffice command");
  const args = line.slice(line.indexOf("soffice ") + 8).split(" ");
  const profile = path.join(work, `profile-${round}`);
  const outdir = path.join(work, `direct-${round}`);
  args[0] = `-env:UserInstallation=file://${profile}`;
  args[args.length - 1] = outdir;
  return timed(() => run("soffice", args));
}

async function timed(work) {
  const started = performance.now();
  await work();
  return performance.now() - started;
}

/**
 * docx→pdf through the page against the same soffice command run directly, each the second of two runs.
 */
export async function docxToPdfCase(app, work) {
  await switchToLabel(app.driver, "main");
  const source = await fixture(work);
  mkdirSync(path.join(work, "out"), { recursive: true });
  const page = [];
  let steps = {};
  for (const round of [1, 2]) {
    await clearSteps(app.driver);
    page.push(await convertOne(app, source, "pdf", path.join(work, "out", `report-${round}.pdf`)));
    steps = await readSteps(app.driver);
  }
  const direct = [];
  for (const round of [1, 2]) direct.push(await directRun(page[round - 1].log, work, round));
  const warm = [
    "-env:UserInstallation=file://" + path.join(work, "warm-profile"),
    "--headless",
    "--convert-to",
    "pdf",
    "--outdir",
    path.join(work, "warm"),
    source,
  ];
  await run("soffice", warm);
  const warmMs = await timed(() => run("soffice", warm));
  const [ms, directMs] = [page[1].ms, direct[1]];
  return {
    appMs: Math.round(ms),
    directMs: Math.round(directMs),
    warmProfileMs: Math.round(warmMs),
    ratio: Number((ms / directMs).toFixed(3)),
    target: TARGET_RATIO,
    steps,
    outsideTheToolMs: outsideTheTool(steps),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-office-"));
  try {
    const app = await startApp();
    try {
      const results = { date: new Date().toISOString(), cores: os.cpus().length, docxToPdf: await docxToPdfCase(app, work) };
      console.log(JSON.stringify(results, null, 2));
    } finally {
      await app.stop();
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
