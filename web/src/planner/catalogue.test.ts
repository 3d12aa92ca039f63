import { describe, expect, it, vi } from "vitest";
import { allPairs, buildCatalogue, CATEGORY_ORDER, categoryTargets, desktopCatalogue as c, isMagickPair, pandocName, TARGET_DISPLAY_ORDER } from "./catalogue";

const pairs = allPairs(c.fromToMappings);
const has = (from: string, to: string) => pairs.some((p) => p.from === from && p.to === to);
const targetsOf = (from: string) => pairs.filter((p) => p.from === from).map((p) => p.to);

describe("catalogue counts", () => {
  it("holds 2,552 pairs in the stated category sizes", () => {
    expect(pairs).toHaveLength(2552);
    expect(Object.keys(c.fromToMappings)).toEqual([...CATEGORY_ORDER]);
    expect(CATEGORY_ORDER.map((k) => c.fromToMappings[k].length)).toEqual([342, 651, 224, 1217, 13, 15, 90]);
  });

  it.each([
    ["imageFormats", 27],
    ["videoFormats", 19],
    ["audioFormats", 19],
    ["emailFormats", 2],
    ["comicFormats", 3],
    ["subtitleFormats", 5],
    ["inDocs", 47],
    ["outDocs", 63],
  ] as const)("%s has %i distinct formats", (key, size) => {
    expect(new Set(c[key]).size).toBe(size);
    expect(c[key]).toHaveLength(size);
  });

  it.each([
    ["libreOfficeFormats", 14],
    ["magickFormats", 111],
    ["transparencyAwareFormats", 2],
    ["iconutilFormats", 3],
    ["afconvertFormats", 14],
  ] as const)("%s is a set of %i pairs", (key, size) => {
    expect(new Set(c[key].map((p) => `${p.from}>${p.to}`)).size).toBe(size);
    expect(c[key]).toHaveLength(size);
  });

  it("has docFormats equal to inDocs, 68 Pandoc names and the application version", () => {
    expect(c.docFormats).toEqual(c.inDocs);
    expect(Object.keys(c.formatMap)).toHaveLength(68);
    expect(c.version).toBe("2.0.1");
  });

  it("offers 117 targets, each exactly once in the display order", () => {
    expect(TARGET_DISPLAY_ORDER).toHaveLength(117);
    expect(new Set(TARGET_DISPLAY_ORDER)).toEqual(new Set(pairs.map((p) => p.to)));
  });

  it.each([
    ["audio", 36],
    ["video", 43],
    ["image", 18],
    ["doc", 57],
  ] as const)("the %s category has %i targets", (category, size) => {
    expect(categoryTargets(c.fromToMappings, category).size).toBe(size);
  });

  it("derives the audio and video target sets the catalogue describes", () => {
    const audio = new Set([...c.audioFormats.filter((f) => f !== "paf"), ...c.videoFormats]);
    expect(categoryTargets(c.fromToMappings, "audio")).toEqual(audio);
    const video = new Set([
      ...c.videoFormats,
      ...c.audioFormats.filter((f) => !["aif", "sd2", "paf"].includes(f)),
      ..."jpg jpeg png webp bmp tiff ico pcx tga".split(" "),
    ]);
    expect(categoryTargets(c.fromToMappings, "video")).toEqual(video);
  });
});

