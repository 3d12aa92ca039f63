// Word documents made into Markdown in the converter window with the real Pandoc: the document and its
// pictures are saved together into the chosen folder, a second save there goes into a folder of its own,
// and a broken document in the same batch ends with Pandoc's reason while the others convert; a document
// of text alone is one file saved where asked, and a text file keeps its lines in a Word document. A book
// whose package file names its chapter and picture up a folder ("../text/title.xhtml") converts with both,
// and one naming a file outside the archive is refused.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { chooseFolderInDialog, useApp, logText, convertInPage, saveInDialog } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-pandoc-"));
const batch = path.join(work, "batch");
const single = path.join(work, "single");
const outputs = path.join(work, "out");

// A text file as old documentation writes them: a banner, field lines, a double hyphen, lines kept short.
const NOTES = ["##### NOTICE #####", "Font: Mono", "Authors: Ann -- Bob", "Version: 1.2", "", "First line", "second line"];

before(() => {
  for (const folder of [batch, single, outputs]) mkdirSync(folder, { recursive: true });
  const png = (colour, name) =>
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `color=c=${colour}:s=8x8`, "-frames:v", "1", path.join(work, name)]);
  png("red", "red.png");
  png("blue", "blue.png");
  writeFileSync(path.join(work, "report.md"), "# Report\n\n![one](red.png)\n\nWords between.\n\n![two](blue.png)\n");
  execFileSync("pandoc", ["report.md", "-o", path.join(batch, "Report.docx")], { cwd: work, timeout: 60_000 });
  execFileSync("cp", [path.join(batch, "Report.docx"), path.join(single, "Report.docx")]);
  writeFileSync(path.join(batch, "broken.docx"), "not a zip archive");
  writeFileSync(path.join(work, "letter.md"), "# Letter\n\nWords alone.\n");
  execFileSync("pandoc", ["letter.md", "-o", path.join(single, "Letter.docx")], { cwd: work, timeout: 60_000 });
  writeFileSync(path.join(single, "notes.txt"), NOTES.join("\n") + "\n");
});

// A book laid out as some editors write them: the package file in OEBPS/, the chapter in text/ beside it and
// the picture in Images/, each named from the package file with "../" (`up` of them for the chapter).
function book(file, up) {
  const folder = path.join(work, `book-${path.basename(file)}`);
  for (const sub of ["META-INF", "OEBPS", "text", "Images"]) mkdirSync(path.join(folder, sub), { recursive: true });
  writeFileSync(path.join(folder, "mimetype"), "application/epub+zip");
  writeFileSync(
    path.join(folder, "META-INF/container.xml"),
    `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
  );
  writeFileSync(
    path.join(folder, "OEBPS/content.opf"),
    `<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">up-paths</dc:identifier><dc:title>Up Paths</dc:title><dc:language>en</dc:language></metadata><manifest><item id="title" href="${"../".repeat(up)}text/titlepage.xhtml" media-type="application/xhtml+xml"/><item id="pic" href="../Images/cover.png" media-type="image/png"/></manifest><spine><itemref idref="title"/></spine></package>`,
  );
  writeFileSync(
    path.join(folder, "text/titlepage.xhtml"),
    `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Title</title></head><body><h1>Title page</h1><p><img src="../Images/cover.png" alt="cover"/></p></body></html>`,
  );
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=green:s=24x16", "-frames:v", "1", path.join(folder, "Images/cover.png")]);
  execFileSync("zip", ["-q", "-X0", file, "mimetype"], { cwd: folder });
  execFileSync("zip", ["-q", "-r", file, "META-INF", "OEBPS", "text", "Images"], { cwd: folder });
}

