import { describe, expect, it } from "vitest";
import { allInputsRoutable } from "./args";
import { buildCatalogue, desktopCatalogue, TARGET_DISPLAY_ORDER } from "./catalogue";
import { groupTargetOptions, initialTarget, inputKey, matchesPageInput, pageFormats, recommendedTargets, suggestionCategory } from "./suggestions";

const mappings = desktopCatalogue.fromToMappings;
/** Every target that all inputs reach, in display order: what the converter window offers. */
const reachable = (inputs: string[]) => TARGET_DISPLAY_ORDER.filter((t) => allInputsRoutable(inputs, t, mappings));
const recommend = (inputs: string[]) => recommendedTargets(inputs, reachable(inputs)).join(" ");

describe("recommendedTargets", () => {
  it.each([
    [["png"], "jpg webp avif pdf tiff gif ico"],
    [["jpeg"], "webp png avif pdf tiff gif ico"],
    [["heic"], "jpg png webp avif pdf tiff gif ico"],
    [["mp4"], "mov webm gif mkv mp3 m4a avi"],
    [["mp4", "mov"], "webm gif mkv mp3 m4a avi"],
    [["png", "mp4"], "gif jpg mov webm webp avif mkv tiff"],
    [["wav", "mp4"], "mp3 m4a mov webm flac aac mkv ogg"],
    [["pdf"], "docx txt png md jpg pptx odt epub"],
    [["docx"], "pdf odt txt md html rtf epub"],
    [["md"], "pdf docx txt html epub odt rtf"],
    [["xlsx"], "csv ods"],
    [["pptx"], "pdf png jpg"],
    [["eml"], "pdf html txt png jpg"],
    [["cbr"], "cbz pdf png jpg cbt"],
    [["srt"], "vtt ass ssa sbv txt docx pdf"],
    [["aif"], "mp3 m4a wav flac aac ogg opus"],
  ])("for %j: %s", (inputs, expected) => {
    expect(recommend(inputs)).toBe(expected);
  });

  it("compares inputs and candidates without case", () => {
    expect(recommendedTargets(["PNG", "png"], ["JPG", "PNG", "webp", "jpg"])).toEqual(["jpg", "webp"]);
  });

  it("returns nothing without inputs, and honours the limit", () => {
    expect(recommendedTargets([], ["pdf"])).toEqual([]);
    expect(recommendedTargets(["png"], reachable(["png"]), { limit: 2 })).toEqual(["jpg", "webp"]);
  });

  it("puts the targets the page reaches by itself first in a browser build", () => {
    const browser = buildCatalogue({ desktop: false }).fromToMappings;
    // jpg -> webp, tiff, ico are in-page pairs; png, avif, pdf, gif are not.
    expect(recommendedTargets(["jpg"], reachable(["jpg"]), { browser: true, mappings: browser })).toEqual(["webp", "tiff", "ico", "png", "avif", "pdf", "gif"]);
    expect(recommendedTargets(["jpg"], reachable(["jpg"]), { browser: true })).toEqual(
      recommendedTargets(["jpg"], reachable(["jpg"]), { browser: true, mappings: browser }),
    );
  });

  it.each([
    ["xlsx", "spreadsheet"],
    ["tsv", "spreadsheet"],
    ["pptx", "presentation"],
    ["srt", "subtitle"],
    ["msg", "email"],
    ["cbz", "comic"],
    ["gif", "video"],
    ["rm", "video"],
    ["flac", "audio"],
    ["heic", "image"],
    ["epub", "document"],
    ["unknown", "document"],
  ])("the kind of %s is %s", (format, kind) => {
    expect(suggestionCategory(format)).toBe(kind);
  });
});

describe("groupTargetOptions", () => {
  const groups = [
    { label: "Image", options: [{ value: "jpg" }, { value: "webp" }, { value: "bmp" }] },
    { label: "Document", options: [{ value: "pdf", note: "first" }, { value: "html" }] },
    { label: "Other", options: [{ value: "pdf", note: "later" }, { value: "avif" }] },
  ];

  it("puts a Recommended group on top and takes its options out of the others", () => {
    expect(groupTargetOptions(groups, ["png"])).toEqual([
      {
        label: "Recommended",
        options: [{ value: "jpg" }, { value: "webp" }, { value: "avif" }, { value: "pdf", note: "later" }],
      },
      { label: "Image", options: [{ value: "bmp" }] },
      { label: "Document", options: [{ value: "html" }] },
    ]);
  });

  it("keeps the groups without a Recommended group when there are no inputs", () => {
    const plain = [
      { label: "A", options: [{ value: "pdf" }] },
      { label: "B", options: [{ value: "pdf" }, { value: "png" }] },
    ];
    expect(groupTargetOptions(plain, [])).toEqual([
      { label: "A", options: [{ value: "pdf" }] },
      { label: "B", options: [{ value: "png" }] },
    ]);
  });
});

describe("initialTarget", () => {
  const webpForJpgPng = { format: "webp", inputKey: "jpg,png" };

  it.each([
    // remembered choices
    [["png", "jpg"], ["jpg", "webp"], { choice: webpForJpgPng }, "webp"],
    [["png"], ["jpg", "webp"], { choice: webpForJpgPng }, "jpg"],
    [["png"], ["jpg", "webp"], { choice: { format: "WEBP", inputKey: "" } }, "webp"],
    [["png"], ["jpg"], { choice: { format: "webp", inputKey: "" } }, "jpg"],
    // the page's own conversion
    [["png"], ["jpg", "pdf"], { outputFormat: "PDF", pageInputFormat: "image" }, "pdf"],
    [["png", "mp4"], ["gif", "pdf"], { outputFormat: "pdf", pageInputFormat: "image" }, "gif"],
    [["jpeg"], ["png", "pdf"], { outputFormat: "pdf", pageInputFormat: "jpg" }, "pdf"],
    [["docx"], ["odt", "pdf"], { outputFormat: "pdf", pageInputFormat: "word" }, "pdf"],
    [["png"], ["jpg", "pdf"], { outputFormat: "pdf" }, "pdf"],
    // remembered first, then page, then the first offered
    [["png"], ["jpg", "pdf", "webp"], { choice: { format: "webp", inputKey: "png" }, outputFormat: "pdf" }, "webp"],
    [["png"], [], {}, null],
  ])("for %j offered %j with %j picks %s", (inputs, offered, context, expected) => {
    expect(initialTarget(inputs, offered, context)).toBe(expected);
  });

  it("keys a selection by its distinct lower-cased formats", () => {
    expect(inputKey(["PNG", "jpg", "png"])).toBe("jpg,png");
    expect(inputKey([])).toBe("");
  });

  it.each([
    ["png", "image", true],
    ["mp4", "image", false],
    ["gif", "video", true],
    ["flac", "audio", true],
    ["md", "document", true],
    ["eml", "email", true],
    ["doc", "word", true],
    ["aif", "AIFF", true],
    ["png", "jpg", false],
  ])("input %s matches the page format %s: %s", (input, page, expected) => {
    expect(matchesPageInput(input, page)).toBe(expected);
  });
});

describe("pageFormats", () => {
  it.each([
    ["/jpg-to-png/?x=1", "jpg", "png"],
    ["/image-to-pdf", "image", "pdf"],
    ["/tools/HEIC-to-JPG#top", "heic", "jpg"],
    ["/", null, null],
    ["/index.html", null, null],
    ["/a-to-b-to-c", null, null],
  ])("of %s gives %s and %s", (path, pageInputFormat, outputFormat) => {
    expect(pageFormats(path)).toEqual({ pageInputFormat, outputFormat });
  });
});
