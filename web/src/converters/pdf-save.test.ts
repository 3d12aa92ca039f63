import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { savePdf } from "./pdf-save";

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

// The same document each time: a JPEG page, a PNG page with text over it, and a stored stream of its own.
async function document(): Promise<PDFDocument> {
  const pdf = await PDFDocument.create({ updateMetadata: false });
  const photo = await pdf.embedJpg(jpeg);
  pdf.addPage([photo.width, photo.height]).drawImage(photo, { x: 0, y: 0, width: photo.width, height: photo.height });
  const drawing = await pdf.embedPng(png);
  const page = pdf.addPage([drawing.width, drawing.height]);
  page.drawImage(drawing, { x: 0, y: 0, width: drawing.width, height: drawing.height });
  page.drawText("Page 2", { x: 4, y: 4, size: 8, font: await pdf.embedFont(StandardFonts.Helvetica) });
  pdf.context.register(pdf.context.stream(new Uint8Array([0, 1, 2, 255]), { Kind: "Test" }));
  return pdf;
}

describe("savePdf", () => {
  it.each([{}, { useObjectStreams: false }])("writes the very bytes pdf-lib writes (%o), the JPEG unchanged", async (options) => {
    const theirs = await (await document()).save(options);
    const ours = await savePdf(await document(), options);
    expect(ours.length).toBe(theirs.length);
    expect(Buffer.from(ours).equals(Buffer.from(theirs))).toBe(true);
    expect(Buffer.from(ours).indexOf(Buffer.from(jpeg))).toBeGreaterThan(0);
  });
});
