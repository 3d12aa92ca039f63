// "Compress, choosing the strength" from the file manager, end to end with no converter window: the launch
// opens the real compression window over a clip, the keyboard moves its slider, the hidden worker renders
// the previews stage by stage with the real FFmpeg, the pointer presses Compress, and the compressed clip is saved beside the source with no
// file of the previews left behind.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { ffmpeg, launchWindow, privateHome, waitFor, xdotool } from "./harness.mjs";

const probe = (file, entries) =>
  execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", file], { encoding: "utf8" }).trim();

describe("a right-click launch that adjusts the compression", () => {
  it("shows the compression window with staged previews, and Compress saves a smaller H.264 clip beside the source", async () => {
    const { env, home, remove } = privateHome();
    const folder = path.join(home, "Videos");
    mkdirSync(folder);
    const clip = path.join(folder, "clip.mp4");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-t", "8", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M", "-pix_fmt", "yuv420p", clip);
    const temp = path.join(env.TMPDIR, `morphelio-${process.getuid()}`);
    const owned = () => (existsSync(temp) ? readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-")) : []);
    const { id, stop } = await launchWindow(env, ["--mph-compress", "adjust", "--", clip], "clip.mp4", { what: "the compression window" });
    try {
      // The window opens at the tool's default, which keeps the source as it is; its slider has the
      // keyboard, and two pages towards "Smaller file" ask for a compressed preview.
      xdotool(env, "windowfocus", "--sync", id);
      xdotool(env, "key", "Page_Up", "Page_Up");

      // The previews the worker renders for the window, by the length of clip each holds: a short part
      // around the playhead comes before the whole clip.
      const lengths = new Map();
      await waitFor(
        () => {
          for (const name of owned().filter((file) => file.endsWith(".mp4") && !lengths.has(file))) {
            try {
              const seconds = Number(probe(path.join(temp, name), "stream=duration"));
              if (seconds > 0) lengths.set(name, seconds);
            } catch {
              // still being written
            }
          }
          const seen = [...lengths.values()];
          return seen.some((s) => s < 6) && seen.some((s) => s > 7.5);
        },
        { what: `a part and then the whole clip previewed (${[...lengths.values()].join(", ")})`, timeoutMs: 180_000, intervalMs: 50 },
      );

      // Compress is the header's last control, 8 points in from the window's right.
      const geometry = Object.fromEntries(
        xdotool(env, "getwindowgeometry", "--shell", id)
          .split("\n")
          .map((line) => line.split("=")),
      );
      xdotool(env, "mousemove", "--window", id, String(Number(geometry.WIDTH) - 20), "19", "click", "1");

      const compressed = path.join(folder, "clip (compressed).mp4");
      await waitFor(() => existsSync(compressed) && statSync(compressed).size > 0 && owned().length === 0, {
        what: `the compressed clip saved and the previews gone (${owned().join(", ")})`,
        timeoutMs: 180_000,
        intervalMs: 200,
      });
      assert.equal(probe(compressed, "stream=codec_name"), "h264");
      assert.ok(statSync(compressed).size < statSync(clip).size, `${statSync(compressed).size} ≥ ${statSync(clip).size}`);
      assert.deepEqual(readdirSync(folder).sort(), ["clip (compressed).mp4", "clip.mp4"]);
    } finally {
      await stop();
      remove();
    }
  });
});
