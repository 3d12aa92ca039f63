// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activeConversionSignal, currentConversion, type ConversionRequest, type ConversionResult } from "../../engine";
import { CommandError, basename } from "../../shell/desktop";
import { FakeDesktop, deferred } from "../../shell/testing";
import type { QuickEngine } from "./convert";
import { progressFraction } from "./convert";
import type { JobResult, QuickJob } from "./job-types";
import { processQuickJob, startJobLoop } from "./job";
import { planQuickJob } from "./plan";
import { progressBody, progressTitle, summarizeQuickJob } from "./summary";

// The native side as a worker window meets it: every command it gives is recorded, reservations are
// named after their source, prompts are answered from a script and file sizes come from a table.
let desktop: FakeDesktop;
let uninstall: () => void;
let answers: (number | null)[];
let sizes: Map<string, number>;
let installed: string[];
let temps: number;

beforeEach(() => {
  desktop = new FakeDesktop("quick");
  uninstall = desktop.install();
  answers = [];
  sizes = new Map();
  installed = ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"];
  temps = 0;
  const handle = (cmd: string, answer: (args: Record<string, unknown>) => unknown) => desktop.handlers.set(cmd, answer);
  for (const cmd of [
    "quick_set_busy",
    "quick_discard_output",
    "quick_release_output",
    "quick_update_progress",
    "quick_reveal",
    "quick_notify",
    "open_files_in_main_window",
    "open_tool_setup",
    "begin_conversion",
    "finish_conversion",
    "cancel_conversion",
    "commit_conversion_output",
    "commit_conversion_outputs",
    "remove_owned_temp_file",
  ]) {
    handle(cmd, () => null);
  }
  handle("take_quick_jobs", () => []);
  handle("quick_prepare_file_access", () => true);
  handle("quick_reserve_output", ({ source, extension, folder }) => {
    const base = (source as string).replace(/\.[^./]+$/, "");
    return { path: folder ? `${base} (${extension})` : `${base}.${extension}`, folder };
  });
  handle("quick_prompt", () => (answers.length > 0 ? answers.shift() : null));
  handle("installed_tools", () => installed);
  handle("get_user_os", () => "linux_x86_64");
  handle("tools_overview", () => ({
    platform: "linux_x86_64",
    tools: [
      { id: "ffmpeg", name: "FFmpeg", installed: false, installable: true, updateAvailable: false, downloadSize: 80_000_000 },
      { id: "pandoc", name: "Pandoc", installed: false, installable: false, updateAvailable: false },
    ],
    install: { running: false, queue: [], overallPercent: 0, completed: [], failed: [] },
  }));
  handle("plugin:fs|stat", ({ path }) => {
    const size = sizes.get(path as string);
    if (size === undefined) throw new CommandError("No such file or directory (os error 2)", "io");
    return { isFile: true, isDirectory: false, isSymlink: false, size, mtime: 1 };
  });
  desktop.document("settings.json").set("right_click_notifications", { value: true });
});

afterEach(async () => {
  vi.useRealTimers();
  await currentConversion()
    ?.finish()
    .catch(() => {});
  uninstall();
});

const job = (action: QuickJob["action"], files: string[]): QuickJob => ({ id: "8f14e45f-ceea-467f-a9c8-2d1b2a5e7c11", action, files });

// A converter that answers each file as `behaviour` says: its output's size, a failure, or a wait.
type Behaviour = number | Error | Promise<number> | ConversionResult;
function engine(behaviour: (path: string) => Behaviour = () => 10) {
  const started: string[] = [];
  const quick: QuickEngine = {
    load: async (path) => Object.assign(new File([], basename(path)), { originalPath: path }),
    convert: async (request: ConversionRequest) => {
      const path = request.originalFilePath!;
      started.push(path);
      let told = behaviour(path);
      if (told instanceof Promise) told = await told;
      if (told instanceof Error) throw told;
      if (typeof told === "object") return told;
      const output = `/tmp/quorvex-temp-${++temps}.${request.selectedFormat}`;
      sizes.set(output, told);
      return { kind: "single", output: { tempFilePath: output, filename: basename(output) } };
    },
  };
  return { quick, started };
}

// The calls that tell the job's story, in order.
const story = (keep = (cmd: string) => !cmd.startsWith("plugin:") && !["installed_tools", "get_user_os", "quick_update_progress"].includes(cmd)) =>
  desktop.calls
    .filter((call) => keep(call.cmd))
    .map(({ cmd, args }) => {
      const detail = args.path ?? args.source ?? args.sources ?? args.paths ?? args.files ?? args.title ?? args.busy ?? "";
      return `${cmd}${detail === "" ? "" : ` ${Array.isArray(detail) ? detail.join(",") : String(detail)}`}`;
    });

