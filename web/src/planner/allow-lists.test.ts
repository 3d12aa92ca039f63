import { describe, expect, it } from "vitest";
import { ALLOWED_OPTIONS, filterPandocArgs, filterToolArgs, hasPandocOption, isAllowedOption, ToolId } from "./allow-lists";

const filtered = (args: (string | number)[], tool: string) => {
  const log: string[] = [];
  return { out: filterToolArgs(args, tool, (line) => log.push(line)), log };
};
const refused = (tool: string, what: string) => `Filtered out incompatible argument for ${tool}: ${what}`;

describe("allow-list table", () => {
  it.each([
    [ToolId.FFMPEG, 88],
    [ToolId.IMAGEMAGICK, 69],
    [ToolId.PANDOC, 114],
    [ToolId.LIBREOFFICE, 8],
    [ToolId.AFCONVERT, 50],
    [ToolId.ICONUTIL, 4],
    [ToolId.PDF_COMPRESSION, 1],
  ])("%s lists %i distinct names without dashes", (tool, count) => {
    const list = ALLOWED_OPTIONS[tool];
    expect(list).toHaveLength(count);
    expect(new Set(list).size).toBe(count);
    expect(list.every((name) => !name.startsWith("-") && name.trim() === name && name !== "")).toBe(true);
  });
});

describe("filterToolArgs", () => {
  // [tool, arguments, kept, logged lines]
  it.each<[string, (string | number)[], (string | number)[], string[]]>([
    // FFmpeg: one spelling, inline values split off, stream specifiers.
    ["ffmpeg", ["-c:v=libx264", "--crf", "23"], ["-c:v", "libx264", "-crf", "23"], []],
    ["ffmpeg", ["-c:v:0", "libx265", "-b:a:1", "96k", "-disposition:v", "default"], ["-c:v:0", "libx265", "-b:a:1", "96k", "-disposition:v", "default"], []],
    ["ffmpeg", ["-metadata:s:a:0", "language=eng", "-an"], ["-an"], [refused("ffmpeg", "-metadata:s:a:0 language=eng")]],
    ["ffmpeg", ["-codec:q", "x"], [], [refused("ffmpeg", "-codec:q x")]],
    // Values that look like flags.
    ["ffmpeg", ["-itsoffset", "-1.5", "-ss", "-2"], ["-itsoffset", "-1.5", "-ss", "-2"], []],
    ["ffmpeg", ["-map", "-0:a", "-map", "-xerror"], ["-map", "-0:a", "-map", "-xerror"], []],
    ["ffmpeg", ["-map", "-vf", "scale=2:2"], ["-map", "-vf", "scale=2:2"], []],
    ["ffmpeg", ["-crf", "-xerror"], ["-crf"], [refused("ffmpeg", "-xerror")]],
    // Refusals, with and without their value.
    ["ffmpeg", ["-xerror", "-crf", "20"], ["-crf", "20"], [refused("ffmpeg", "-xerror")]],
    ["ffmpeg", ["-foo", "bar", "-t", "3"], ["-t", "3"], [refused("ffmpeg", "-foo bar")]],
    ["ffmpeg", ["-foo=bar", "baz"], ["baz"], [refused("ffmpeg", "-foo=bar"), 'Warning: Encountered standalone value "baz" without a flag - including it']],
    ["ffmpeg", ["-dump_attachment:t", "-1"], [], [refused("ffmpeg", "-dump_attachment:t -1")]],
    ["ffmpeg", ["out.mp4"], ["out.mp4"], ['Warning: Encountered standalone value "out.mp4" without a flag - including it']],
    // ImageMagick keeps the spelling it was given.
    ["imagemagick", ["--resize", "50%", "-quality=80", "-flatten"], ["--resize", "50%", "-quality", "80", "-flatten"], []],
    ["imagemagick", ["-write", "/tmp/x.png", "-strip"], ["-strip"], [refused("imagemagick", "-write /tmp/x.png")]],
    ["imagemagick", ["-map", "-0:a"], [], [refused("imagemagick", "-map"), refused("imagemagick", "-0:a")]],
    // LibreOffice.
    ["libreoffice", ["--convert-to", "pdf", "--headless", "--outdir", "/out"], ["--convert-to", "pdf", "--headless", "--outdir", "/out"], []],
    ["libreoffice", ["-env:UserInstallation=file:///x", "--norestore"], ["--norestore"], [refused("libreoffice", "-env:UserInstallation=file:///x")]],
    // afconvert.
    ["afconvert", ["-d", "aac", "-b", 256000, "-s", "3"], ["-d", "aac", "-b", 256000, "-s", "3"], []],
    ["afconvert", ["-x", "1", "--soundcheck-generate"], ["--soundcheck-generate"], [refused("afconvert", "-x 1")]],
    // iconutil.
    ["iconutil", ["-c", "icns", "--output", "a.icns"], ["-c", "icns", "--output", "a.icns"], []],
    ["iconutil", ["-V", "icns"], [], [refused("iconutil", "-V icns")]],
    // The in-page PDF compression takes its one level.
    ["pdf_compression", ["-compressionLevel", "3", "-crf", "20"], ["-compressionLevel", "3"], [refused("pdf_compression", "-crf 20")]],
    // A tool without a list passes everything on.
    ["tex", ["-interaction", "nonstopmode"], ["-interaction", "nonstopmode"], ['Warning: Unknown tool "tex" - no argument filtering applied']],
  ])("%s: %j", (tool, args, kept, logged) => {
    const { out, log } = filtered(args, tool);
    expect(out).toEqual(kept);
    expect(log).toEqual(logged);
  });

  it("gives an empty list for no arguments and leaves its input alone", () => {
    expect(filterToolArgs([], "ffmpeg")).toEqual([]);
    expect(filterToolArgs(undefined, "ffmpeg")).toEqual([]);
    const args = ["--crf", "23"];
    filterToolArgs(args, "ffmpeg");
    expect(args).toEqual(["--crf", "23"]);
  });
});

