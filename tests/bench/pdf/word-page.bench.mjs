// PDF to Word of a 50-page text PDF in the whole application, one run: while the converter window rebuilds
// it, a 50 ms timer in that window records how late it ever fired. The page must stay responsive between
// pages (target: never more than 250 ms). Writes tests/bench/results/pdf-word-page.json.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { convertInPage, saveInDialog, savedRun, startApp, switchToLabel } from "../../e2e/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-word-page-"));
const TARGET_MS = 250;
const SENTENCE = "The survey team walked the northern boundary and recorded every marker stone it found along the way. ";

// Fifty pages of a heading, six paragraphs and a page-numbered footer, as the node benchmark writes them.
async function source(file) {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const bold = await pdf.embedFont(StandardFonts.HelveticaBold);
  for (let i = 0; i < 50; i++) {
    const page = pdf.addPage([612, 792]);
    page.drawText(`Section ${i + 1}`, { x: 72, y: 720, size: 16, font: bold });
    let y = 690;
    for (let p = 0; p < 6; p++) {
      let line = "";
      for (const word of SENTENCE.repeat(4).trim().split(" ")) {
        const candidate = line ? `${line} ${word}` : word;
        if (font.widthOfTextAtSize(candidate, 11) > 468) {
          page.drawText(line, { x: 72, y, size: 11, font });
          y -= 14;
          line = word;
        } else line = candidate;
      }
      page.drawText(line, { x: 72, y, size: 11, font });
      y -= 24;
    }
    page.drawText(`Page ${i + 1} of 50`, { x: 280, y: 40, size: 9, font });
  }
  writeFileSync(file, await pdf.save());
}

try {
  const file = path.join(work, "report.pdf");
  await source(file);
  mkdirSync(path.join(work, "out"));
  const app = await startApp();
  let run;
  let latest;
  let late;
  try {
    await switchToLabel(app.driver, "main");
    const output = path.join(work, "out", "report.docx");
    await convertInPage({ driver: app.driver, env: app.env }, file, "docx", () => saveInDialog(app.env, output, { title: "Save converted file" }), {
      timeoutMs: 600_000,
      intervalMs: 500,
      // The timer starts before the run does.
      prepare: () =>
        app.driver.executeScript(`
          window.__timerLatest = 0;
          window.__timerLate = [];
          let last = performance.now();
          const logLine = () => (document.getElementById("conversion-log")?.logText?.() ?? "").trim().split("\\n").pop();
          window.__timer = setInterval(() => {
            const now = performance.now();
            window.__timerLatest = Math.max(window.__timerLatest, now - last);
            // Where the page was when the timer came late: the log line shown last.
            if (now - last > 150) window.__timerLate.push({ ms: Math.round(now - last), after: logLine() });
            last = now;
          }, 50);`),
    });
    [latest, late] = await app.driver.executeScript(`clearInterval(window.__timer); return [window.__timerLatest, window.__timerLate]`);
    // A timer that never fired measured nothing.
    if (!(latest > 0)) throw new Error("The page timer did not run during the conversion");
    run = await savedRun(app.driver, "PDF to DOCX");
  } finally {
    await app.stop();
  }
  const figures = {
    pages: 50,
    applicationMs: Math.round(run.ms),
    // Includes the save after the rebuild, which runs on the same page.
    latestTimerMs: Math.round(latest),
    targetMs: TARGET_MS,
    met: latest <= TARGET_MS,
    // Every wait over 150 ms, with the log line the page showed last.
    lateWaits: late,
  };
  mkdirSync(path.join(here, "../results"), { recursive: true });
  writeFileSync(path.join(here, "../results/pdf-word-page.json"), `${JSON.stringify(figures, null, 2)}\n`);
  console.log(JSON.stringify(figures));
} finally {
  rmSync(work, { recursive: true, force: true });
}