const notices = () => desktop.calledWith("quick_notify").map((args) => `${args.title} | ${args.body}${args.reveal ? ` | ${args.reveal}` : ""}`);

describe("planning a job", () => {
  it.each([
    ["compress with a compression rule", { action: "compress", preset: "balanced" }, "/d/a.mp4", 1, ["mp4", true, false], null],
    ["compress without one", { action: "compress", preset: "balanced" }, "/d/a.srt", 0, null, "not-compressible"],
    ["crop without an edit", { action: "crop" }, "/d/a.png", 1, ["png", false, true], null],
    ["crop with an edit", { action: "crop", edits: { "/d/a.png": { x: 1, y: 2, width: 30, height: 40 } } }, "/d/a.png", 1, ["png", false, false], null],
    ["trim of a format without trimming", { action: "trim" }, "/d/a.png", 0, null, "unsupported"],
    ["convert with a route", { action: "convert", format: "jpg" }, "/d/photo.PNG", 1, ["jpg", false, false], null],
    ["convert without a route", { action: "convert", format: "mp3" }, "/d/a.docx", 0, null, "unsupported"],
    ["open", { action: "open" }, "/d/a.png", 0, null, null],
  ] as const)("%s", (_, action, file, count, item, reason) => {
    const plan = planQuickJob(job(action as QuickJob["action"], [file]));
    expect(plan.items).toHaveLength(count);
    if (item) expect([plan.items[0].target, plan.items[0].compress, plan.items[0].needsEdit]).toEqual(item);
    expect(plan.skipped).toEqual(reason ? [{ path: file, reason }] : []);
  });

  it("takes the edit's and the editor's arguments", () => {
    const crop = planQuickJob(job({ action: "crop", edits: { "/d/a.png": { x: 1, y: 2, width: 30, height: 40 } } }, ["/d/a.png"]));
    expect(crop.items[0].extraArgs).toEqual(["-vf", "crop=30:40:1:2"]);
    const trim = planQuickJob(job({ action: "trim", edits: { "/d/a.mp4": { start: 1, end: 3.5 } } }, ["/d/a.mp4"]));
    expect(trim.items[0].extraArgs).toEqual(["-ss", "1", "-t", "2.5"]);
    const chosen = planQuickJob(job({ action: "compress", preset: "adjust", strength: 50, compressionArgs: { "/d/a.mp4": ["-crf", "30"] } }, ["/d/a.mp4"]));
    expect(chosen.items[0].extraArgs).toEqual(["-crf", "30"]);
    const gif = planQuickJob(
      job({ action: "convert", format: "gif", edits: { "/d/a.mp4": { trim: { start: 0, end: 2 }, gif: { frameRate: 10, width: "320" } } } }, ["/d/a.mp4"]),
    );
    expect(gif.items[0].extraArgs).toEqual(expect.arrayContaining(["-t", "2", "-vf", "scale=320:-1"]));
  });
});

describe("the job loop", () => {
  it("runs one pass at a time, runs again when jobs arrive meanwhile, and ends idle after a failure", async () => {
    const queued = [
      [job({ action: "convert", format: "jpg" }, ["/d/a.png"]), job({ action: "compress", preset: "balanced" }, ["/d/b.mp4"])],
      [],
      [job({ action: "convert", format: "jpg" }, ["/d/c.png"])],
      [],
    ];
    // The second take is held while another announcement arrives: its empty answer is then not the end.
    const secondTake = deferred();
    let takes = 0;
    desktop.handlers.set("take_quick_jobs", async () => {
      if (++takes === 2) await secondTake.promise;
      return queued.shift() ?? [];
    });
    const held = deferred();
    const processed: string[] = [];
    const stop = startJobLoop(async (taken) => {
      processed.push(taken.files[0]);
      if (processed.length === 1) await held.promise;
      if (taken.action.action === "compress") throw new Error("The reserved name is gone");
    });
    await vi.waitFor(() => expect(processed).toEqual(["/d/a.png"]));
    desktop.deliver("quick://jobs", null);
    desktop.deliver("quick://jobs", null);
    held.resolve();
    await vi.waitFor(() => expect(takes).toBe(2));
    desktop.deliver("quick://jobs", null);
    secondTake.resolve();
    await vi.waitFor(() => expect(desktop.calledWith("quick_set_busy").at(-1)).toEqual({ busy: false }));
    stop();
    expect(processed).toEqual(["/d/a.png", "/d/b.mp4", "/d/c.png"]);
    expect(story((cmd) => ["quick_set_busy", "take_quick_jobs", "quick_prompt"].includes(cmd))).toEqual([
      "quick_set_busy true",
      "take_quick_jobs",
      "quick_prompt Couldn't compress this file",
      "take_quick_jobs",
      "take_quick_jobs",
      "take_quick_jobs",
      "quick_set_busy false",
    ]);
    expect(desktop.calledWith("quick_prompt")[0]).toMatchObject({ message: "The reserved name is gone", buttons: ["Close"] });
  });
});

