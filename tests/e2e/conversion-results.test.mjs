// What a conversion in the converter window leaves the user with, checked on the files themselves: a
// transparent PNG made into a JPEG lies on the background colour the log names, a file that the
// tool refuses shows the tool's reason in its row, and conversions one after another in one window each
// get what their own file and target ask for, nothing the one before left.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { chooseFolderInDialog, chooseInPage, clipWithTone, convertInPage, ffmpeg, logText, offeredTargets, saveInDialog, useApp } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-results-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");

before(() => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  // Left half fully transparent (red underneath), right half opaque blue.
  const halves = "color=c=red@0:s=16x16,format=rgba[a];color=c=blue:s=16x16,format=rgba[b];[a][b]hstack";
  ffmpeg("-f", "lavfi", "-i", halves, "-frames:v", "1", path.join(inputs, "halves.png"));
  writeFileSync(path.join(inputs, "notes.png"), "These are notes, not a picture.\n");
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", path.join(inputs, "spin.gif"));
  clipWithTone(path.join(inputs, "clip.mov"), { seconds: 3, size: "160x120" });
  // A presentation of three slides, as Pandoc writes one.
  writeFileSync(path.join(work, "slides.md"), "## One\n\nFirst slide\n\n## Two\n\nSecond slide\n\n## Three\n\nThird slide\n");
  execFileSync("pandoc", ["-o", path.join(inputs, "slides.pptx"), path.join(work, "slides.md")]);
  // Documents whose pages reach a picture only through several tools: a PDF of two pages, a note in
  // Markdown and the same note as a Word document.
  writeFileSync(path.join(work, "pages.md"), "First page\n\n\\newpage\n\nSecond page\n");
  execFileSync("pandoc", ["-o", path.join(inputs, "pages.pdf"), path.join(work, "pages.md")]);
  writeFileSync(path.join(inputs, "note.md"), "# A note\n\nA line of text.\n");
  execFileSync("pandoc", ["-o", path.join(inputs, "note.docx"), path.join(inputs, "note.md")]);
});

const probe = (file) =>
  JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_entries", "stream=codec_type,nb_read_frames:format=duration", "-of", "json", file], {
      encoding: "utf8",
    }),
  );
const videoFrames = (file) => Number(probe(file).streams.find((stream) => stream.codec_type === "video")?.nb_read_frames ?? 0);
// Each picture of a file as "width height opaque", the way ImageMagick reads it.
const pictures = (file) => execFileSync("identify", ["-format", "%w %h %[opaque]\n", file], { encoding: "utf8" }).trim().toLowerCase().split("\n");

after(() => rmSync(work, { recursive: true, force: true }));

