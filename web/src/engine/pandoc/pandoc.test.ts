// @vitest-environment happy-dom
// The Pandoc runner against the recording bridge: the argument lists it sends per media strategy, the
// sentences it refuses with before any tool starts, what it removes afterwards, and the bundle rules.
import { execFileSync } from "node:child_process";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandError, failureKind } from "../../shell/desktop";
import { FakeDesktop } from "../../shell/testing";
import type { ActiveConversion } from "../active-conversion";
import { missingToolFromError } from "../failures";
import { endEngineStage, MISSING_FILE, stageEngine, testJob, type NativeToolsFake, type ToolCall } from "../testing";
import {
  isPandocResourceBundle,
  pandocBundleDownload,
  pandocMediaNames,
  pandocMediaStrategy,
  pandocOutputFormat,
  producesPandocBundle,
  savePandocBundle,
  stagePandocDocument,
  withPandocOutputExtension,
  type BundleFileSystem,
} from "./bundle";
import { PANDOC_MISSING_MESSAGE, pandocFailureReason, pandoc_local } from "./local";

// A file system in memory behind the bridge's file commands.
class MemoryFiles {
  readonly files = new Map<string, Uint8Array>();
  readonly folders = new Set<string>(["/tmp", "/media", "/out"]);
  readonly removed: string[] = [];

  text(path: string) {
    return new TextDecoder().decode(this.files.get(path));
  }
  put(path: string, content: string | Uint8Array) {
    this.files.set(path, typeof content === "string" ? new TextEncoder().encode(content) : content);
  }
  children(folder: string) {
    const names = new Map<string, boolean>();
    for (const path of [...this.files.keys(), ...this.folders]) {
      if (!path.startsWith(`${folder}/`)) continue;
      const [name, ...rest] = path.slice(folder.length + 1).split("/");
      names.set(name, (names.get(name) ?? false) || rest.length > 0 || this.folders.has(`${folder}/${name}`));
    }
    return [...names].sort().map(([name, isDirectory]) => ({ name, isFile: !isDirectory, isDirectory, isSymlink: false }));
  }
  install(desktop: FakeDesktop, fake: NativeToolsFake) {
    const handle = (cmd: string, answer: (args: Record<string, unknown>) => unknown) => desktop.handlers.set(cmd, answer);
    const missing = () => new CommandError(MISSING_FILE, "io");
    let counter = 0;
    handle("write_temp_file", ({ fileBytes, extension }) => {
      const path = `/tmp/quorvex-temp-${++counter}.${extension as string}`;
      this.files.set(path, Uint8Array.from(fileBytes as number[]));
      fake.tempFiles.push(path);
      return path;
    });
    handle("plugin:fs|stat", ({ path }) => {
      const p = path as string;
      if (this.folders.has(p)) return { isFile: false, isDirectory: true, isSymlink: false, size: 0, mtime: 0 };
      if (!this.files.has(p)) throw missing();
      return { isFile: true, isDirectory: false, isSymlink: false, size: this.files.get(p)!.length, mtime: 0 };
    });
    handle("plugin:fs|exists", ({ path }) => this.files.has(path as string) || this.folders.has(path as string));
    handle("plugin:fs|read_file", ({ path }) => {
      if (!this.files.has(path as string)) throw missing();
      return this.files.get(path as string);
    });
    handle("plugin:fs|write_file", ({ path, data, options }) => {
      const p = path as string;
      if ((options as { createNew?: boolean } | undefined)?.createNew && this.files.has(p)) throw new CommandError("File exists (os error 17)", "io");
      this.files.set(p, Uint8Array.from(data as number[]));
      return null;
    });
    handle("plugin:fs|read_dir", ({ path }) => {
      if (!this.folders.has(path as string)) throw missing();
      return this.children(path as string);
    });
    handle("plugin:fs|mkdir", ({ path }) => {
      if (this.folders.has(path as string)) throw new CommandError("File exists (os error 17)", "io");
      this.folders.add(path as string);
      return null;
    });
    handle("plugin:fs|remove", ({ path, options }) => {
      const p = path as string;
      this.removed.push(p);
      if (this.files.delete(p)) return null;
      if (!this.folders.has(p)) throw missing();
      if (!(options as { recursive?: boolean })?.recursive && this.children(p).length > 0) throw new CommandError("Directory not empty (os error 39)", "io");
      for (const key of [...this.files.keys()]) if (key.startsWith(`${p}/`)) this.files.delete(key);
      for (const key of [...this.folders]) if (key === p || key.startsWith(`${p}/`)) this.folders.delete(key);
      return null;
    });
  }
}