describe("one job", () => {
  it("checks access, reserves, reveals, checks tools, converts in groups and saves, in that order", async () => {
    desktop.document("settings.json").set("max_concurrent_tasks", { value: 2 });
    const first = deferred<number>();
    const { quick, started } = engine((path) => (path === "/d/a.png" ? first.promise : 10));
    const running = processQuickJob(job({ action: "convert", format: "jpg" }, ["/d/a.png", "/d/b.png", "/d/c.png"]), { engine: quick });
    // Two convert together; the third waits for the whole group.
    await vi.waitFor(() => expect(started).toEqual(["/d/a.png", "/d/b.png"]));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(started).toHaveLength(2);
    first.resolve(10);
    const result = (await running) as Extract<JobResult, { message: unknown }>;
    expect(started).toEqual(["/d/a.png", "/d/b.png", "/d/c.png"]);
    expect(result.outcome.produced).toBe(true);
    expect(story()).toEqual([
      "quick_prepare_file_access /d/a.png,/d/b.png,/d/c.png",
      "begin_conversion",
      "quick_reserve_output /d/a.png",
      "quick_reserve_output /d/b.png",
      "quick_reserve_output /d/c.png",
      "quick_reveal /d/a.jpg,/d/b.jpg,/d/c.jpg",
      "commit_conversion_output /tmp/quorvex-temp-1.jpg",
      "remove_owned_temp_file",
      "quick_release_output /d/b.jpg",
      "commit_conversion_output /tmp/quorvex-temp-2.jpg",
      "remove_owned_temp_file",
      "quick_release_output /d/a.jpg",
      "commit_conversion_output /tmp/quorvex-temp-3.jpg",
      "remove_owned_temp_file",
      "quick_release_output /d/c.jpg",
      "quick_notify Converted to JPG",
      "finish_conversion",
      "quick_reveal /d/b.jpg,/d/a.jpg,/d/c.jpg",
    ]);
    expect(desktop.calledWith("commit_conversion_output").map((args) => args.destination)).toEqual(["/d/b.jpg", "/d/a.jpg", "/d/c.jpg"]);
    expect(notices()).toEqual(["Converted to JPG | Saved 3 files next to the originals | /d/b.jpg"]);
  });

  it("posts the progress notice two seconds in, and none for a quicker job", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const slow = deferred<number>();
    const { quick } = engine((path) => (path === "/d/slow.png" ? slow.promise : 10));
    const quickJob = processQuickJob(job({ action: "convert", format: "jpg" }, ["/d/fast.png"]), { engine: quick });
    for (let step = 0; step < 50; step++) await vi.advanceTimersByTimeAsync(1);
    await quickJob;
    expect(notices()).toEqual(["Converted to JPG | Saved fast.jpg next to the original | /d/fast.jpg"]);

    const slowJob = processQuickJob(job({ action: "convert", format: "jpg" }, ["/d/slow.png"]), { engine: quick });
    await vi.advanceTimersByTimeAsync(1999);
    expect(notices()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(notices()[1]).toBe("Converting slow.png to JPG… | It'll be saved next to the original.");
    slow.resolve(10);
    await vi.advanceTimersByTimeAsync(10);
    await slowJob;
    expect(notices()).toHaveLength(3);
  });

  it("shows a slow job's progress with the time left also with notices off, and its outcome in that notice's place", async () => {
    desktop.document("settings.json").set("right_click_notifications", { value: false });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const slow = deferred<number>();
    const { quick, started } = engine((path) => (path === "/d/clip.mp4" ? slow.promise : 10));
    let log: (line: string) => void = () => {};
    const convert = quick.convert;
    quick.convert = (request) => ((log = request.onLog ?? log), convert(request));

    // A quick one says nothing while notices are off.
    const fast = processQuickJob(job({ action: "convert", format: "jpg" }, ["/d/fast.png"]), { engine: quick });
    for (let step = 0; step < 50; step++) await vi.advanceTimersByTimeAsync(1);
    await fast;
    expect(notices()).toEqual([]);

    const slowJob = job({ action: "compress", preset: "balanced" }, ["/d/clip.mp4"]);
    const running = processQuickJob(slowJob, { engine: quick });
    for (let step = 0; step < 100 && !started.includes("/d/clip.mp4"); step++) await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(notices()).toEqual(["Compressing clip.mp4… | It'll be saved next to the original."]);
    log("  Duration: 00:01:40.00, start: 0.000000, bitrate: 6000 kb/s");
    await vi.advanceTimersByTimeAsync(10_000);
    log("frame=  625 fps= 52 q=28.0 size=    1024kB time=00:00:25.00 bitrate= 335.5kbits/s speed=2.08x");
    await vi.advanceTimersByTimeAsync(0);
    // A quarter written in 12 s: three quarters take 36 s more.
    expect(notices().at(-1)).toBe("Compressing clip.mp4… | It'll be saved next to the original. About 36 s left");
    await vi.advanceTimersByTimeAsync(1000);
    log("frame=  650 fps= 52 q=28.0 size=    1100kB time=00:00:26.00 bitrate= 335.5kbits/s speed=2.08x");
    await vi.advanceTimersByTimeAsync(0);
    // Within 3 s of the last, the notice waits.
    expect(notices()).toHaveLength(2);
    sizes.set("/d/clip.mp4", 100);
    slow.resolve(10);
    await running;
    expect(notices()).toHaveLength(3);
    expect(notices().at(-1)).toBe("Compressed | clip.mp4: 100 bytes → 10 bytes | /d/clip.mp4");
    expect(new Set(desktop.calledWith("quick_notify").map((args) => args.key))).toEqual(new Set([slowJob.id]));
  });

  it.each([
    ["before the pace tells", 1000, 0.5, ""],
    ["with too little written", 10_000, 0.01, ""],
    ["without a fraction", 10_000, null, ""],
    ["in seconds", 10_000, 0.5, " About 10 s left"],
    ["up to a minute", 59_000, 0.5, " About 59 s left"],
    ["in whole minutes above", 60_000, 0.25, " About 3 min left"],
    ["once all is written", 60_000, 1, ""],
  ])("the progress notice's time left %s", (_name, elapsed, fraction, left) => {
    expect(progressBody(elapsed, fraction)).toBe(`It'll be saved next to the original.${left}`);
  });

  it("puts a notice that the job stopped in the place of its progress notice when it is cancelled", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const untilCancelled = () =>
      new Promise<number>((_, reject) => activeConversionSignal()!.addEventListener("abort", () => reject(activeConversionSignal()!.reason)));
    const { quick, started } = engine(untilCancelled);
    const slow = job({ action: "convert", format: "webm" }, ["/d/clip.mp4"]);
    const running = processQuickJob(slow, { engine: quick });
    const stop = startJobLoop(async () => {});
    await vi.waitFor(() => expect(started).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(2000);
    desktop.deliver("quick://cancel", "/d/clip.webm");
    expect(await running).toMatchObject({ reason: "cancelled" });
    stop();
    expect(notices()).toEqual(["Converting clip.mp4 to WEBM… | It'll be saved next to the original.", "Cancelled | clip.mp4"]);
    expect(desktop.calledWith("quick_notify").map((args) => args.key)).toEqual([slow.id, slow.id]);
  });

  it("stops with file-access when the folder is refused, before any reservation", async () => {
    desktop.handlers.set("quick_prepare_file_access", () => false);
    const result = await processQuickJob(job({ action: "convert", format: "jpg" }, ["/d/a.png"]), { engine: engine().quick });
    expect(result).toMatchObject({ reason: "file-access", outcome: { cancelled: true, produced: false, results: [] } });
    expect(story()).toEqual(["quick_prepare_file_access /d/a.png"]);
  });

  it("a cancel from the file manager discards every reservation and posts no summary", async () => {
    // Like a tool run, the conversion ends once its job is cancelled.
    const untilCancelled = () =>
      new Promise<number>((_, reject) => activeConversionSignal()!.addEventListener("abort", () => reject(activeConversionSignal()!.reason)));
    const { quick, started } = engine(untilCancelled);
    const running = processQuickJob(job({ action: "convert", format: "jpg" }, ["/d/a.png", "/d/b.png", "/d/c.png", "/d/d.png"]), { engine: quick });
    const stop = startJobLoop(async () => {});
    await vi.waitFor(() => expect(started).toHaveLength(3));
    desktop.deliver("quick://cancel", "/d/b.jpg");
    const result = await running;
    stop();
    expect(result).toMatchObject({ reason: "cancelled" });
    const discarded = desktop.calledWith("quick_discard_output").map((args) => args.path);
    expect(new Set(discarded)).toEqual(new Set(["/d/a.jpg", "/d/b.jpg", "/d/c.jpg", "/d/d.jpg"]));
    expect(desktop.calledWith("cancel_conversion")).toHaveLength(1);
    expect(desktop.calledWith("finish_conversion")).toHaveLength(1);
    expect(notices()).toEqual([]);
    expect(desktop.calledWith("quick_prompt")).toEqual([]);
    expect(desktop.calledWith("commit_conversion_output")).toEqual([]);
  });

  it("one of two files failing is an alert that names it, and its button opens the failed file", async () => {
    answers = [0];
    const { quick } = engine((path) => (path === "/d/broken.png" ? new Error("Invalid PNG header") : 10));
    const result = (await processQuickJob(job({ action: "convert", format: "jpg" }, ["/d/broken.png", "/d/good.png"]), { engine: quick })) as Extract<
      JobResult,
      { message: unknown }
    >;
    expect(result.message).toEqual({
      alert: true,
      title: "Couldn't convert this file",
      body: "broken.png: Invalid PNG header\nSaved good.jpg next to the original",
      failedFiles: ["/d/broken.png"],
    });
    expect(desktop.calledWith("quick_discard_output").map((args) => args.path)).toEqual(["/d/broken.jpg"]);
    expect(desktop.calledWith("quick_update_progress")).toContainEqual({ path: "/d/broken.png", fraction: null, message: "Failed: Invalid PNG header" });
    expect(desktop.calledWith("quick_prompt").at(-1)).toMatchObject({ title: "Couldn't convert this file", buttons: ["Open in Morphelio", "Close"] });
    expect(desktop.calledWith("open_files_in_main_window")).toEqual([{ files: ["/d/broken.png"] }]);
    expect(notices()).toEqual([]);
  });

  it("saves a single file, several files into a folder and a too-large compression not at all", async () => {
    sizes.set("/d/big.mp4", 1000);
    sizes.set("/d/tiny.mp4", 5);
    const pages: ConversionResult = {
      kind: "multiple",
      output: [
        { filename: "doc-1.png", tempFilePath: "/tmp/quorvex-temp-p1.png" },
        { filename: "doc-2.png", tempFilePath: "/tmp/quorvex-temp-p2.png" },
      ],
    };
    const { quick } = engine((path) => (path === "/d/doc.pdf" ? pages : path === "/d/big.mp4" ? 400 : 50));
    const squeezed = await processQuickJob(job({ action: "compress", preset: "balanced" }, ["/d/big.mp4", "/d/tiny.mp4"]), { engine: quick });
    const byPath = [...squeezed.outcome.results].sort((a, b) => a.item.path.localeCompare(b.item.path));
    expect(byPath.map((r) => [r.status, "sizes" in r ? r.sizes : null])).toEqual([
      ["done", { before: 1000, after: 400 }],
      ["already-small", { before: 5, after: 50 }],
    ]);
    expect(desktop.calledWith("quick_discard_output").map((args) => args.path)).toEqual(["/d/tiny.mp4"]);
    expect(notices().at(-1)).toBe("Compressed | big.mp4: 1.0 kB → 400 bytes\nAlready as small as it can get, so it was left as it is | /d/big.mp4");

    desktop.calls.length = 0;
    const pagesJob = (await processQuickJob(job({ action: "convert", format: "png" }, ["/d/doc.pdf"]), { engine: quick })) as Extract<
      JobResult,
      { message: unknown }
    >;
    // The file reserved for one result gives way to a folder for several.
    // The pages land in it as one set.
    expect(story((cmd) => cmd.startsWith("quick_reserve") || cmd === "quick_discard_output" || cmd.startsWith("commit_conversion_output"))).toEqual([
      "quick_reserve_output /d/doc.pdf",
      "quick_discard_output /d/doc.png",
      "quick_reserve_output /d/doc.pdf",
      "commit_conversion_outputs /tmp/quorvex-temp-p1.png,/tmp/quorvex-temp-p2.png",
    ]);
    expect(desktop.calledWith("quick_reserve_output").map((args) => args.folder)).toEqual([false, true]);
    expect(pagesJob.outcome.results[0]).toMatchObject({ status: "done", folder: "/d/doc (png)" });
    expect(notices().at(-1)).toBe("Converted to PNG | Saved doc (png) next to the original | /d/doc (png)");
  });

  it("a format without a compression rule compresses nothing and says so", async () => {
    const result = (await processQuickJob(job({ action: "compress", preset: "balanced" }, ["/d/notes.srt"]), { engine: engine().quick })) as Extract<
      JobResult,
      { message: unknown }
    >;
    expect(result.message).toEqual({ alert: false, title: "Nothing to compress", body: "This file can't be compressed yet", reveal: null });
    expect(desktop.calledWith("quick_reserve_output")).toEqual([]);
    expect(desktop.calledWith("quick_prepare_file_access")).toEqual([]);
  });

  it.each([
    ["a recording no compression can take", "/d/a.wav", 1, "This file can't be compressed yet"],
    ["a compression that came out larger", "/d/a.mp4", 80, "Already as small as it can get, so it was left as it is"],
  ])("an adjustable compression of %s says in a prompt that nothing was saved", async (_, file, after, body) => {
    sizes.set(file, 40);
    desktop.handlers.set("quick_editor_metadata", () => [{ duration: 2, width: 32, height: 32 }]);
    desktop.handlers.set("choose_compression", () => 60);
    const result = await processQuickJob(job({ action: "compress", preset: "adjust" }, [file]), { engine: engine(() => after).quick });
    expect(desktop.calledWith("quick_prompt")).toEqual([{ title: "Nothing to compress", message: body, buttons: ["Close"] }]);
    expect(notices()).toEqual([]);
    expect(result.outcome.produced).toBe(false);
  });

  it("a crop whose editor is cancelled ends with preview and reserves nothing", async () => {
    desktop.handlers.set("quick_editor_metadata", () => [{ width: 30, height: 40 }]);
    desktop.handlers.set("choose_quick_edit", () => null);
    const result = await processQuickJob(job({ action: "crop" }, ["/d/a.png"]), { engine: engine().quick });
    expect(result).toMatchObject({ reason: "preview" });
    expect(desktop.calledWith("choose_quick_edit")).toEqual([expect.objectContaining({ files: ["/d/a.png"], mode: "crop" })]);
    expect(desktop.calledWith("quick_prompt")).toEqual([]);
    expect(desktop.calledWith("quick_reserve_output")).toEqual([]);
  });

  it("the editor's crop is what the job converts with", async () => {
    desktop.handlers.set("quick_editor_metadata", () => [{ width: 30, height: 40 }]);
    desktop.handlers.set("choose_quick_edit", () => ({ edits: { "/d/a.png": { crop: { x: 1, y: 2, width: 20, height: 10 } } } }));
    const seen: unknown[] = [];
    const { quick } = engine();
    const convert = quick.convert;
    quick.convert = (request) => (seen.push(request.args), convert(request));
    const result = await processQuickJob(job({ action: "crop" }, ["/d/a.png"]), { engine: quick });
    expect(result.outcome.results[0]).toMatchObject({ status: "done" });
    expect(seen).toEqual([["-vf", "crop=20:10:1:2"]]);
  });

  it("a crop of the whole picture saves the picture's own bytes and converts nothing", async () => {
    desktop.handlers.set("quick_editor_metadata", () => [{ width: 30, height: 40 }]);
    desktop.handlers.set("choose_quick_edit", () => ({ edits: { "/d/a.png": { crop: { x: 0, y: 0, width: 30, height: 40 } } } }));
    desktop.handlers.set("write_temp_file", () => "/tmp/quorvex-temp-copy.png");
    desktop.handlers.set("copy_file_preserving_resources", () => null);
    const seen: unknown[] = [];
    const { quick } = engine();
    const convert = quick.convert;
    quick.convert = (request) => (seen.push(request.args), convert(request));
    const result = await processQuickJob(job({ action: "crop" }, ["/d/a.png"]), { engine: quick });
    expect(result.outcome.results[0]).toMatchObject({ status: "done" });
    expect(seen).toEqual([]);
    expect(desktop.calledWith("copy_file_preserving_resources")).toEqual([expect.objectContaining({ source: "/d/a.png" })]);
  });
});

