// A picture as one A4 page: one pixel is one point, scaled to fit the page (small pictures grow) and centred.
import type { ConverterResult, LogCallback } from "../engine/entry";
import { getMimeType, readFileWithinMemoryLimit } from "../engine/files";
import { magick_local } from "../engine/magick";
import { materializeIntermediate } from "../engine/multi-step";
import { fileExtension } from "../planner";
import { isDesktop, invoke } from "../shell/desktop";
import { blobResult, safeBaseName } from "./pdf-helpers";

const message = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export const A4 = { width: 595.28, height: 841.89 };

export function fitOnA4(width: number, height: number): { scale: number; x: number; y: number; width: number; height: number } {
  const scale = Math.min(A4.width / width, A4.height / height);
  const w = width * scale;
  const h = height * scale;
  return { scale, x: (A4.width - w) / 2, y: (A4.height - h) / 2, width: w, height: h };
}

type ImageSource = File | { name: string; path?: string; type?: string };

// Pictures the PDF library cannot embed go through the page's own decoder first.
export let decodeToPng = async (bytes: Uint8Array, type: string): Promise<Uint8Array> => {
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type }));
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Could not create a canvas for image-to-PDF conversion");
    context.drawImage(bitmap, 0, 0);
    const png = await canvas.convertToBlob({ type: "image/png" }).catch(() => null);
    if (!png) throw new Error("Could not encode the source image as PNG");
    return new Uint8Array(await png.arrayBuffer());
  } finally {
    bitmap.close();
  }
};

export function setPngDecoder(decoder: typeof decodeToPng): void {
  decodeToPng = decoder;
}

export async function imageToPdf(file: ImageSource, log: LogCallback, sourcePath: string | null): Promise<ConverterResult> {
  try {
    log("Starting Image to PDF conversion...");
    const { PDFDocument } = await import("pdf-lib");
    const pdf = await PDFDocument.create();
    const path = (file as { path?: string }).path || sourcePath;
    let bytes: Uint8Array;
    if (isDesktop() && path) {
      log(`Reading image from: ${path}`);
      bytes = await readFileWithinMemoryLimit(path);
    } else {
      bytes = new Uint8Array(await (file as File).arrayBuffer());
    }
    const extension = fileExtension(file);
    const type = (file as { type?: string }).type || getMimeType(file.name) || `image/${extension}`;
    log(`Processing ${file.name} (${type})...`);
    let image;
    if (type === "image/png") image = await pdf.embedPng(bytes);
    else if (type === "image/jpeg" || type === "image/jpg") image = await pdf.embedJpg(bytes);
    else {
      log(`Converting ${type} to PNG for PDF embedding...`);
      image = await pdf.embedPng(await decodeToPng(bytes, type));
    }
    log(`Image dimensions: ${image.width}x${image.height}`);
    const page = pdf.addPage([A4.width, A4.height]);
    const place = fitOnA4(image.width, image.height);
    page.drawImage(image, { x: place.x, y: place.y, width: place.width, height: place.height });
    log("Image embedded in PDF successfully");
    const saved = await pdf.save();
    log("Image to PDF conversion completed successfully!");
    return blobResult(new Blob([saved as BlobPart], { type: "application/pdf" }), `${safeBaseName(file.name)}.pdf`);
  } catch (failure) {
    log(`Error converting Image to PDF: ${message(failure)}`);
    throw new Error(`Image to PDF conversion failed: ${message(failure)}`);
  }
}

// HEIC, TGA and TIFF are turned into PNG by ImageMagick first: the page cannot decode them reliably.
export async function imageToPdfViaMagick(job: Parameters<typeof magick_local>[0]): Promise<ConverterResult> {
  const file = job.source;
  const format = fileExtension(file).toUpperCase();
  job.log(`Preprocessing ${format} to PNG with ImageMagick for reliable PDF embedding...`);
  const converted = await magick_local({ ...job, target: "png", args: [] });
  const single = (Array.isArray(converted) ? converted[0] : converted) as ConverterResult;
  const png = await materializeIntermediate(single, `${safeBaseName(file.name)}.png`, job.log, new Set());
  try {
    return await imageToPdf(png.file as ImageSource, job.log, png.path);
  } finally {
    const path = png.path ?? single.tempFilePath;
    if (path && path !== job.sourcePath) {
      await invoke("remove_owned_temp_file", { filePath: path }).catch((failure) =>
        job.log(`Warning: Could not clean up intermediate PNG ${path}: ${message(failure)}`),
      );
    }
  }
}