let fake: NativeToolsFake;
let disk: MemoryFiles;
let conversion: ActiveConversion;
let bridge: FakeDesktop;

beforeEach(async () => {
  ({ fake, conversion } = await stageEngine((desktop, fake) => {
    bridge = desktop;
    disk = new MemoryFiles();
    disk.install(desktop, fake);
  }));
});
afterEach(endEngineStage);

const DOCX_BYTES = Uint8Array.from([0x50, 0x4b, 0x03, 0x04, 0xff, 0xfe, 0x00, 0x80]);

async function run(name: string, target: string, args: string[] = [], { onDisk = true, output = null as string | null } = {}) {
  const lines: string[] = [];
  const sourcePath = onDisk ? `/media/${name}` : null;
  if (sourcePath) disk.put(sourcePath, DOCX_BYTES);
  const result = await pandoc_local(testJob(new File([], name), target, { args, sourcePath, outputPath: output, log: (line) => lines.push(line) }));
  return { result, lines, call: fake.toolCalls[0] };
}

// What Pandoc writes for a Word document with pictures: the media folder it was told, and the document.
function extracting(files: Record<string, string>, text: (folder: string) => string) {
  return (call: ToolCall) => {
    const folder = call.args.find((arg) => arg.startsWith("--extract-media="))!.slice("--extract-media=".length);
    disk.folders.add(folder);
    for (const [relative, content] of Object.entries(files)) {
      const parts = relative.split("/");
      for (let i = 1; i < parts.length; i++) disk.folders.add(`${folder}/${parts.slice(0, i).join("/")}`);
      disk.put(`${folder}/${relative}`, content);
    }
    disk.put(call.args[call.args.length - 1], text(folder));
    return "";
  };
}

