// The converter window as the embedded editor's host, end to end: a clip added in the real file chooser,
// with a target picked and the clip chosen in the list, gets the native editor over the page's preview
// area; the editor asks for a preview, the page renders it with the real FFmpeg as Convert would, and the
// editor shows it. The crop tool button pressed with the pointer switches the editor to crop, the rectangle's
// top edge dragged down crops the preview, and the button pressed again keeps the crop; converting then saves
// the cropped clip as the target, and once the list is cleared no file of the previews is left.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { chooseInPage, convertInPage, ffmpeg, lastRun, privateHome, saveInDialog, useApp, waitFor, xdotool } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-host-"));
const clip = path.join(work, "clip.mp4");
const output = path.join(work, "clip.webm");
const squeezed = path.join(work, "squeezed.mp4");
const letter = path.join(work, "letter.docx");
const home = privateHome();
const temp = path.join(home.env.TMPDIR, `morphelio-${process.getuid()}`);
const videoOf = (file) => {
  const [codec, width, height] = execFileSync(
    "ffprobe",
    ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", file],
    {
      encoding: "utf8",
    },
  )
    .trim()
    .split(",");
  if (!codec) throw new Error(`no video in ${file}`);
  return { codec, size: `${width}x${height}` };
};
const owned = () => (existsSync(temp) ? readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-")) : []);
// The rate factor x264 wrote into the video's own settings line, or null.
const crfOf = (file) => {
  try {
    return Number(/crf=(\d+(?:\.\d+)?)/.exec(readFileSync(file, "latin1"))?.[1] ?? Number.NaN);
  } catch {
    return Number.NaN;
  }
};

before(() => {
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip);
  execFileSync("pandoc", ["-f", "markdown", "-o", letter], { input: "# A letter\n\nDear reader, this is **Word** text.\n" });
});

after(() => {
  home.remove();
  rmSync(work, { recursive: true, force: true });
});

