// A small PNG writer: pictures read out of a PDF become files without a canvas, so the same code runs in the
// page, in a worker and under the tests.
import { deflate } from "pako";
import { crc32 } from "./crc32";

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

const paeth = (a: number, b: number, c: number) => {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};

// Each row takes the filter whose residuals, read as signed bytes, add up smallest.
function filterRows(pixels: Uint8Array, width: number, height: number, channels: number): Uint8Array {
  const stride = width * channels;
  const out = new Uint8Array((stride + 1) * height);
  const candidate = new Uint8Array(stride);
  const best = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const row = pixels.subarray(y * stride, (y + 1) * stride);
    const above = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : null;
    let bestSum = Infinity;
    let bestType = 0;
    for (let type = 0; type < 5; type++) {
      let sum = 0;
      for (let i = 0; i < stride; i++) {
        const a = i >= channels ? row[i - channels] : 0;
        const b = above ? above[i] : 0;
        const c = above && i >= channels ? above[i - channels] : 0;
        const predicted = type === 0 ? 0 : type === 1 ? a : type === 2 ? b : type === 3 ? (a + b) >> 1 : paeth(a, b, c);
        const value = (row[i] - predicted) & 0xff;
        candidate[i] = value;
        sum += value < 128 ? value : 256 - value;
      }
      if (sum < bestSum) {
        bestSum = sum;
        bestType = type;
        best.set(candidate);
      }
    }
    out[y * (stride + 1)] = bestType;
    out.set(best, y * (stride + 1) + 1);
  }
  return out;
}

// RGBA pixels in, PNG bytes out; a fully opaque picture is written without its alpha channel.
export function encodePng(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0) {
    throw new Error(`Cannot encode PNG with invalid dimensions ${width}x${height}`);
  }
  let opaque = true;
  for (let i = 3; i < rgba.length; i += 4)
    if (rgba[i] !== 255) {
      opaque = false;
      break;
    }
  let pixels: Uint8Array;
  if (opaque) {
    pixels = new Uint8Array(width * height * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
      pixels[j] = rgba[i];
      pixels[j + 1] = rgba[i + 1];
      pixels[j + 2] = rgba[i + 2];
    }
  } else pixels = rgba instanceof Uint8Array ? rgba : new Uint8Array(rgba.buffer, rgba.byteOffset, rgba.byteLength);
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = 8;
  header[9] = opaque ? 2 : 6;
  const idat = deflate(filterRows(pixels, width, height, opaque ? 3 : 4), { level: 6 });
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", idat), chunk("IEND", new Uint8Array(0))];
  const out = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// A PDF picture's samples as RGBA: kind 1 is one bit per pixel (set bits white), otherwise the byte count
// tells RGBA, RGB or grey.
export function samplesToRgba(samples: Uint8Array | Uint8ClampedArray, width: number, height: number, kind?: number): Uint8Array {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0) {
    throw new Error(`Cannot encode PNG with invalid dimensions ${width}x${height}`);
  }
  if (!(samples instanceof Uint8Array || samples instanceof Uint8ClampedArray)) throw new Error("Embedded PDF image pixels are not a byte array");
  const count = width * height;
  const out = new Uint8Array(count * 4);
  if (kind === 1) {
    const rowBytes = Math.ceil(width / 8);
    if (samples.length !== rowBytes * height) throw new Error(`Embedded 1-bit PDF image has ${samples.length} bytes; expected ${rowBytes * height}`);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const on = (samples[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
        const o = (y * width + x) * 4;
        out[o] = out[o + 1] = out[o + 2] = on ? 255 : 0;
        out[o + 3] = 255;
      }
    }
    return out;
  }
  if (samples.length === count * 4) {
    out.set(samples);
    return out;
  }
  if (samples.length === count * 3) {
    for (let i = 0; i < count; i++) {
      out[i * 4] = samples[i * 3];
      out[i * 4 + 1] = samples[i * 3 + 1];
      out[i * 4 + 2] = samples[i * 3 + 2];
      out[i * 4 + 3] = 255;
    }
    return out;
  }
  if (samples.length === count && kind === undefined) {
    for (let i = 0; i < count; i++) {
      out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = samples[i];
      out[i * 4 + 3] = 255;
    }
    return out;
  }
  throw new Error(`Embedded PDF image has ${samples.length} pixel bytes for ${width}x${height}; expected RGB or RGBA samples`);
}