describe("argument lists", () => {
  it.each<[string, string, string[], (out: string, media: string) => string[]]>([
    ["docx", "md", ["--toc"], (out, media) => ["-f", "docx", "-t", "gfm-raw_html", `--extract-media=${media}`, "--wrap=preserve", "--toc", "-o", out]],
    ["docx", "md", ["--markdown_syntax", "html"], (out, media) => ["-f", "docx", "-t", "markdown", `--extract-media=${media}`, "--wrap=preserve", "-o", out]],
    [
      "docx",
      "md",
      ["--markdown_syntax=standard", "--wrap=none"],
      (out, media) => ["-f", "docx", "-t", "gfm-raw_html", `--extract-media=${media}`, "--wrap=none", "-o", out],
    ],
    ["docx", "html", [], (out) => ["-f", "docx", "-t", "html", "--standalone", "--embed-resources", "--wrap=preserve", "-o", out]],
    ["docx", "html", ["-s"], (out) => ["-f", "docx", "-t", "html", "--embed-resources", "--wrap=preserve", "-s", "-o", out]],
    ["docx", "odt", [], (out) => ["-f", "docx", "-t", "odt", "--wrap=preserve", "-o", out]],
    ["odt", "docx", [], (out) => ["-f", "odt", "-t", "docx", "-o", out]],
    ["md", "rtf", [], (out) => ["-f", "markdown", "-t", "rtf", "--standalone", "-o", out]],
    ["epub", "pdf", ["--toc"], (out) => ["-f", "epub", "-t", "latex", "--toc", "--pdf-engine=pdflatex", "--split-level=1", "-o", out]],
    ["epub", "pdf", ["--pdf-engine=xelatex"], (out) => ["-f", "epub", "-t", "latex", "--pdf-engine=xelatex", "--split-level=1", "-o", out]],
    ["md", "epub3", [], (out) => ["-f", "markdown", "-t", "epub3", "-o", out]],
  ])("%s to %s with %j", async (from, to, args, expected) => {
    fake.tool = (call) => (call.args.some((arg) => arg.startsWith("--extract-media=")) ? extracting({}, () => "text")(call) : "");
    const { call, lines } = await run(`report.${from}`, to, args);
    const out = call.args[call.args.length - 1];
    const media = call.args.find((arg) => arg.startsWith("--extract-media="))?.slice("--extract-media=".length) ?? "";
    expect(call.args).toEqual([`/media/report.${from}`, ...expected(out, media)]);
    expect(out).toMatch(new RegExp(`^/tmp/quorvex-temp-\\d+\\.${pandocOutputFormat(to)}$`));
    if (media) expect(media).toMatch(/^\/tmp\/quorvex-temp-\d+\.pandoc-media-anchor\.d$/);
    expect(call).toMatchObject({ tool: "pandoc", manualToolPath: "", workingDir: "/media", conversionId: conversion.id });
    expect(lines).toContain(`Working directory: /media`);
  });

  it("takes the media folder over from the user's own", async () => {
    fake.tool = extracting({}, () => "text");
    const { call, lines } = await run("report.docx", "md", ["--extract-media", "/home/me/pics", "--extract-media=/elsewhere", "--toc"]);
    expect(call.args.filter((arg) => arg.includes("extract-media"))).toHaveLength(1);
    expect(call.args).not.toContain("/home/me/pics");
    expect(lines).toContain("Using an isolated temporary directory instead of the requested Pandoc extract-media path");
  });

  it("writes a source without a path byte for byte when Pandoc reads it as an archive, and as UTF-8 text otherwise", async () => {
    const sent: Uint8Array[] = [];
    fake.tool = (call) => {
      sent.push(disk.files.get(call.args[0])!);
      return "";
    };
    for (const name of ["a.docx", "b.epub", "c.odt"]) {
      await pandoc_local(testJob(new File([DOCX_BYTES], name), "html"));
    }
    await pandoc_local(testJob(new File(["# Grüße\n"], "d.md"), "html"));
    expect(sent.slice(0, 3)).toEqual([DOCX_BYTES, DOCX_BYTES, DOCX_BYTES]);
    expect(new TextDecoder().decode(sent[3])).toBe("# Grüße\n");
    expect(fake.toolCalls.map((call) => call.args[0])).toEqual(expect.arrayContaining([expect.stringMatching(/\.epub$/), expect.stringMatching(/\.md$/)]));
    expect(fake.toolCalls.every((call) => call.workingDir === "/tmp")).toBe(true);
  });
});

describe("a plain text source", () => {
  // [case, the text file's bytes, the lines Pandoc's own plain writer gives back]
  it.each<[string, Uint8Array, string[]]>([
    [
      "keeps banners, field lines, double hyphens and marks as they are",
      new TextEncoder().encode("##### NOTICE #####\nFont: Mono\nAuthors: A -- B\n  * not a list _nor_ `code` <tag> 1. $x$ \\ end\n"),
      ["##### NOTICE #####", "Font: Mono", "Authors: A -- B", "  * not a list _nor_ `code` <tag> 1. $x$ \\ end"],
    ],
    [
      "keeps paragraphs apart and reads an older single-byte file",
      new Uint8Array([0x47, 0x72, 0xfc, 0xdf, 0x65, 0x0d, 0x0a, 0x0d, 0x0a, 0x2d, 0x2d]),
      ["Grüße", "", "--"],
    ],
  ])("%s", async (_name, bytes, lines) => {
    const sent: string[] = [];
    fake.tool = (call) => {
      sent.push(new TextDecoder().decode(disk.files.get(call.args[0])!));
      return "";
    };
    await pandoc_local(testJob(new File([bytes as BlobPart], "notes.txt"), "docx"));
    expect(fake.toolCalls[0].args.slice(1, 3)).toEqual(["-f", "markdown"]);
    const read = execFileSync("pandoc", ["-f", "markdown", "-t", "plain", "--wrap=none"], { input: sent[0], encoding: "utf8" });
    // A line's leading spaces come back as no-break spaces, which hold them in every page format.
    expect(
      read
        .replace(/\u00a0/g, " ")
        .trimEnd()
        .split("\n"),
    ).toEqual(lines);
  });
});

