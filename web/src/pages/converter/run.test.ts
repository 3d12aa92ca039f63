// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { currentConversion, pathBackedFile } from "../../engine";
import { fakeNativeTools, type NativeToolsFake } from "../../engine/testing";
import { encoderSpeedArgs } from "../../engine/ffmpeg/local";
import { CommandError } from "../../shell/desktop";
import { FakeDesktop, deferred } from "../../shell/testing";
import { fileOf, textPdf } from "../../converters/pdf-fixtures";
import { pdfGivesSeveralResults } from "../../converters/pdf-results";
import { zipStored } from "../../converters/archive-zip";
import { chooseDestination, errorSummary, runConversion, saveOutcome, type QueuedFile } from "./run";

let desktop: FakeDesktop;
let uninstall: () => void;
let tools: NativeToolsFake;

beforeEach(() => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  tools = fakeNativeTools(desktop);
  desktop.handlers.set("commit_conversion_output", () => null);
  desktop.handlers.set("commit_conversion_outputs", () => null);
  desktop.handlers.set("remove_owned_temp_file", ({ filePath }) => tools.sizes.delete(filePath as string));
  desktop.handlers.set("plugin:fs|exists", () => false);
});
afterEach(async () => {
  await currentConversion()
    ?.finish()
    .catch(() => {});
  uninstall();
});

function onDisk(path: string, size = 1000): QueuedFile {
  tools.sizes.set(path, size);
  return { id: path, file: pathBackedFile(path, size), path };
}

const sequence = () =>
  desktop.calls
    .map((call) => call.cmd)
    .filter((cmd) => !cmd.startsWith("plugin:") && cmd !== "compression_source_headers" && cmd !== "video_encoder_pixel_formats");

