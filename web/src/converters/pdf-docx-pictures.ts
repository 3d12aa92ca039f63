// Pictures of the Word rebuild: photographs as JPEG, which keeps a scanned or photo-heavy document small,
// everything else (diagrams, logos, anything with transparency) as lossless PNG. The JPEG encoder is the
// page's canvas, behind a seam so tests can stand in for it.
import type { PictureEncoder } from "./pdf-docx-read";
import { encodePng } from "./png-encode";

export type JpegEncoder = (rgba: Uint8Array, width: number, height: number, quality: number) => Promise<Uint8Array | null>;

// Opaque, large enough, and with many distinct colours among a sample of its pixels (5 bits a channel).
export function isPhotoLike(rgba: Uint8Array, width: number, height: number): boolean {
  if (width < 160 || height < 160) return false;
  const pixels = width * height;
  for (let i = 3; i < pixels * 4; i += 4) if (rgba[i] !== 255) return false;
  const step = Math.max(1, Math.floor(pixels / 4000));
  const colours = new Set<number>();
  for (let p = 0; p < pixels; p += step) {
    const i = p * 4;
    colours.add(((rgba[i] >> 3) << 10) | ((rgba[i + 1] >> 3) << 5) | (rgba[i + 2] >> 3));
    if (colours.size > 600) return true;
  }
  return false;
}

// null where the page has no canvas to draw on (tests under node).
export function canvasJpegEncoder(): JpegEncoder | null {
  const offscreen = typeof OffscreenCanvas !== "undefined";
  if (!offscreen && typeof document === "undefined") return null;
  return async (rgba, width, height, quality) => {
    const pixels = new ImageData(new Uint8ClampedArray(rgba.subarray(0, width * height * 4)), width, height);
    let blob: Blob | null;
    if (offscreen) {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext("2d");
      if (!context) return null;
      context.putImageData(pixels, 0, 0);
      blob = await canvas.convertToBlob({ type: "image/jpeg", quality });
    } else {
      const canvas = document.createElement("canvas");
      [canvas.width, canvas.height] = [width, height];
      const context = canvas.getContext("2d");
      if (!context) return null;
      context.putImageData(pixels, 0, 0);
      blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", quality));
    }
    return blob && blob.type === "image/jpeg" ? new Uint8Array(await blob.arrayBuffer()) : null;
  };
}

export function pictureEncoder(jpeg: JpegEncoder | null = canvasJpegEncoder()): PictureEncoder {
  return async (rgba, width, height) => {
    if (jpeg && isPhotoLike(rgba, width, height)) {
      // A canvas that cannot encode leaves the picture to PNG.
      const data = await jpeg(rgba, width, height, 0.9).catch(() => null);
      if (data && data.length > 0) return { data, type: "jpg" };
    }
    return { data: encodePng(rgba, width, height), type: "png" };
  };
}