describe("refusals before any tool starts", () => {
  it.each<[string, string, string[], string]>([
    ["notes.xyz", "md", [], "Unsupported input extension: xyz"],
    ["notes.MD", "html", [], "Unsupported input extension: MD"],
    ["notes.md", "mp3", [], "Unsupported output format: mp3"],
    ["notes.docx", "md", ["--markdown_syntax"], "Invalid Markdown syntax setting."],
    ["notes.docx", "md", ["--markdown_syntax", "--toc"], "Invalid Markdown syntax setting."],
    ["notes.docx", "md", ["--markdown_syntax=fancy"], "Invalid Markdown syntax setting."],
  ])("%s to %s with %j: %s", async (name, target, args, sentence) => {
    await expect(run(name, target, args)).rejects.toThrow(sentence);
    expect(fake.toolCalls).toHaveLength(0);
  });
});

describe("failures and clean-up", () => {
  it("ends with Pandoc's reason from its exit line, and removes every temporary path", async () => {
    fake.tool = () => {
      throw new CommandError("pandoc exited with code 64: Error unzipping file\nsecond line", "toolFailed");
    };
    const lines: string[] = [];
    const failure = await pandoc_local(testJob(new File([DOCX_BYTES], "broken.docx"), "md", { log: (line) => lines.push(line) })).catch((e) => e);
    expect(failure.message).toBe("Pandoc conversion failed: Error unzipping file");
    expect(failureKind(failure)).toBe("toolFailed");
    // Input copy, output, anchor and media folder; the folder was never made.
    const [input, output, anchor] = fake.tempFiles;
    expect(disk.removed.sort()).toEqual([input, output, anchor, `${anchor}.d`].sort());
    expect(lines).toContain(`Pandoc temporary path was already absent: ${anchor}.d`);
    expect(lines).toContain(`Cleaned up Pandoc temporary file: ${output}`);
  });

  // [Pandoc's error output after its exit code, the reason the failure gives]
  it.each([
    ["File docs/json.gif not found in resource path", "File docs/json.gif not found in resource path"],
    [
      "[WARNING] Could not fetch resource docs/json.gif: replacing image with description\n[WARNING] This document format requires a nonempty <title> element.\n  Defaulting to 'guide' as the title.\nFile docs/pic.png not found in resource path",
      "File docs/pic.png not found in resource path",
    ],
    [
      "[WARNING] Missing character: There is no ≠ in font cmr10!\nError producing PDF.\n! Undefined control sequence.\nl.52 \\foo",
      "Error producing PDF. ! Undefined control sequence.",
    ],
    ["[WARNING] Could not fetch resource a.gif: replacing image with description\n[WARNING] Could not convert TeX math x", "Could not convert TeX math x"],
  ])("gives the reason of %j as %j", (output, reason) => {
    expect(pandocFailureReason(`pandoc exited with code 99: ${output}\n`)).toBe(reason);
  });

  it("never removes the source or a pre-selected output", async () => {
    fake.tool = () => {
      throw new CommandError("pandoc exited with code 1: no", "toolFailed");
    };
    disk.folders.add("/out");
    await expect(run("report.md", "html", [], { output: "/out" })).rejects.toThrow("Pandoc conversion failed: no");
    expect(fake.toolCalls[0].args.at(-1)).toBe("/out/report.html");
    expect(disk.removed).toEqual([]);
    expect(disk.files.has("/media/report.md")).toBe(true);
  });

  it("keeps the output of a successful run and removes only the media working paths", async () => {
    fake.tool = extracting({ "media/image1.png": "png" }, (folder) => `![](${folder}/media/image1.png)`);
    const { result } = await run("report.docx", "md");
    const [output, anchor] = fake.tempFiles;
    expect(disk.removed.sort()).toEqual([anchor, `${anchor}.d`].sort());
    expect(disk.files.has(output)).toBe(true);
    expect((result as { tempFilePath: string }[]).every((entry) => disk.files.has(entry.tempFilePath))).toBe(true);
  });

  it("answers a program that could not be started with the install sentence, of the missing-tool kind", async () => {
    fake.tool = () => {
      throw new CommandError("No such file or directory (os error 2)", "toolMissing");
    };
    const failure = await run("report.md", "html").catch((e) => e);
    expect(failure.message).toBe(PANDOC_MISSING_MESSAGE);
    expect(missingToolFromError(failure)).toEqual({ tool: "pandoc", name: "Pandoc" });
  });

  it("never reads a successful answer as a missing tool", async () => {
    fake.tool = () => "pandoc: command not found";
    const { result, lines } = await run("report.md", "html");
    expect(result).toEqual({ tempFilePath: fake.tempFiles[0], filename: "report.html" });
    expect(lines).toContain("pandoc: command not found");
  });
});

