// The in-page PDF converters from the converter window, with sources the test writes and results read back
// with poppler, qpdf and ImageMagick as a user's own readers would.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { PDFDocument, StandardFonts, rgb } from "pdf-lib";
import { By } from "selenium-webdriver";
import { chooseFolderInDialog, convertInPage, lastRun, logText, saveInDialog, useApp, waitFor } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-pdf-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");
// A batch is chosen as the whole of a folder.
const batch = path.join(work, "batch");
const sh = (program, ...args) => execFileSync(program, args, { encoding: "utf8" });

// Three pages of text, the middle one with a picture.
async function writeDeck(file) {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const picture = path.join(work, "swatch.png");
  sh("convert", "-size", "40x30", "gradient:red-blue", picture);
  const image = await pdf.embedPng(execFileSync("cat", [picture]));
  for (const [i, words] of ["Opening remarks about the plan", "Middle section with a chart", "Closing summary and thanks"].entries()) {
    const page = pdf.addPage([300, 200]);
    page.drawText(words, { x: 20, y: 160, size: 12, font, color: rgb(0, 0, 0) });
    if (i === 1) page.drawImage(image, { x: 20, y: 40, width: 80, height: 60 });
  }
  writeFileSync(file, await pdf.save());
}

before(async () => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(batch, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  await writeDeck(path.join(inputs, "deck.pdf"));
  const memo = await PDFDocument.create();
  memo.addPage([300, 200]).drawText("A short memo", { x: 20, y: 160, size: 12, font: await memo.embedFont(StandardFonts.Helvetica) });
  writeFileSync(path.join(batch, "memo.pdf"), await memo.save());
  // Already as small as its words make it: its objects are packed into compressed streams.
  writeFileSync(path.join(inputs, "packed.pdf"), await memo.save({ useObjectStreams: true }));
  copyFileSync(path.join(inputs, "deck.pdf"), path.join(batch, "deck.pdf"));
  const long = await PDFDocument.create();
  const longFont = await long.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= 50; i++) long.addPage([300, 200]).drawText(`Page ${i} of the long report`, { x: 20, y: 160, size: 12, font: longFont });
  writeFileSync(path.join(inputs, "long.pdf"), await long.save());
  sh("convert", "-size", "64x48", "gradient:green-yellow", path.join(work, "still.png"));
  sh("heif-enc", "-o", path.join(inputs, "still.heic"), path.join(work, "still.png"));
  sh("convert", "-size", "120x80", "xc:orange", path.join(inputs, "photo.jpg"));
  await writeReport(path.join(inputs, "report.pdf"));
  // A scan: the page is one picture of words, with no text of its own.
  const scan = await PDFDocument.create();
  const scanned = path.join(work, "scanned.png");
  sh("convert", "-size", "300x100", "xc:white", "-fill", "black", "-pointsize", "24", "-draw", "text 20,60 'Scanned words'", scanned);
  scan.addPage([300, 100]).drawImage(await scan.embedPng(execFileSync("cat", [scanned])), { x: 0, y: 0, width: 300, height: 100 });
  writeFileSync(path.join(inputs, "scan.pdf"), await scan.save());
});

// A page with a photograph and a bar chart drawn with vector shapes, between two lines of text.
async function writeReport(file) {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const page = pdf.addPage([612, 792]);
  page.drawText("The site before the works began.", { x: 72, y: 720, size: 12, font });
  const photo = path.join(work, "site.png");
  sh("convert", "-size", "200x200", "-seed", "7", "plasma:", photo);
  page.drawImage(await pdf.embedPng(execFileSync("cat", [photo])), { x: 72, y: 500, width: 200, height: 200 });
  page.drawLine({ start: { x: 100, y: 250 }, end: { x: 400, y: 250 }, thickness: 1 });
  [40, 70, 95, 120].forEach((height, i) => {
    page.drawRectangle({ x: 130 + i * 60, y: 250, width: 30, height, color: rgb(0.2, 0.4, 0.8) });
    page.drawText(`Q${i + 1}`, { x: 138 + i * 60, y: 236, size: 9, font });
  });
  page.drawSvgPath("M 145 -295 L 205 -325 L 265 -350 L 325 -375", { x: 0, y: 0, borderColor: rgb(0.8, 0, 0), borderWidth: 1.5 });
  page.drawText("Spending by quarter, as the chart shows.", { x: 72, y: 200, size: 12, font });
  writeFileSync(file, await pdf.save());
}

after(() => rmSync(work, { recursive: true, force: true }));

