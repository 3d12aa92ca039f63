// Vector graphics from the converter window, drawn by the application itself under the page's conversion
// job: an SVG saved as a PNG and an SVGZ saved as a WebP, each read back by another program at the
// document's own size, with nothing of the conversion left in the temporary folder, and an SVG with words
// saved as a PDF page of its own size that keeps the words as text and draws no picture.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { after, before, describe, it } from "node:test";
import { convertInPage, logText, saveInDialog, useApp } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-vector-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");

// A 90x60 document: opaque blue on the left, nothing on the right.
const drawing = `<svg xmlns="http://www.w3.org/2000/svg" width="90" height="60"><rect width="45" height="60" fill="#0000ff"/></svg>`;

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  writeFileSync(path.join(inputs, "badge.svg"), drawing);
  writeFileSync(path.join(inputs, "packed.svgz"), gzipSync(drawing));
  writeFileSync(
    path.join(inputs, "chart.svg"),
    `<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360"><rect width="320" height="360" fill="#0000ff"/>` +
      `<text x="20" y="200" font-family="sans-serif" font-size="32" fill="#ffffff">Quarterly figures</text></svg>`,
  );
});

after(() => rmSync(work, { recursive: true, force: true }));

// Width, height and the RGBA of a pixel on each side, read by other programs: libwebp's own decoder for
// WebP, ImageMagick for PNG.
function readBack(file) {
  let width, height, pixels;
  if (file.endsWith(".webp")) {
    const pam = execFileSync("dwebp", ["-quiet", "-pam", "-o", "-", file], { timeout: 60_000 });
    const end = pam.indexOf("ENDHDR\n") + 7;
    const header = pam.subarray(0, end).toString();
    [width, height] = [/WIDTH (\d+)/, /HEIGHT (\d+)/].map((field) => Number(field.exec(header)[1]));
    pixels = pam.subarray(end);
  } else {
    const magick = (...args) => execFileSync("convert-im6.q16", [file, ...args], { timeout: 60_000 });
    [width, height] = magick("-format", "%w %h", "info:").toString().split(" ").map(Number);
    pixels = magick("-depth", "8", "rgba:-");
  }
  const pixel = (x, y) => [...pixels.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)];
  return { width, height, left: pixel(10, 30), right: pixel(80, 30) };
}

describe("vector graphics from the converter window", () => {
  const shared = useApp();
  const log = () => logText(shared.driver, "#conversion-log");
  const rows = () =>
    shared.driver.executeScript(
      `return Array.from(document.querySelectorAll("[data-result]")).map((row) => ({ state: row.dataset.state, text: row.textContent }))`,
    );
  const leftInTemp = () => {
    const temp = path.join(shared.app.env.TMPDIR, `morphelio-${process.getuid()}`);
    return existsSync(temp) ? readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-") || name.startsWith("mph-helper-")) : [];
  };

  const cases = [
    { input: "badge.svg", target: "png", output: "badge.png", signature: "89504e470d0a1a0a" },
    { input: "packed.svgz", target: "webp", output: "packed.webp", signature: "52494646" },
  ];
  for (const { input, target, output, signature } of cases) {
    it(`draws ${input} as ${target.toUpperCase()}`, async () => {
      const saved = path.join(outputs, output);
      await convertInPage({ driver: shared.driver, env: shared.app.env }, path.join(inputs, input), target, () =>
        saveInDialog(shared.app.env, saved, { title: "Save converted file" }),
      );
      const text = await log();
      const results = await rows();
      assert.equal(results[0]?.state, "saved", `${JSON.stringify(results)}\n${text}`);
      assert.match(text, /Native vector conversion completed successfully/);
      assert.equal(
        readFileSync(saved)
          .subarray(0, signature.length / 2)
          .toString("hex"),
        signature,
      );
      assert.deepEqual(readBack(saved), { width: 90, height: 60, left: [0, 0, 255, 255], right: [0, 0, 0, 0] });
      assert.deepEqual(leftInTemp(), []);
    });
  }

  it("draws an SVG with words as a PDF page of its own size, the words as text and no picture", async () => {
    const saved = path.join(outputs, "chart.pdf");
    await convertInPage({ driver: shared.driver, env: shared.app.env }, path.join(inputs, "chart.svg"), "pdf", () =>
      saveInDialog(shared.app.env, saved, { title: "Save converted file" }),
    );
    const results = await rows();
    assert.equal(results[0]?.state, "saved", `${JSON.stringify(results)}\n${await log()}`);
    const poppler = (tool, ...args) => execFileSync(tool, [...args], { encoding: "utf8", timeout: 60_000 });
    assert.match(poppler("pdfinfo", saved), /Pages:\s+1\n[\s\S]*Page size:\s+480 x 270 pts/);
    assert.match(poppler("pdftotext", saved, "-"), /Quarterly figures/);
    assert.ok(poppler("pdffonts", saved).trim().split("\n").length > 2, "no font in the PDF");
    assert.equal(poppler("pdfimages", "-list", saved).trim().split("\n").length, 2, "the page holds a picture");
    // Drawn with transparency kept: the right half, where the drawing has nothing, is clear.
    const page = path.join(outputs, "chart-page");
    poppler("pdftocairo", "-png", "-transp", "-r", "96", "-singlefile", saved, page);
    const [, , , alpha] = execFileSync("convert-im6.q16", [`${page}.png`, "-crop", "1x1+600+300", "-depth", "8", "rgba:-"]);
    assert.equal(alpha, 0);
    assert.deepEqual(leftInTemp(), []);
  });
});