describe("media of a Word source", () => {
  it("delivers the referenced media under stable names and rewrites every form of their paths", async () => {
    fake.tool = extracting({ "media/image1.png": "one", "media/image2.jpeg": "two", "media/unused.gif": "three" }, (folder) =>
      [`![a](${folder}/media/image1.png)`, `<img src="file://${folder}/media/image2.jpeg">`, `![b](./media/image1.png)`].join("\n"),
    );
    const { result, lines } = await run("My Report.docx", "md");
    const [document, ...media] = result as Record<string, unknown>[];
    expect(document).toMatchObject({
      filename: "My Report.md",
      bundleKind: "pandoc-resource-bundle",
      artifactRole: "primary",
      auxiliary: false,
      role: "primary",
    });
    expect(media.map((entry) => [entry.filename, entry.mediaType, entry.sourceRelativePath, entry.referencedBy])).toEqual([
      ["My-Report-media-image1.png", "image/png", "media/image1.png", "My Report.md"],
      ["My-Report-media-image2.jpeg", "image/jpeg", "media/image2.jpeg", "My Report.md"],
    ]);
    expect(disk.text(document.tempFilePath as string)).toBe(
      ["![a](My-Report-media-image1.png)", `<img src="My-Report-media-image2.jpeg">`, "![b](My-Report-media-image1.png)"].join("\n"),
    );
    expect(disk.text(media[0].tempFilePath as string)).toBe("one");
    expect(isPandocResourceBundle(result)).toBe(true);
    expect(lines).toContain("Rewrote 3 Pandoc media reference(s) to stable relative filenames");
  });

  it.each<[string, string, string]>([
    ["org", "[[{folder}/media/image1.png]]", "[[./Report-media-image1.png]]"],
    ["asciidoc", "image::{folder}/media/image1.png[]", "image::Report-media-image1.png[]"],
    ["rst", ".. image:: {folder}/media/image1", ".. image:: Report-media-image1"],
  ])("writes the names as %s needs them", async (target, written, rewritten) => {
    fake.tool = extracting({ "media/image1.png": "one" }, (folder) => written.replace("{folder}", folder));
    const { result } = await run("Report.docx", target);
    expect(disk.text((result as { tempFilePath: string }[])[0].tempFilePath)).toBe(rewritten);
  });

  it("fails when the document still names the temporary media folder, and leaves no media behind", async () => {
    fake.tool = extracting({ "media/image1.png": "one" }, (folder) => `![](${folder}/media/image1.png) see ${folder}/media/other.png`);
    await expect(run("Report.docx", "md")).rejects.toThrow("Pandoc conversion failed: Pandoc output retained a reference to its temporary media directory");
    expect([...disk.files.keys()].filter((path) => path.startsWith("/tmp/"))).toEqual([]);
  });

  it("gives a document without pictures as one file", async () => {
    fake.tool = extracting({}, () => "plain words");
    const { result } = await run("Report.docx", "md");
    expect(result).toEqual({ tempFilePath: fake.tempFiles[0], filename: "Report.md" });
  });
});

