import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { pdfParts } from "./pdf-save";

// A small JPEG and PNG made by FFmpeg, on its standard output.
const picture = (codec: string) =>
  new Uint8Array(
    execFileSync("ffmpeg", [
      "-hide_banner",
      "-loglevel",
      "error",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=64x48",
      "-frames:v",
      "1",
      "-c:v",
      codec,
      "-f",
      "image2pipe",
      "-",
    ]),
  );

const jpeg = picture("mjpeg");
const png = picture("png");

// Stored contents larger than the parts the writer gathers its text in.
const large = Uint8Array.from({ length: 300_000 }, (_, i) => (i * 31) & 255);

// The same document each time: a JPEG page, a PNG page with text over it, and stored streams of its own,
// a small one and a large one.
async function document(): Promise<PDFDocument> {
  const pdf = await PDFDocument.create({ updateMetadata: false });
  const photo = await pdf.embedJpg(jpeg);
  pdf.addPage([photo.width, photo.height]).drawImage(photo, { x: 0, y: 0, width: photo.width, height: photo.height });
  const drawing = await pdf.embedPng(png);
  const page = pdf.addPage([drawing.width, drawing.height]);
  page.drawImage(drawing, { x: 0, y: 0, width: drawing.width, height: drawing.height });
  page.drawText("Page 2", { x: 4, y: 4, size: 8, font: await pdf.embedFont(StandardFonts.Helvetica) });
  pdf.context.register(pdf.context.stream(new Uint8Array([0, 1, 2, 255]), { Kind: "Test" }));
  pdf.context.register(pdf.context.stream(large, { Kind: "Large" }));
  return pdf;
}

describe("pdfParts", () => {
  it("gives the very bytes pdf-lib's plain writer writes, its size first, large contents as they lie", async () => {
    const theirs = await (await document()).save({ useObjectStreams: false });
    const { size, parts } = await pdfParts(await document());
    const taken: Uint8Array[] = [];
    for await (const part of parts()) taken.push(part);
    const ours = Buffer.concat(taken);
    expect(size).toBe(theirs.length);
    expect(ours.equals(Buffer.from(theirs))).toBe(true);
    expect(ours.indexOf(Buffer.from(jpeg))).toBeGreaterThan(0);
    expect(taken.some((part) => part.buffer === large.buffer)).toBe(true);
  });
});
