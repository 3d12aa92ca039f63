// PDF to Markdown with its pictures: the text comes from the conversion worker, the pictures are read out
// of the page's drawing operations and linked where their page ends in the text's share of characters.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import { stoppableWait } from "../engine/active-conversion";
import { runConversionWorker } from "../engine/conversion-worker";
import type { ConverterResult, LogCallback } from "../engine/entry";
import { getMimeType } from "../engine/files";
import { loadPdfjs } from "./pdfjs";
import { blobResult, readPdfBytes, revokeResults, safeBaseName, withPdfDocument, withPdfPage } from "./pdf-helpers";
import { pageItems } from "./pdf-text";
import { encodePng, samplesToRgba } from "./png-encode";

const message = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));
const OBJECT_WAIT_MS = 30_000;

export interface ExtractedImage {
  url: string;
  filename: string;
  blob: Blob;
  pageNumber: number;
  width: number;
  height: number;
}

interface PictureObject {
  width?: number;
  height?: number;
  imgWidth?: number;
  kind?: number;
  data?: Uint8Array | Uint8ClampedArray;
  bitmap?: { width: number; height: number; data?: Uint8Array };
}

function waitForObject(page: PDFPageProxy, name: string): Promise<PictureObject> {
  const objects = name.startsWith("g_") ? page.commonObjs : page.objs;
  return stoppableWait<PictureObject>(
    OBJECT_WAIT_MS,
    (_, reject) => reject(new Error(`Timeout waiting for image object ${name}`)),
    (resolve) => objects.get(name, resolve),
  );
}

export function pictureToPng(object: PictureObject): { png: Uint8Array; width: number; height: number } {
  const width = object.width ?? object.imgWidth ?? object.bitmap?.width;
  const height = object.height ?? object.bitmap?.height;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width! <= 0 || height! <= 0) throw new Error("Embedded PDF image has invalid dimensions");
  const samples = object.data ?? object.bitmap?.data;
  if (!samples) throw new Error("Embedded PDF image has no decodable pixel data");
  const rgba = samplesToRgba(samples, width!, height!, object.kind);
  return { png: encodePng(rgba, width!, height!), width: width!, height: height! };
}

export async function extractPdfImages(bytes: Uint8Array, name: string, log: LogCallback): Promise<ExtractedImage[]> {
  const images: ExtractedImage[] = [];
  const base = safeBaseName(name);
  // Keeps a picture of page `pageNumber` as "{base}-{kind}-{k}.png" and answers its number k.
  const keep = (picture: ReturnType<typeof pictureToPng>, kind: "image" | "inline", pageNumber: number): number => {
    const k = images.length + 1;
    const filename = `${base}-${kind}-${k}.png`;
    const blob = new Blob([picture.png as BlobPart], { type: "image/png" });
    images.push({ ...(blobResult(blob, filename) as { url: string }), filename, blob, pageNumber, width: picture.width, height: picture.height });
    return k;
  };
  log("Searching for embedded images...");
  log("Trying PDF.js for image extraction...");
  try {
    const { OPS } = await loadPdfjs();
    await withPdfDocument(
      bytes,
      async (document: PDFDocumentProxy) => {
        for (let n = 1; n <= document.numPages; n++) {
          log(`Analyzing page ${n} operations...`);
          await withPdfPage(document, n, async (page) => {
            const list = await page.getOperatorList();
            const seen = new Set<string>();
            for (let i = 0; i < list.fnArray.length; i++) {
              const op = list.fnArray[i];
              const args = list.argsArray[i] as unknown[];
              if (op === OPS.paintImageXObject || op === OPS.paintImageXObjectRepeat) {
                const objectName = String(args[0]);
                if (seen.has(objectName)) continue;
                seen.add(objectName);
                log(`Found image XObject: ${objectName}`);
                try {
                  const picture = pictureToPng(await waitForObject(page, objectName));
                  const k = keep(picture, "image", n);
                  log(`Extracted image ${k} from page ${n} (${picture.width}x${picture.height})`);
                } catch (failure) {
                  log(`Failed to process image ${objectName}: ${message(failure)}`);
                  throw failure;
                }
              } else if (op === OPS.paintInlineImageXObject || op === OPS.paintInlineImageXObjectGroup) {
                log("Found inline image operation");
                try {
                  const picture = pictureToPng(args[0] as PictureObject);
                  const k = keep(picture, "inline", n);
                  log(`Extracted inline image ${k} from page ${n} (${picture.width}x${picture.height})`);
                } catch (failure) {
                  log(`Failed to process inline image: ${message(failure)}`);
                  throw failure;
                }
              }
            }
          });
        }
      },
      { isOffscreenCanvasSupported: false },
    );
  } catch (failure) {
    revokeResults(images);
    log(`PDF.js extraction failed: ${message(failure)}`);
    throw new Error(`PDF.js image extraction failed: ${message(failure)}`);
  }
  log(`PDF.js extraction complete: ${images.length} images found`);
  if (images.length === 0) log("No embedded images found in PDF");
  return images;
}