describe("media names", () => {
  it.each<[string, string[], string[]]>([
    ["Report.docx", ["media/image2.png", "media/image1.PNG"], ["Report-media-image1.png", "Report-media-image2.png"]],
    ["Résumé final.docx", ["media/a b.jpg"], ["Re-sume-final-media-a-b.jpg"]],
    ["Report.docx", ["media/x.png", "media/X.png"], ["Report-media-X.png", "Report-media-x-2.png"]],
    ["Report.docx", ["MEDIA\\sub\\pic", "media/p.averyverylongext"], ["Report-media-sub-pic.bin", "Report-media-p.bin"]],
    ["日本.docx", ["media/日本.png"], ["document-media-resource.png"]],
  ])("%s with %j", (document, paths, names) => {
    expect(pandocMediaNames(document, paths).map((name) => name.filename)).toEqual(names);
  });
});

const primary = (filename = "doc.md", extra = {}) => ({
  tempFilePath: `/tmp/quorvex-temp-1.md`,
  filename,
  bundleKind: "pandoc-resource-bundle",
  artifactRole: "primary",
  auxiliary: false,
  role: "primary",
  ...extra,
});
const resource = (filename: string, extra = {}) => ({
  tempFilePath: `/tmp/quorvex-temp-${filename}`,
  filename,
  bundleKind: "pandoc-resource-bundle",
  artifactRole: "auxiliary",
  auxiliary: true,
  role: "resource",
  referencedBy: "doc.md",
  ...extra,
});

describe("bundle rules", () => {
  it.each<[string, unknown, boolean]>([
    ["a document and its picture", [primary(), resource("p.png")], true],
    ["a document alone", [primary()], false],
    ["two documents", [primary(), primary("other.md")], false],
    ["a picture of another document", [primary(), resource("p.png", { referencedBy: "other.md" })], false],
    ["an entry of another kind", [primary(), { ...resource("p.png"), bundleKind: "other" }], false],
  ])("%s: %s", (_, list, valid) => {
    expect(isPandocResourceBundle(list)).toBe(valid);
  });

  it.each<[string, unknown, string]>([
    ["nothing", [[], null], "Pandoc resource output did not contain any files"],
    ["a resource for another document", [primary(), resource("p.png", { referencedBy: "x.md" })], "Pandoc output contains a resource for a different document"],
    ["two documents", [primary(), primary("b.md")], "Invalid Pandoc output files"],
    ["a name with a slash", [primary(), resource("../p.png")], "Unsafe Pandoc output filename: ../p.png"],
    ["a name of dots", [{ tempFilePath: "/tmp/x", filename: ".." }], "Unsafe Pandoc output filename: .."],
    ["names equal but for case", [primary(), resource("P.png"), resource("p.PNG")], "Duplicate Pandoc output filename: p.PNG"],
  ])("refuses %s", (_, result, sentence) => {
    expect(() => pandocBundleDownload(result, "fallback.md")).toThrow(sentence);
  });

  it("flattens a result and names a single nameless file after the conversion", () => {
    expect(pandocBundleDownload([[primary(), [resource("p.png")]]], "x.md").artifacts).toHaveLength(2);
    expect(pandocBundleDownload({ tempFilePath: "/tmp/a" }, "x.md")).toEqual({
      downloadKind: "pandoc-resource-bundle-download",
      filename: "x.md",
      artifacts: [{ tempFilePath: "/tmp/a", filename: "x.md" }],
    });
  });

  it.each<[string, string, boolean]>([
    ["a.docx", "md", true],
    ["a.docx", "rst", true],
    ["a.docx", "html", false],
    ["a.docx", "odt", false],
    ["a.pdf", "md", false],
    // Through Word: the last step of the route is Pandoc's docx to rst.
    ["a.odt", "rst", true],
  ])("%s to %s yields a bundle: %s", (name, target, expected) => {
    expect(producesPandocBundle({ name }, target)).toBe(expected);
  });

  it("writes every EPUB flavour as epub", () => {
    expect([pandocOutputFormat("EPUB3"), pandocOutputFormat("Markdown"), withPandocOutputExtension("/x/a.b.docx", "epub2")]).toEqual([
      "epub",
      "markdown",
      "/x/a.b.epub",
    ]);
    expect([pandocMediaStrategy("html"), pandocMediaStrategy("gfm"), pandocMediaStrategy("pdf")]).toEqual(["embed", "sidecar", "native"]);
  });
});

