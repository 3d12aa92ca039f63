// Office documents through the converter window on the real LibreOffice: a Word document saved as a PDF
// that holds its text, and a cancel while LibreOffice works that leaves no LibreOffice process, no
// profile or output folder and no output behind.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { saveInDialog, useApp, waitFor, logText, convertInPage } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-office-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  writeFileSync(path.join(inputs, "minutes.md"), "# Minutes\n\nThe walrus committee met on Tuesday.\n");
  execFileSync("pandoc", [path.join(inputs, "minutes.md"), "-o", path.join(inputs, "minutes.docx")], { timeout: 60_000 });
  // Many pages, so that LibreOffice is still at work when the cancel comes.
  const chapters = Array.from({ length: 400 }, (_, i) => `# Chapter ${i + 1}\n\n${"All work and no play. ".repeat(200)}\n`).join("\n");
  writeFileSync(path.join(inputs, "saga.md"), chapters);
  execFileSync("pandoc", [path.join(inputs, "saga.md"), "-o", path.join(inputs, "saga.docx")], { timeout: 120_000 });
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("office documents", () => {
  const shared = useApp();
  const element = (id) => waitFor(async () => (await shared.driver.findElements(By.id(id)))[0], { what: `#${id}`, timeoutMs: 30_000 });
  const script = (body, ...args) => shared.driver.executeScript(body, ...args);
  const press = async (id) => {
    await element(id);
    await script(`document.getElementById(arguments[0]).click()`, id);
  };
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  const log = () => logText(shared.driver, "#conversion-log");
  const results = () =>
    script(`return Array.from(document.querySelectorAll("[data-result]")).map((row) => ({ state: row.dataset.state, text: row.textContent }))`);
  const privateTemp = () => path.join(shared.app.env.TMPDIR, `morphelio-${process.getuid()}`);
  const leftInTemp = () =>
    existsSync(privateTemp())
      ? readdirSync(privateTemp()).filter((name) => name.startsWith("morphelio-libreoffice-profile-") || name.startsWith("quorvex-temp-"))
      : [];
  // Only this application's LibreOffice: its profile lies in this run's own temporary folder.
  const officeRuns = () => spawnSync("pgrep", ["-f", `soffice\\.bin.*${privateTemp()}`]).status === 0;

  // Chooses the file and the target, clicks Convert, answers the save dialog; `during` runs before the wait.
  async function convert(name, target, output, during = async () => {}) {
    await convertInPage(
      { driver: shared.driver, env: shared.app.env },
      path.join(inputs, name),
      target,
      () => saveInDialog(shared.app.env, output, { title: "Save converted file" }),
      { timeoutMs: 300_000, during },
    );
  }

  it("saves a Word document as a PDF that holds its text", async () => {
    const output = path.join(outputs, "minutes.pdf");
    await convert("minutes.docx", "pdf", output);
    const rows = await results();
    assert.equal(rows[0]?.state, "saved", `${rows[0]?.text}\n${await log()}`);
    assert.match(execFileSync("pdftotext", [output, "-"], { encoding: "utf8" }), /The walrus committee met on Tuesday\./);
    assert.match(await log(), /Local LibreOffice command: soffice -env:UserInstallation=file:\/\//);
    assert.deepEqual(
      leftInTemp().filter((name) => name.startsWith("morphelio-libreoffice-profile-")),
      [],
    );
  });

  it("a cancel while LibreOffice works leaves no LibreOffice, folder or output", async () => {
    const output = path.join(outputs, "saga.pdf");
    await convert("saga.docx", "pdf", output, async () => {
      await waitFor(officeRuns, { timeoutMs: 120_000, what: "LibreOffice to be running" });
      await press("cancel");
    });
    // The document keeps a row that says the run was cancelled, and nothing else is left.
    assert.deepEqual(await results(), [{ state: "cancelled", text: "saga.docx → Cancelled" }]);
    assert.equal(existsSync(output), false);
    assert.deepEqual(
      readdirSync(outputs).filter((name) => name.startsWith(".morphelio-") || name.startsWith("saga")),
      [],
    );
    await waitFor(() => !officeRuns(), { timeoutMs: 30_000, what: "LibreOffice to be gone" });
    await waitFor(() => leftInTemp().length === 0, { timeoutMs: 30_000, what: `no folder or file in the temporary folder: ${leftInTemp()}` });
  });
});
