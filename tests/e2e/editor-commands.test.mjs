// The editor commands from the converter page, as far as the page and the application go: the program
// built with an editor that follows a script (build/scripted-editor) in place of the editor windows. The
// page admits a clip through the real file chooser, asks for its editor metadata, opens the quick editor,
// answers the editor's preview request with a preview the real FFmpeg made, and gets the editor's reply.
// Then the script lets the real editor window open, and xdotool trims the clip in it as a user would.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-editor-"));
const clip = path.join(work, "clip.mp4");
const script = path.join(work, "script.json");
const log = path.join(work, "editor.log");
const REPLY = { edits: [{ trim: { start: 0.5, end: 2 } }] };

process.env.MORPHELIO_EXECUTABLE ??= path.join(root, "build/scripted-editor/Morphelio.app/Contents/MacOS/Morphelio");
const { chooseInDialog, inPage, privateHome, useApp, waitFor, xdotool } = await import("./harness.mjs");

const home = privateHome();
home.env.MORPHELIO_EDITOR_SCRIPT = script;
home.env.MORPHELIO_EDITOR_LOG = log;
const temp = path.join(home.env.TMPDIR, `morphelio-${process.getuid()}`);
const owned = () => (existsSync(temp) ? readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-")) : []);
const logged = () =>
  readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));

before(() => {
  execFileSync("ffmpeg", [
    "-hide_banner",
    "-loglevel",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc=size=320x240:rate=25:duration=3",
    "-c:v",
    "libx264",
    "-pix_fmt",
    "yuv420p",
    clip,
  ]);
  writeFileSync(script, JSON.stringify({ request: { index: 0, strength: -1, generation: 1, position: 1, duration: 3, frameRate: 25 }, reply: REPLY }));
});

after(() => {
  home.remove();
  rmSync(work, { recursive: true, force: true });
});