// The bridge's file system as the bundle sees it.
const bridgeFiles = (): BundleFileSystem => ({
  exists: async (path) => disk.files.has(path) || disk.folders.has(path),
  readFile: async (path) => disk.files.get(path) ?? Promise.reject(new Error(MISSING_FILE)),
  writeFile: async (path, data, options) => {
    if (options?.createNew && disk.files.has(path)) throw new Error("File exists (os error 17)");
    disk.files.set(path, data);
  },
  mkdir: async (path) => {
    if (disk.folders.has(path)) throw new Error("File exists (os error 17)");
    disk.folders.add(path);
  },
  remove: async (path) => {
    disk.files.delete(path);
    disk.folders.delete(path);
  },
  names: async (folder) => disk.children(folder).map((entry) => entry.name),
});

describe("saving a bundle into a folder", () => {
  const download = () => {
    disk.put("/tmp/quorvex-temp-1.md", "![](doc-media-p.png)");
    disk.put("/tmp/quorvex-temp-p.png", "png");
    return pandocBundleDownload([primary(), resource("p.png")], "doc.md");
  };

  it("saves beside what is there, then into {name}-files, then {name}-files (2) when a name is taken in any case", async () => {
    disk.folders.add("/out/docs");
    const first = await savePandocBundle(download(), "/out/docs", bridgeFiles());
    expect(first).toEqual({ destinationDirectory: "/out/docs", savedPaths: ["/out/docs/doc.md", "/out/docs/p.png"], usedCollisionDirectory: false });
    const second = await savePandocBundle(download(), "/out/docs", bridgeFiles());
    expect(second.destinationDirectory).toBe("/out/docs/doc-files");
    expect(second.usedCollisionDirectory).toBe(true);
    disk.files.delete("/out/docs/doc.md");
    disk.put("/out/docs/DOC.MD", "mine");
    const third = await savePandocBundle(download(), "/out/docs", bridgeFiles());
    expect(third.savedPaths).toEqual(["/out/docs/doc-files (2)/doc.md", "/out/docs/doc-files (2)/p.png"]);
    expect(disk.text("/out/docs/DOC.MD")).toBe("mine");
  });

  it("on the desktop, hands the files to the native side as one set, under the names they name each other by", async () => {
    // The native side finds a name taken and lands the set in a folder of its own.
    bridge.handlers.set("commit_conversion_outputs", ({ destinations }) => (destinations as string[]).map((path) => path.replace("/out/", "/out/doc-files/")));
    const saved = await savePandocBundle(download(), "/out");
    expect(bridge.calledWith("commit_conversion_outputs")).toEqual([
      expect.objectContaining({ sources: ["/tmp/quorvex-temp-1.md", "/tmp/quorvex-temp-p.png"], destinations: ["/out/doc.md", "/out/p.png"], together: "doc" }),
    ]);
    expect(saved).toEqual({
      destinationDirectory: "/out/doc-files",
      savedPaths: ["/out/doc-files/doc.md", "/out/doc-files/p.png"],
      usedCollisionDirectory: true,
    });
    // The page writes none of them itself, and leaves the kept copies to its caller.
    expect(bridge.calledWith("plugin:fs|write_file")).toEqual([]);
    expect(bridge.calledWith("remove_owned_temp_file")).toEqual([]);
  });

  it("moves into a folder of its own when a name is taken between the look and the write, and takes nothing of the other's", async () => {
    const files = bridgeFiles();
    const write = files.writeFile;
    files.writeFile = async (path, data, options) => {
      if (path === "/out/p.png" && !disk.files.has(path)) disk.put(path, "theirs");
      return write(path, data, options);
    };
    const saved = await savePandocBundle(download(), "/out", files);
    expect(saved.destinationDirectory).toBe("/out/doc-files");
    expect(disk.text("/out/p.png")).toBe("theirs");
    expect(disk.files.has("/out/doc.md")).toBe(false);
  });

  it("removes what it wrote and its own folder when a write fails", async () => {
    disk.put("/out/doc.md", "mine");
    const files = bridgeFiles();
    const write = files.writeFile;
    files.writeFile = async (path, data, options) => {
      if (path.endsWith("p.png")) throw new Error("No space left on device (os error 28)");
      return write(path, data, options);
    };
    await expect(savePandocBundle(download(), "/out", files)).rejects.toThrow("No space left on device");
    expect(disk.folders.has("/out/doc-files")).toBe(false);
    expect(disk.files.has("/out/doc-files/doc.md")).toBe(false);
    expect(disk.text("/out/doc.md")).toBe("mine");
  });

  it.each<[string, unknown, string | null, string]>([
    ["anything but a download record", [primary()], "/out", "Expected a Pandoc document and its resources"],
    [
      "no folder",
      { downloadKind: "pandoc-resource-bundle-download", filename: "doc.md", artifacts: [] },
      null,
      "A destination folder is required for the Pandoc output files",
    ],
    [
      "a resource for another document",
      { downloadKind: "pandoc-resource-bundle-download", filename: "doc.md", artifacts: [primary(), resource("p.png", { referencedBy: "z.md" })] },
      "/out",
      "Pandoc output contains a resource for a different document",
    ],
  ])("refuses %s", async (_, value, folder, sentence) => {
    await expect(savePandocBundle(value, folder, bridgeFiles())).rejects.toThrow(sentence);
  });
});

