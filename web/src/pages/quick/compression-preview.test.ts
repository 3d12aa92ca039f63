// @vitest-environment happy-dom
// The page half of the editor's preview loop over a bridge that runs the real FFmpeg: each call_local_tool is
// an FFmpeg child whose progress lines arrive as the native runner sends them, and cancelling the conversion
// kills its children. The editor is played by the test: it sends requests and reads the answers.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument } from "pdf-lib";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { serveRealDisk } from "../../engine/real-tools";
import { fakeNativeTools } from "../../engine/testing";
import type { ConversionResult } from "../../engine";
import { clearSourceProbes } from "../../planner";
import { CommandError } from "../../shell/desktop";
import { deferred, FakeDesktop } from "../../shell/testing";
import { chooseQuickEditWithPreview, type PreviewEngine, type PreviewRequest } from "./compression-preview";
import type { QuickJob } from "./job-types";

let fixtures: string;
let temp: string;
let desktop: FakeDesktop;
let uninstall: () => void;

interface Run {
  conversionId?: string;
  args: string[];
  child: ChildProcess;
  ended: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}
let runs: Run[];
let answers: Record<string, unknown>[];
let editor: ReturnType<typeof deferred<unknown>>;

beforeAll(async () => {
  fixtures = mkdtempSync(join(tmpdir(), "mph-preview-src-"));
  execFileSync(
    "ffmpeg",
    [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-t",
      "4",
      "-i",
      "testsrc2=size=320x240:rate=25",
      "-pix_fmt",
      "yuv420p",
      "-c:v",
      "libx264",
      join(fixtures, "clip.mp4"),
    ],
    { timeout: 60_000 },
  );
  const pdf = await PDFDocument.create();
  for (let page = 1; page <= 4; page++) pdf.addPage([200, 100 + page]);
  writeFileSync(join(fixtures, "doc.pdf"), await pdf.save());
}, 60_000);
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

function serveFfmpeg(run: (args: string[], conversionId?: string) => Promise<string>) {
  desktop.handlers.set("call_local_tool", ({ args, conversionId }) => run(args as string[], conversionId as string | undefined));
}

// FFmpeg as the native runner starts it: stderr split at CR and LF into "ffmpeg-log" events.
function realFfmpeg(args: string[], conversionId?: string): Promise<string> {
  const child = spawn("ffmpeg", args, { stdio: ["ignore", "pipe", "pipe"] });
  const ended = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((resolve) =>
    child.on("close", (code, signal) => resolve({ code, signal })),
  );
  runs.push({ conversionId, args, child, ended });
  let stderr = "";
  let partial = "";
  child.stderr!.on("data", (chunk: Buffer) => {
    stderr += chunk.toString();
    const pieces = (partial + chunk.toString()).split(/[\r\n]/);
    partial = pieces.pop() ?? "";
    for (const line of pieces) if (line.trim()) desktop.deliver("ffmpeg-log", line.trim());
  });
  return ended.then(({ code, signal }) => {
    if (partial.trim()) desktop.deliver("ffmpeg-log", partial.trim());
    if (signal) throw new CommandError("Conversion cancelled", "cancelled");
    if (code !== 0) throw new CommandError(`ffmpeg exited with code ${code}: ${stderr}`, "toolFailed");
    return "";
  });
}

