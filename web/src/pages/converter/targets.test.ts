import { describe, expect, it } from "vitest";
import { desktopCatalogue, fileExtension } from "../../planner";
import { blockedTarget, targetGroups } from "./targets";

const mappings = desktopCatalogue.fromToMappings;
const formatsOf = (names: string) => names.split(" ").map((name) => fileExtension({ name }));

describe("files with no target in common", () => {
  // [the batch, the target the others share, the formats that keep the batch from it]
  it.each([
    ["tone.wav report.pdf letter.docx book.cbz photo.jpg talk.srt", "jpg", ["wav"]],
    ["tone.wav book.cbz photo.jpg", "mkv", ["cbz"]],
    ["talk.srt tone.wav bell.oga", "caf", ["srt"]],
  ])("%s could all become %s but for %j", (names, target, blocking) => {
    const inputs = formatsOf(names);
    expect(targetGroups(inputs, mappings)).toEqual([]);
    expect(blockedTarget(inputs, mappings)).toEqual({ target, blocking });
  });

  it.each([
    ["formats that share a target", "tone.wav bell.oga cover.jpg"],
    ["one format alone", "a.srt b.srt"],
  ])("names no blocker for %s", (_, names) => {
    expect(blockedTarget(formatsOf(names), mappings)).toBeNull();
  });
});

describe("the targets offered for a selection", () => {
  const offered = (names: string) => targetGroups(formatsOf(names), mappings).flatMap((group) => group.options.map((option) => option.value));

  // A film reaches a page or a text only through a GIF of every frame: not offered, where a GIF, which is
  // that picture already, still is.
  it.each([
    ["clip.mp4", ["mp3", "webm", "gif", "jpg", "svg"], ["texinfo", "asciidoc", "pptx", "man"]],
    ["talk.rm", ["mp3", "mp4"], ["pdf", "texinfo", "docx"]],
    ["loop.gif", ["png", "mp4", "texinfo", "html"], []],
    ["clip.mp4 loop.gif", ["mp4", "png"], ["texinfo"]],
  ])("%s: offers %j and not %j", (names, kept, left) => {
    const targets = offered(names);
    expect(targets).toEqual(expect.arrayContaining(kept));
    for (const target of left) expect(targets).not.toContain(target);
  });
});