describe("staging a bundle for the next step", () => {
  it("hands on a copy of the document naming the media by their temporary names, and removes it afterwards", async () => {
    disk.put("/tmp/quorvex-temp-1.md", "![](doc-media-p.png) ![](doc-media-p)");
    const bundle = [primary(), resource("doc-media-p.png", { tempFilePath: "/tmp/quorvex-temp-7.png" })];
    const lines: string[] = [];
    let seen = "";
    const answer = await stagePandocDocument(
      bundle,
      async ({ file, originalFilePath, auxiliaries }) => {
        seen = disk.text(file.path);
        expect([file.name, originalFilePath, auxiliaries.length]).toEqual(["doc.md", file.path, 1]);
        return "next";
      },
      (line) => lines.push(line),
    );
    expect(answer).toBe("next");
    expect(seen).toBe("![](quorvex-temp-7.png) ![](quorvex-temp-7)");
    const staged = lines[0].replace("Staged Pandoc document: ", "");
    expect(disk.files.has(staged)).toBe(false);
    expect(lines).toContain(`Cleaned up staged Pandoc document: ${staged}`);
  });

  it.each<[string, unknown[], string]>([
    ["an invalid bundle", [primary()], "Invalid Pandoc output files"],
    [
      "a resource without a temporary file",
      [primary(), resource("p.png", { tempFilePath: "" })],
      "A Pandoc resource is missing its filename or temporary path",
    ],
  ])("refuses %s", async (_, bundle, sentence) => {
    disk.put("/tmp/quorvex-temp-1.md", "text");
    await expect(
      stagePandocDocument(
        bundle as never,
        async () => null,
        () => {},
      ),
    ).rejects.toThrow(sentence);
  });
});