describe("a conversion run", () => {
  const out = (target: string) => `/tmp/quorvex-temp-1.${target}`;
  it("a whole preview made from the same source with the file's own arguments is saved instead of converting; a stale one is not", async () => {
    const item = onDisk("/in/a.mp4", 5000);
    const own = ["-vf", "crop=100:50:0:0"];
    const made = "/tmp/quorvex-temp-preview.webm";
    tools.sizes.set(made, 300);
    const run = (stamp: string) =>
      runConversion({
        items: [item],
        target: "webm",
        local: true,
        concurrency: 1,
        destination: "/out/a.webm",
        onLog: () => {},
        argsFor: () => own,
        previews: new Map([["/in/a.mp4", { path: "/in/a.mp4", args: own, stamp, output: made }]]),
      });
    const saved = await run("5000:1700000000000");
    expect(saved.outcomes.map((outcome) => [outcome.error, outcome.saved])).toEqual([[undefined, true]]);
    expect(tools.toolCalls).toEqual([]);
    expect(desktop.calledWith("commit_conversion_output")).toEqual([expect.objectContaining({ source: made, destination: "/out/a.webm" })]);
    await run("4999:1700000000000");
    expect(tools.toolCalls.map((call) => call.args.includes("crop=100:50:0:0"))).toEqual([true]);
  });

  it.each([
    ["/in/a.wav", "mp3", [], [["-nostdin", "-y", "-i", "/in/a.wav", "-vn", "-map", "0:a:0", out("mp3")]]],
    [
      "/in/a.mp4",
      "webm",
      [],
      [
        [
          "-nostdin",
          "-y",
          "-i",
          "/in/a.mp4",
          "-fflags",
          "+genpts",
          "-c:v",
          "libvpx",
          "-c:a",
          "libvorbis",
          "-auto-alt-ref",
          "0",
          ...encoderSpeedArgs([], "libvpx", false),
          out("webm"),
        ],
      ],
    ],
    [
      "/in/a.mov",
      "gif",
      ["write_temp_file"],
      [
        ["-y", "-i", "/in/a.mov", "-vf", "palettegen=max_colors=256:stats_mode=diff", "-frames:v", "1", "-update", "1", "/tmp/quorvex-temp-2.png"],
        [
          "-nostdin",
          "-y",
          "-i",
          "/in/a.mov",
          "-i",
          "/tmp/quorvex-temp-2.png",
          "-filter_complex",
          "[0:v][1:v]paletteuse=dither=sierra2_4a:diff_mode=rectangle",
          out("gif"),
        ],
      ],
    ],
    ["/in/a.png", "jpg", [], [["-nostdin", "-y", "-i", "/in/a.png", "-update", "1", out("jpg")]]],
  ])("%s to %s runs ffmpeg as planned and commits the result", async (source, target, extraTemps, expected) => {
    const summary = await runConversion({
      items: [onDisk(source)],
      target,
      local: true,
      concurrency: 3,
      destination: `/out/result.${target}`,
      onLog: () => {},
    });
    expect(summary.outcomes[0]).toMatchObject({ saved: true, path: `/out/result.${target}` });
    expect(tools.toolCalls.map((call) => call.args)).toEqual(expected);
    const runs = expected.map(() => "call_local_tool");
    expect(sequence()).toEqual([
      "begin_conversion",
      "hold_conversion_output",
      "write_temp_file",
      ...extraTemps,
      ...runs,
      "commit_conversion_output",
      "remove_owned_temp_file",
      "finish_conversion",
    ]);
    const id = desktop.calledWith("begin_conversion")[0].conversionId;
    expect(tools.toolCalls.every((call) => call.conversionId === id)).toBe(true);
    expect(desktop.calledWith("commit_conversion_output")).toEqual([{ source: out(target), destination: `/out/result.${target}`, conversionId: id }]);
  });

  it("sends each argument of a two-step route to the step it belongs to", async () => {
    const log: string[] = [];
    await runConversion({
      items: [onDisk("/in/a.jpg")],
      target: "mp4",
      extraArgs: ["-t", "2", "-vf", "scale=320:-1"],
      local: true,
      concurrency: 3,
      destination: "/out/a.mp4",
      onLog: (line) => log.push(line),
    });
    expect(tools.toolCalls.map((call) => call.args)).toEqual([
      ["-nostdin", "-y", "-i", "/in/a.jpg", "-t", "2", "-update", "1", "/tmp/quorvex-temp-1.png"],
      [
        "-nostdin",
        "-y",
        "-i",
        "/tmp/quorvex-temp-1.png",
        "-pix_fmt",
        "yuv420p",
        "-movflags",
        "+faststart",
        "-profile:v",
        "main",
        "-vf",
        "scale=320:-1,pad=ceil(iw/2)*2:ceil(ih/2)*2,tpad=stop_mode=clone:stop_duration=5",
        "/tmp/quorvex-temp-2.mp4",
      ],
    ]);
    expect(log).toContain("Multi-step conversion path: jpg → png → mp4");
    // The intermediate is gone once the second step has read it; the result went to the destination.
    expect(desktop.calledWith("remove_owned_temp_file").map((a) => a.filePath)).toEqual(["/tmp/quorvex-temp-1.png", "/tmp/quorvex-temp-2.mp4"]);
  });

  it("keeps a result whose save failed, and saving it elsewhere commits it and lets the kept copy go", async () => {
    const refusal = "Could not save a.mp3 in /ro: Read-only file system";
    desktop.handlers.set("commit_conversion_output", ({ destination }) => {
      if (destination === "/ro/a.mp3") throw new CommandError(refusal, "io");
      return null;
    });
    const summary = await runConversion({
      items: [onDisk("/in/a.wav")],
      target: "mp3",
      local: true,
      concurrency: 3,
      destination: "/ro/a.mp3",
      onLog: () => {},
    });
    const [outcome] = summary.outcomes;
    expect(outcome).toMatchObject({ saved: false, error: refusal, path: "/tmp/quorvex-temp-1.mp3", filename: "a.mp3" });
    expect(desktop.calledWith("remove_owned_temp_file")).toEqual([]);

    desktop.handlers.set("plugin:dialog|save", () => "/elsewhere/a.mp3");
    const settings = { auto_save_on_convert: false, default_export_location: "", use_last_opened_location: true };
    await expect(saveOutcome(outcome, settings, (text) => text)).resolves.toBe("/elsewhere/a.mp3");
    expect(desktop.calledWith("commit_conversion_output").map((args) => args.destination)).toEqual(["/ro/a.mp3", "/elsewhere/a.mp3"]);
    expect(desktop.calledWith("remove_owned_temp_file").map((args) => args.filePath)).toEqual(["/tmp/quorvex-temp-1.mp3"]);
  });

  it("a save that lands under another name (the chosen one was being written) shows and tells that name", async () => {
    // The native side answers where each save landed: here the chosen name was another job's.
    desktop.handlers.set("commit_conversion_output", ({ destination }) => String(destination).replace(/\.mp3$/, " (2).mp3"));
    const log: string[] = [];
    const summary = await runConversion({
      items: [onDisk("/in/a.wav")],
      target: "mp3",
      local: true,
      concurrency: 3,
      destination: "/out/a.mp3",
      onLog: (line) => log.push(line),
    });
    expect(summary.outcomes[0]).toMatchObject({ saved: true, path: "/out/a (2).mp3" });
    expect(log).toContain("a.mp3 was being written by another conversion, so this result was saved as a (2).mp3");

    desktop.handlers.set("plugin:dialog|save", () => "/elsewhere/b.mp3");
    const settings = { auto_save_on_convert: false, default_export_location: "", use_last_opened_location: true };
    const kept = { id: "k", source: "b.wav", saved: false, path: "/tmp/quorvex-temp-9.mp3", filename: "b.mp3" };
    await expect(saveOutcome(kept, settings, (text) => text)).resolves.toBe("/elsewhere/b (2).mp3");
  });

  it.each([
    // A name another job held before this run began: the result is held, converted and saved under the next.
    { destination: "/out/a.mp3", folder: false, held: "/out/a.mp3", answer: "/out/a (2).mp3" },
    // Into a folder, the result's own name there.
    { destination: "/out", folder: true, held: "/out/a.mp3", answer: "/out/a.mp3" },
  ])("holds the name a result goes to before it converts: $destination", async ({ destination, folder, held, answer }) => {
    if (folder) {
      desktop.handlers.set("plugin:fs|stat", ({ path }) =>
        path === destination ? { isDirectory: true, isFile: false, size: 0 } : { isDirectory: false, isFile: true, size: 1000 },
      );
    }
    desktop.handlers.set("hold_conversion_output", () => answer);
    const log: string[] = [];
    const summary = await runConversion({
      items: [onDisk("/in/a.wav")],
      target: "mp3",
      local: true,
      concurrency: 3,
      destination,
      onLog: (line) => log.push(line),
    });
    const id = desktop.calledWith("begin_conversion")[0].conversionId;
    expect(desktop.calledWith("hold_conversion_output")).toEqual([{ destination: held, conversionId: id }]);
    // Held before any tool ran.
    expect(sequence().indexOf("hold_conversion_output")).toBeLessThan(sequence().indexOf("call_local_tool"));
    expect(desktop.calledWith("commit_conversion_output").map((args) => args.destination)).toEqual([answer]);
    expect(summary.outcomes[0]).toMatchObject({ saved: true, path: answer });
    const told = "a.mp3 was being written by another conversion, so this result was saved as a (2).mp3";
    expect(log.includes(told)).toBe(answer !== held);
  });

  it("leaves the names of results known only once converted (a PDF's pages) to be held when they are saved", async () => {
    desktop.handlers.set("plugin:fs|stat", ({ path }) =>
      path === "/out" ? { isDirectory: true, isFile: false, size: 0 } : { isDirectory: false, isFile: true, size: 1000 },
    );
    const file = fileOf(await textPdf([["First"], ["Second"]]), "deck.pdf");
    await runConversion({
      items: [{ id: "deck", file, path: null }],
      target: "png",
      local: true,
      concurrency: 1,
      destination: "/out",
      onLog: () => {},
    }).catch(() => {});
    expect(desktop.calledWith("hold_conversion_output")).toEqual([]);
  });

  it("a cancel mid-batch stops the batch and still finishes the job when the native cancel fails", async () => {
    const held = deferred<string>();
    tools.tool = () => held.promise;
    desktop.handlers.set("cancel_conversion", () => {
      throw new Error("Could not stop every process");
    });
    const log: string[] = [];
    const items = ["a", "b", "c", "d"].map((name) => onDisk(`/in/${name}.wav`));
    const running = runConversion({
      items,
      target: "mp3",
      local: true,
      concurrency: 2,
      destination: "/out",
      onLog: (line) => log.push(line),
      onStarted: (conversion) => {
        const wait = setInterval(() => {
          if (tools.toolCalls.length === 2) {
            clearInterval(wait);
            void conversion.cancel().catch(() => {});
            held.resolve("");
          }
        }, 1);
      },
    });
    const summary = await running;
    // Every file without a result says it was cancelled, the ones whose tool was stopped and the ones never begun.
    expect(summary.cancelled).toBe(true);
    expect(summary.outcomes.map((outcome) => [outcome.source, outcome.cancelled, outcome.error, outcome.path])).toEqual(
      ["a", "b", "c", "d"].map((name) => [`${name}.wav`, true, undefined, undefined]),
    );
    expect(tools.toolCalls).toHaveLength(2);
    expect(desktop.calledWith("commit_conversion_output")).toEqual([]);
    expect(desktop.calledWith("finish_conversion")).toHaveLength(1);
    expect(log).toContain("Could not finish the conversion: Could not stop every process");
    expect(currentConversion()).toBeNull();
  });
});

