import { describe, expect, it } from "vitest";
import { isPhotoLike, pictureEncoder } from "./pdf-docx-pictures";

// A width x height picture whose pixel at (x, y) is colour(x, y), [r, g, b, a].
function picture(width: number, height: number, colour: (x: number, y: number) => number[]): Uint8Array {
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) rgba.set(colour(x, y), (y * width + x) * 4);
  return rgba;
}

// Many colours, as a photograph has.
const varied = (x: number, y: number) => [(x * 7) % 256, (y * 5) % 256, (x * y) % 256, 255];
const photo = { rgba: picture(200, 200, varied), width: 200, height: 200 };

describe("pictures of the Word rebuild", () => {
  it.each([
    ["an opaque picture of many colours", photo.rgba, 200, 200, true],
    ["the same below 160 pixels wide", picture(150, 200, varied), 150, 200, false],
    ["the same with one transparent pixel", picture(200, 200, (x, y) => (x === 199 && y === 199 ? [0, 0, 0, 0] : varied(x, y))), 200, 200, false],
    [
      "a diagram of a few flat colours",
      picture(200, 200, (x, y) => (x < 100 ? [255, 0, 0, 255] : y < 100 ? [0, 0, 255, 255] : [255, 255, 255, 255])),
      200,
      200,
      false,
    ],
  ])("%s is photo-like: %s", (_name, rgba, width, height, expected) => {
    expect(isPhotoLike(rgba, width, height)).toBe(expected);
  });

  const jpegBytes = new Uint8Array([0xff, 0xd8, 0xff, 0xd9]);
  it.each([
    ["a photograph goes to JPEG at quality 0.9", photo, async () => jpegBytes, "jpg"],
    ["a diagram stays PNG", { rgba: picture(200, 200, () => [9, 9, 9, 255]), width: 200, height: 200 }, async () => jpegBytes, "png"],
    ["a photograph the canvas cannot encode falls back to PNG", photo, async () => null, "png"],
    ["a photograph whose encoding fails falls back to PNG", photo, () => Promise.reject(new Error("no canvas")), "png"],
  ])("%s", async (_name, { rgba, width, height }, jpeg, type) => {
    const qualities: number[] = [];
    const encode = pictureEncoder((...args) => (qualities.push(args[3]), jpeg()));
    const result = await encode(rgba, width, height);
    expect(result.type).toBe(type);
    if (type === "jpg") expect([result.data, qualities]).toEqual([jpegBytes, [0.9]]);
    // A PNG begins with its signature.
    else expect([...result.data.slice(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
  });
});