describe("the tool check", () => {
  const pandocJob = () => job({ action: "convert", format: "pdf" }, ["/d/notes.md"]);
  const ffmpegJob = () => job({ action: "convert", format: "mp3" }, ["/d/a.wav"]);
  const finished = (failed: { tool: string; error: string }[]) => ({ running: false, queue: [], overallPercent: 100, completed: [], failed });

  it.each([
    ["not downloadable, Open setup", pandocJob, [0], "tools", ["open_tool_setup"]],
    ["not downloadable, Try anyway", pandocJob, [1], null, []],
    ["not downloadable, Cancel", pandocJob, [2], "tools", []],
    ["downloadable, Cancel", ffmpegJob, [2], "tools", []],
    ["downloadable, Try anyway", ffmpegJob, [1], null, []],
    ["downloadable, Add", ffmpegJob, [0], null, ["install_tools"]],
  ] as const)("%s", async (_, make, chosen, reason, commands) => {
    installed = [];
    answers = [...chosen];
    desktop.handlers.set("install_tools", () => void setTimeout(() => desktop.deliver("tools://install-finished", finished([])), 0));
    const result = await processQuickJob(make(), { engine: engine().quick });
    expect("reason" in result ? result.reason : null).toBe(reason);
    for (const cmd of ["open_tool_setup", "install_tools"]) expect(desktop.calledWith(cmd).length > 0).toBe(commands.includes(cmd as never));
    if (reason === "tools") {
      // Reservations made before the check are let go.
      expect(desktop.calledWith("quick_discard_output").map((args) => args.path)).toEqual(
        desktop.calledWith("quick_reserve_output").map((args) => (args.source as string).replace(/\.[^.]+$/, `.${args.extension}`)),
      );
      expect(desktop.calledWith("commit_conversion_output")).toEqual([]);
    }
  });

  it("words its prompts after the tools and their downloads", async () => {
    installed = [];
    answers = [0, 0];
    desktop.handlers.set(
      "install_tools",
      () => void setTimeout(() => desktop.deliver("tools://install-finished", finished([{ tool: "ffmpeg", error: "Checksum mismatch" }])), 0),
    );
    const result = await processQuickJob(ffmpegJob(), { engine: engine().quick });
    expect(result).toMatchObject({ reason: "tools" });
    expect(desktop.calledWith("quick_prompt")).toEqual([
      {
        title: "WAV → MP3 needs FFmpeg",
        message: "Add it now and this conversion will continue automatically. It downloads once (80.0 MB) and needs no admin password.",
        buttons: ["Add FFmpeg", "Try anyway", "Cancel"],
      },
      { title: "Couldn't add FFmpeg", message: "FFmpeg: Checksum mismatch", buttons: ["Open in Morphelio", "Cancel"] },
    ]);
    expect(notices()).toEqual(["Adding FFmpeg… | Your conversion will continue when it's ready."]);
    expect(desktop.calledWith("install_tools")).toEqual([{ tools: ["ffmpeg"] }]);
    expect(desktop.calledWith("open_files_in_main_window")).toEqual([{ files: ["/d/a.wav"] }]);

    desktop.calls.length = 0;
    answers = [0];
    desktop.handlers.set("install_tools", () => {
      throw new Error("Another installation is running");
    });
    await processQuickJob(ffmpegJob(), { engine: engine().quick });
    expect(desktop.calledWith("quick_prompt").at(-1)).toEqual({ title: "Couldn't add FFmpeg", message: "Another installation is running", buttons: ["Close"] });
  });
});

