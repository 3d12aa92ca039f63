// Document and picture tools through the whole application against the same tool run bare, from one run
// each: the ratio is the page's time (planning, IPC, temporary files, saving) over the bare tool's. Every
// case is one row of the table below, or one of the cases after it. Writes tests/bench/results/tools.json.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chooseFolderInDialog, convertInPage, privateHome, saveInDialog, savedRun, startApp, switchToLabel } from "../e2e/harness.mjs";
import { pngToIcnsCase } from "./icns.bench.mjs";
import { docxToPdfCase } from "./office.bench.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-tools-"));
const timed = (program, args, options = {}) => {
  const started = performance.now();
  execFileSync(program, args, { stdio: "ignore", timeout: 600_000, ...options });
  return performance.now() - started;
};

// A long Word document with pictures, as Pandoc writes one.
function wordDocument(folder) {
  for (const [colour, name] of [
    ["red", "red.png"],
    ["blue", "blue.png"],
  ]) {
    execFileSync("ffmpeg", [
      "-v",
      "error",
      "-f",
      "lavfi",
      "-i",
      `testsrc2=size=640x480`,
      "-vf",
      `drawbox=c=${colour}:t=fill:w=64:h=64`,
      "-frames:v",
      "1",
      path.join(folder, name),
    ]);
  }
  const sections = Array.from(
    { length: 400 },
    (_, i) =>
      `## Section ${i + 1}\n\n${"Words of a long report, with *emphasis* and a [link](https://example.org). ".repeat(12)}\n\n| a | b |\n|---|---|\n| ${i} | ${i * 2} |\n`,
  );
  writeFileSync(path.join(folder, "long.md"), `# Long report\n\n![one](red.png)\n\n${sections.join("\n")}\n\n![two](blue.png)\n`);
  execFileSync("pandoc", ["long.md", "-o", "long.docx"], { cwd: folder, timeout: 120_000 });
  return path.join(folder, "long.docx");
}

// name, the source the case makes, the target, how its destination is chosen, the bare tool run, the limit.
const CASES = [
  {
    name: "docxToMd",
    source: (folder) => wordDocument(folder),
    target: "md",
    destination: "folder",
    bare: (source, out) =>
      timed(
        "pandoc",
        [source, "-f", "docx", "-t", "gfm-raw_html", `--extract-media=${path.join(out, "media")}`, "--wrap=preserve", "-o", path.join(out, "bare.md")],
        {
          cwd: path.dirname(source),
        },
      ),
    limit: 1.1,
  },
];

// Milliseconds from the start of the run (the destination answered) to its end, as the page records them.
async function convert(app, source, target, answer) {
  await convertInPage(app, source, target, answer, { timeoutMs: 600_000, intervalMs: 500 });
  return (await savedRun(app.driver, `${path.basename(source)} to ${target}`)).ms;
}

const results = { date: new Date().toISOString(), cores: os.cpus().length };
try {
  const home = privateHome();
  const app = await startApp({ home });
  try {
    await switchToLabel(app.driver, "main");
    for (const row of CASES) {
      const folder = path.join(work, row.name);
      const out = path.join(folder, "out");
      mkdirSync(out, { recursive: true });
      const source = row.source(folder);
      const answer =
        row.destination === "folder"
          ? () => chooseFolderInDialog(app.env, out, { title: "Choose a folder for the converted files" })
          : () => saveInDialog(app.env, path.join(out, `app.${row.target}`), { title: "Save converted file" });
      const appMs = await convert(app, source, row.target, answer);
      const bareMs = row.bare(source, out);
      const ratio = Number((appMs / bareMs).toFixed(3));
      results[row.name] = { appMs: Math.round(appMs), bareMs: Math.round(bareMs), ratio, limit: row.limit, within: ratio <= row.limit };
    }
    // Cases that drive the page their own way: LibreOffice against a bare soffice with a fresh profile, and
    // the ICNS shims against ImageMagick resizes packed by png2icns.
    for (const [name, run] of [
      ["docxToPdf", docxToPdfCase],
      ["pngToIcns", pngToIcnsCase],
    ]) {
      const folder = path.join(work, name);
      mkdirSync(folder, { recursive: true });
      results[name] = await run(app, folder);
    }
  } finally {
    await app.stop();
    home.remove();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
mkdirSync(path.join(here, "results"), { recursive: true });
writeFileSync(path.join(here, "results/tools.json"), JSON.stringify(results, null, 2) + "\n");
console.log(JSON.stringify(results, null, 2));