describe("editor commands from the converter window", () => {
  const shared = useApp({ home });

  it("opens the quick editor with the clip's metadata, hands it a real preview and returns its reply", async () => {
    const { driver, env } = shared.app;
    await waitFor(async () => (await driver.findElements(By.id("choose-files"))).length > 0, { what: "the converter page" });
    await driver.findElement(By.id("choose-files")).click();
    await chooseInDialog(env, clip, { title: "Choose files" });
    await waitFor(async () => (await driver.findElements(By.css(`[data-file="clip.mp4"]`))).length > 0, { what: "the clip in the list" });

    const answer = await inPage(
      driver,
      `const [clip] = args;
       const { invoke, listen } = window.__QUORVEX_INTERNALS__;
       const metadata = await invoke("quick_editor_metadata", { files: [clip], temporal: [true], video: [true], mode: "trim" });
       let preview = null;
       const previewed = new Promise((resolve, reject) => {
         // One preview: the page stays silent for the real window of the next case.
         const stop = listen("compression-preview", async (event) => {
           stop();
           try {
             preview = await invoke("write_temp_file", { fileBytes: [], extension: "mp4" });
             await invoke("call_local_tool", {
               tool: "ffmpeg", manualToolPath: "",
               args: ["-y", "-i", clip, "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", preview],
             });
             await invoke("update_compression_preview", {
               editorId: event.payload.editorId, generation: event.payload.generation, path: preview,
               stage: "full", start: 0, position: event.payload.position, video: true, estimatedBytes: 2048,
             });
             resolve(event.payload);
           } catch (failure) { reject(failure); }
         });
       });
       const reply = await invoke("choose_quick_edit", { files: [clip], labels: { trim: "Trim" }, editorId: "e2e-editor", mode: "trim", metadata });
       const request = await previewed;
       // The page's own files: the preview, and the poster and playback movie the metadata made.
       const made = metadata.flatMap((item) => [item.poster, item.playbackPath]).filter((file) => typeof file === "string");
       for (const file of [preview, ...made]) await invoke("remove_owned_temp_file", { filePath: file });
       return { metadata, request, reply, preview };`,
      clip,
    );
    assert.ok(!answer.error, answer.error);
    const { metadata, request, reply, preview } = answer.value;
    assert.equal(metadata.length, 1);
    assert.match(metadata[0].poster, /quorvex-temp-[^/]+\.png$/);
    assert.equal(request.editorId, "e2e-editor");
    assert.deepEqual(reply, REPLY);

    const [opened, result] = logged();
    assert.equal(opened.call, "show_quick_edit");
    assert.deepEqual(opened.document.files, [clip]);
    assert.equal(opened.document.editorId, "e2e-editor");
    assert.equal(opened.document.mode, "trim");
    assert.equal(opened.document.metadata.length, 1);
    assert.equal(result.call, "update_compression_preview");
    assert.equal(result.document.editorId, "e2e-editor");
    assert.equal(result.document.path, preview);
    assert.equal(result.document.generation, 1);
    assert.deepEqual(owned(), [], "no owned temporary file of the run is left");
  });

  it("trims the clip in the real quick-edit window: the end typed there comes back in the edits reply", async () => {
    const { driver, env } = shared.app;
    writeFileSync(script, JSON.stringify({ windows: "real" }));
    if ((await driver.findElements(By.css(`[data-file="clip.mp4"]`))).length === 0) {
      await driver.findElement(By.id("choose-files")).click();
      await chooseInDialog(env, clip, { title: "Choose files" });
      await waitFor(async () => (await driver.findElements(By.css(`[data-file="clip.mp4"]`))).length > 0, { what: "the clip in the list" });
    }
    await driver.executeScript(
      `const [clip] = arguments;
       const { invoke } = window.__QUORVEX_INTERNALS__;
       window.__quickEdit = undefined;
       (async () => {
         const metadata = await invoke("quick_editor_metadata", { files: [clip], temporal: [true], video: [true], mode: "trim" });
         const reply = await invoke("choose_quick_edit", { files: [clip], labels: { trim: "Trim" }, editorId: "e2e-window", mode: "trim", metadata });
         window.__quickEdit = { value: { metadata, reply } };
       })().catch((failure) => (window.__quickEdit = { error: String(failure?.message ?? failure) }));`,
      clip,
    );
    const id = await waitFor(
      async () => {
        const ended = await driver.executeScript("return window.__quickEdit");
        if (ended) throw new Error(`the command ended before its window showed: ${JSON.stringify(ended)}`);
        try {
          return xdotool(env, "search", "--onlyvisible", "--name", "^clip\\.mp4$").split("\n").at(-1);
        } catch {
          return null; // no such window yet
        }
      },
      { what: "the quick-edit window", timeoutMs: 60_000 },
    );
    const geometry = Object.fromEntries(
      xdotool(env, "getwindowgeometry", "--shell", id)
        .split("\n")
        .map((line) => line.split("=")),
    );
    const [width, height] = [Number(geometry.WIDTH), Number(geometry.HEIGHT)];
    xdotool(env, "windowfocus", "--sync", id);
    // The trim block fills the footer: 102 points high, 8 above the window's bottom, 22 in from each side;
    // its timeline starts 40 points in. A click on the timeline gives it the keyboard, and Tab goes on to the
    // start field and then the end field, whose text it selects.
    const click = (x, y) => xdotool(env, "mousemove", "--window", id, String(Math.round(x)), String(Math.round(y)), "click", "1");
    click((62 + width - 22) / 2, height - 110 + 42);
    await new Promise((resolve) => setTimeout(resolve, 300));
    xdotool(env, "key", "Tab", "Tab");
    xdotool(env, "type", "--delay", "20", "1.5");
    xdotool(env, "key", "Return");
    // The primary button ("Trim") is the header's last control, 8 points in from the right.
    click(width - 20, 19);
    const answer = await waitFor(() => driver.executeScript("return window.__quickEdit"), { what: "the edits reply", timeoutMs: 60_000 });
    assert.ok(!answer.error, answer.error);
    const { metadata, reply } = answer.value;
    assert.deepEqual(reply, { edits: { [clip]: { trim: { start: 0, end: 1.5, cuts: [], removed: [], speeds: [] } } } });

    const opened = logged()
      .filter((line) => line.call === "show_quick_edit")
      .at(-1);
    assert.equal(opened.document.editorId, "e2e-window");
    const made = metadata.flatMap((item) => [item.poster, item.playbackPath]).filter((file) => typeof file === "string");
    for (const file of made) await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("remove_owned_temp_file", { filePath: args[0] });`, file);
    assert.deepEqual(owned(), [], "no owned temporary file of the run is left");
  });
});
