// Installing outside tools as a page does it, against the loopback HTTPS kit: the program built for the kit
// takes its catalogue address, signing key and certificate authority from build/tool-kit, which this file
// fills afresh. FFmpeg arrives as an archive and LibreOffice as an image; both then run for real.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { kitDir, kitExecutable, bundle, startToolKit, toolArchive, wrapper } from "./tool-kit.mjs";

process.env.MORPHELIO_EXECUTABLE ??= kitExecutable;
const { inPage, useApp, waitFor } = await import("./harness.mjs");

const invokeIn = (driver, name, args = {}) => inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`, name, args);

// FFmpeg as an archive whose wrapper leaves a mark beside itself, so the test can tell that a run went
// through it; LibreOffice as an image.
function fillKit() {
  // The installed FFmpeg marks its run beside its output: a tool run may write only where its output goes.
  toolArchive("ffmpeg", { ffmpeg: 'for last; do :; done; touch "$last.ran"; exec /usr/bin/ffmpeg "$@"' });
  const office = path.join(kitDir, "work/office-src");
  wrapper(path.join(office, "LibreOffice.app/program/soffice"), 'exec /usr/lib/libreoffice/program/soffice "$@"');
  execFileSync("xorriso", ["-as", "mkisofs", "-R", "-quiet", "-o", path.join(kitDir, "files/office.iso"), office], { stdio: "ignore" });
}

describe("tool installation", () => {
  let kit;
  before(async () => {
    kit = await startToolKit(fillKit, {
      ffmpeg: { name: "FFmpeg", file: "ffmpeg.tar.gz", format: "tar.gz", bin: "ffmpeg/ffmpeg" },
      libreoffice: { name: "LibreOffice", file: "office.iso", format: "dmg", app: "LibreOffice.app", bin: "LibreOffice.app/program/soffice" },
    });
  });
  after(() => kit?.stop());

  const shared = useApp();

  it("installs FFmpeg and LibreOffice, and the installed FFmpeg converts", async () => {
    const { driver, app } = shared;
    await driver.executeScript(`window.__heard = [];
      const i = window.__QUORVEX_INTERNALS__;
      i.listen("tools://install-progress", (e) => window.__heard.push(e.payload.tool + ":" + e.payload.phase + ":" + e.payload.overallPercent));
      i.listen("tools://install-finished", (e) => window.__heard.push("finished:" + JSON.stringify(e.payload)));
      i.listen("tools://changed", () => window.__heard.push("changed"));`);
    assert.deepEqual(await invokeIn(driver, "install_tools", { tools: ["libreoffice", "ffmpeg"] }), { value: null });
    const heard = await waitFor(
      async () => {
        const seen = await driver.executeScript("return window.__heard");
        return seen.at(-1) === "changed" ? seen : null;
      },
      { timeoutMs: 150_000, what: "the end of the run" },
    );
    const phases = heard.filter((line) => !line.startsWith("finished")).map((line) => line.split(":").slice(0, 2).join(":"));
    const distinct = phases.filter((line, index) => line !== phases[index - 1]);
    assert.deepEqual(distinct, [
      "ffmpeg:downloading",
      "ffmpeg:verifying",
      "ffmpeg:installing",
      "ffmpeg:checking",
      "ffmpeg:done",
      "libreoffice:downloading",
      "libreoffice:verifying",
      "libreoffice:installing",
      "libreoffice:checking",
      "libreoffice:done",
      "changed",
    ]);
    const percents = heard.filter((line) => line.includes(":") && !line.startsWith("finished")).map((line) => Number(line.split(":")[2]));
    assert.deepEqual(
      [...percents].sort((a, b) => a - b),
      percents,
      "the percentage never goes down",
    );
    const finished = JSON.parse(heard.find((line) => line.startsWith("finished")).slice("finished:".length));
    assert.deepEqual(finished.completed, ["ffmpeg", "libreoffice"]);
    assert.equal(finished.overallPercent, 100);

    const overview = await invokeIn(driver, "tools_overview", { refresh: true });
    const rows = Object.fromEntries(overview.value.tools.map((row) => [row.id, row]));
    assert.equal(overview.value.bundle, bundle);
    assert.equal(rows.ffmpeg.detected.source, "bundle");
    assert.equal(rows.ffmpeg.detected.path, path.join(app.env.HOME, ".morphelio/ffmpeg/ffmpeg"));
    const receipt = JSON.parse(readFileSync(path.join(app.env.HOME, ".morphelio/receipts/libreoffice.json"), "utf8"));
    assert.equal(receipt.bin, path.join(app.env.HOME, "Applications/LibreOffice.app/program/soffice"));

    // The installed FFmpeg is the one a page's tool run starts.
    // The application's private temporary folder is what a page's tool run may reach without a dialog.
    const scratch = path.join(app.env.TMPDIR, `morphelio-${process.geteuid()}`);
    mkdirSync(scratch, { recursive: true, mode: 0o700 });
    const wav = path.join(scratch, "tone.wav");
    const mp3 = path.join(scratch, "tone.mp3");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-y", wav]);
    const mark = `${mp3}.ran`;
    rmSync(mark, { force: true });
    const run = await invokeIn(driver, "call_local_tool", { tool: "ffmpeg", args: ["-v", "error", "-y", "-i", wav, mp3], manualToolPath: "" });
    assert.ok(!run.error, JSON.stringify(run));
    assert.ok(existsSync(mark), "the run went through the installed FFmpeg");
    assert.match(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", mp3], { encoding: "utf8" }), /mp3/);
  });
});