beforeEach(() => {
  temp = mkdtempSync(join(tmpdir(), "mph-preview-tmp-"));
  runs = [];
  answers = [];
  editor = deferred<unknown>();
  clearSourceProbes();
  desktop = new FakeDesktop("quick");
  uninstall = desktop.install();
  fakeNativeTools(desktop);
  serveRealDisk(desktop, () => temp);
  desktop.handlers.set("plugin:fs|stat", ({ path }) => {
    const info = statSync(path as string);
    return { isFile: info.isFile(), isDirectory: info.isDirectory(), isSymlink: false, size: info.size, mtime: Math.round(info.mtimeMs) };
  });
  desktop.handlers.set("compression_source_headers", ({ path }) => {
    try {
      execFileSync("ffmpeg", ["-hide_banner", "-i", path as string], { encoding: "utf8", stdio: "pipe" });
      return "";
    } catch (failure) {
      return (failure as { stderr: string }).stderr;
    }
  });
  desktop.handlers.set("cancel_conversion", ({ conversionId }) => {
    for (const run of runs) if (run.conversionId === conversionId && run.child.exitCode === null) run.child.kill("SIGKILL");
    return null;
  });
  serveFfmpeg(realFfmpeg);
  desktop.handlers.set("choose_compression", () => editor.promise);
  desktop.handlers.set("choose_quick_edit", () => editor.promise);
  // The relay's own checks (owned files, a real size estimate), so that a page fault shows as a failed call.
  desktop.handlers.set("update_compression_preview", (args) => {
    answers.push(args);
    for (const key of ["path", "playbackPath"]) {
      const path = args[key];
      if (typeof path === "string" && !(path.startsWith(temp) && path.includes("quorvex-temp-"))) throw new Error("Invalid compression preview file");
    }
    if ("estimatedBytes" in args && args.estimatedBytes !== null) {
      const bytes = args.estimatedBytes as number;
      if (!(Number.isFinite(bytes) && bytes > 0)) throw new Error("Invalid preview size estimate");
    }
    return null;
  });
  desktop.handlers.set("sample_pdf_preview", ({ filePath, poster }) => {
    const stem = join(temp, `quorvex-temp-poster-${answers.length}`);
    if (!poster) throw new Error("only posters here");
    execFileSync("pdftoppm", ["-png", "-singlefile", "-f", "1", "-l", "1", filePath as string, stem]);
    return `${stem}.png`;
  });
});
afterEach(async () => {
  for (const run of runs) if (run.child.exitCode === null) run.child.kill("SIGKILL");
  uninstall();
  rmSync(temp, { recursive: true, force: true });
});

const owned = () =>
  readdirSync(temp)
    .filter((name) => name.startsWith("quorvex-temp-"))
    .sort();
const editorIdOf = (cmd: string) => desktop.calledWith(cmd)[0]?.editorId as string | undefined;
const compressJob = (files: string[]): QuickJob => ({ id: "j", action: { action: "compress", preset: "adjust" }, files });

async function opened(cmd: string): Promise<string> {
  await vi.waitFor(() => expect(editorIdOf(cmd)).toBeTypeOf("string"), { timeout: 30_000 });
  return editorIdOf(cmd)!;
}

function ask(editorId: string, request: Partial<PreviewRequest>) {
  desktop.deliver("compression-preview", { editorId, index: 0, position: 1, duration: 2, frameRate: 25, ...request });
}

const ofGeneration = (generation: number) => answers.filter((answer) => answer.generation === generation);
const finished = (generation: number) =>
  vi.waitFor(() => expect(ofGeneration(generation).some((answer) => answer.processing === false)).toBe(true), { timeout: 60_000, interval: 20 });

