// The editor commands from the converter page, as far as the page and the application go: the program
// built with an editor that follows a script (build/scripted-editor) in place of the editor windows. The
// page admits a clip through the real file chooser, asks for its editor metadata, opens the quick editor,
// answers the editor's preview request with a preview the real FFmpeg made, and gets the editor's reply.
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
const { chooseInDialog, inPage, privateHome, useApp, waitFor } = await import("./harness.mjs");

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
         listen("compression-preview", async (event) => {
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
});
