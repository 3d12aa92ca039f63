import { describe, expect, it, vi } from "vitest";
import { mappingsOf } from "./testing";
import {
  availableTools,
  builtInTools,
  conversionLabel,
  missingTools,
  missingToolsFor,
  needsMagickForPdf,
  routeTools,
  stepTools,
  toolLogEvent,
  type ToolHost,
} from "./tools";

const req = (tools: string, soft = "") => ({
  tools: tools ? tools.split(" ") : [],
  soft: soft ? soft.split(" ") : [],
});

describe("stepTools", () => {
  it.each([
    ["eps", "eps", req("")],
    ["srt", "docx", req("")],
    ["txt", "pdf", req("pandoc tex")],
    ["md", "pdf", req("pandoc tex")],
    ["pdf", "png", req("")],
    ["pdf", "jpg", req("magick")],
    ["pdf", "docx", req("")],
    ["pdf", "odt", req("libreoffice")],
    ["heic", "pdf", req("magick")],
    ["tiff", "pdf", req("magick")],
    ["jpg", "pdf", req("")],
    ["png", "html", req("")],
    ["cbr", "jpg", req("")],
    ["pdf", "cbz", req("")],
    ["cbz", "cbt", req("")],
    ["msg", "eml", req("")],
    ["eml", "msg", req("")],
    ["eml", "plain", req("")],
    ["svg", "webp", req("")],
    ["png", "svgz", req("")],
    ["png", "icns", req("iconutil")],
    ["mp3", "sd2", req("afconvert")],
    ["png", "jpg", req("ffmpeg", "magick")],
    ["png", "ico", req("magick")],
    ["heic", "png", req("magick")],
    ["raw", "jpg", req("magick")],
    ["gif", "png", req("ffmpeg")],
    ["mp4", "mp3", req("ffmpeg")],
    ["docx", "pdf", req("libreoffice")],
    ["epub", "pdf", req("pandoc tex")],
    ["md", "docx", req("pandoc")],
    ["txt", "txt", req("pandoc")],
    ["PNG", "ICNS", req("iconutil")],
  ])("%s -> %s needs %o", (from, to, expected) => {
    expect(stepTools(from, to)).toEqual(expected);
  });

  it.each([
    ["jpg", "cbz"],
    ["mp3", "cbz"],
    ["xyz", "abc"],
    ["md", "srt"],
  ])("%s -> %s has no requirement", (from, to) => {
    expect(stepTools(from, to)).toBeNull();
  });
});

describe("routeTools", () => {
  it.each([
    ["mp4", "mp3", { tools: ["ffmpeg"], soft: [], steps: 1 }],
    ["txt", "pdf", { tools: ["libreoffice", "pandoc"], soft: [], steps: 2 }],
    ["docx", "jpg", { tools: ["ffmpeg", "libreoffice"], soft: ["magick"], steps: 3 }],
    ["webp", "mp4", { tools: ["ffmpeg"], soft: ["magick"], steps: 2 }],
    ["heic", "mov", { tools: ["ffmpeg", "magick"], soft: [], steps: 2 }],
    ["srt", "cbz", { tools: [], soft: [], steps: 2 }],
    ["flac", "sd2", { tools: ["afconvert", "ffmpeg"], soft: [], steps: 2 }],
    ["webp", "icns", { tools: ["ffmpeg", "iconutil"], soft: [], steps: 2 }],
    ["svg", "pdf", { tools: [], soft: [], steps: 1 }],
    ["WEBP", "MP4", { tools: ["ffmpeg"], soft: ["magick"], steps: 2 }],
    ["mp4", "pdf", null],
    ["xyz", "pdf", null],
  ])("%s -> %s", (from, to, expected) => {
    expect(routeTools(from, to)).toEqual(expected);
  });

  it("keeps a tool out of soft when another step requires it", () => {
    // png -> jpg uses ImageMagick only for transparent sources; jpg -> ico requires it.
    expect(routeTools("png", "ico", mappingsOf({ image: "png>jpg jpg>ico" }))).toEqual({
      tools: ["ffmpeg", "magick"],
      soft: [],
      steps: 2,
    });
  });
});