describe("saving a kept result", () => {
  // [settings, the source's path, where the chooser starts]
  it.each([
    [{ default_export_location: " /home/me/Exports ", use_last_opened_location: true }, "/usr/share/sounds/bell.oga", "/home/me/Exports/bell.mp3"],
    [{ default_export_location: "", use_last_opened_location: false }, "/home/me/Music/bell.oga", "/home/me/Music/bell.mp3"],
    [{ default_export_location: "", use_last_opened_location: false }, null, "bell.mp3"],
  ])("with %j and a source at %j starts at %j", async (chosen, sourcePath, start) => {
    desktop.handlers.set("plugin:dialog|save", () => null);
    const outcome = { id: "1", source: "bell.oga", sourcePath, saved: false, path: "/tmp/quorvex-temp-9.mp3", filename: "bell.mp3" };
    await expect(saveOutcome(outcome, { auto_save_on_convert: false, ...chosen }, (text) => text)).resolves.toBeNull();
    expect(desktop.calledWith("plugin:dialog|save")).toEqual([{ options: expect.objectContaining({ defaultPath: start }) }]);
    expect(desktop.calledWith("commit_conversion_output")).toEqual([]);
  });
});

describe("where a run's results go", () => {
  const settings = { auto_save_on_convert: true, default_export_location: "/out", use_last_opened_location: false };
  const three = [["First"], ["Second"], ["Third"]];
  it.each([
    ["a three-page PDF to PNG pages", "folder", three, [], "png"],
    ["a three-page PDF to JPEG pages", "folder", three, [], "jpg"],
    ["a one-page PDF to one PNG", "file", [["Only"]], [], "png"],
    ["a PDF with a picture to Markdown and the picture", "folder", three, [{ page: 2, count: 1 }], "md"],
    ["a PDF of text alone to Markdown", "file", three, [], "md"],
    ["a three-page PDF to one Word document", "file", three, [{ page: 1, count: 1 }], "docx"],
  ])("%s asks for a %s", async (_, asked, pages, pictures, target) => {
    desktop.handlers.set("plugin:dialog|open", () => "/out/chosen");
    desktop.handlers.set("plugin:dialog|save", () => "/out/chosen.any");
    const item: QueuedFile = { id: "1", file: fileOf(await textPdf(pages, pictures), "deck.pdf"), path: null };
    const chosen = await chooseDestination([item], target, true, settings, (text) => text);
    expect(chosen).toBe(asked === "folder" ? "/out/chosen" : "/out/chosen.any");
    const [dialog] = desktop.calls.filter((call) => call.cmd.startsWith("plugin:dialog|"));
    expect(dialog.cmd).toBe(asked === "folder" ? "plugin:dialog|open" : "plugin:dialog|save");
  });

  // [case, what is asked for, the Word document's parts, the target]
  it.each([
    ["a Word document with pictures to Markdown", "folder", ["word/document.xml", "word/media/image1.png"], "md"],
    ["a Word document of text alone to Markdown", "file", ["word/document.xml", "word/styles.xml"], "md"],
    ["a Word document of text alone to text", "file", ["word/document.xml"], "txt"],
  ])("%s asks for a %s", async (_, asked, parts, target) => {
    desktop.handlers.set("plugin:dialog|open", () => "/out/chosen");
    desktop.handlers.set("plugin:dialog|save", () => "/out/chosen.any");
    const docx = zipStored(parts.map((name) => ({ name, data: new TextEncoder().encode("<w/>") })));
    const item: QueuedFile = { id: "1", file: new File([docx], "letter.docx"), path: null };
    await chooseDestination([item], target, true, settings, (text) => text);
    const [dialog] = desktop.calls.filter((call) => call.cmd.startsWith("plugin:dialog|"));
    expect(dialog.cmd).toBe(asked === "folder" ? "plugin:dialog|open" : "plugin:dialog|save");
  });

  // [the file, the target, what is asked for]
  it.each([
    ["slides.pptx", "png", "folder"],
    ["book.epub", "png", "folder"],
    ["comic.cbz", "jpg", "folder"],
    ["comic.cbr", "webp", "folder"],
    ["notes.md", "pdf", "file"],
    ["comic.cbz", "pdf", "file"],
    ["scan.tif", "png", "file"],
  ])("%s to %s asks for a %s", async (name, target, asked) => {
    desktop.handlers.set("plugin:dialog|open", () => "/out/chosen");
    desktop.handlers.set("plugin:dialog|save", () => "/out/chosen.any");
    const item: QueuedFile = { id: "1", file: new File(["x"], name), path: `/in/${name}` };
    await chooseDestination([item], target, true, settings, (text) => text);
    const [dialog] = desktop.calls.filter((call) => call.cmd.startsWith("plugin:dialog|"));
    expect(dialog.cmd).toBe(asked === "folder" ? "plugin:dialog|open" : "plugin:dialog|save");
  });

  it("saves every one of several kept results into the folder chosen, and nothing when none is chosen", async () => {
    const outputs = [1, 2, 3].map((n) => ({ tempFilePath: `/tmp/quorvex-temp-${n}.png`, filename: `slides_${n}.png` }));
    const outcome = {
      id: "1",
      source: "slides.pptx",
      sourcePath: "/in/slides.pptx",
      saved: false,
      path: outputs[0].tempFilePath,
      filename: "slides_1.png",
      outputs,
    };
    const later = { auto_save_on_convert: false, default_export_location: "/out", use_last_opened_location: false };
    desktop.handlers.set("plugin:dialog|open", () => null);
    await expect(saveOutcome(outcome, later, (text) => text)).resolves.toBeNull();
    expect(desktop.calledWith("plugin:dialog|save")).toEqual([]);
    desktop.handlers.set("plugin:fs|stat", () => ({ isDirectory: true, isFile: false, size: 0 }));
    desktop.handlers.set("plugin:dialog|open", () => "/out/slides");
    await expect(saveOutcome(outcome, later, (text) => text)).resolves.toBe("/out/slides/slides_1.png");
    expect(desktop.calledWith("commit_conversion_outputs")).toEqual([
      expect.objectContaining({
        sources: outputs.map((output) => output.tempFilePath),
        destinations: outputs.map((output) => `/out/slides/${output.filename}`),
      }),
    ]);
  });

  it("takes one chosen page of a PDF as one result", async () => {
    const file = fileOf(await textPdf(three), "deck.pdf");
    await expect(pdfGivesSeveralResults(file, null, "png", ["-page", "2"])).resolves.toBe(false);
    await expect(pdfGivesSeveralResults(file, null, "png", ["-density", "72"])).resolves.toBe(true);
  });
});

describe("error summaries", () => {
  it.each([
    [
      "Pandoc is required for this conversion, please install it in the settings of the app.",
      "Pandoc is required for this conversion, please install it in the settings of the app.",
    ],
    [
      "FFmpeg conversion failed: ffmpeg exited with code 1: ffmpeg version 5.1\n  configuration: --x\n/in/b.mp3: Invalid argument\n",
      "FFmpeg conversion failed: ffmpeg exited with code 1: /in/b.mp3: Invalid argument",
    ],
  ])("%s", (message, shown) => {
    expect(errorSummary(message)).toBe(shown);
  });

  it("shows a tool's reason before its generic endings", () => {
    const message =
      "FFmpeg conversion failed: ffmpeg exited with code 1: ffmpeg version 5.1\n[png @ 0x5632] Invalid PNG signature 0x68656C6C6F207468.\n" +
      "Error marking filters as finished\nConversion failed!\n";
    expect(errorSummary(message, "toolFailed")).toBe("FFmpeg conversion failed: ffmpeg exited with code 1: Invalid PNG signature 0x68656C6C6F207468.");
    expect(errorSummary(message)).toBe("FFmpeg conversion failed: ffmpeg exited with code 1: Conversion failed!");
  });
});
