// @vitest-environment happy-dom
// The converter page as the host of the embedded editor, over a bridge that runs the real FFmpeg: the page
// answers the editor's messages as the editor expects, and a preview is the converter's own conversion.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { serveRealDisk } from "../../engine/real-tools";
import { fakeNativeTools } from "../../engine/testing";
import { clearSourceProbes } from "../../planner";
import { FakeDesktop } from "../../shell/testing";
import { pageControls } from "./preview-area";
import { createPreviewHost, isPreviewable, keptConversion, offeredEdits, shownCompressionControl, type KeptEdit } from "./preview-host";

let fixtures: string;
let clip: string;
let song: string;
let temp: string;
let desktop: FakeDesktop;
let uninstall: () => void;

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), "mph-host-src-"));
  clip = join(fixtures, "clip.mp4");
  song = join(fixtures, "song.wav");
  const ffmpeg = (...args: string[]) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args], { timeout: 60_000 });
  ffmpeg("-f", "lavfi", "-t", "2", "-i", "testsrc2=size=320x240:rate=25", "-pix_fmt", "yuv420p", "-c:v", "libx264", clip);
  ffmpeg("-f", "lavfi", "-t", "1", "-i", "sine", song);
}, 60_000);
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

beforeEach(() => {
  temp = mkdtempSync(join(tmpdir(), "mph-host-tmp-"));
  clearSourceProbes();
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  fakeNativeTools(desktop);
  serveRealDisk(desktop, () => temp);
  desktop.handlers.set("plugin:fs|stat", ({ path }) => {
    const info = statSync(path as string);
    return { isFile: info.isFile(), isDirectory: info.isDirectory(), isSymlink: false, size: info.size, mtime: Math.round(info.mtimeMs) };
  });
  desktop.handlers.set("call_local_tool", ({ args }) => (execFileSync("ffmpeg", args as string[], { stdio: "pipe" }), ""));
  desktop.handlers.set("compression_source_headers", () => "");
  desktop.handlers.set("quick_editor_metadata", ({ files }) => (files as string[]).map(() => ({ width: 320, height: 240, duration: 2 })));
  for (const command of ["attach_app_preview", "update_app_preview", "update_compression_preview"]) desktop.handlers.set(command, () => null);
});
afterEach(() => {
  uninstall();
  rmSync(temp, { recursive: true, force: true });
});

const owned = () => readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-"));
const updates = () => desktop.calledWith("update_app_preview").map((args) => args.data as Record<string, unknown>);

function hostFor() {
  const seen = { shown: [] as (number | null)[], kept: new Map<string, KeptEdit>(), rendered: [] as unknown[] };
  const host = createPreviewHost({
    labels: () => ({ compress: "Compress" }),
    controls: { removeAt: () => {}, menuInput: () => {} },
    onShown: (index) => seen.shown.push(index),
    onKept: (path, edit) => seen.kept.set(path, edit),
    onState: (state) => state.rendered && seen.rendered.push(state.rendered),
  });
  return { host, seen };
}

const attach = (host: ReturnType<typeof hostFor>["host"], target = "webm", kept: ReadonlyMap<string, KeptEdit> = new Map()) =>
  host.attach({
    files: [clip, song],
    index: 0,
    target,
    extraArgs: ["-c:v", "libvpx-vp9", "-deadline", "realtime"],
    kept,
    geometry: { rect: { x: 0, y: 300, width: 600, height: 320 }, visible: true },
  });