describe("search order", () => {
  it("keeps each source's targets in table order", () => {
    expect(targetsOf("aac").join(" ")).toBe("caf au wv mp3 m4a wav flac wma ogg rm tta ra mka aiff aif mkv sd2 opus aac");
    expect(targetsOf("svgz").join(" ")).toBe("svg jpg jpeg png webp pdf");
    expect(targetsOf("srt").join(" ")).toBe("vtt ass ssa sbv txt plain html md markdown docx pdf png jpg jpeg webp json csv tsv");
  });

  it("puts a source's earlier categories first", () => {
    expect(targetsOf("png").slice(0, 18)).toEqual(c.videoFormats.filter((f) => f !== "gif"));
    expect(targetsOf("png")[18]).toBe("webp");
    expect(targetsOf("gif").slice(-5)).toEqual(["gif", "gif", "avif", "pdf", "html"]);
    expect(targetsOf("rm").at(-1)).toBe("rm");
    expect(targetsOf("pdf")).toEqual(["odt", "pptx", "md", "docx", "txt", "png", "pdf", "cbz", "cbt"]);
  });

  it("lists the shared same-format pairs in both of their categories", () => {
    const self = (category: keyof typeof c.fromToMappings) => c.fromToMappings[category].filter((p) => p.from === p.to).map((p) => p.from);
    expect(self("audio").sort()).toEqual("mp3 aac m4a wav flac ogg opus wma mka wv rm".split(" ").sort());
    expect(self("video").sort()).toEqual("mp4 avi mkv mov wmv flv webm m4v mpg mpeg asf ogv ts mts m2ts vob f4v gif rm".split(" ").sort());
    expect(self("image").sort()).toEqual("jpg jpeg png gif bmp tiff webp ico psd eps pcx tga avif".split(" ").sort());
    expect(self("doc").sort()).toEqual(["pdf", "txt"]);
    expect([...self("email"), ...self("comic"), ...self("subtitle")]).toEqual([]);
  });
});

describe("memberships", () => {
  it.each([
    ["txt", "pdf", false],
    ["csv", "pdf", false],
    ["xlsx", "pdf", false],
    ["ods", "pdf", false],
    ["pdf", "jpg", false],
    ["md", "pdf", true],
    ["docx", "pdf", true],
    ["odt", "pdf", true],
    ["epub", "pdf", true],
    ["pptx", "pdf", true],
  ])("%s -> %s is a catalogue pair: %s", (from, to, expected) => {
    expect(has(from, to)).toBe(expected);
  });

  it("has icns only as a target, and eps and psd reaching only themselves", () => {
    expect(targetsOf("icns")).toEqual([]);
    expect(targetsOf("eps")).toEqual(["eps"]);
    expect(targetsOf("psd")).toEqual(["psd"]);
    expect(isMagickPair("pdf", "jpg")).toBe(true);
  });

  it.each([
    ["plain", "plain"],
    ["mmd", "markdown_mmd"],
    ["markua", "markua"],
    ["txt", "markdown"],
    ["json", "csljson"],
    ["mp4", null],
    ["toString", null],
  ])("Pandoc name of %s is %s", (format, name) => {
    expect(pandocName(format)).toBe(name);
  });
});

describe("browser build", () => {
  const browser = buildCatalogue({ desktop: false });
  const demo = (k: keyof typeof browser.fromToMappings) => browser.fromToMappings[k].filter((p) => p.demo === true);

  it("marks the page's own pairs without reordering anything", () => {
    expect(CATEGORY_ORDER.map((k) => demo(k).length)).toEqual([250, 517, 70, 5, 0, 15, 90]);
    expect(allPairs(browser.fromToMappings).map((p) => `${p.from}>${p.to}`)).toEqual(pairs.map((p) => `${p.from}>${p.to}`));
    for (const p of allPairs(browser.fromToMappings)) expect(p.demo === undefined || p.demo === true).toBe(true);
  });

  it.each([
    ["video", "mp4", "mp3", true],
    ["video", "mp4", "m4a", false],
    ["audio", "rm", "mkv", true],
    ["audio", "rm", "rm", true],
    ["video", "rm", "rm", false],
    ["audio", "mp3", "aac", false],
    ["image", "jpg", "png", false],
    ["image", "jpeg", "png", true],
    ["doc", "pdf", "docx", true],
  ] as const)("in %s, %s -> %s carries demo: %s", (category, from, to, expected) => {
    const pair = browser.fromToMappings[category].find((p) => p.from === from && p.to === to);
    expect(pair).toBeDefined();
    expect(pair?.demo === true).toBe(expected);
  });

  it("logs the demo notice only for a browser catalogue, and the desktop one carries no marks", () => {
    const log = vi.fn();
    buildCatalogue({ desktop: true, log });
    expect(log).not.toHaveBeenCalled();
    buildCatalogue({ desktop: false, log });
    expect(log).toHaveBeenCalledWith("Running in demo mode");
    expect(pairs.some((p) => "demo" in p)).toBe(false);
  });
});