describe("conversion results", () => {
  const shared = useApp();
  const script = (body, ...args) => shared.driver.executeScript(body, ...args);
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  const log = () => logText(shared.driver, "#conversion-log");

  async function convert(name, target, output) {
    await convertInPage(
      { driver: shared.driver, env: shared.app.env },
      path.join(inputs, name),
      target,
      () => saveInDialog(shared.app.env, output, { title: "Save converted file" }),
      { timeoutMs: 120_000 },
    );
    return script(`const row = document.querySelector("[data-result]"); return { state: row?.dataset.state, text: row?.textContent ?? "" }`);
  }

  it("lays a transparent PNG on white when it becomes a JPEG, and logs the tool that did it", async () => {
    const output = path.join(outputs, "halves.jpg");
    const row = await convert("halves.png", "jpg", output);
    const text = await log();
    assert.equal(row.state, "saved", `${row.text}\n${text}`);
    const rgb = execFileSync("ffmpeg", ["-v", "error", "-i", output, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
    const pixel = (x, y) => Array.from(rgb.subarray((y * 32 + x) * 3, (y * 32 + x) * 3 + 3));
    const near = (actual, expected) => actual.every((value, i) => Math.abs(value - expected[i]) <= 12);
    assert.ok(near(pixel(4, 8), [255, 255, 255]), `transparent half came out ${pixel(4, 8)}`);
    assert.ok(near(pixel(27, 8), [0, 0, 255]), `opaque half came out ${pixel(27, 8)}`);
    assert.match(text, /Using background color: white/);
    assert.match(text, /Transparency detected - using ImageMagick with background color/);
    assert.doesNotMatch(text, /ImageMagick could not flatten/);
  });

  it("shows FFmpeg's reason in the row of a text file named .png, and its whole output in the log", async () => {
    const row = await convert("notes.png", "jpg", path.join(outputs, "notes.jpg"));
    assert.equal(row.state, "failed", row.text);
    assert.match(row.text, /Invalid PNG signature/);
    assert.doesNotMatch(row.text, /Conversion failed!/);
    assert.match(await log(), /Invalid PNG signature[\s\S]*Conversion failed!/);
  });

  it("saves a picture of each slide of a presentation made into PNG in the folder it asks for", async () => {
    const folder = path.join(outputs, "slides");
    mkdirSync(folder);
    await convertInPage(
      { driver: shared.driver, env: shared.app.env },
      path.join(inputs, "slides.pptx"),
      "png",
      () => chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" }),
      { timeoutMs: 240_000 },
    );
    const row = await script(`const row = document.querySelector("[data-result]"); return { state: row?.dataset.state, text: row?.textContent ?? "" }`);
    assert.equal(row.state, "saved", `${row.text}\n${await log()}`);
    const saved = readdirSync(folder).sort();
    assert.equal(saved.length, 3, saved.join(", "));
    for (const name of saved) assert.match(pictures(path.join(folder, name))[0], /^\d+ \d+ /);
  });

  it("offers documents no video, and saves every page as a picture where the way there takes several tools", async () => {
    // [file, target picture, pages]
    const routes = [
      ["pages.pdf", "webp", 2],
      ["note.md", "gif", 1],
      ["note.docx", "tiff", 1],
    ];
    for (const [name, target, pages] of routes) {
      await chooseInPage({ driver: shared.driver, env: shared.app.env }, path.join(inputs, name));
      for (const video of ["mp4", "webm", "mov"]) {
        const offered = (await offeredTargets(shared.driver, video)).filter((text) => text.toLowerCase().startsWith(video));
        assert.deepEqual(offered, [], `${name} is offered ${video}`);
      }
      const folder = path.join(outputs, `${path.parse(name).name}-${target}`);
      mkdirSync(folder);
      const before = (await log()).length;
      await convertInPage(
        { driver: shared.driver, env: shared.app.env },
        path.join(inputs, name),
        target,
        () => chooseFolderInDialog(shared.app.env, folder, { title: "Choose a folder for the converted files" }),
        { timeoutMs: 240_000 },
      );
      const row = await script(`const row = document.querySelector("[data-result]"); return { state: row?.dataset.state, text: row?.textContent ?? "" }`);
      assert.equal(row.state, "saved", `${name} → ${target}: ${row.text}\n${(await log()).slice(before)}`);
      const saved = readdirSync(folder).sort();
      assert.equal(saved.length, pages, `${name} → ${target}: ${saved.join(", ")}`);
      for (const file of saved) {
        assert.ok(file.endsWith(`.${target}`), file);
        assert.match(pictures(path.join(folder, file))[0], /^\d+ \d+ /, file);
      }
    }
  });

  it("plans each of several conversions in one window from its own file and target", async () => {
    // [file, target, the check of its output]
    const steps = [
      ["spin.gif", "png", (output) => assert.deepEqual(pictures(output), ["64 48 true"])],
      [
        "clip.mov",
        "mp4",
        (output, logged) => {
          assert.ok(Number(probe(output).format.duration) > 2.5, `the MP4 lasts ${probe(output).format.duration} s`);
          assert.ok(videoFrames(output) >= 80, `the MP4 holds ${videoFrames(output)} frames`);
          assert.doesNotMatch(logged, /-frames:v 1/);
        },
      ],
      ["halves.png", "jpg", (output) => assert.deepEqual(pictures(output), ["32 16 true"])],
      [
        "halves.png",
        "ico",
        (output) => {
          assert.deepEqual(
            pictures(output).map((picture) => picture.split(" ")[0]),
            ["256", "128", "64", "48", "32", "16"],
          );
          assert.ok(
            pictures(output).every((picture) => picture.endsWith(" false")),
            pictures(output).join("; "),
          );
        },
      ],
    ];
    for (const [name, target, check] of steps) {
      const output = path.join(outputs, `sequence-${path.parse(name).name}.${target}`);
      const before = (await log()).length;
      const row = await convert(name, target, output);
      const logged = (await log()).slice(before);
      assert.equal(row.state, "saved", `${name} → ${target}: ${row.text}\n${logged}`);
      check(output, logged);
    }
  });
});
