// The right-click menu of Files, from end to end: the application connects the menu from its converter
// window and quits; then the built module, loaded as Files loads it (tests/tools/mph_files_menu), is asked
// for its items on generated files and chooses them. The application it starts in the background saves a
// JPG beside a PNG; during a long transcode the reserved output offers its cancel, which ends the job.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, statSync } from "node:fs";
import path from "node:path";
import { busOwner, dataFolderOf, executable, ffmpeg, privateHome, startApp, waitFor } from "./harness.mjs";

const menuTool = path.join(path.dirname(executable), "../../../tests/tools/mph_files_menu");
const home = privateHome();
const { env } = home;
const pictures = path.join(home.home, "Pictures");
const photo = path.join(pictures, "photo.png");
const poster = path.join(pictures, "poster.png");
const clip = path.join(pictures, "clip.mp4");
const finderSync = path.join(dataFolderOf(env), "FinderSync");

const menu = (...files) => execFileSync(menuTool, ["list", ...files], { env, encoding: "utf8" });
// The application the module starts keeps what it inherits open: nothing of the tool's output is read.
function choose(item, ...files) {
  const run = spawnSync(menuTool, ["choose", item, ...files], { env, stdio: ["ignore", "ignore", "inherit"], timeout: 60_000 });
  assert.equal(run.status, 0, `choosing ${item}`);
}
const readJson = (file) => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null);

// Sounds whose names are bytes: one written by a Latin-1 system (not UTF-8) and one holding a line feed.
const music = path.join(home.home, "Music");
const LATIN = Buffer.from("caf\xe9", "latin1");
const LINE_FEED = Buffer.from("two\nlines");
const inMusic = (stem, extension) => Buffer.concat([Buffer.from(music + "/"), stem, Buffer.from(extension)]);
// Files hands the module addresses; an address is text for any name, so the test can pass one.
const fileAddress = (bytes) =>
  "file://" +
  Array.from(bytes, (byte) =>
    /[A-Za-z0-9\-._~/]/.test(String.fromCharCode(byte)) ? String.fromCharCode(byte) : `%${byte.toString(16).padStart(2, "0")}`,
  ).join("");
const isMp3 = (file) => {
  const bytes = readFileSync(file);
  return bytes.length > 1000 && (bytes.subarray(0, 3).toString() === "ID3" || (bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0));
};

before(() => {
  execFileSync("mkdir", ["-p", pictures]);
  ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", photo);
  // Long enough that its transcode is still running when the test cancels it.
  ffmpeg("-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=60", "-c:v", "libx264", "-preset", "ultrafast", clip);
  // Large enough that its PDF, whose making reports no progress, is still being written when the test moves
  // the placeholder away.
  execFileSync("convert", ["-size", "5000x5000", "xc:gray", "+noise", "Random", poster]);
  mkdirSync(music);
  for (const stem of [LATIN, LINE_FEED]) {
    const plain = path.join(music, "tone.wav");
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", plain);
    renameSync(plain, inMusic(stem, ".wav"));
  }
});

// The background application stays a minute after its last job: it is ended here.
after(() => {
  const owner = busOwner();
  if (owner) process.kill(owner, "SIGTERM");
  home.remove();
});

