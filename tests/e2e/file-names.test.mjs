// File names as the file system has them, bytes rather than text: a sound named with a Latin-1 byte
// ("caf\xe9.wav", as an older system wrote it) and one whose name holds a line feed are chosen in the real
// file chooser, listed under their names (the byte shown as the replacement character, the line feed as its
// picture), converted by the real FFmpeg and saved under the very same bytes with the new extension, in a
// chosen folder and, for one file, under the name the save dialog suggests.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import {
  chooseAllInDialog,
  chooseFolderInDialog,
  ffmpeg,
  focusDialog,
  pressUntilClosed,
  typeLocation,
  xdotool,
  logText,
  saveUnderSuggestedName,
  targetChosen,
  useApp,
  waitFor,
} from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-names-"));
const both = path.join(work, "both");
const latinOnly = path.join(work, "latin");
const saved = path.join(work, "saved");
const suggested = path.join(work, "suggested");
const completed = path.join(work, "completed");

const LATIN = Buffer.from("caf\xe9", "latin1"); // not UTF-8
const named = (folder, stem, extension) => Buffer.concat([Buffer.from(folder + "/"), stem, Buffer.from(extension)]);
const LINE_FEED = Buffer.from("two\nlines");

// A second of tone, made under a plain name and then given its name in bytes.
function tone(folder, stem) {
  const plain = path.join(folder, "tone.wav");
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", plain);
  renameSync(plain, named(folder, stem, ".wav"));
}

// The names of a folder's entries as bytes, in order.
const entries = (folder) =>
  readdirSync(folder, { encoding: "buffer" })
    .map((name) => name.toString("latin1"))
    .sort();

// An MPEG audio file: an ID3 tag or a frame sync at its start.
function assertMp3(file) {
  const bytes = readFileSync(file);
  assert.ok(bytes.length > 1000, `${bytes.length} bytes`);
  assert.ok(bytes.subarray(0, 3).toString() === "ID3" || (bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0), bytes.subarray(0, 4).toString("hex"));
}

before(() => {
  for (const folder of [both, latinOnly, saved, suggested, completed]) mkdirSync(folder, { recursive: true });
  tone(both, LATIN);
  tone(both, LINE_FEED);
  tone(latinOnly, LATIN);
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("file names that are bytes", () => {
  const shared = useApp();
  const script = (body, ...args) => shared.driver.executeScript(body, ...args);
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  const listed = () => script(`return Array.from(document.querySelectorAll("#file-list [data-show]"), (button) => button.textContent)`);
  const rows = () => script(`return Array.from(document.querySelectorAll("[data-result]"), (row) => ({ state: row.dataset.state, text: row.textContent }))`);

  // Chooses every file of `folder` (or what `pick` types in the chooser), waits for them listed and picks MP3.
  async function choose(folder, count, pick = () => chooseAllInDialog(shared.app.env, folder, { title: "Choose files" })) {
    await waitFor(() => script(`return document.getElementById("choose-files") !== null`), { what: "the converter page", timeoutMs: 60_000 });
    await script(`Array.from(document.querySelectorAll("button")).find((button) => button.textContent === "Clear")?.click()`);
    await script(`document.getElementById("choose-files").click()`);
    await pick();
    await waitFor(async () => (await listed()).length === count, { what: `${count} files listed` });
    const input = await waitFor(async () => (await shared.driver.findElements({ id: "target-input" }))[0], { what: "the target field" });
    await input.sendKeys("mp3", Key.ENTER);
    await targetChosen(shared.driver, "mp3");
  }

  async function convert(answer) {
    const before = await finishedRuns();
    await script(`document.getElementById("convert").click()`);
    await answer();
    await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 180_000, what: "the conversion to end" });
    return rows();
  }

  it("lists both names as they read, converts both and saves them under their own bytes in the folder chosen", async () => {
    await choose(both, 2);
    assert.deepEqual((await listed()).sort(), ["caf\uFFFD.wav", "two\u240Alines.wav"]);
    const result = await convert(() => chooseFolderInDialog(shared.app.env, saved, { title: "Choose a folder for the converted files" }));
    const log = await logText(shared.driver, "#conversion-log");
    assert.deepEqual(
      result.map((row) => row.state),
      ["saved", "saved"],
      `${JSON.stringify(result)}\n${log.slice(-3000)}`,
    );
    assert.deepEqual(entries(saved), ["caf\xe9.mp3", "two\nlines.mp3"]);
    assertMp3(named(saved, LATIN, ".mp3"));
    assertMp3(named(saved, LINE_FEED, ".mp3"));
    // A save dialog opened in this folder later would complete its suggested name to these files' shown names.
    for (const stem of [LATIN, LINE_FEED]) rmSync(named(saved, stem, ".mp3"));
  });

  it("saves one file under the name the save dialog suggests, its byte kept", async () => {
    await choose(latinOnly, 1);
    // The name as the dialog shows it, which is what the user accepts, in the folder to save in.
    const result = await convert(() => saveUnderSuggestedName(shared.app.env, suggested, { title: "Save converted file" }));
    assert.equal(result[0]?.state, "saved", JSON.stringify(result));
    assert.deepEqual(entries(suggested), ["caf\xe9.mp3"]);
    assertMp3(named(suggested, LATIN, ".mp3"));
    rmSync(named(suggested, LATIN, ".mp3"));
  });

  it("takes the name the chooser completes for a file whose name is not text, as that file", async () => {
    // The user types the name's start in the chooser's location entry and lets Tab complete it: the entry
    // then holds the name as the desktop shows it ("caf\uFFFD.wav (invalid encoding)"), which no entry has.
    await choose(latinOnly, 1, async () => {
      const { env } = shared.app;
      const id = await focusDialog(env, "Choose files");
      await typeLocation(env, `${latinOnly}/caf`);
      xdotool(env, "key", "Tab");
      await pressUntilClosed(env, id, "Choose files", ["Return"], 3);
    });
    assert.deepEqual(await listed(), ["caf\uFFFD.wav"]);
    const result = await convert(() => saveUnderSuggestedName(shared.app.env, completed, { title: "Save converted file" }));
    assert.equal(result[0]?.state, "saved", JSON.stringify(result));
    assert.deepEqual(entries(completed), ["caf\xe9.mp3"]);
    assertMp3(named(completed, LATIN, ".mp3"));
  });
});