describe("the converter window hosts the embedded editor", () => {
  const shared = useApp({ home });

  it("a clip gets the editor over the preview area, shows its preview, is cropped by the pointer, and Convert saves the cropped clip", async () => {
    const { driver, env } = shared.app;
    let preview = null;
    const page = (key) => driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset[arguments[0]] ?? null`, key);
    // The newest preview file of the editor that holds a whole video.
    const newestPreview = (except = new Set()) => {
      for (const name of owned().filter((file) => file.endsWith(".webm") && !except.has(file))) {
        try {
          return { name, ...videoOf(path.join(temp, name)) };
        } catch {
          // still being written
        }
      }
      return null;
    };
    // A point of the page (CSS pixels from the viewport's top left) in the real window:
    // the page's viewport is the bottom of the window, as wide as it. The window is the largest of its name,
    // as a tool button's tooltip has that name too.
    const windowPoint = async (x, y) => {
      const geometryOf = (id) =>
        Object.fromEntries(
          xdotool(env, "getwindowgeometry", "--shell", id)
            .split("\n")
            .map((line) => line.split("=")),
        );
      const windows = xdotool(env, "search", "--onlyvisible", "--name", "^Morphelio$")
        .split("\n")
        .map((id) => ({ id, ...geometryOf(id) }));
      const { id, ...geometry } = windows.reduce((a, b) => (Number(b.WIDTH) * Number(b.HEIGHT) > Number(a.WIDTH) * Number(a.HEIGHT) ? b : a));
      const inner = await driver.executeScript("return window.innerHeight");
      return { id, x: String(Math.round(x)), y: String(Math.round(Number(geometry.HEIGHT) - inner + y)) };
    };
    const area = () =>
      driver.executeScript(
        `const r = document.getElementById("preview-area").getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
      );
    const rendered = (what) => waitFor(async () => /:true$/.test((await page("previewRendered")) ?? ""), { what, timeoutMs: 120_000, intervalMs: 200 });
    // A window with room for the preview area's full height, where the crop tools stand inline over it.
    await driver.manage().window().setRect({ width: 800, height: 640 });
    await waitFor(async () => (await driver.executeScript("return window.innerHeight")) >= 600, { what: "the larger window" });
    await convertInPage({ driver, env }, clip, "webm", () => saveInDialog(env, output, { title: "Save converted file" }), {
      // Before converting: the editor attached over the area asks for a preview, and the page renders it
      // with FFmpeg as the target, into a file of its own that it hands to the editor.
      prepare: async () => {
        await (await driver.findElement(By.css(`[data-file="clip.mp4"] [data-show]`))).click();
        await waitFor(async () => (await driver.findElements(By.css(`#preview-area[data-preview-file="clip.mp4"]`))).length > 0, { what: "the preview area" });
        const first = await waitFor(() => newestPreview(), { what: "a preview rendered for the editor", timeoutMs: 120_000, intervalMs: 200 });
        assert.equal(first.size, "320x240");
        // The editor shows what the page rendered.
        await rendered("the editor to show its preview");

        // The crop button at the preview's top left switches the editor to crop.
        const { x, y, width, height } = await area();
        const button = await windowPoint(x + 22, y + 20);
        xdotool(env, "mousemove", "--window", button.id, button.x, button.y, "click", "1");
        await waitFor(async () => (await page("previewMode")) === "crop", { what: "the crop mode", timeoutMs: 30_000 });
        const seen = new Set(owned());
        await waitFor(() => newestPreview(seen), { what: "the preview in crop mode", timeoutMs: 120_000, intervalMs: 200 });
        const uncropped = new Set(owned());
        // The top edge of the crop rectangle, dragged down with the pointer, crops the clip's top. In crop mode the
        // source stands in the left half of the comparison, above the row of crop fields (24 points and the
        // 16-point spacing), with the clip's 4:3 picture fitted into it.
        const source = { width: Math.floor((width - 1) / 2), height: height - 40 };
        const edge = (source.height - Math.min(source.height, (source.width * 240) / 320)) / 2;
        const top = await windowPoint(x + source.width / 2, y + edge + 2);
        const low = await windowPoint(x + source.width / 2, y + edge + 62);
        xdotool(env, "mousemove", "--window", top.id, top.x, top.y, "mousedown", "1");
        xdotool(env, "mousemove", "--window", top.id, top.x, String(Number(top.y) + 30));
        xdotool(env, "mousemove", "--window", top.id, low.x, low.y, "mouseup", "1");
        preview = await waitFor(
          () => {
            const shown = newestPreview(uncropped);
            return shown && shown.size !== "320x240" ? shown : null;
          },
          { what: "a preview of the cropped clip", timeoutMs: 120_000, intervalMs: 200 },
        );
        // The same button, now "Done cropping", keeps the crop and the editor goes back to the preview.
        xdotool(env, "mousemove", "--window", button.id, button.x, button.y, "click", "1");
        await waitFor(async () => (await page("previewMode")) === "preview", { what: "the crop kept", timeoutMs: 30_000 });
      },
    });
    const run = await lastRun(driver);
    assert.equal(run.state, "saved", run.log.slice(-3000));
    // The preview is the conversion Convert makes: the same codec and size.
    assert.deepEqual({ ...preview, name: undefined }, { ...videoOf(output), name: undefined });
    assert.match(videoOf(output).size, /^320x(\d+)$/);
    assert.ok(Number(videoOf(output).size.split("x")[1]) < 240, videoOf(output).size);

    // After the run the editor comes back over the clip; clearing the list takes it and its previews away.
    await waitFor(async () => (await page("previewMode")) === "preview", { what: "the editor back after the run", timeoutMs: 30_000 });
    await (await driver.findElement(By.xpath("//button[normalize-space()='Clear']"))).click();
    await waitFor(async () => (await page("previewMode")) === null, { what: "the preview area gone" });
    await waitFor(() => owned().length === 0, { what: `no preview file left (${owned().join(", ")})`, timeoutMs: 30_000 });
  });

  it("the editor's strength row is the one compression control on the page, and the strength dragged there is the one Convert uses", async () => {
    const { driver, env } = shared.app;
    const page = (key) => driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset[arguments[0]] ?? null`, key);
    const crfSlider = () => driver.findElements(By.css(`[aria-label^="Quality (CRF"]`));
    // A window tall enough for the whole preview area, where the strength row stands inline under the picture.
    await driver.manage().window().setRect({ width: 800, height: 900 });
    await waitFor(async () => (await driver.executeScript("return window.innerHeight")) >= 800, { what: "the taller window" });
    await convertInPage({ driver, env }, clip, "mp4", () => saveInDialog(env, squeezed, { title: "Save converted file" }), {
      prepare: async () => {
        // Before a file is shown, the page's quick settings carry the target's rate factor.
        assert.equal((await crfSlider()).length, 1, "the page's own CRF slider");
        await (await driver.findElement(By.css(`[data-file="clip.mp4"] [data-show]`))).click();
        await waitFor(async () => /:true$/.test((await page("previewRendered")) ?? ""), { what: "the preview shown", timeoutMs: 120_000, intervalMs: 200 });
        assert.equal((await crfSlider()).length, 0, "with the editor's strength row over the preview, no second slider");

        // The strength row lies along the bottom of the preview area: dragged from its middle past its right
        // end, towards "Smaller file", the strength goes to its end.
        const { x, y, width, height } = await driver.executeScript(
          `const r = document.getElementById("preview-area").getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };`,
        );
        assert.ok(width >= 380 && height >= 260, `an area of ${width}x${height} has the inline rows, not the compact tools`);
        const ids = xdotool(env, "search", "--onlyvisible", "--name", "^Morphelio$").split("\n");
        const geometry = (id) =>
          Object.fromEntries(
            xdotool(env, "getwindowgeometry", "--shell", id)
              .split("\n")
              .map((line) => line.split("=")),
          );
        const id = ids.reduce((a, b) =>
          Number(geometry(b).WIDTH) * Number(geometry(b).HEIGHT) > Number(geometry(a).WIDTH) * Number(geometry(a).HEIGHT) ? b : a,
        );
        const top = Number(geometry(id).HEIGHT) - (await driver.executeScript("return window.innerHeight"));
        const row = String(Math.round(top + y + height - 12));
        const seen = new Set(owned());
        xdotool(env, "mousemove", "--window", id, String(Math.round(x + width / 2)), row, "mousedown", "1");
        xdotool(env, "mousemove", "--window", id, String(Math.round(x + width * 0.75)), row);
        xdotool(env, "mousemove", "--window", id, String(Math.round(x + width + 40)), row, "mouseup", "1");
        // The preview renders at the strongest compression, libx264's rate factor 51.
        await waitFor(() => owned().some((name) => !seen.has(name) && name.endsWith(".mp4") && crfOf(path.join(temp, name)) === 51), {
          what: "a preview at rate factor 51",
          timeoutMs: 120_000,
          intervalMs: 200,
        });
      },
    });
    const run = await lastRun(driver);
    assert.equal(run.state, "saved", run.log.slice(-3000));
    assert.equal(crfOf(squeezed), 51, "Convert used the editor's strength");
    await (await driver.findElement(By.xpath("//button[normalize-space()='Clear']"))).click();
    await waitFor(async () => (await page("previewMode")) === null, { what: "the preview area gone" });
  });

  it("an animated WebP preview, which neither the players nor FFmpeg read, shows its frame rather than nothing", async () => {
    const { driver, env } = shared.app;
    const page = (key) => driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset[arguments[0]] ?? null`, key);
    await chooseInPage({ driver, env }, clip, "webp");
    await (await driver.findElement(By.css(`[data-file="clip.mp4"] [data-show]`))).click();
    const seen = [];
    await waitFor(
      async () => {
        const state = await page("previewRendered");
        if (state && seen.at(-1) !== state) seen.push(state);
        return seen.some((s) => s.startsWith("full:"));
      },
      { what: "the whole preview rendered", timeoutMs: 120_000, intervalMs: 100 },
    );
    // The whole WebP, not only the frames drawn first, shows a picture in the editor.
    assert.match(
      seen.find((state) => state.startsWith("full:")),
      /^full:true$/,
      seen.join(", "),
    );
    await (await driver.findElement(By.xpath("//button[normalize-space()='Clear']"))).click();
    await waitFor(async () => (await page("previewMode")) === null, { what: "the preview area gone" });
  });

  it("a Word document gets the editor over the preview area, which shows it and its conversion", async () => {
    const { driver, env } = shared.app;
    const page = (key) => driver.executeScript(`return document.querySelector("[data-page=converter]")?.dataset[arguments[0]] ?? null`, key);
    await chooseInPage({ driver, env }, letter, "md");
    await (await driver.findElement(By.css(`[data-file="letter.docx"] [data-show]`))).click();
    await waitFor(async () => (await driver.findElements(By.css(`#preview-area[data-preview-file="letter.docx"]`))).length > 0, { what: "the preview area" });
    await waitFor(async () => /^full:true$/.test((await page("previewRendered")) ?? ""), {
      what: "the document's conversion shown",
      timeoutMs: 120_000,
      intervalMs: 200,
    });
    await (await driver.findElement(By.xpath("//button[normalize-space()='Clear']"))).click();
    await waitFor(async () => (await page("previewMode")) === null, { what: "the preview area gone" });
  });
});
