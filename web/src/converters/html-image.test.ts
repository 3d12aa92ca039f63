// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { imageToHtml } from "./html-image";

describe("image to HTML", () => {
  it("embeds the picture as a data address in a one-image page titled after the file", async () => {
    const page = await (await imageToHtml(new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }), "a <b>.png", null)).text();
    expect(page).toMatch(
      /^<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<meta name="viewport" content="width=device-width, initial-scale=1">\n<title>a &lt;b&gt;<\/title>/,
    );
    expect(page).toContain('<img src="data:image/png;base64,AQID" alt="a &lt;b&gt;">');
  });

  it("refuses an input that is neither a Blob nor a path", async () => {
    await expect(imageToHtml({ name: "x.png" }, "x.png", null)).rejects.toThrow(/^Image input must be a Blob or have a readable file path$/);
  });
});
