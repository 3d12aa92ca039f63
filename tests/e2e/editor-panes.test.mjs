// The compression window's before and after panes, read from the screen as the user sees them: the clip's
// colour tells its instant (red throughout, green rising with time, no blue), so the mean green of each
// pane's clip pixels says which moment that pane shows. The real window, the hidden worker's real FFmpeg
// previews and the real players under Xvfb.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { ffmpeg, launchWindow, privateHome, waitFor, xdotool } from "./harness.mjs";

const SECONDS = 6;
const RATE = 25;
// Green per second of the clip: its last frame is near 240.
const GREEN_PER_SECOND = 240 / SECONDS;

const probe = (file, entries) =>
  execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", file], { encoding: "utf8" }).trim();

// The window's pixels: its width, height and packed RGB bytes.
function windowPixels(env, id) {
  const ppm = execFileSync("import", ["-window", id, "-depth", "8", "ppm:-"], { env, maxBuffer: 64 << 20 });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString("latin1"));
  const [all, width, height] = header;
  return { width: Number(width), height: Number(height), rgb: ppm.subarray(all.length) };
}

// The mean green of the clip's pixels in the window's left and right halves (the before and after panes
// side by side), with how many pixels each had; the rest of the window has no such strong red without blue.
function paneGreens({ width, height, rgb }) {
  const halves = [
    { green: 0, count: 0 },
    { green: 0, count: 0 },
  ];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = 3 * (y * width + x);
      const [r, g, b] = [rgb[at], rgb[at + 1], rgb[at + 2]];
      if (r < 200 || b > 60) continue;
      const half = halves[x < width / 2 ? 0 : 1];
      half.green += g;
      half.count += 1;
    }
  }
  return halves.map(({ green, count }) => ({ green: count ? green / count : NaN, count }));
}

describe("the compression window's two panes", () => {
  // The window plays the clip once from its start and stops at its end, on its last picture; a stronger
  // compression then brings new previews, and each one must show the moment the source shows.
  it("show the same instant after a new preview, with the source stopped at its end", async () => {
    const { env, home, remove } = privateHome();
    const folder = path.join(home, "Videos");
    mkdirSync(folder);
    const clip = path.join(folder, "ramp.mp4");
    ffmpeg(
      "-f",
      "lavfi",
      "-i",
      `color=c=red:s=320x240:r=${RATE}:d=${SECONDS},format=rgb24,geq=r='255':g='min(255,${GREEN_PER_SECOND}*T)':b='0'`,
      // The sound runs a little past the last picture, as a camera's often does.
      "-f",
      "lavfi",
      "-i",
      `sine=frequency=440:sample_rate=48000:duration=${SECONDS + 0.3}`,
      ..."-c:v libx264 -preset veryfast -b:v 4M -pix_fmt yuv420p -c:a aac".split(" "),
      clip,
    );
    const temp = path.join(env.TMPDIR, `morphelio-${process.getuid()}`);
    const previews = () => (existsSync(temp) ? readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-") && name.endsWith(".mp4")) : []);
    const { id, stop } = await launchWindow(env, ["--mph-compress", "adjust", "--", clip], "ramp.mp4", { what: "the compression window" });
    try {
      let panes = [];
      const read = () => (panes = paneGreens(windowPixels(env, id)));
      const shown = () => panes.map(({ green, count }) => `${green.toFixed(1)} over ${count} px`).join(" and ");

      // Played through once: the source stands on its last frame.
      await waitFor(
        () => {
          const [before] = read();
          if (before.count > 1000 && before.green > GREEN_PER_SECOND * (SECONDS - 0.5)) return true;
          throw new Error(`the panes show ${shown()}`);
        },
        { what: "the source at its end", timeoutMs: 120_000, intervalMs: 250 },
      );

      const seen = new Set(previews());
      xdotool(env, "windowfocus", "--sync", id);
      xdotool(env, "key", "Page_Up", "Page_Up");
      // The whole clip compressed: the last stage of the new previews.
      await waitFor(
        () =>
          previews().some((name) => {
            if (seen.has(name)) return false;
            try {
              return Number(probe(path.join(temp, name), "stream=duration")) > SECONDS - 0.5;
            } catch {
              return false; // still being written
            }
          }),
        { what: "the whole clip previewed", timeoutMs: 180_000, intervalMs: 100 },
      );
      // One frame apart at most, once the after pane shows the preview.
      const frame = GREEN_PER_SECOND / RATE;
      await waitFor(
        () => {
          const [before, after] = read();
          if (before.count > 1000 && after.count > 1000 && Math.abs(before.green - after.green) <= 1.5 * frame) return true;
          throw new Error(`the panes show ${shown()}`);
        },
        { what: "both panes at one instant", timeoutMs: 60_000, intervalMs: 250 },
      );
      assert.ok(panes[0].green > GREEN_PER_SECOND * (SECONDS - 0.5), `the source stays at its end: ${shown()}`);
    } finally {
      await stop();
      remove();
    }
  });
});