describe("the converter page as the embedded editor's host", () => {
  it("attaches over the shown file with the edits the planner allows, and answers mode, primary, select and close", async () => {
    const { host, seen } = hostFor();
    await attach(host);
    const [{ data: options }] = desktop.calledWith("attach_app_preview") as [{ data: Record<string, unknown> }];
    const editorId = options.editorId as string;
    expect(options).toMatchObject({ files: [clip, song], index: 0, mode: "preview", crop: true, trim: true, rect: { x: 0, y: 300, width: 600, height: 320 } });

    const say = (message: Record<string, unknown>) => desktop.deliver("app-preview://event", { editorId, ...message });
    desktop.deliver("app-preview://event", { editorId: "another", action: "select", index: 1 });
    say({ action: "mode", mode: "crop" });
    await vi.waitFor(() => expect(updates().at(-1)).toEqual({ editorId, mode: "crop", edit: {} }));
    // The crop reported by the editor is kept only when the user confirms it.
    const crop = { x: 40, y: 20, width: 200, height: 160 };
    say({
      action: "preview",
      generation: 1,
      mode: "crop",
      edit: { crop },
      strength: 50,
      usingDefault: true,
      changed: 1,
      position: 0,
      duration: 2,
      frameRate: 25,
    });
    say({ action: "primary", edit: {} });
    await vi.waitFor(() => expect(seen.kept.get(clip)).toEqual({ crop }));
    expect(updates().at(-1)).toEqual({ editorId, mode: "preview", edit: { crop } });
    say({ action: "mode", mode: "trim" });
    await vi.waitFor(() => expect(updates().at(-1)).toEqual({ editorId, mode: "trim", edit: { crop } }));
    say({ action: "select", index: 1 });
    say({ action: "close" });
    await vi.waitFor(() => expect(seen.shown).toEqual([1, null]));
    expect(updates().at(-1)).toEqual({ editorId, action: "detach" });
    await vi.waitFor(() => expect(owned()).toEqual([]), { timeout: 30_000 });
  }, 60_000);

  it("with compact tools, a finished popout keeps what the user changed in it and nothing else", async () => {
    const crop = { x: 40, y: 20, width: 200, height: 160 };
    const cases = [
      { name: "the strength moved", preview: { mode: "compress", strength: 30, usingDefault: false, qualityChanged: true }, kept: { strength: 30 } },
      { name: "the strength untouched", preview: { mode: "compress", strength: 50, usingDefault: true, qualityChanged: false }, kept: {} },
      { name: "a crop", preview: { mode: "crop", strength: 50, usingDefault: true, qualityChanged: false, edit: { crop } }, kept: { crop } },
    ];
    for (const { name, preview, kept } of cases) {
      const { host, seen } = hostFor();
      await host.attach({
        files: [clip, song],
        index: 0,
        target: "mp4",
        extraArgs: [],
        kept: new Map(),
        geometry: { rect: { x: 0, y: 300, width: 460, height: 200 }, visible: true, compactTools: true },
      });
      const editorId = (desktop.calledWith("attach_app_preview").at(-1)!.data as { editorId: string }).editorId;
      const say = (message: Record<string, unknown>) => desktop.deliver("app-preview://event", { editorId, ...message });
      say({ action: "preview", generation: 1, changed: 1, position: 0, duration: 2, frameRate: 25, ...preview });
      say({ action: "mode", mode: "compress" });
      await vi.waitFor(() => expect(updates().at(-1), name).toMatchObject({ editorId, mode: "compress" }));
      const got = seen.kept.get(clip) ?? {};
      expect({ crop: got.crop, strength: got.strength }, name).toEqual({ crop: undefined, strength: undefined, ...kept });
      if ("strength" in kept) expect(got.compression?.length, name).toBeGreaterThan(0);
      await host.detach();
    }
  }, 60_000);

  it("outside compact tools the strength row is the file's compression: it starts at the page's, follows it, and a move is kept at once", async () => {
    const { host, seen } = hostFor();
    await host.attach({
      files: [clip, song],
      index: 0,
      target: "mp4",
      extraArgs: ["-crf", "30", "-b:a", "128k"],
      kept: new Map(),
      geometry: { rect: { x: 0, y: 300, width: 600, height: 320 }, visible: true, compactTools: false },
    });
    const { data: options } = desktop.calledWith("attach_app_preview").at(-1) as { data: Record<string, unknown> };
    const editorId = options.editorId as string;
    // The page's CRF 30 of libx264's 0 to 51, where the quick settings' slider stood.
    expect(options).toMatchObject({ usingDefault: false });
    expect(options.strength).toBeCloseTo((30 / 51) * 100, 5);

    // Settings changed elsewhere move the slider with them while the file has no strength of its own.
    await host.refresh(["-crf", "51"]);
    expect(updates().at(-1)).toEqual({ editorId, action: "refresh", strength: 100, usingDefault: false });
    await host.refresh([]);
    expect(updates().at(-1)).toEqual({ editorId, action: "refresh", usingDefault: true });

    const say = (message: Record<string, unknown>) => desktop.deliver("app-preview://event", { editorId, ...message });
    say({
      action: "preview",
      generation: 2,
      mode: "preview",
      edit: {},
      strength: 80,
      usingDefault: false,
      changed: 1,
      qualityChanged: true,
      position: 0,
      duration: 2,
      frameRate: 25,
    });
    await vi.waitFor(() => expect(seen.kept.get(clip)).toMatchObject({ strength: 80, compression: ["-crf", "41"] }));
    // The preview renders that strength, and from now on the page's settings leave the slider alone.
    await vi.waitFor(() => expect(desktop.calledWith("call_local_tool").some(({ args }) => (args as string[]).join(" ").includes("-crf 41"))).toBe(true), {
      timeout: 60_000,
      interval: 50,
    });
    await host.refresh(["-crf", "10"]);
    expect(updates().at(-1)).toEqual({ editorId, action: "refresh" });
    // An untouched strength in another preview keeps nothing new.
    say({
      action: "preview",
      generation: 3,
      mode: "preview",
      edit: {},
      strength: 80,
      usingDefault: false,
      changed: 0,
      qualityChanged: false,
      position: 0,
      duration: 2,
      frameRate: 25,
    });
    await host.detach();
    expect(seen.kept.size).toBe(1);
  }, 90_000);

  it("names the page's compression setting the editor's strength row stands for", () => {
    expect(
      [
        ["/a/clip.mov", "mp4"],
        ["/a/photo.png", "webp"],
        ["/a/photo.jpg", "png"],
        ["/a/song.wav", "mp3"],
        ["/a/paper.pdf", "pdf"],
        ["/a/song.wav", "wav"],
      ].map(([path, target]) => [target, shownCompressionControl(path, target)]),
    ).toEqual([
      ["mp4", "crf"],
      ["webp", "compression"],
      ["png", "compression"],
      ["mp3", "b:a"],
      ["pdf", "compressionLevel"],
      ["wav", null],
    ]);
    // Convert takes the kept strength in place of the page's own compression options, and keeps the rest.
    expect(keptConversion(["-crf", "30", "-b:a", "128k"], { strength: 80, compression: ["-crf", "41"] }, "mp4").extraArgs).toEqual([
      "-b:a",
      "128k",
      "-crf",
      "41",
    ]);
    expect(keptConversion(["-c:v", "libx264", "-b:a", "96k"], { strength: 50, compression: ["-b:a", "176k"], audioOnly: true }, "mp4").extraArgs).toEqual([
      "-c:v",
      "libx264",
      "-b:a",
      "176k",
    ]);
  });

  it("marks the lossless end of the strength row for the shown file as the converter's target has it", async () => {
    const cases = [
      { target: "mp4", index: 0, lossless: { kind: "point", position: 0, scope: "file" } },
      { target: "webm", index: 0, lossless: null },
    ];
    for (const { target, index, lossless } of cases) {
      const { host } = hostFor();
      await host.attach({
        files: [clip, song],
        index,
        target,
        extraArgs: [],
        kept: new Map(),
        geometry: { rect: { x: 0, y: 0, width: 600, height: 320 }, visible: true },
      });
      const { data } = desktop.calledWith("attach_app_preview").at(-1) as { data: Record<string, unknown> };
      const expected: unknown[] = [null, null];
      expected[index] = lossless;
      expect(data.losslessIndicators, target).toEqual(expected);
      await host.detach();
    }
  }, 60_000);

  it("renders a preview as the converter's target with the crop and trim shown, answers it, and leaves nothing on close", async () => {
    const { host } = hostFor();
    await attach(host);
    const editorId = (desktop.calledWith("attach_app_preview")[0].data as { editorId: string }).editorId;
    const crop = { x: 0, y: 0, width: 160, height: 120 };
    desktop.deliver("app-preview://event", {
      editorId,
      action: "preview",
      generation: 3,
      mode: "crop",
      edit: { crop, trim: { start: 0.5, end: 1.5 } },
      position: 1,
      duration: 2,
      frameRate: 25,
    });
    const final = () => desktop.calledWith("update_compression_preview").find((answer) => answer.generation === 3 && answer.processing === false);
    await vi.waitFor(() => expect(final()).toBeDefined(), { timeout: 60_000, interval: 50 });
    const answer = final()!;
    expect(answer).toMatchObject({ editorId, stage: "full", error: null, video: true });
    const probe = execFileSync(
      "ffprobe",
      ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", answer.path as string],
      {
        encoding: "utf8",
      },
    );
    expect(probe.trim()).toBe("vp9,160,120");
    const length = Number(
      execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", answer.path as string], { encoding: "utf8" }),
    );
    expect(length).toBeGreaterThan(0.8);
    expect(length).toBeLessThan(1.3);
    await host.detach();
    expect(owned()).toEqual([]);
  }, 120_000);

  it("offers crop and trim as the planner allows for the pair; kept edits become the file's arguments", () => {
    expect(
      [
        ["mp4", "webm"],
        ["mp4", "mp3"],
        ["wav", "mp3"],
        ["png", "jpg"],
        ["pdf", "png"],
      ].map(([input, target]) => [input, target, offeredEdits(input, target)]),
    ).toEqual([
      ["mp4", "webm", { crop: true, trim: true }],
      ["mp4", "mp3", { crop: false, trim: true }],
      ["wav", "mp3", { crop: false, trim: true }],
      ["png", "jpg", { crop: true, trim: false }],
      ["pdf", "png", { crop: false, trim: false }],
    ]);
    const crop = { x: 2, y: 4, width: 100, height: 50 };
    expect(keptConversion(["-b:a", "128k"], { crop, trim: { start: 1, end: 3 }, compression: ["-crf", "30"] })).toEqual({
      extraArgs: ["-b:a", "128k", "-ss", "1", "-t", "2", "-crf", "30"],
      crop,
    });
  });

  it("shows in the preview area what the editor's panes can draw: media, pictures, PDFs, Word and RTF documents", () => {
    const files = ["/a/clip.mp4", "/a/song.wav", "/a/photo.JPG", "/a/paper.pdf", "/a/letter.docx", "/a/Notes.RTF", "/a/sheet.xlsx", "/a/book.epub", "/a/notes"];
    expect(files.filter((file) => isPreviewable(file))).toEqual([
      "/a/clip.mp4",
      "/a/song.wav",
      "/a/photo.JPG",
      "/a/paper.pdf",
      "/a/letter.docx",
      "/a/Notes.RTF",
    ]);
    expect(isPreviewable(null)).toBe(false);
  });

  it("acts on the page's own remove buttons and target menu at the panel's point only", () => {
    const box = (element: HTMLElement, x: number, y: number, width: number, height: number) => {
      element.getBoundingClientRect = () => ({ left: x, top: y, width, height, right: x + width, bottom: y + height, x, y, toJSON: () => ({}) }) as DOMRect;
      return element;
    };
    const clicked: string[] = [];
    document.body.innerHTML = `<button data-remove id="r1"></button><button data-remove id="r2" disabled></button>
      <div class="target__menu"><div class="target__menu-list"><div class="target__option" id="o1"></div><div class="target__option" id="o2"></div></div></div>
      <div class="target__option" id="outside"></div>`;
    const byId = (id: string) => document.getElementById(id)!;
    box(byId("r1"), 10, 10, 20, 20);
    box(byId("r2"), 10, 40, 20, 20);
    box(document.querySelector(".target__menu")!, 100, 100, 200, 80);
    box(byId("o1"), 100, 100, 200, 40);
    box(byId("o2"), 100, 140, 200, 40);
    box(byId("outside"), 400, 100, 50, 50);
    for (const id of ["r1", "r2", "o1", "o2", "outside"]) byId(id).addEventListener("click", () => clicked.push(id));
    const list = document.querySelector<HTMLElement>(".target__menu-list")!;
    const scrolled: number[][] = [];
    list.scrollBy = ((x: number, y: number) => void scrolled.push([x, y])) as unknown as typeof list.scrollBy;
    const controls = pageControls(document);
    controls.removeAt(20, 20);
    controls.removeAt(20, 50);
    controls.removeAt(60, 20);
    controls.menuInput("click", 150, 150, undefined);
    controls.menuInput("click", 420, 120, undefined);
    controls.menuInput("press", 150, 110, undefined);
    controls.menuInput("scroll", 150, 110, { x: 0, y: 3, mode: 1 });
    controls.menuInput("scroll", 150, 110, { x: 0, y: -40, mode: 0 });
    expect(clicked).toEqual(["r1", "o2"]);
    expect(scrolled).toEqual([
      [0, 48],
      [0, -40],
    ]);
  });
});
