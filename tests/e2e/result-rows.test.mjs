// What the converter window's result rows give a user who saves afterwards ("Choose save location before
// conversion starts" off): the desktop's own sound file converts, its row names the result rather than the
// converter's temporary file, opens it in the application for its type, shows it in the file manager, and
// saves it where the settings say; a cancelled run leaves a row for each file it stopped; a TIFF picture
// converts; and a mixed batch with no target in common names the file that keeps the others from theirs.
// The application runs on a session bus of its own with the stand-in file manager, in a home whose default
// application for MP3 records what it is given.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import {
  chooseFolderInDialog,
  chooseInDialog,
  chooseInPage,
  dataFolderOf,
  ffmpeg,
  logText,
  privateHome,
  saveInDialog,
  startApp,
  switchToLabel,
  waitFor,
} from "./harness.mjs";
import { privateBus } from "./session.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const desktopServers = path.join(root, "build/tests/tools/mph_desktop_servers");
const BELL = "/usr/share/sounds/freedesktop/stereo/bell.oga";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-rows-"));
const inputs = path.join(work, "in");
const mixed = path.join(work, "mixed");
const exports = path.join(work, "exports");

// An application for MP3 files that appends the path it is given to `log`.
function recordingPlayer(env, log) {
  const recorder = path.join(env.HOME, "player.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(recorder, 0o755);
  const applications = path.join(env.XDG_DATA_HOME, "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    path.join(applications, "mph-player.desktop"),
    `[Desktop Entry]\nType=Application\nName=Player\nExec=${recorder} %f\nNoDisplay=true\nMimeType=audio/mpeg;\n`,
  );
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(path.join(env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\naudio/mpeg=mph-player.desktop\n");
}

before(() => {
  for (const folder of [inputs, mixed, exports]) mkdirSync(folder, { recursive: true });
  // Long and large enough that the encoder is still at work when Cancel is pressed.
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=40", "-c:v", "libx264", "-preset", "ultrafast", path.join(inputs, "long.mp4"));
  execFileSync("convert", ["-size", "48x32", "gradient:red-blue", path.join(inputs, "scan.tif")]);
  // The batch of the kinds a user keeps in one folder.
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", path.join(mixed, "tone.wav"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", path.join(mixed, "photo.jpg"));
  execFileSync("img2pdf", ["-o", path.join(mixed, "report.pdf"), path.join(mixed, "photo.jpg")]);
  writeFileSync(path.join(work, "letter.md"), "# Letter\n\nDear Ann,\n");
  execFileSync("pandoc", ["-o", path.join(mixed, "letter.docx"), path.join(work, "letter.md")]);
  execFileSync("zip", ["-q", "-j", path.join(mixed, "book.cbz"), path.join(mixed, "photo.jpg")]);
  writeFileSync(path.join(mixed, "talk.srt"), "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
  const pages = path.join(work, "pages");
  mkdirSync(pages);
  for (const [name, size] of [
    ["page1.png", "64x48"],
    ["page2.png", "40x30"],
    ["page3.png", "20x50"],
  ])
    ffmpeg("-f", "lavfi", "-i", `testsrc=size=${size}`, "-frames:v", "1", path.join(pages, name));
  execFileSync("zip", ["-q", "-j", path.join(inputs, "book.cbz"), ...["page1.png", "page2.png", "page3.png"].map((name) => path.join(pages, name))]);
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("result rows", () => {
  const home = privateHome();
  const played = path.join(home.home, "played.log");
  const calls = [];
  let bus;
  let servers;
  let app;
  let driver;
  const script = (body, ...args) => driver.executeScript(body, ...args);
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  const rows = () =>
    script(`return Array.from(document.querySelectorAll("[data-result]")).map((row) => ({
      source: row.dataset.result, state: row.dataset.state, text: row.textContent,
      buttons: Array.from(row.querySelectorAll("button")).map((button) => button.textContent) }))`);
  const press = (selector) => script(`document.querySelector(arguments[0]).click()`, selector);
  const playedLines = () => (existsSync(played) ? readFileSync(played, "utf8").trim().split("\n") : []);

  async function convertUnsaved(file, target) {
    await chooseInPage({ driver, env: app.env }, file, target);
    const before = await finishedRuns();
    await press("#convert");
    await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 180_000, what: `${path.basename(file)} converted` });
  }

  before(async () => {
    bus = await privateBus();
    home.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    recordingPlayer(home.env, played);
    const settings = path.join(dataFolderOf(home.env), "settings.json");
    const stored = JSON.parse(readFileSync(settings, "utf8"));
    stored.auto_save_on_convert = { value: false };
    stored.default_export_location = { value: exports };
    writeFileSync(settings, JSON.stringify(stored));
    servers = spawn(desktopServers, [], { env: home.env, stdio: ["pipe", "pipe", "inherit"] });
    createInterface({ input: servers.stdout }).on("line", (line) => calls.push(line));
    await waitFor(() => calls.includes("ready"), { what: "the stand-in desktop servers" });
    app = await startApp({ home });
    driver = app.driver;
    await switchToLabel(driver, "main");
  });
  after(async () => {
    await app?.stop();
    servers?.stdin.end();
    await bus?.stop();
    home.remove();
  });

  it("names a sound theme's .oga made into MP3 by its own name, opens it, shows it and saves it in the export folder", async () => {
    await convertUnsaved(BELL, "mp3");
    const [row] = await rows();
    assert.equal(row.state, "ready", `${row.text}\n${await logText(driver, "#conversion-log")}`);
    assert.match(row.text, /^bell\.oga → bell\.mp3/);
    assert.doesNotMatch(row.text, /quorvex|morphelio-|\//);
    assert.deepEqual(row.buttons, ["Save", "Open", "Show in folder"]);

    await press("[data-result] [data-open]");
    const opened = await waitFor(() => playedLines()[0], { what: "the MP3 handed to its application" });
    assert.match(opened, /\.mp3$/);
    assert.match(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", opened], { encoding: "utf8" }), /^mp3/);

    await press("[data-result] [data-show-in-folder]");
    const shown = await waitFor(() => calls.find((line) => line.startsWith("ShowItems")), { what: "ShowItems called" });
    assert.equal(shown, `ShowItems (['file://${opened}'], '')`);

    // Only a name typed: the chooser saves in the folder it started in.
    await press("[data-result] [data-save]");
    await saveInDialog(app.env, "bell.mp3", { title: "Save converted file" });
    const saved = path.join(exports, "bell.mp3");
    await waitFor(() => existsSync(saved), { what: "bell.mp3 in the export folder" });
    const [after] = await waitFor(async () => ((await rows())[0]?.state === "saved" ? rows() : null), { what: "the row saved" });
    assert.match(after.text, new RegExp(`bell\\.oga → ${saved.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
    assert.deepEqual(after.buttons, ["Open", "Show in folder"]);
    await press("[data-result] [data-open]");
    await waitFor(() => playedLines()[1], { what: "the saved MP3 opened" });
    assert.equal(playedLines()[1], saved);
  });

  it("leaves a row saying a cancelled file was cancelled", async () => {
    await chooseInPage({ driver, env: app.env }, path.join(inputs, "long.mp4"), "webm");
    const before = await finishedRuns();
    await press("#convert");
    await waitFor(() => script(`return document.getElementById("cancel") !== null`), { what: "the run under way" });
    await waitFor(async () => /Converting long\.mp4 to WEBM/.test(await logText(driver, "#conversion-log")), { what: "the file begun" });
    await press("#cancel");
    await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 60_000, what: "the run ended" });
    const [row] = await rows();
    assert.equal(row.state, "cancelled", row.text);
    assert.equal(row.text, "long.mp4 → Cancelled");
    assert.deepEqual(row.buttons, []);
  });

  it("converts a TIFF picture named .tif", async () => {
    await convertUnsaved(path.join(inputs, "scan.tif"), "png");
    const [row] = await rows();
    assert.equal(row.state, "ready", row.text);
    assert.match(row.text, /^scan\.tif → scan\.png/);
  });

  it("keeps every page of a comic made into JPEG pictures, and saves them all into the folder chosen", async () => {
    await convertUnsaved(path.join(inputs, "book.cbz"), "jpg");
    const [row] = await rows();
    assert.equal(row.state, "ready", row.text);
    assert.doesNotMatch(row.text, /quorvex|\//);
    const folder = path.join(work, "pages-saved");
    mkdirSync(folder);
    await press("[data-result] [data-save]");
    await chooseFolderInDialog(app.env, folder, { title: "Choose a folder for the converted files" });
    const [after] = await waitFor(async () => ((await rows())[0]?.state === "saved" ? rows() : null), { what: "the row saved" });
    const saved = readdirSync(folder).sort();
    assert.equal(saved.length, 3, `${saved.join(", ")}\n${after.text}`);
    const sizes = saved.map((name) => execFileSync("identify", ["-format", "%w %h %m", path.join(folder, name)], { encoding: "utf8" }));
    assert.deepEqual(sizes, ["64 48 JPEG", "40 30 JPEG", "20 50 JPEG"]);
  });

  it("names the file of a mixed batch that keeps the others from the target they share", async () => {
    const files = ["book.cbz", "letter.docx", "photo.jpg", "report.pdf", "talk.srt", "tone.wav"].map((name) => path.join(mixed, name));
    await script(`Array.from(document.querySelectorAll("button")).find((button) => button.textContent === "Clear")?.click()`);
    await press("#choose-files");
    await chooseInDialog(app.env, files, { title: "Choose files" });
    const hint = await waitFor(async () => (await driver.findElements(By.id("blocked-target")))[0]?.getText(), { what: "the blocked target named" });
    assert.equal(hint, "No conversion for these files: tone.wav can’t be converted to JPG like the other files");
  });
});
