import { describe, expect, it } from "vitest";
import { canDraftImage, imageDraftPreview } from "./image-draft";

describe("canDraftImage", () => {
  it.each([
    ["png", "png", true],
    ["png", "jpg", false],
    ["heic", "jpg", true],
    ["webp", "jpg", false],
    ["pdf", "png", false],
    ["jpg", "gif", false],
  ])("%s to %s: %s", (input, target, expected) => {
    expect(canDraftImage(input, target)).toBe(expected);
  });
});

describe("imageDraftPreview", () => {
  const record = { poster: "/tmp/quorvex-temp-p.png", width: 2000, height: 1000, posterWidth: 1600, posterHeight: 800 };
  it.each([
    ["a picture within 960 pixels", { ...record, width: 960, height: 500 }],
    ["a temporal file", { ...record, temporal: true }],
    ["no poster", { ...record, poster: undefined }],
    ["an unknown poster size", { ...record, posterWidth: 0 }],
  ])("nothing to draft: %s", async (_name, metadata) => {
    expect(await imageDraftPreview({ inputFormat: "png", format: "png", args: [], metadata })).toBeNull();
  });
});
