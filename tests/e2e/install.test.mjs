// Installing outside tools as a page does it, against the loopback HTTPS kit: the program built for the kit
// takes its catalogue address, signing key and certificate authority from build/tool-kit, which this file
// fills afresh. FFmpeg arrives as an archive and LibreOffice as an image; both then run for real. And an
// installation over an installed FFmpeg killed outright as it swaps the new copy in: a new start has the old
// one back, working, and nothing half-installed.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { kitDir, kitExecutable, bundle, startToolKit, toolArchive, wrapper } from "./tool-kit.mjs";

process.env.MORPHELIO_EXECUTABLE ??= kitExecutable;
const { applicationOf, ended, inPage, killAtRename, privateHome, startApp, startInvoke, switchToLabel, useApp, waitFor } = await import("./harness.mjs");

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

describe("a tool installation killed as it swaps", () => {
  const ffmpegAsset = { ffmpeg: { name: "FFmpeg", file: "ffmpeg.tar.gz", format: "tar.gz", bin: "ffmpeg/ffmpeg" } };
  // Each copy of FFmpeg leaves a mark of its own beside its output.
  const copy = (mark) => () => toolArchive("ffmpeg", { ffmpeg: `for last; do :; done; touch "$last.${mark}"; exec /usr/bin/ffmpeg "$@"` });
  const home = privateHome();
  const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-install-kill-"));
  const tools = path.join(home.env.HOME, ".morphelio");
  let kit;
  after(async () => {
    await kit?.stop();
    rmSync(work, { recursive: true, force: true });
    home.remove();
  });

  const start = async () => {
    const app = await startApp({ home });
    await switchToLabel(app.driver, "main");
    // The start sweeps what a dead instance left before it takes any command.
    await waitFor(async () => (await inPage(app.driver, "return window.__QUORVEX_INTERNALS__.invoke('get_user_os')")).value !== undefined, {
      timeoutMs: 120_000,
      what: "the converter window to answer",
    });
    return app;
  };
  const finished = (driver) =>
    waitFor(async () => (await driver.executeScript("return window.__finished ?? null")) ?? null, { timeoutMs: 150_000, what: "the end of the installation" });
  const listen = (driver) =>
    driver.executeScript(`window.__finished = null;
      window.__QUORVEX_INTERNALS__.listen("tools://install-finished", (e) => (window.__finished = e.payload));`);

  it(
    "has the installed FFmpeg back and working, with nothing half-installed, after a kill between moving it aside and moving the new one in",
    { skip: spawnSync("gdb", ["--version"]).status !== 0 && "gdb is not installed" },
    async () => {
      kit = await startToolKit(copy("first"), ffmpegAsset);
      const first = await start();
      try {
        await listen(first.driver);
        await invokeIn(first.driver, "install_tools", { tools: ["ffmpeg"] });
        assert.deepEqual((await finished(first.driver)).completed, ["ffmpeg"]);
      } finally {
        await first.stop();
      }
      await kit.stop();
      const installed = readFileSync(path.join(tools, "ffmpeg/ffmpeg"), "utf8");

      kit = await startToolKit(copy("second"), ffmpegAsset);
      const second = await start();
      const pid = applicationOf(second);
      let debuggerRun;
      try {
        debuggerRun = await killAtRename(pid, work, path.join(tools, "ffmpeg"));
        await listen(second.driver);
        await startInvoke(second.driver, "install_tools", { tools: ["ffmpeg"] });
        await waitFor(() => ended(pid), { timeoutMs: 150_000, what: "the application to be killed as the new copy moves in" });
      } finally {
        debuggerRun?.kill("SIGKILL");
        await second.stop().catch(() => {});
      }
      // Killed at that very step: the old copy was aside, and the tool's own name was empty.
      assert.equal(existsSync(path.join(tools, "ffmpeg")), false, "the kill came between the two moves");

      const again = await start();
      try {
        const left = readdirSync(tools).filter((name) => name.startsWith(".staging-") || name.includes("-previous-"));
        const downloads = existsSync(path.join(tools, ".downloads")) ? readdirSync(path.join(tools, ".downloads")) : [];
        assert.deepEqual([...left, ...downloads.filter((name) => name.endsWith(".partial"))], []);
        assert.equal(readFileSync(path.join(tools, "ffmpeg/ffmpeg"), "utf8"), installed, "the old copy is back as it was");
        // And it is the FFmpeg a page's tool run starts.
        const scratch = path.join(again.env.TMPDIR, `morphelio-${process.geteuid()}`);
        mkdirSync(scratch, { recursive: true, mode: 0o700 });
        const wav = path.join(scratch, "tone.wav");
        const mp3 = path.join(scratch, "tone.mp3");
        execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-y", wav]);
        const run = await invokeIn(again.driver, "call_local_tool", { tool: "ffmpeg", args: ["-v", "error", "-y", "-i", wav, mp3], manualToolPath: "" });
        assert.ok(!run.error, JSON.stringify(run));
        assert.ok(existsSync(`${mp3}.first`), "the run went through the old copy");
      } finally {
        await again.stop();
      }
    },
  );
});
