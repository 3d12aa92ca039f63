// The converter window at the sizes and in the themes users pick: the "Wide" preset holds the whole empty
// converter, the window keeps a size where the header's controls stay on the page, and the target picker
// is drawn in the dark theme's colours, read from the screen as the user sees it. Under bare Xvfb windows
// have no frame, so a page's point is the screen's point at the window's place.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { chooseInPage, switchToLabel, useApp, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.join(here, "artifacts");
const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-window-"));
after(() => rmSync(work, { recursive: true, force: true }));

// The colour of the screen at (x, y), as [red, green, blue] from 0 to 255; the whole screen is kept.
function screenPixel(env, name, x, y) {
  mkdirSync(artifacts, { recursive: true });
  const shot = path.join(artifacts, name);
  execFileSync("import", ["-window", "root", shot], { env });
  const text = execFileSync("convert", [shot, "-crop", `1x1+${Math.round(x)}+${Math.round(y)}`, "-depth", "8", "txt:-"], { encoding: "utf8" });
  const [, r, g, b] = /\((\d+),(\d+),(\d+)/.exec(text.split("\n")[1]);
  return [Number(r), Number(g), Number(b)];
}
const lightness = ([r, g, b]) => (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;

describe("the converter window's size and theme", () => {
  const shared = useApp();
  const page = (body, ...args) => shared.driver.executeScript(body, ...args);
  const resize = async (width, height) => {
    await shared.driver.manage().window().setRect({ width, height });
    return waitFor(
      async () => {
        const [w, h] = await page("return [window.innerWidth, window.innerHeight]");
        return Math.abs(w - width) <= 1 && Math.abs(h - height) <= 1 ? [w, h] : null;
      },
      { what: `${width} x ${height}` },
    );
  };
  // What of the page lies outside the window, by element: nothing when it fits.
  const outside = () =>
    page(`const main = document.querySelector("[data-page=converter]");
          const parts = ["header h1", "#open-log", "[data-language-selector]", "button[data-theme-changer]", "#choose-files", "#target-select", "#convert", "#conversion-log"];
          const out = parts.filter((selector) => {
            const box = document.querySelector(selector)?.getBoundingClientRect();
            return !box || box.right > window.innerWidth + 0.5 || box.bottom > window.innerHeight + 0.5 || box.left < -0.5 || box.top < -0.5;
          });
          if (main.scrollHeight > main.clientHeight + 1) out.push("the page scrolls " + (main.scrollHeight - main.clientHeight) + " px");
          return out;`);

  it("holds the whole empty converter in the Wide preset's 860 x 340", async () => {
    await switchToLabel(shared.driver, "main");
    await waitFor(() => page(`return !!document.getElementById("convert")`), { what: "the converter page" });
    await resize(860, 340);
    assert.deepEqual(await outside(), []);
  });

  it("keeps a size where the header's controls stay on the page", async () => {
    await shared.driver.manage().window().setRect({ width: 260, height: 200 });
    const [width, height] = await waitFor(
      async () => {
        const size = await page("return [window.innerWidth, window.innerHeight]");
        return size[0] < 860 ? size : null;
      },
      { what: "the window made smaller" },
    );
    assert.ok(width >= 360 && height >= 340, `${width} x ${height}`);
    assert.deepEqual(await outside(), []);
    await resize(860, 540);
  });

  it("at the 500 x 500 it opens at, lays a clip's preview area inside the window", async () => {
    const clip = path.join(work, "clip.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-pix_fmt", "yuv420p", "-y", clip]);
    await resize(500, 500);
    await chooseInPage({ driver: shared.driver, env: shared.app.env }, clip, "webm");
    await (await shared.driver.findElement({ css: `[data-file="clip.mp4"] [data-show]` })).click();
    const area = await waitFor(
      () =>
        page(`const area = document.getElementById("preview-area");
              if (!area) return null;
              const box = area.getBoundingClientRect();
              return { top: box.top, bottom: box.bottom, height: box.height, inner: window.innerHeight };`),
      { what: "the preview area" },
    );
    assert.ok(area.bottom <= area.inner + 0.5, `the preview area ends at ${area.bottom} in a window ${area.inner} high`);
    assert.ok(area.height >= 160, `the preview area is ${area.height} high`);
    await page(`[...document.querySelectorAll("button")].find((button) => button.textContent.trim() === "Clear")?.click()`);
    await waitFor(() => page(`return !document.getElementById("preview-area")`), { what: "the preview area gone" });
  });

  it("draws the target picker in the dark theme's colours", async () => {
    const photo = path.join(work, "photo.png");
    execFileSync("convert", ["-size", "64x48", "gradient:red-blue", photo]);
    await chooseInPage({ driver: shared.driver, env: shared.app.env }, photo, "jpg");
    await waitFor(
      async () => {
        const theme = await page(`return document.documentElement.dataset.theme`);
        if (theme !== "dark") await page(`document.querySelector("button[data-theme-changer]").click()`);
        return theme === "dark";
      },
      { what: "the dark theme" },
    );
    const { x, y } = await shared.driver.manage().window().getRect();
    // A point of the picker's box between its border and its text, and one of the page beside it.
    const [box, pageSpot] = await page(`const control = document.querySelector(".target__control").getBoundingClientRect();
      const value = document.querySelector(".target__single-value").getBoundingClientRect();
      return [[value.right + 12, control.top + control.height / 2], [control.left - 6 > 0 ? control.left - 6 : 2, control.top + control.height / 2]];`);
    writeFileSync(path.join(work, "spots.json"), JSON.stringify({ box, pageSpot }));
    const picker = screenPixel(shared.app.env, "window-fit-dark-picker.png", x + box[0], y + box[1]);
    const beside = screenPixel(shared.app.env, "window-fit-dark-picker.png", x + pageSpot[0], y + pageSpot[1]);
    assert.ok(lightness(picker) < 0.35, `the picker is drawn ${picker} on a page of ${beside}`);
    assert.ok(Math.abs(lightness(picker) - lightness(beside)) < 0.2, `the picker ${picker} against the page ${beside}`);
  });
});