describe("what the user reads", () => {
  it("follows the system's language when no window has chosen one, as the windows do", async () => {
    desktop.handlers.set("plugin:os|locale", () => "ja-JP");
    const result = await processQuickJob(job({ action: "compress", preset: "balanced" }, ["/d/notes.srt"]), { engine: engine().quick });
    expect("message" in result && result.message).toEqual({
      alert: false,
      title: "圧縮できるファイルはありません",
      body: "このファイルはまだ圧縮できません",
      reveal: null,
    });
  });

  it("is in the language last chosen in any window: prompts, buttons and the alert's lines", async () => {
    window.localStorage.setItem("morphelio.language", "de");
    try {
      installed = [];
      answers = [1, null];
      const { quick } = engine((path) => (path === "/d/broken.wav" ? new Error("Invalid data found when processing input") : 10));
      await processQuickJob(job({ action: "convert", format: "mp3" }, ["/d/broken.wav", "/d/good.wav"]), { engine: quick });
      expect(desktop.calledWith("quick_prompt")).toEqual([
        {
          title: "WAV → MP3 benötigt FFmpeg",
          message:
            "Fügen Sie es jetzt hinzu, dann wird diese Umwandlung automatisch fortgesetzt. Es wird einmalig heruntergeladen (80.0 MB) und braucht kein Administratorpasswort.",
          buttons: ["FFmpeg hinzufügen", "Trotzdem versuchen", "Abbrechen"],
        },
        {
          title: "Diese Datei konnte nicht umgewandelt werden",
          // The tool's own words and the file names stay as they are.
          message: "broken.wav: Invalid data found when processing input\ngood.mp3 neben dem Original gespeichert",
          buttons: ["In Morphelio öffnen", "Schließen"],
        },
      ]);
    } finally {
      window.localStorage.removeItem("morphelio.language");
    }
  });

  it.each([
    ["Reading page 1 of 4...", 0],
    ["Reading page 3 of 4...", 0.425],
    ["Reading page 1 of 0...", null],
    ["Rebuilding paragraphs, lists and tables...", 0.85],
    ["Writing the Word document...", 0.92],
    ["PDF to Word conversion completed successfully!", 0.97],
    ["Reading page 3 of 4", null],
  ])("%s is %s of the way", (line, fraction) => expect(progressFraction(line)).toBe(fraction));

  it.each([
    [{ action: "compress", preset: "smallest" }, ["/d/a.mp4"], "Compressing a.mp4…"],
    [{ action: "crop" }, ["/d/a.png", "/d/b.png"], "Cropping 2 files…"],
    [{ action: "trim" }, ["/d/a.mp4"], "Trimming a.mp4…"],
    [{ action: "convert", format: "webp" }, ["/d/a.png", "/d/b.png"], "Converting 2 files to WEBP…"],
  ] as const)("%j titles its progress %s", (action, files, title) => expect(progressTitle(job(action as QuickJob["action"], [...files]))).toBe(title));

  it("summarises by what became of each file", () => {
    const item = (path: string) => ({ path, inputFormat: "mp4", target: "mp4", compress: true, needsEdit: false, extraArgs: [] });
    const compress = job({ action: "compress", preset: "balanced" }, []);
    const outcome = (results: unknown[]) => ({ produced: true, cancelled: false, results }) as never;
    expect(
      summarizeQuickJob(
        compress,
        outcome([{ item: item("/d/a.mp4"), status: "done", savedPaths: ["/d/a (compressed).mp4"], sizes: { before: 3 * 1048576, after: 2048 } }]),
        [],
      ),
    ).toEqual({
      alert: false,
      title: "Compressed",
      body: "a (compressed).mp4: 3.1 MB → 2.0 kB",
      reveal: "/d/a (compressed).mp4",
    });
    expect(
      summarizeQuickJob(
        compress,
        outcome([
          { item: item("/d/a.mp4"), status: "already-small", sizes: { before: 1, after: 1 } },
          { item: item("/d/b.mp4"), status: "already-small", sizes: { before: 1, after: 1 } },
        ]),
        [
          { path: "/d/c.srt", reason: "not-compressible" },
          { path: "/d/d.srt", reason: "not-compressible" },
        ],
      ),
    ).toEqual({
      alert: false,
      title: "Nothing to compress",
      body: "2 files were already as small as they can get, so they were left as they are\n2 files can't be compressed yet",
      reveal: null,
    });
    expect(
      summarizeQuickJob(
        compress,
        outcome([
          { item: item("/d/a.mp4"), status: "failed", error: "FFmpeg exited with code 1", missingTool: null },
          { item: item("/d/b.mp4"), status: "failed", error: "x", missingTool: null },
        ]),
        [],
      ),
    ).toMatchObject({ alert: true, title: "2 files couldn't be compressed", body: "a.mp4: FFmpeg exited with code 1", failedFiles: ["/d/a.mp4", "/d/b.mp4"] });
    expect(summarizeQuickJob(compress, { produced: false, cancelled: true, results: [] }, [])).toBeNull();
    expect(
      summarizeQuickJob(job({ action: "trim" }, []), outcome([{ item: item("/d/a.mp4"), status: "done", savedPaths: ["/d/a (trimmed).mp4"] }]), [])?.title,
    ).toBe("Trimmed");
  });
});