describe("tool sets", () => {
  it.each([
    ["mac_arm64", ["iconutil", "afconvert"]],
    ["linux_x86_64", ["iconutil", "afconvert"]],
    ["linux_arm64", ["iconutil", "afconvert"]],
    ["windows_x86_64", []],
    ["", []],
  ])("built-in tools of %j", (platform, expected) => {
    expect(builtInTools(platform)).toEqual(expected);
  });

  it("joins built-in and installed tools", () => {
    expect(availableTools()).toEqual(new Set());
    expect(availableTools(["ffmpeg"], "linux_x86_64")).toEqual(new Set(["iconutil", "afconvert", "ffmpeg"]));
  });

  it("reports missing required tools in requirement order, from a set or a list", () => {
    const r = routeTools("docx", "jpg");
    expect(missingTools(r, new Set(["ffmpeg"]))).toEqual(["libreoffice"]);
    expect(missingTools(r, [])).toEqual(["ffmpeg", "libreoffice"]);
    expect(missingTools(null, [])).toEqual([]);
  });

  it.each([
    ["heic", true],
    ["TGA", true],
    ["tiff", true],
    ["png", false],
  ])("needsMagickForPdf(%s) is %s", (format, expected) => {
    expect(needsMagickForPdf(format)).toBe(expected);
  });

  it("labels a conversion with distinct upper-cased inputs", () => {
    expect(conversionLabel(["png", "jpg", "png"], "pdf")).toBe("PNG, JPG → PDF");
  });
});

describe("toolLogEvent", () => {
  // The names the native tool runner sends each tool's lines under.
  it.each([
    ["ffmpeg", "ffmpeg-log"],
    ["magick", "magick-log"],
    ["libreoffice", "libreoffice-log"],
    ["sips", "sips-log"],
    ["iconutil", "iconutil-log"],
    ["pandoc", "ffmpeg-log"],
    ["tex", "ffmpeg-log"],
  ])("%s lines arrive as %s", (tool, event) => {
    expect(toolLogEvent(tool)).toBe(event);
  });
});

describe("missingToolsFor", () => {
  const host = (installed: string[], platform: string | Error = "linux_x86_64"): ToolHost => ({
    installedTools: vi.fn(async () => installed),
    platform: vi.fn(async () => {
      if (platform instanceof Error) throw platform;
      return platform;
    }),
  });

  it.each([
    [["png", "jpg"], "pdf", [], "mac_arm64", []],
    [["docx"], "jpg", ["ffmpeg"], "mac_arm64", ["libreoffice"]],
    [["png"], "icns", [], "windows_x86_64", []],
    [["png"], "icns", [], "linux_x86_64", []],
    [["webp"], "icns", [], "linux_x86_64", ["ffmpeg"]],
    [["png"], "jpg", [], "linux_x86_64", ["ffmpeg"]],
    [["md", "docx"], "jpg", [], "mac_arm64", ["ffmpeg", "pandoc", "libreoffice", "tex"]],
    [["mp4"], "pdf", [], "mac_arm64", []],
  ])("%j -> %s with %j installed on %s misses %j", async (inputs, target, installed, platform, expected) => {
    expect(await missingToolsFor(inputs, target, host(installed, platform))).toEqual(expected);
  });

  // Looking for a tool starts it: a photo's job must not start LibreOffice to learn that it is there.
  it.each([
    [["jpg"], "jpg", ["ffmpeg"]],
    [["png", "jpg"], "pdf", []],
    [["md", "docx"], "jpg", ["ffmpeg", "libreoffice", "pandoc", "tex"]],
  ])("%j -> %s looks only for %j", async (inputs, target, asked) => {
    const tools = host([]);
    await missingToolsFor(inputs, target, tools);
    expect(tools.installedTools).toHaveBeenCalledWith(asked);
  });

  it("counts a failed platform query as no platform for that call only, and keeps an answer", async () => {
    const failing = host([], new Error("no bridge"));
    expect(await missingToolsFor(["flac"], "sd2", failing)).toEqual(["ffmpeg"]);
    expect(await missingToolsFor(["mp3"], "sd2", failing)).toEqual([]);
    expect(failing.platform).toHaveBeenCalledTimes(2);
    expect(failing.installedTools).toHaveBeenCalledTimes(2);

    const recovering = host([], "mac_arm64");
    vi.mocked(recovering.platform).mockRejectedValueOnce(new Error("no bridge"));
    for (let i = 0; i < 3; i += 1) await missingToolsFor(["png"], "jpg", recovering);
    expect(recovering.platform).toHaveBeenCalledTimes(2);
  });

  it("fails when the installed tools cannot be read", async () => {
    const broken: ToolHost = {
      installedTools: async () => {
        throw new Error("installed_tools failed");
      },
      platform: async () => "linux_x86_64",
    };
    await expect(missingToolsFor(["png"], "jpg", broken)).rejects.toThrow("installed_tools failed");
  });
});
