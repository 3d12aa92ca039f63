// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../shell/testing";
import { beginActiveConversion, currentConversion, isCancellationError } from "../active-conversion";
import { convertFileWithFFmpeg, encodeJpegInPage, prepareImageForFfmpeg, releaseCachedEngine, setInPageEngineFactory, type InPageEngine } from "./in-page";
import { testJob } from "../testing";
import { EVEN_PAD, SMALL_FRAME_PAD } from "./normalizers";

type LogListener = (event: { type: string; message: string }) => void;

// The WebAssembly FFmpeg as the run drives it: files in memory, log events, an exit code.
class FakeEngine implements InPageEngine {
  loaded = false;
  terminated = false;
  readonly calls: unknown[][] = [];
  readonly files = new Map<string, Uint8Array>();
  readonly listeners = new Set<LogListener>();
  exitCode = 0;
  lines: string[] = [];
  output = Uint8Array.from([7, 7, 7]);
  mountFails = false;
  hold: Promise<unknown> | null = null;

  async load(config: { coreURL: string; wasmURL: string }) {
    this.calls.push(["load", config]);
    this.loaded = true;
  }
  async exec(args: string[]) {
    this.calls.push(["exec", args]);
    for (const message of this.lines) for (const listener of this.listeners) listener({ type: "stderr", message });
    await this.hold;
    if (this.exitCode === 0) this.files.set(args[args.length - 1], this.output);
    return this.exitCode;
  }
  async writeFile(path: string, data: Uint8Array) {
    this.calls.push(["writeFile", path, Array.from(data)]);
    this.files.set(path, data);
  }
  async readFile(path: string) {
    const data = this.files.get(path);
    if (!data) throw new Error(`no ${path}`);
    return data;
  }
  async deleteFile(path: string) {
    this.calls.push(["deleteFile", path]);
    this.files.delete(path.replace(/^\//, ""));
  }
  async listDir() {
    return [{ name: "tmp", isDir: true }, ...[...this.files.keys()].map((name) => ({ name, isDir: false }))];
  }
  async createDir(path: string) {
    this.calls.push(["createDir", path]);
  }
  async mount(type: string, options: { files?: File[] }, point: string) {
    this.calls.push(["mount", type, options.files?.map((f) => f.name), point]);
    if (this.mountFails) throw new Error("WORKERFS is not available");
  }
  async unmount(point: string) {
    this.calls.push(["unmount", point]);
  }
  terminate() {
    this.terminated = true;
    this.loaded = false;
  }
  on(_event: "log", listener: LogListener) {
    this.listeners.add(listener);
  }
  off(_event: "log", listener: LogListener) {
    this.listeners.delete(listener);
  }
  execs() {
    return this.calls.filter((c) => c[0] === "exec").map((c) => c[1] as string[]);
  }
}

let engines: FakeEngine[];
let nextEngine: () => FakeEngine;
let fetched: { url: string; signal?: AbortSignal }[];
let status: number;

beforeEach(() => {
  engines = [];
  nextEngine = () => new FakeEngine();
  setInPageEngineFactory(() => {
    const engine = nextEngine();
    engines.push(engine);
    return engine;
  });
  fetched = [];
  status = 200;
  vi.stubGlobal("fetch", async (url: string, init: { signal?: AbortSignal } = {}) => {
    fetched.push({ url, signal: init.signal });
    return new Response(new Uint8Array([0]), { status });
  });
});
afterEach(async () => {
  await currentConversion()?.finish();
  setInPageEngineFactory(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const clip = (name = "clip.mp4") => new File([Uint8Array.from([1, 2, 3])], name);
const page = (source: File, target: string, args: string[] = []) => testJob(source, target, { local: false, args });

describe("in-page FFmpeg", () => {
  it("loads the engine files, moves the seek before the input and applies the page's rules", async () => {
    const conversion = await beginActiveConversion(false);
    const lines: string[] = [];
    const engine = new FakeEngine();
    engine.lines = ["frame=1"];
    nextEngine = () => engine;
    const args = ["-ss", "2", "-t", "3", "-vf", "scale=320:-1", "-two_pass", "-mph-preserve-animation"];
    const result = await convertFileWithFFmpeg(testJob(clip(), "mkv", { local: false, args, log: (line) => lines.push(line) }));

    expect(fetched.map((f) => f.url)).toEqual(["/ffmpeg-core.js", "/ffmpeg-core.wasm"]);
    expect(fetched[0].signal).toBe(conversion.controller.signal);
    expect(engine.calls[0]).toEqual(["load", { coreURL: expect.stringMatching(/^blob:/), wasmURL: expect.stringMatching(/^blob:/) }]);
    expect(engine.calls).toContainEqual(["writeFile", "input.mp4", [1, 2, 3]]);
    expect(engine.execs()).toEqual([
      [
        "-ss",
        "2",
        "-i",
        "input.mp4",
        "-t",
        "3",
        "-vf",
        `scale=320:-1,setpts=PTS-STARTPTS,${SMALL_FRAME_PAD},${EVEN_PAD}`,
        "-af",
        "asetpts=PTS-STARTPTS",
        "output.mkv",
      ],
    ]);
    expect(result.filename).toBe("output.mkv");
    expect(result.blob.type).toBe("video/x-matroska");
    expect(new Uint8Array(await result.blob.arrayBuffer())).toEqual(Uint8Array.from([7, 7, 7]));
    expect(lines).toEqual(["frame=1", "File converted to mkv format."]);
    // The engine is tidied and kept for the next run.
    expect(engine.calls.filter((c) => c[0] === "deleteFile")).toEqual([
      ["deleteFile", "/input.mp4"],
      ["deleteFile", "/output.mkv"],
    ]);
    expect(engine.terminated).toBe(false);
  });

  it("mounts a preview source instead of copying it and keeps VP9 previews fast", async () => {
    await convertFileWithFFmpeg(page(clip(), "webm", ["-mph-preview-start", "30", "-t", "10", "-c:v", "libvpx-vp9"]));
    const [engine] = engines;
    expect(engine.calls).toContainEqual(["mount", "WORKERFS", ["clip.mp4"], "/preview-input"]);
    expect(engine.calls.some((c) => c[0] === "writeFile")).toBe(false);
    expect(engine.execs()[0]).toEqual([
      "-ss",
      "30",
      "-i",
      "/preview-input/clip.mp4",
      "-t",
      "10",
      "-c:v",
      "libvpx-vp9",
      "-vf",
      "setpts=PTS-STARTPTS",
      "-af",
      "asetpts=PTS-STARTPTS",
      "-fflags",
      "+genpts",
      "-c:a",
      "libvorbis",
      "-deadline",
      "realtime",
      "-cpu-used",
      "8",
      "-lag-in-frames",
      "0",
      "output.webm",
    ]);
    expect(engine.calls).toContainEqual(["unmount", "/preview-input"]);

    nextEngine = () => Object.assign(new FakeEngine(), { mountFails: true });
    releaseCachedEngine();
    await expect(convertFileWithFFmpeg(page(clip("a.mp3"), "wav", ["-mph-preview-start", "0", "-t", "20"]))).rejects.toThrow(
      "This conversion engine cannot read a large preview by ranges.",
    );
    expect(engines[1].terminated).toBe(true);
  });

  it.each<[string, string[], string]>([
    [
      "names the line that explains the failure",
      ["Input #0, mov", "Unknown encoder 'libfoo'", "Conversion failed!"],
      "FFmpeg conversion failed (exit code 1): Unknown encoder 'libfoo'",
    ],
    ["else the last line", ["Input #0, mov", "Conversion failed!"], "FFmpeg conversion failed (exit code 1): Conversion failed!"],
    ["else the encoder", [], "FFmpeg conversion failed (exit code 1): The encoder rejected these settings."],
    [
      "says when there is no audio",
      ["Stream map '0:a:0' matches no streams.", "Error opening output files: Invalid argument"],
      "This file has no audio track to preview or convert.",
    ],
  ])("a failed run %s", async (_case, lines, message) => {
    nextEngine = () => Object.assign(new FakeEngine(), { exitCode: 1, lines });
    const failure = await convertFileWithFFmpeg(page(clip(), "mp3")).catch((e) => e);
    expect(failure.message).toBe(message);
    expect(failure.encoderLog).toEqual(lines);
    expect(engines[0].terminated).toBe(true);
  });

  it("reuses one engine for 30 seconds per pair of engine files", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await convertFileWithFFmpeg(page(clip(), "mkv"));
    await convertFileWithFFmpeg(page(clip(), "mkv"));
    expect(engines).toHaveLength(1);
    expect(fetched).toHaveLength(2);
    await convertFileWithFFmpeg(testJob(clip(), "mkv", { local: false, inPage: { coreURL: "/other-core.js" } }));
    expect(engines).toHaveLength(2);
    expect(engines[0].terminated).toBe(true);
    vi.advanceTimersByTime(30_000);
    expect(engines[1].terminated).toBe(true);
  });

  it("refuses engine files that do not load", async () => {
    status = 404;
    await expect(convertFileWithFFmpeg(page(clip(), "mkv"))).rejects.toThrow("Could not load conversion engine (404)");
    expect(engines).toHaveLength(0);
  });

  it("stops the engine when the conversion is cancelled", async () => {
    const conversion = await beginActiveConversion(false);
    const held = deferred();
    nextEngine = () => Object.assign(new FakeEngine(), { hold: held.promise });
    const running = convertFileWithFFmpeg(page(clip(), "mkv")).catch((e) => e);
    await vi.waitFor(() => expect(engines[0]?.execs()).toHaveLength(1));
    await conversion.cancel();
    expect(engines[0].terminated).toBe(true);
    held.resolve();
    expect(isCancellationError(await running)).toBe(true);
  });

  it("repairs the palette type of PCX output", async () => {
    const pcx = new Uint8Array(128);
    pcx.set([10, 5, 1, 8], 0);
    pcx[65] = 3;
    nextEngine = () => Object.assign(new FakeEngine(), { output: pcx });
    const result = await convertFileWithFFmpeg(page(clip("a.bmp"), "pcx"));
    expect(new Uint8Array(await result.blob.arrayBuffer())[68]).toBe(1);
    expect(engines[0].execs()[0]).toEqual(["-i", "input.bmp", "output.pcx"]);
  });
});

describe("images the browser handles", () => {
  // A canvas that records what is drawn and how it is encoded.
  function fakeCanvas() {
    const drawn: unknown[] = [];
    class Canvas {
      constructor(
        readonly width: number,
        readonly height: number,
      ) {}
      getContext() {
        return {
          set fillStyle(colour: string) {
            drawn.push(["fill", colour]);
          },
          fillRect: () => {},
          drawImage: () => drawn.push(["draw"]),
          putImageData: () => drawn.push(["put"]),
        };
      }
      async convertToBlob(options: { type: string; quality?: number }) {
        drawn.push(["encode", options.type, options.quality]);
        return new Blob([Uint8Array.from([1])], { type: options.type });
      }
    }
    vi.stubGlobal("OffscreenCanvas", Canvas);
    vi.stubGlobal("createImageBitmap", async () => ({ width: 4, height: 2 }));
    return drawn;
  }

  it.each<[string[], string, number]>([
    [[], "white", 0.9],
    [["-quality", "80", "-background", "#102030"], "#102030", 0.8],
    [["-q:v", "2", "-strip"], "white", 0.946],
    [["-qscale:v", "31"], "white", 0.018],
    [["-quality", "0", "-frames:v", "1", "-update", "1"], "white", 0.01],
  ])("encodes JPEG in the page for %j", async (args, colour, quality) => {
    const drawn = fakeCanvas();
    const result = await encodeJpegInPage(clip("a.png"), "jpg", args);
    expect(result?.filename).toBe("a.jpg");
    expect(drawn.slice(0, 2)).toEqual([["fill", colour], ["draw"]]);
    expect(drawn[2]).toEqual(["encode", "image/jpeg", expect.closeTo(quality, 6)]);
  });

  it.each<[string, string[]]>([
    ["png", []],
    ["jpg", ["-vf", "scale=10:-1"]],
    ["jpg", ["-frames:v", "2"]],
    ["jpg", ["-quality"]],
  ])("leaves %s with %j to FFmpeg", async (target, args) => {
    fakeCanvas();
    expect(await encodeJpegInPage(clip("a.png"), target, args)).toBeNull();
  });

  it("runs an edited JPEG through a PNG and encodes that in the page", async () => {
    const drawn = fakeCanvas();
    const result = await convertFileWithFFmpeg(page(clip("a.webp"), "jpeg", ["-vf", "crop=2:2:0:0", "-quality", "70", "-background", "black"]));
    expect(engines[0].execs()).toEqual([["-i", "input.webp", "-vf", "crop=2:2:0:0", "-update", "1", "output.png"]]);
    expect(drawn).toContainEqual(["encode", "image/jpeg", 0.7]);
    expect(drawn).toContainEqual(["fill", "black"]);
    expect(result.filename).toBe("output.jpeg");
  });

  it("hands PCX to the engine as PNG, flattened for JPEG", async () => {
    const drawn = fakeCanvas();
    const pcx = new Uint8Array([10, 5, 1, 8, 0, 0, 0, 0, 0, 0, 0, 0, ...new Array(116).fill(0), 0xc2, 9, 12, ...new Array(768).fill(0)]);
    pcx.set([2, 0], 66);
    pcx[65] = 1;
    const prepared = await prepareImageForFfmpeg(new File([pcx], "old.pcx"), "jpg", ["-background", "red"]);
    expect([prepared.name, prepared.type]).toEqual(["old.png", "image/png"]);
    expect(drawn).toEqual([["put"], ["fill", "red"], ["draw"], ["encode", "image/png", undefined]]);
    const other = clip("a.png");
    expect(await prepareImageForFfmpeg(other, "gif", [])).toBe(other);
    await expect(prepareImageForFfmpeg(new File([pcx.subarray(0, 100)], "bad.pcx"), "png", [])).rejects.toThrow("bad.pcx is shorter than a PCX header");
  });
});