// Each page's picture links go where that page ends, measured as a share of the document's characters.
export function insertImageLinks(markdown: string, pageCharacters: readonly number[], images: readonly ExtractedImage[]): string {
  const total = pageCharacters.reduce((sum, n) => sum + n, 0);
  const pages = [...new Set(images.map((image) => image.pageNumber))].sort((a, b) => b - a);
  let text = markdown;
  for (const page of pages) {
    const upTo = pageCharacters.slice(0, page).reduce((sum, n) => sum + n, 0);
    const at = total === 0 ? markdown.length : Math.floor((upTo / total) * markdown.length);
    const links = images
      .filter((image) => image.pageNumber === page)
      .map((image) => `![Image from page ${page}](./${encodeURIComponent(image.filename)})\n\n`)
      .join("");
    text = `${text.slice(0, at)}\n\n${links}${text.slice(at)}`;
  }
  return text;
}

async function pageCharacterCounts(bytes: Uint8Array): Promise<number[]> {
  return withPdfDocument(bytes, async (document) => {
    const counts: number[] = [];
    for (let n = 1; n <= document.numPages; n++) counts.push((await pageItems(document, n)).map((item) => item.str).join("").length);
    return counts;
  });
}

export async function pdfToMarkdown(
  file: File | { name: string; path?: string },
  log: LogCallback,
  sourcePath: string | null,
): Promise<ConverterResult | ConverterResult[]> {
  let images: ExtractedImage[] = [];
  try {
    log("Starting PDF to Markdown conversion...");
    const bytes = await readPdfBytes(file, sourcePath);
    log("Converting PDF to Markdown...");
    let markdown = await runConversionWorker<string>("pdfMarkdown", { bytes: bytes.slice() }, log);
    log("Markdown conversion complete. Extracting images...");
    images = await extractPdfImages(bytes, file.name, log);
    log(`Extracted ${images.length} images.`);
    if (images.length) {
      log("Calculating character positions for images...");
      const counts = await pageCharacterCounts(bytes);
      log(`Total characters in PDF: ${counts.reduce((sum, n) => sum + n, 0)}`);
      log("Inserting images at calculated positions...");
      markdown = insertImageLinks(markdown, counts, images);
    }
    log("Cleaning up markdown formatting...");
    markdown = markdown.replace(/\n{3,}/g, "\n\n").trim();
    log("PDF to Markdown conversion completed successfully!");
    const filename = `${safeBaseName(file.name)}.md`;
    const main = blobResult(new Blob([markdown], { type: "text/markdown" }), filename);
    if (!images.length) {
      log("No embedded images found, returning markdown file only");
      return main;
    }
    log(`Returning markdown file with ${images.length} extracted images`);
    const bundle = { bundleKind: "markdown-asset-bundle" };
    return [
      { ...main, ...bundle, artifactRole: "primary", auxiliary: false, role: "primary" },
      ...images.map((image) => ({
        filename: image.filename,
        url: image.url,
        blob: image.blob,
        ...bundle,
        artifactRole: "auxiliary",
        auxiliary: true,
        role: "resource",
        referencedBy: filename,
        mediaType: image.blob.type || getMimeType(image.filename) || "application/octet-stream",
      })),
    ];
  } catch (failure) {
    revokeResults(images);
    log(`Error converting PDF to Markdown: ${message(failure)}`);
    throw new Error(`PDF to Markdown conversion failed: ${message(failure)}`);
  }
}
