// The right-click compression window after its Compress button: it stays on screen, with its progress, while
// the worker writes the file beside the source, and goes once the file is there. The real window under Xvfb,
// the hidden worker's real FFmpeg and the real file beside the source.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, statSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { clipWithTone, launchWindow, privateHome, waitFor, xdotool } from "./harness.mjs";

const shownWindows = (env, name) => {
  try {
    return xdotool(env, "search", "--onlyvisible", "--name", `^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`).split("\n");
  } catch {
    return []; // none on screen
  }
};

describe("the compression window while its choice is written", () => {
  it("stays with its progress until the file is saved, then closes", async () => {
    const { env, home, remove } = privateHome();
    const folder = path.join(home, "Videos");
    mkdirSync(folder);
    const clip = path.join(folder, "long.mp4");
    // Long and large enough that writing it takes some seconds even on a fast machine.
    clipWithTone(clip, { seconds: 40, size: "1280x720" });
    const output = path.join(folder, "long (compressed).mp4");
    const { id, stop, stderr } = await launchWindow(env, ["--mph-compress", "adjust", "--", clip], "long.mp4", { what: "the compression window" });
    try {
      const geometry = Object.fromEntries(
        xdotool(env, "getwindowgeometry", "--shell", id)
          .split("\n")
          .map((line) => line.split("=")),
      );
      // The slider starts where the source is kept as it is; two steps toward the smaller file make a new one.
      xdotool(env, "windowfocus", "--sync", id);
      xdotool(env, "key", "Page_Up", "Page_Up");
      // The primary button is the header's last control, 8 points in from the right; it takes clicks once the
      // first preview is in, so the click is repeated until the worker has reserved the output.
      await waitFor(
        () => {
          if (existsSync(output)) return true;
          xdotool(env, "windowfocus", "--sync", id);
          xdotool(env, "mousemove", "--window", id, String(Number(geometry.WIDTH) - 20), "19", "click", "1");
          return false;
        },
        { what: "the output reserved after Compress", timeoutMs: 180_000, intervalMs: 1000 },
      );
      // While the placeholder is still empty the file is being written, and the window is there.
      let seenWhileWriting = 0;
      let goneWhileWriting = 0;
      await waitFor(
        () => {
          if (statSync(output).size > 0) return true;
          if (shownWindows(env, "long.mp4").includes(id)) seenWhileWriting += 1;
          else goneWhileWriting += 1;
          return false;
        },
        { what: "the compressed file written", timeoutMs: 300_000, intervalMs: 200 },
      );
      assert.equal(goneWhileWriting, 0, `the window was gone for ${goneWhileWriting} looks while the file was being written`);
      assert.ok(seenWhileWriting >= 3, `the writing was seen with the window for ${seenWhileWriting} looks`);
      await waitFor(() => !shownWindows(env, "long.mp4").includes(id), {
        what: "the window closed once the file was saved",
        timeoutMs: 60_000,
        intervalMs: 200,
      });
      assert.ok(statSync(output).size > 0 && statSync(output).size < statSync(clip).size, "the compressed file is smaller than the source");
    } catch (error) {
      error.message += `\n${stderr().slice(-2000)}`;
      throw error;
    } finally {
      await stop();
      remove();
    }
  });
});
