// Document and picture tools through the whole application against the same tool run bare, from one run
// each: the ratio is the page's time (planning, IPC, temporary files, saving) over the bare tool's. Every
// case is one row of the table below, or one of the cases after it. Writes tests/bench/results/tools.json.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { chooseFolderInDialog, chooseInDialog, privateHome, saveInDialog, startApp, switchToLabel, waitFor } from "../e2e/harness.mjs";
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

async function page(app) {
  const { driver } = app;
  await switchToLabel(driver, "main");
  const element = (id) => waitFor(async () => (await driver.findElements(By.id(id)))[0], { timeoutMs: 30_000, what: id });
  const finishedRuns = async () => Number(await driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  return {
    // Milliseconds from the start of the run (the destination answered) to its end, as the page records them.
    async convert(source, target, answer) {
      const clear = await driver.findElements(By.xpath("//button[normalize-space()='Clear']"));
      if (clear.length > 0) await clear[0].click();
      await element("choose-files");
      await driver.executeScript(`document.getElementById("choose-files").click()`);
      await chooseInDialog(app.env, source, { title: "Choose files" });
      await waitFor(async () => (await driver.findElements(By.css("[data-file]"))).length === 1, { what: "file" });
      await (await element("target-input")).sendKeys(target, Key.ENTER);
      await waitFor(
        () =>
          driver.executeScript(
            `return document.querySelector(".target__single-value")?.textContent === arguments[0] &&
               document.getElementById("convert")?.disabled === false && !document.querySelector(".target__menu")`,
            target.toUpperCase(),
          ),
        { what: `${target} chosen` },
      );
      const before = await finishedRuns();
      await driver.executeScript(`document.getElementById("convert").click()`);
      await answer();
      await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 600_000, intervalMs: 500, what: "run end" });
      const [started, ended, state] = await driver.executeScript(
        `const page = document.querySelector("[data-page=converter]").dataset;
         return [Number(page.runStarted), Number(page.runEnded), document.querySelector("[data-result]")?.dataset.state]`,
      );
      if (state !== "saved")
        throw new Error(
          `${path.basename(source)} to ${target} ended ${state}: ${await driver.executeScript(`return document.getElementById("conversion-log").logText()`)}`,
        );
      return ended - started;
    },
  };
}

const results = { date: new Date().toISOString(), cores: os.cpus().length };
try {
  const home = privateHome();
  const app = await startApp({ home });
  try {
    const ui = await page(app);
    for (const row of CASES) {
      const folder = path.join(work, row.name);
      const out = path.join(folder, "out");
      mkdirSync(out, { recursive: true });
      const source = row.source(folder);
      const answer =
        row.destination === "folder"
          ? () => chooseFolderInDialog(app.env, out, { title: "Choose a folder for the converted files" })
          : () => saveInDialog(app.env, path.join(out, `app.${row.target}`), { title: "Save converted file" });
      const appMs = await ui.convert(source, row.target, answer);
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