describe("chooseQuickEditWithPreview over the real FFmpeg", () => {
  it("a video: other editors ignored, a lossless MP4 is the source, stages with estimates, then the cache; three replaced previews stay", async () => {
    const clip = join(fixtures, "clip.mp4");
    const before = owned();
    const choosing = chooseQuickEditWithPreview(compressJob([clip]), { compress: "Compress" });
    const editorId = await opened("choose_compression");
    expect(editorId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    ask("another-editor", { generation: 1, strength: 40 });
    ask(editorId, { generation: 2, strength: 0 });
    await finished(2);
    expect(answers).toEqual([
      expect.objectContaining({ editorId, generation: 2, sourcePreview: true, stage: "full", start: 0, path: null, processing: false, video: true }),
    ]);
    expect(runs).toEqual([]);

    ask(editorId, { generation: 3, strength: 40 });
    await finished(3);
    const third = ofGeneration(3);
    const staged = third.filter((answer) => answer.path);
    expect(staged.map((answer) => [answer.stage, answer.processing])).toEqual([
      ["frames", true],
      ["clip", true],
      ["full", false],
    ]);
    expect(runs.every((run) => run.args.includes("-crf"))).toBe(true);
    // Live estimates come between the first stage's answer and the last one, as progress-only answers.
    const progress = third.slice(third.indexOf(staged[0]) + 1, third.indexOf(staged[2])).filter((answer) => !("path" in answer));
    expect(progress.length).toBeGreaterThan(0);
    for (const answer of progress) {
      expect(answer).toEqual({ editorId, generation: 3, estimatedBytes: expect.any(Number), processing: true });
      expect(Number.isFinite(answer.estimatedBytes) && (answer.estimatedBytes as number) > 0).toBe(true);
    }
    expect("estimatedBytes" in staged[2]).toBe(false);
    const full = staged[2].path as string;

    const spawned = runs.length;
    ask(editorId, { generation: 4, strength: 40, position: 2 });
    await finished(4);
    expect(ofGeneration(4)).toEqual([expect.objectContaining({ path: full, stage: "full", position: 2, processing: false })]);
    expect(runs.length).toBe(spawned);

    ask(editorId, { generation: 5, strength: 60 });
    await finished(5);
    const replaced = [...staged.map((answer) => answer.path as string), ...ofGeneration(5).flatMap((answer) => (answer.path ? [answer.path as string] : []))];
    // Shown in turn: frames, clip, full (cached, so not kept as replaced), frames, clip, full. The first frames
    // went when a fourth was replaced; the first full went when the new one took its place in the cache.
    const current = replaced[5];
    expect(owned()).toEqual([...before, ...[replaced[1], replaced[3], replaced[4], current].map((path) => path.slice(temp.length + 1))].sort());

    // A touched source is rendered again.
    const later = new Date(Date.now() + 5000);
    utimesSync(clip, later, later);
    ask(editorId, { generation: 6, strength: 60 });
    await finished(6);
    expect(runs.length).toBe(spawned + 6);
    const kept = ofGeneration(6).at(-1)!.path as string;

    editor.resolve(60);
    const choice = await choosing;
    expect(choice).toMatchObject({ strength: 60, compressionArgs: { [clip]: ["-crf", expect.any(String)] } });
    expect([...choice!.previews!.keys()]).toEqual([clip]);
    expect(choice!.previews!.get(clip)).toMatchObject({ path: clip, output: kept });
    expect(owned()).toEqual([...before, kept.slice(temp.length + 1)].sort());
  }, 120_000);

  it("a second request kills the first render's FFmpeg; a source touched while rendering is not cached; a cancel returns null and leaves no file of the call", async () => {
    const clip = join(fixtures, "clip.mp4");
    const before = owned();
    const choosing = chooseQuickEditWithPreview(compressJob([clip]), {});
    const editorId = await opened("choose_compression");
    // The full stage is the third run: the newer request comes the moment it starts.
    serveFfmpeg((args, conversionId) => {
      const running = realFfmpeg(args, conversionId);
      if (runs.length === 3) ask(editorId, { generation: 2, strength: 70 });
      // The source changes while the second request's full preview renders.
      if (runs.length === 6) utimesSync(clip, new Date(), new Date(Date.now() + 7000));
      return running;
    });
    ask(editorId, { generation: 1, strength: 30 });
    // The newer request's own runs can start before the wait looks again on a loaded machine.
    await vi.waitFor(() => expect(runs.length).toBeGreaterThanOrEqual(3), { timeout: 60_000 });
    expect(await runs[2].ended).toEqual({ code: null, signal: "SIGKILL" });
    await finished(2);
    expect(ofGeneration(1).some((answer) => answer.stage === "full" || answer.error)).toBe(false);
    expect(
      ofGeneration(2)
        .filter((answer) => answer.path)
        .map((answer) => answer.stage),
    ).toEqual(["frames", "clip", "full"]);

    // That preview stayed out of the cache: the same strength renders again, and is cancelled in flight.
    ask(editorId, { generation: 3, strength: 70 });
    await vi.waitFor(() => expect(runs.length).toBeGreaterThanOrEqual(7), { timeout: 60_000, interval: 5 });
    editor.resolve(null);
    expect(await choosing).toBeNull();
    for (const run of runs) await run.ended;
    expect(owned()).toEqual(before);
  }, 120_000);

  it("a PDF gives a draft poster, then one page, then three pages", async () => {
    const doc = join(fixtures, "doc.pdf");
    const pages: number[] = [];
    // PDFs compress in a worker of the page; here the "compression" hands back the sample it was given.
    const engine: PreviewEngine = {
      load: (await import("../../engine")).pathToFile,
      convert: async ({ file }): Promise<ConversionResult> => {
        const bytes = new Uint8Array(await (file as File).arrayBuffer());
        pages.push((await PDFDocument.load(bytes)).getPageCount());
        const path = join(temp, `quorvex-temp-out-${pages.length}.pdf`);
        writeFileSync(path, bytes);
        return { kind: "single", output: { tempFilePath: path, filename: "doc.pdf" } };
      },
    };
    const choosing = chooseQuickEditWithPreview(compressJob([doc]), {}, undefined, { engine });
    const editorId = await opened("choose_compression");
    ask(editorId, { generation: 1, strength: 50, duration: 0, frameRate: 0 });
    await finished(1);
    expect(ofGeneration(1).map((answer) => [answer.stage, answer.poster, answer.processing, answer.video])).toEqual([
      ["draft", true, true, false],
      ["pages", false, true, false],
      ["sample", false, false, false],
    ]);
    expect(
      readFileSync(ofGeneration(1)[0].path as string)
        .subarray(1, 4)
        .toString(),
    ).toBe("PNG");
    expect(pages).toEqual([1, 3]);
    // The pages come out as large as they went in: the whole document would too.
    expect(ofGeneration(1).map((answer) => answer.estimatedBytes ?? null)).toEqual([null, statSync(doc).size, statSync(doc).size]);
    editor.resolve(null);
    expect(await choosing).toBeNull();
    expect(owned()).toEqual([]);
  }, 60_000);

  it("render failures are shown in the editor: a file it does not know, a large image", async () => {
    const picture = join(temp, "big.png");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=256x256", "-frames:v", "1", picture]);
    desktop.document("settings.json").set("max_in_memory_file_size_mb", { value: 1 / 1024 });
    const choosing = chooseQuickEditWithPreview(compressJob([picture]), {});
    const editorId = await opened("choose_compression");
    ask(editorId, { generation: 1, strength: 50, index: 3 });
    await finished(1);
    ask(editorId, { generation: 2, strength: 50 });
    await finished(2);
    expect(answers.map((answer) => [answer.generation, answer.error, answer.path])).toEqual([
      [1, "Choose valid settings for this file", null],
      [2, "Automatic preview is paused for this large file. Convert to create the output.", null],
    ]);
    editor.resolve(null);
    expect(await choosing).toBeNull();
    expect(runs).toEqual([]);
  }, 30_000);

  it("a failure to open the editor reaches the caller after the clean-up", async () => {
    const poster = join(temp, "quorvex-temp-poster.png");
    writeFileSync(poster, "poster");
    desktop.handlers.set("quick_editor_metadata", () => [{ width: 160, height: 120, poster }]);
    desktop.handlers.set("choose_quick_edit", () => {
      throw new Error("Another editor is open");
    });
    await expect(chooseQuickEditWithPreview({ id: "j", action: { action: "crop" }, files: [join(fixtures, "clip.mp4")] }, {})).rejects.toThrow(
      "Another editor is open",
    );
    expect(desktop.listenerCount("compression-preview")).toBe(0);
    expect(owned()).toEqual([]);
  });

  it("a crop: the full preview of the chosen edit comes back, the editor's own files go", async () => {
    const clip = join(fixtures, "clip.mp4");
    const poster = join(temp, "quorvex-temp-poster.png");
    writeFileSync(poster, "poster");
    desktop.handlers.set("quick_editor_metadata", () => [{ duration: 2, frameRate: 25, width: 160, height: 120, poster }]);
    const choosing = chooseQuickEditWithPreview({ id: "j", action: { action: "crop" }, files: [clip] }, {});
    const editorId = await opened("choose_quick_edit");
    expect(desktop.calledWith("quick_editor_metadata")).toEqual([{ files: [clip], mode: "crop", video: [true], temporal: [true] }]);
    const crop = { x: 10, y: 20, width: 100, height: 80 };
    ask(editorId, { generation: 1, edit: { crop } });
    await finished(1);
    const full = ofGeneration(1).at(-1)!.path as string;
    expect(runs.map((run) => run.args.some((arg) => arg.includes("crop=100:80:10:20")))).toEqual([true, true, true]);
    editor.resolve({ edits: { [clip]: { crop } } });
    const choice = await choosing;
    expect(choice?.edits).toEqual({ [clip]: { crop } });
    expect(choice?.previews?.get(clip)).toMatchObject({ output: full });
    expect(owned()).toEqual([full.slice(temp.length + 1)]);
  }, 60_000);

  it("a video to GIF: the GIF editor's metadata, previews that play through a movie, the chosen one kept with its movie", async () => {
    const clip = join(fixtures, "clip.mp4");
    let movies = 0;
    desktop.handlers.set("quick_editor_metadata", () => [{ duration: 2, frameRate: 25, width: 160, height: 120 }]);
    desktop.handlers.set("gif_preview_movie", ({ path }) => {
      const movie = join(temp, `quorvex-temp-movie-${++movies}.mp4`);
      execFileSync("ffmpeg", ["-v", "error", "-y", "-i", path as string, "-pix_fmt", "yuv420p", "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", movie]);
      return movie;
    });
    const choosing = chooseQuickEditWithPreview({ id: "j", action: { action: "convert", format: "gif" }, files: [clip] }, {});
    const editorId = await opened("choose_quick_edit");
    const sent = desktop.calledWith("choose_quick_edit")[0];
    expect(sent).toMatchObject({ mode: "trim", metadata: [{ initialEdit: { trim: { start: 0, end: 2 }, gif: { frameRate: 15, width: "640" } } }] });
    const edit = { trim: { start: 0.5, end: 1.5 }, gif: { frameRate: 10, width: "320" } };
    ask(editorId, { generation: 1, edit });
    await finished(1);
    const staged = ofGeneration(1).filter((answer) => answer.path);
    expect(staged.map((answer) => [answer.stage, typeof answer.playbackPath])).toEqual([
      ["frames", "string"],
      ["clip", "string"],
      ["full", "string"],
    ]);
    editor.resolve({ edits: { [clip]: edit } });
    const choice = await choosing;
    const full = staged[2];
    expect(choice?.previews?.get(clip)).toMatchObject({ output: full.path, resources: [full.playbackPath] });
    expect(owned()).toEqual([full.path as string, full.playbackPath as string].map((path) => path.slice(temp.length + 1)).sort());
  }, 90_000);

  it("a large picture: a draft from the editor's poster at 960 pixels with the crop scaled, then the real crop", async () => {
    const picture = join(fixtures, "wide.png");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1200x800", "-frames:v", "1", picture]);
    const poster = join(temp, "quorvex-temp-poster.png");
    writeFileSync(poster, readFileSync(picture));
    desktop.handlers.set("quick_editor_metadata", () => [
      { temporal: false, video: false, width: 1200, height: 800, poster, posterWidth: 1200, posterHeight: 800 },
    ]);
    const choosing = chooseQuickEditWithPreview({ id: "j", action: { action: "crop" }, files: [picture] }, {});
    const editorId = await opened("choose_quick_edit");
    ask(editorId, { generation: 1, edit: { crop: { x: 100, y: 100, width: 600, height: 400 } } });
    await finished(1);
    const size = (path: string) => {
      const png = readFileSync(path);
      return [png.readUInt32BE(16), png.readUInt32BE(20)];
    };
    const shown = ofGeneration(1).map((answer) => [answer.stage, answer.poster, answer.processing, size(answer.path as string)]);
    expect(shown).toEqual([
      ["draft", true, true, [480, 320]],
      ["full", false, false, [600, 400]],
    ]);
    editor.resolve(null);
    expect(await choosing).toBeNull();
    expect(owned()).toEqual([]);
  }, 60_000);
});