describe("filterPandocArgs", () => {
  it.each<[string[], string[], string[]]>([
    [["-toc", "-N", "-s"], ["--toc", "-N", "-s"], []],
    [["--template=x.tex", "--toc-depth", "2"], ["--template=x.tex", "--toc-depth", "2"], []],
    [["-from=md", "-metadata=title=A b"], ["--from=md", "--metadata=title=A b"], []],
    [["--foo=bar", "--standalone"], ["--standalone"], [refused("pandoc", "--foo=bar")]],
    [["--lua-filter", "f.lua", "--unknown", "x", "--css=a.css"], ["--lua-filter", "f.lua", "--css=a.css"], [refused("pandoc", "--unknown x")]],
    [["-xyz", "1"], [], [refused("pandoc", "-xyz 1")]],
  ])("%j", (args, kept, logged) => {
    const log: string[] = [];
    expect(filterPandocArgs(args, (line) => log.push(line))).toEqual(kept);
    expect(log).toEqual(logged);
  });
});

describe("isAllowedOption and hasPandocOption", () => {
  it.each([
    ["crf", "ffmpeg", true],
    ["-crf", "ffmpeg", true],
    ["c:a:1", "ffmpeg", true],
    ["metadata:s:a:0", "ffmpeg", false],
    ["c:v:0", "imagemagick", false],
    ["resize", "imagemagick", true],
    ["crf", "tex", false],
    ["compressionLevel", "pdf_compression", true],
  ])("%s for %s: %s", (option, tool, allowed) => {
    expect(isAllowedOption(option, tool)).toBe(allowed);
  });

  it.each([
    [["--standalone"], "standalone", true],
    [["-s"], "standalone", true],
    [["-s"], "toc", false],
    [["--toc=true"], "toc", true],
    [["--tocx"], "toc", false],
    [["--pdf-engine", "xelatex"], "pdf-engine", true],
  ])("%j sets %s: %s", (args, name, set) => {
    expect(hasPandocOption(args, name)).toBe(set);
  });
});