before(() => {
  book(path.join(single, "up-paths.epub"), 1);
  book(path.join(work, "escaping.epub"), 2);
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("Word to Markdown with its pictures", () => {
  const shared = useApp();
  const script = (body, ...args) => shared.driver.executeScript(body, ...args);
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  const rows = () =>
    script(
      `return Array.from(document.querySelectorAll("[data-result]"), (row) => ({ source: row.dataset.result, state: row.dataset.state, text: row.textContent }))`,
    );
  const log = () => logText(shared.driver, "#conversion-log");

  async function convertInto(files, folder) {
    await convertInPage(
      { driver: shared.driver, env: shared.app.env },
      files,
      "md",
      () => chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" }),
      { timeoutMs: 180_000 },
    );
    return rows();
  }

  // The pictures the saved document names, each one a file beside it.
  function pictures(document) {
    const text = readFileSync(document, "utf8");
    const named = [...text.matchAll(/!\[[^\]]*\]\(([^)]+)\)/g)].map((match) => match[1]);
    assert.equal(named.length, 2, text);
    for (const name of named) {
      assert.match(name, /^Report-media-[\w.-]+\.png$/);
      assert.ok(existsSync(path.join(path.dirname(document), name)), `${name} beside ${document}`);
    }
    assert.doesNotMatch(text, /pandoc-media-anchor|quorvex-temp/);
    return named;
  }

  it("saves the document with its pictures into the folder, and Pandoc's reason for the broken one", async () => {
    const result = await convertInto([path.join(batch, "broken.docx"), path.join(batch, "Report.docx")], outputs);
    const byName = Object.fromEntries(result.map((row) => [row.source, row]));
    const text = await log();
    assert.equal(byName["Report.docx"]?.state, "saved", `${JSON.stringify(result)}\n${text}`);
    assert.equal(byName["broken.docx"]?.state, "failed", JSON.stringify(result));
    assert.match(byName["broken.docx"].text, /Pandoc conversion failed: couldn't unpack docx container/);
    const named = pictures(path.join(outputs, "Report.md"));
    assert.deepEqual(readdirSync(outputs).sort(), ["Report.md", ...named].sort());
  });

  it("saves a second time into a folder of its own beside the first", async () => {
    const result = await convertInto([path.join(single, "Report.docx")], outputs);
    assert.equal(result[0]?.state, "saved", `${JSON.stringify(result)}\n${await log()}`);
    const folder = path.join(outputs, "Report-files");
    const named = pictures(path.join(folder, "Report.md"));
    assert.deepEqual(readdirSync(folder).sort(), ["Report.md", ...named].sort());
    assert.match(result[0].text, /Report-files\/Report\.md/);
  });

  // [source, target, the check of the saved file]
  const singles = [
    ["Letter.docx", "md", (saved) => assert.match(readFileSync(saved, "utf8"), /Words alone\./)],
    ["Letter.docx", "txt", (saved) => assert.match(readFileSync(saved, "utf8"), /Words alone\./)],
    [
      "notes.txt",
      "docx",
      (saved) => {
        const text = execFileSync("pandoc", [saved, "-t", "plain", "--wrap=none"], { encoding: "utf8", timeout: 60_000 });
        assert.deepEqual(
          text
            .replace(/\u00a0/g, " ")
            .trimEnd()
            .split("\n"),
          NOTES,
        );
      },
    ],
    [
      "notes.txt",
      "pdf",
      (saved) => {
        const text = execFileSync("pdftotext", ["-layout", saved, "-"], { encoding: "utf8" });
        const lines = text
          .split("\n")
          .map((line) => line.trim())
          .filter(Boolean);
        assert.deepEqual(lines.slice(0, NOTES.filter(Boolean).length), NOTES.filter(Boolean), text);
      },
    ],
    [
      "up-paths.epub",
      "docx",
      (saved) => {
        const entries = execFileSync("unzip", ["-Z1", saved], { encoding: "utf8" }).split("\n");
        assert.equal(entries.filter((entry) => /^word\/media\/.+\.png$/.test(entry)).length, 1, entries.join(", "));
        assert.match(execFileSync("pandoc", [saved, "-t", "plain"], { encoding: "utf8", timeout: 60_000 }), /Title page/);
      },
    ],
  ];
  for (const [source, target, check] of singles) {
    it(`saves ${source} as one ${target.toUpperCase()} file where asked`, async () => {
      const saved = path.join(outputs, `single-${source}.${target}`);
      await convertInPage({ driver: shared.driver, env: shared.app.env }, path.join(single, source), target, () =>
        saveInDialog(shared.app.env, saved, { title: "Save converted file" }),
      );
      const result = await rows();
      assert.equal(result[0]?.state, "saved", `${JSON.stringify(result)}\n${await log()}`);
      assert.ok(existsSync(saved), `${saved} among ${readdirSync(outputs).join(", ")}: ${JSON.stringify(result)}`);
      check(saved);
    });
  }

  it("refuses a book that names a file outside its archive, and says so", async () => {
    const file = path.join(work, "outside", "escaping.epub");
    mkdirSync(path.dirname(file), { recursive: true });
    execFileSync("cp", [path.join(work, "escaping.epub"), file]);
    await convertInPage({ driver: shared.driver, env: shared.app.env }, file, "docx", () =>
      saveInDialog(shared.app.env, path.join(outputs, "escaping.docx"), { title: "Save converted file" }),
    );
    const [row] = await rows();
    assert.equal(row?.state, "failed", JSON.stringify(row));
    assert.match(row.text, /This EPUB names a file outside the book: \.\.\/\.\.\/text\/titlepage\.xhtml/);
    assert.equal(existsSync(path.join(outputs, "escaping.docx")), false);
  });
});