describe("in-page PDF conversion", () => {
  const shared = useApp();
  const app = () => ({ driver: shared.driver, env: shared.app.env });

  async function convert(source, target, output, options = {}) {
    await convertInPage(app(), path.join(inputs, source), target, () => saveInDialog(shared.app.env, output, { title: "Save converted file" }), options);
    const run = await lastRun(shared.driver);
    assert.equal(run.state, "saved", run.log.slice(-3000));
    return run;
  }

  // Results of several files go into a folder the user chooses.
  async function convertBatch(sources, target, folder) {
    mkdirSync(folder);
    await convertInPage(
      app(),
      sources.map((source) => path.join(batch, source)),
      target,
      () => chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" }),
    );
    const states = await shared.driver.executeScript(`return [...document.querySelectorAll("[data-result]")].map((row) => row.dataset.state)`);
    const run = await lastRun(shared.driver);
    assert.deepEqual(
      states,
      sources.map(() => "saved"),
      run.log.slice(-3000),
    );
    return readdirSync(folder).sort();
  }

  it("renders a 3-page PDF as three PNG files", async () => {
    const folder = path.join(outputs, "png");
    const written = await convertBatch(["deck.pdf", "memo.pdf"], "png", folder);
    assert.deepEqual(written, ["deck-page-1.png", "deck-page-2.png", "deck-page-3.png", "memo.png"]);
    // 300 x 200 points at 144 DPI.
    for (const name of written) assert.equal(sh("identify", "-format", "%m %w %h", path.join(folder, name)), "PNG 600 400");
  });

  it("saves the pages of one PDF into the folder it asks for", async () => {
    const folder = path.join(outputs, "pages");
    mkdirSync(folder);
    await convertInPage(app(), path.join(inputs, "deck.pdf"), "png", () =>
      chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" }),
    );
    const run = await lastRun(shared.driver);
    assert.equal(run.state, "saved", run.log.slice(-3000));
    assert.deepEqual(readdirSync(folder).sort(), ["deck-page-1.png", "deck-page-2.png", "deck-page-3.png"]);
    // The row names the first page's file and the last, not the first alone.
    const row = await shared.driver.executeScript(`return document.querySelector("[data-result]")?.textContent ?? ""`);
    assert.match(row, /deck-page-1\.png … deck-page-3\.png/);
  });

  // The panel's compression slider, moved to level 5 as a user drags it.
  const setLevel = async () => {
    const slider = await waitFor(async () => (await shared.driver.findElements(By.css('[data-setting="compressionLevel"] input')))[0], {
      what: "the compression slider",
    });
    await shared.driver.executeScript(
      `const [input] = arguments;
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "5");
       input.dispatchEvent(new Event("input", { bubbles: true }));
       input.dispatchEvent(new Event("change", { bubbles: true }));`,
      slider,
    );
  };

  it("compresses a PDF in the conversion worker at the level set in the panel, keeping its text", async () => {
    const output = path.join(outputs, "deck-small.pdf");
    const run = await convert("deck.pdf", "pdf", output, { prepare: setLevel });
    assert.match(run.log, /Starting PDF compression \(Level 5: Maximum\)/);
    assert.match(sh("qpdf", "--check", output), /No syntax or stream encoding errors/);
    assert.equal(sh("pdftotext", output, "-"), sh("pdftotext", path.join(inputs, "deck.pdf"), "-"));
  });

  it("keeps a PDF that compressing would not make smaller, and its row says so", async () => {
    const output = path.join(outputs, "packed-small.pdf");
    const run = await convert("packed.pdf", "pdf", output, { prepare: setLevel });
    assert.match(run.log, /Source preservation: /);
    assert.deepEqual(readFileSync(output), readFileSync(path.join(inputs, "packed.pdf")));
    const row = await shared.driver.executeScript(`return document.querySelector("[data-result]")?.textContent ?? ""`);
    assert.match(row, /packed-small\.pdf · The original is already smaller\. Kept its exact quality and size\./);
  });

  it("rebuilds a PDF as a Word document LibreOffice and pandoc read", async () => {
    const output = path.join(outputs, "deck.docx");
    const run = await convert("deck.pdf", "docx", output);
    assert.match(run.log, /Writing the Word document\.\.\./);
    const text = sh("pandoc", "-t", "plain", "--wrap=none", output);
    for (const words of ["Opening remarks about the plan", "Middle section with a chart", "Closing summary and thanks"]) assert.match(text, new RegExp(words));
    sh("soffice", `-env:UserInstallation=file://${work}/office`, "--headless", "--convert-to", "pdf", "--outdir", path.join(work, "office-out"), output);
    assert.match(sh("pdftotext", path.join(work, "office-out", "deck.pdf"), "-"), /Middle section with a chart/);
  });

  it("rebuilds a photograph as JPEG and a drawn chart as a picture of it in the Word document", async () => {
    const output = path.join(outputs, "report.docx");
    await convert("report.pdf", "docx", output);
    const media = sh("unzip", "-Z1", output)
      .trim()
      .split("\n")
      .filter((name) => name.startsWith("word/media/"));
    const kinds = media.map((name) => sh("sh", "-c", `unzip -p "$0" "$1" | identify -format "%m %w %h" -`, output, name)).sort();
    // The 200-pixel photograph drawn by the page's canvas as JPEG; the chart's region, about 300 x 145
    // points, rendered at 2 pixels a point.
    assert.equal(kinds.length, 2, kinds.join(", "));
    assert.equal(kinds[0], "JPEG 200 200");
    const [format, width, height] = kinds[1].split(" ");
    assert.equal(format, "PNG");
    assert.ok(Number(width) > 590 && Number(width) < 660 && Number(height) > 260 && Number(height) < 330, kinds[1]);
    const xml = sh("unzip", "-p", output, "word/document.xml");
    assert.match(xml, /descr="Chart or diagram from the PDF"/);
    const text = sh("pandoc", "-t", "plain", "--wrap=none", output);
    assert.match(text, /The site before the works began\.[\s\S]*Spending by quarter/);
    assert.doesNotMatch(text, /Q1/);
  });

  it("puts a JPG on an A4 page", async () => {
    const output = path.join(outputs, "photo.pdf");
    await convert("photo.jpg", "pdf", output);
    assert.match(sh("pdfinfo", output), /Page size:\s+595\.28 x 841\.89 pts/);
    assert.match(sh("pdfimages", "-list", output), /\n\s+1\s+0 image\s+120\s+80 /);
  });

  it("puts a HEIC picture on an A4 page through ImageMagick", async () => {
    const output = path.join(outputs, "still.pdf");
    const run = await convert("still.heic", "pdf", output);
    assert.match(run.log, /Preprocessing HEIC to PNG with ImageMagick/);
    assert.match(sh("pdfinfo", output), /Page size:\s+595\.28 x 841\.89 pts/);
    assert.match(sh("pdfimages", "-list", output), /\n\s+1\s+0 image\s+64\s+48 /);
  });

  it("a cancel while a 50-page PDF becomes pictures leaves no result, page file or temporary file", async () => {
    // Its pages are several pictures, so the page asks for a folder.
    const folder = path.join(outputs, "cancelled");
    mkdirSync(folder);
    const chooseFolder = () => chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" });
    await convertInPage(app(), path.join(inputs, "long.pdf"), "jpg", chooseFolder, {
      during: async () => {
        const thisRun = async () => {
          const text = await logText(shared.driver, "#conversion-log");
          return text.slice(text.lastIndexOf("Converting long.pdf"));
        };
        // The native pages are there: the cancel must take them away.
        await waitFor(async () => (await thisRun()).includes("Created temporary output file"), {
          timeoutMs: 60_000,
          what: "the pages to be rendered",
        });
        await shared.driver.executeScript(`document.getElementById("cancel").click()`);
      },
    });
    const run = await lastRun(shared.driver);
    assert.notEqual(run.state, "saved", run.log.slice(-2000));
    assert.deepEqual(readdirSync(folder), []);
    const temp = path.join(shared.app.env.TMPDIR, `morphelio-${process.getuid()}`);
    assert.deepEqual(existsSync(temp) ? readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-")) : [], []);
  });

  it("fails a scanned PDF's text saying the PDF has no text, and saves nothing", async () => {
    const output = path.join(outputs, "scan.txt");
    await convertInPage(app(), path.join(inputs, "scan.pdf"), "txt", () => saveInDialog(shared.app.env, output, { title: "Save converted file" }));
    const run = await lastRun(shared.driver);
    const row = await shared.driver.executeScript(`return document.querySelector("[data-result]")?.textContent ?? ""`);
    assert.equal(run.state, "failed", run.log.slice(-3000));
    assert.match(row, /This PDF has no text/);
    assert.equal(existsSync(output), false);
  });

  it("writes Markdown with its picture saved beside it", async () => {
    const folder = path.join(outputs, "md");
    const written = await convertBatch(["deck.pdf", "memo.pdf"], "md", folder);
    assert.deepEqual(written, ["deck-image-1.png", "deck.md", "memo.md"]);
    const markdown = sh("cat", path.join(folder, "deck.md"));
    assert.match(markdown, /Middle section with a chart/);
    assert.match(markdown, /!\[Image from page 2\]\(\.\/deck-image-1\.png\)/);
    assert.equal(sh("identify", "-format", "%m %w %h", path.join(folder, "deck-image-1.png")), "PNG 40 30");
  });
});
