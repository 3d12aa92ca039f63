// A CBR comic from the converter window: the desktop application repacks it as a CBZ, page by page from disk,
// and the saved file holds the pages in reading order under numbered names.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { convertInPage, ffmpeg, lastRun, logText, saveInDialog, useApp } from "./harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const makeCbr = path.join(root, "build/tests/tools/mph_make_cbr");
const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-comic-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");

// Archive order differs from reading order: page10 first, a folder part and a note that is no page.
const entries = [
  ["pages/page10.jpg", "testsrc=size=64x48"],
  ["pages/page2.jpg", "color=c=red:s=64x48"],
  ["pages/page1.jpg", "color=c=blue:s=64x48"],
];

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  const pairs = entries.map(([name, source], i) => {
    const file = path.join(work, `${i}.jpg`);
    ffmpeg("-f", "lavfi", "-i", source, "-frames:v", "1", file);
    return `${name}=${file}`;
  });
  const note = path.join(work, "note.txt");
  execFileSync("sh", ["-c", `echo 'scanned by hand' > '${note}'`]);
  execFileSync(makeCbr, [path.join(inputs, "comic.cbr"), ...pairs, `notes.txt=${note}`]);
  // The same pages as a gzip-compressed TAR.
  const folder = path.join(work, "tree");
  mkdirSync(path.join(folder, "pages"), { recursive: true });
  entries.forEach(([name], i) => copyFileSync(path.join(work, `${i}.jpg`), path.join(folder, name)));
  execFileSync("tar", ["-czf", path.join(inputs, "packed.cbt"), "-C", folder, "pages"]);
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("comic conversion", () => {
  const shared = useApp();
  const script = (body, ...args) => shared.driver.executeScript(body, ...args);

  it("repacks a CBR as a CBZ holding 0001.jpg and the pages after it", async () => {
    const output = path.join(outputs, "comic.cbz");
    await convertInPage({ driver: shared.driver, env: shared.app.env }, path.join(inputs, "comic.cbr"), "cbz", () =>
      saveInDialog(shared.app.env, output, { title: "Save converted file" }),
    );
    const row = await script(`const row = document.querySelector("[data-result]"); return { state: row?.dataset.state, text: row?.textContent ?? "" }`);
    const log = await logText(shared.driver, "#conversion-log");
    assert.equal(row.state, "saved", `${row.text}\n${log}`);
    assert.match(log, /Conversion complete! 3 pages/);
    const names = execFileSync("unzip", ["-Z1", output], { encoding: "utf8" }).trim().split("\n");
    assert.deepEqual(names, ["0003.jpg", "0002.jpg", "0001.jpg"]);
    for (const [name, expected] of [
      ["0001.jpg", 2],
      ["0002.jpg", 1],
      ["0003.jpg", 0],
    ]) {
      const page = execFileSync("unzip", ["-p", output, name]);
      assert.ok(page.equals(readFileSync(path.join(work, `${expected}.jpg`))), `${name} holds ${entries[expected][0]}`);
    }
  });

  // The JPEG pages go into the PDF unchanged, so the pictures taken back out of it are the pages' own files.
  for (const [name, expectedLines] of [
    ["comic.cbr", []],
    ["packed.cbt", ["Reading compressed CBT pages with the bounded archive worker..."]],
  ]) {
    it(`reads ${name} in the page through the archive worker into a PDF of its pages in reading order`, async () => {
      const output = path.join(outputs, `${name}.pdf`);
      await convertInPage({ driver: shared.driver, env: shared.app.env }, path.join(inputs, name), "pdf", () =>
        saveInDialog(shared.app.env, output, { title: "Save converted file" }),
      );
      const run = await lastRun(shared.driver);
      assert.equal(run.state, "saved", run.log.slice(-3000));
      for (const line of [...expectedLines, "Found 3 pages", "Comic to PDF conversion complete! 3 pages"])
        assert.ok(run.log.includes(line), `${line}\n${run.log}`);
      assert.ok(!run.log.includes("in-process TAR parser"), run.log);
      const pictures = path.join(work, `${name}-pictures`);
      mkdirSync(pictures);
      execFileSync("pdfimages", ["-j", output, path.join(pictures, "p")]);
      const taken = readdirSync(pictures).sort();
      assert.deepEqual(taken, ["p-000.jpg", "p-001.jpg", "p-002.jpg"]);
      taken.forEach((picture, i) => {
        const expected = [2, 1, 0][i];
        assert.ok(
          readFileSync(path.join(pictures, picture)).equals(readFileSync(path.join(work, `${expected}.jpg`))),
          `page ${i + 1} is ${entries[expected][0]}`,
        );
      });
    });
  }
});
