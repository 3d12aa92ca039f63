// A right-click edit's window comes up at once: it stands on screen, named after the file, before the hidden
// worker page has loaded and read the file, and the editor then fills that very window. Closed before or after
// it filled, the window goes, the edit is off and nothing is saved (the launch then waits out its idle minute,
// which the right-click job cases measure).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { EDITOR_SHOWN, executable, ffmpeg, privateHome, waitFor, xdotool } from "./harness.mjs";

const visible = (env, name) => {
  try {
    return xdotool(env, "search", "--onlyvisible", "--name", `^${name.replace(/[.]/g, "\\.")}$`)
      .split("\n")
      .filter(Boolean);
  } catch {
    return []; // none yet
  }
};

const running = (pattern) => {
  try {
    return execFileSync("pgrep", ["-f", pattern], { encoding: "utf8" }).trim() !== "";
  } catch {
    return false; // pgrep fails while nothing matches
  }
};

function launch(env, args) {
  const app = spawn(executable, args, { env: { ...env, MORPHELIO_STARTUP_TRACE: "1" }, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  app.stderr.on("data", (chunk) => (stderr += chunk));
  const ended = new Promise((resolve) => app.once("exit", (code) => resolve(code)));
  return { app, env, ended, stderr: () => stderr };
}

const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;

// The first window of that name on screen, and the moment (on the monotonic clock the application's trace
// uses too) by which it was seen.
async function firstWindow(run, name) {
  let seenAt = 0;
  const id = await waitFor(
    () => {
      if (run.app.exitCode !== null) throw new Error(`the launch ended: ${run.stderr().slice(-2000)}`);
      const found = visible(run.env, name)[0] ?? null;
      seenAt = monotonicMs();
      return found;
    },
    { what: `a window named ${name}`, timeoutMs: 120_000, intervalMs: 5 },
  );
  return { id, seenAt };
}

// The moment the application's trace gives for the editor shown, once it has.
const editorShownAt = (run) => {
  const found = run.stderr().match(/^startup-trace editor-shown ([0-9.]+)$/m);
  return found ? Number(found[1]) : null;
};

describe("a right-click edit's window", () => {
  const { env, home, remove } = privateHome();
  const folder = path.join(home, "Files");
  mkdirSync(folder);
  const clip = path.join(folder, "launch.mp4");
  ffmpeg(..."-f lavfi -i testsrc2=s=640x360:r=25 -f lavfi -i sine=frequency=440 -t 6 -c:v libx264 -preset veryfast -c:a aac -shortest".split(" "), clip);
  const photo = path.join(folder, "launch.jpg");
  ffmpeg(..."-f lavfi -i testsrc2=s=1200x800 -frames:v 1 -q:v 3".split(" "), photo);

  const kinds = [
    { what: "Compress on a clip", args: ["--mph-compress", "adjust", "--", clip], name: "launch.mp4" },
    { what: "Crop on a photo", args: ["--mph-crop", "--", photo], name: "launch.jpg" },
    { what: "Trim on a clip", args: ["--mph-trim", "--", clip], name: "launch.mp4" },
  ];

  for (const { what, args, name } of kinds) {
    it(`stands on screen before its editor can fill it, is filled in place, and Escape closes it with nothing saved (${what})`, async () => {
      const run = launch(env, args);
      try {
        const first = await firstWindow(run, name);
        const shownAt = await waitFor(() => editorShownAt(run), { what: "the editor shown", timeoutMs: 120_000 });
        assert.ok(shownAt > first.seenAt, `the window showed only once the editor was built (${(first.seenAt - shownAt).toFixed(0)} ms after)`);
        assert.deepEqual(visible(env, name), [first.id], "the editor is shown in the window that stood there");

        xdotool(env, "windowfocus", "--sync", first.id);
        xdotool(env, "key", "Escape");
        await waitFor(() => visible(env, name).length === 0, { what: "the window gone" });
        await waitFor(() => !running(`ffmpeg.*${clip}`), { what: "no tool run over the source" });
        assert.equal(run.app.exitCode, null, run.stderr().slice(-2000));
        assert.deepEqual(readdirSync(folder).sort(), ["launch.jpg", "launch.mp4"]);
      } finally {
        if (run.app.exitCode === null) run.app.kill("SIGTERM");
        await run.ended;
      }
    });
  }

  it("closed while it stands empty, opens no editor and saves nothing", async () => {
    const run = launch(env, ["--mph-compress", "adjust", "--", clip]);
    try {
      // The worker takes a second and more to load and read the clip: the window is still empty here.
      const { id } = await firstWindow(run, "launch.mp4");
      xdotool(env, "windowfocus", "--sync", id);
      xdotool(env, "key", "Escape");
      await waitFor(() => visible(env, "launch.mp4").length === 0, { what: "the window gone" });
      assert.equal(run.app.exitCode, null, run.stderr().slice(-2000));
      // Once the worker's job is over, no editor can come any more.
      await waitFor(() => /Finished right-click worker/.test(run.stderr()), { what: "the worker's job over", timeoutMs: 120_000 });
      assert.equal(EDITOR_SHOWN.test(run.stderr()), false, "an editor opened after its window was closed");
      assert.deepEqual(readdirSync(folder).sort(), ["launch.jpg", "launch.mp4"]);
    } finally {
      if (run.app.exitCode === null) run.app.kill("SIGTERM");
      await run.ended;
    }
  });

  it("leaves the home behind", () => remove());
});