describe("the right-click menu of Files", () => {
  it("is connected by the converter window, and converts a PNG to a JPG beside it in the background", async () => {
    const app = await startApp({ home });
    try {
      await waitFor(() => readJson(path.join(finderSync, "registration.json"))?.enabled === true && existsSync(path.join(finderSync, "menu.json")), {
        timeoutMs: 60_000,
        what: "the menu connected",
      });
    } finally {
      await app.stop();
    }
    await waitFor(() => busOwner() === null, { timeoutMs: 30_000, what: "the converter's end" });

    const offered = menu(photo);
    assert.match(offered, /^Convert to\n(  .+\n)*  JPG\n/, offered);
    choose("Convert to/JPG", photo);
    const jpg = path.join(pictures, "photo.jpg");
    await waitFor(
      () =>
        existsSync(jpg) &&
        statSync(jpg).size > 0 &&
        readFileSync(jpg)
          .subarray(0, 3)
          .equals(Buffer.from([0xff, 0xd8, 0xff])),
      {
        timeoutMs: 90_000,
        what: "photo.jpg",
      },
    );
    assert.equal(execFileSync("identify", ["-format", "%m %w %h", jpg], { encoding: "utf8" }), "JPEG 320 240");
    assert.deepEqual(readdirSync(path.join(finderSync, "requests")), [], "the request was taken");
  });

  it("converts sounds whose names are bytes, a Latin-1 one and one with a line feed, beside themselves", async () => {
    const sources = [LATIN, LINE_FEED].map((stem) => inMusic(stem, ".wav"));
    const offered = menu(...sources.map(fileAddress));
    assert.match(offered, /^Convert to\n(  .+\n)*  MP3\n/, offered);
    choose("Convert to/MP3", ...sources.map(fileAddress));
    const outputs = [LATIN, LINE_FEED].map((stem) => inMusic(stem, ".mp3"));
    await waitFor(() => outputs.every((file) => existsSync(file) && isMp3(file)), { timeoutMs: 120_000, what: "both MP3s beside their sources" });
    const names = readdirSync(music, { encoding: "buffer" }).map((name) => name.toString("latin1"));
    assert.deepEqual(names.sort(), ["caf\xe9.mp3", "caf\xe9.wav", "two\nlines.mp3", "two\nlines.wav"]);
  });

  it("shows the progress to a Files that was open before the application started", async () => {
    const owner = busOwner();
    if (owner) process.kill(owner, "SIGTERM");
    await waitFor(() => busOwner() === null, { timeoutMs: 30_000, what: "the background application's end" });

    const webm = path.join(pictures, "clip.webm");
    const follower = spawn(menuTool, ["follow", webm], { env, stdio: ["ignore", "pipe", "inherit"] });
    let shown = "";
    follower.stdout.on("data", (chunk) => (shown += chunk));
    const ended = new Promise((resolve) => follower.on("exit", (code) => resolve(code)));
    try {
      choose("Convert to/WEBM", clip);
      assert.equal(await ended, 0, `the follower saw: ${shown}`);
      assert.match(shown, /^emblem\nprogress [1-9]\d* %\n$/);
    } finally {
      follower.kill();
    }
    choose("Cancel conversion…", webm);
    await waitFor(() => !existsSync(webm), { timeoutMs: 60_000, what: "the placeholder's removal" });
  });

  it("leaves in the Trash an output moved there before its save, and writes nothing in its place", async () => {
    const pdf = path.join(pictures, "poster.pdf");
    const trash = path.join(home.home, ".local/share/Trash/files");
    const log = path.join(home.home, ".local/state/io.morphelio.Morphelio/native.log");
    const finished = () => (existsSync(log) ? readFileSync(log, "utf8").split("Finished right-click worker").length - 1 : 0);
    const before = finished();
    choose("Convert to/PDF", poster);
    await waitFor(() => existsSync(pdf), { timeoutMs: 60_000, intervalMs: 20, what: "the reserved poster.pdf" });
    execFileSync("gio", ["trash", pdf], { env });
    await waitFor(() => finished() > before, { timeoutMs: 180_000, what: "the job's end" });
    assert.equal(existsSync(pdf), false, "the save brought the output back beside the source");
    assert.deepEqual(readdirSync(trash), ["poster.pdf"]);
    assert.equal(statSync(path.join(trash, "poster.pdf")).size, 0, "the placeholder in the Trash was left as it was");
    assert.ok(!readdirSync(pictures).some((name) => name.startsWith(".morphelio-")), "no staging file is left");
  });

  it("offers the cancel of a transcode on its reserved output, and the cancel ends the job with nothing left", async () => {
    const webm = path.join(pictures, "clip.webm");
    choose("Convert to/WEBM", clip);
    await waitFor(() => existsSync(webm), { timeoutMs: 60_000, what: "the reserved clip.webm" });
    choose("Cancel conversion…", webm);
    await waitFor(() => !existsSync(webm), { timeoutMs: 60_000, what: "the placeholder's removal" });
    assert.deepEqual(readdirSync(pictures).sort(), ["clip.mp4", "photo.jpg", "photo.png", "poster.png"], "nothing else was written beside the sources");
  });
});
