// PDF compression as the converter window runs it: the level chosen in the panel, the bytes read within the
// memory budget, the work itself done in the conversion worker.
import { isCancellationError } from "../engine/active-conversion";
import { runConversionWorker } from "../engine/conversion-worker";
import type { ConverterResult, LogCallback } from "../engine/entry";
import { readFileWithinMemoryLimit, SOURCE_KEPT_LINE, sourceKeptRecord } from "../engine/files";
import { isDesktop } from "../shell/desktop";
import { blobResult, safeBaseName } from "./pdf-helpers";

export const COMPRESSION_LEVELS: readonly { name: string; description: string }[] = [
  { name: "No Compression", description: "Original file unchanged" },
  { name: "Lossless", description: "Recompress streams, no quality loss" },
  { name: "Light", description: "Minimal compression, excellent quality" },
  { name: "Moderate", description: "Balanced compression and quality (recommended)" },
  { name: "Aggressive", description: "Strong compression, good quality" },
  { name: "Maximum", description: "Maximum compression, acceptable quality" },
  { name: "Extreme", description: "Extreme compression, screen viewing only" },
  { name: "Ultra", description: "Ultra compression, mobile viewing" },
  { name: "Insane", description: "Insane compression, thumbnail quality" },
  { name: "Nuclear", description: "Nuclear compression, barely readable" },
];

const message = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));
const kilobytes = (bytes: number) => (bytes / 1024).toFixed(1);

export function effectiveLevel(level: unknown): number {
  return typeof level === "number" && Number.isInteger(level) && level >= 0 && level <= 9 ? level : 3;
}

type PdfFile = File | { name: string; path?: string; originalPath?: string };

async function sourceBytes(file: PdfFile, sourcePath: string | null): Promise<Uint8Array> {
  const originalPath = (file as { originalPath?: string }).originalPath;
  if (file instanceof Blob && !originalPath) return new Uint8Array(await file.arrayBuffer());
  const path = originalPath || (file as { path?: string }).path || sourcePath;
  if (isDesktop() && path) return readFileWithinMemoryLimit(path);
  throw new Error("The selected PDF cannot be read from a file path or browser File");
}

export async function compressPdfInPage(file: PdfFile, log: LogCallback, sourcePath: string | null, requested: unknown = 3): Promise<ConverterResult> {
  const level = effectiveLevel(requested);
  const base = safeBaseName(file.name);
  try {
    log(`Starting PDF compression (Level ${level}: ${COMPRESSION_LEVELS[level].name})`);
    log(COMPRESSION_LEVELS[level].description);
    log("");
    const bytes = await sourceBytes(file, sourcePath);
    if (level === 0) return blobResult(new Blob([bytes as BlobPart], { type: "application/pdf" }), `${base}.pdf`);
    const started = performance.now();
    log(`Original size: ${kilobytes(bytes.length)} KB`);
    log("");
    const copy = bytes.slice().buffer;
    const result = await runConversionWorker<Uint8Array>("compressPdf", { bytes: copy, level }, log);
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    log("");
    // A "compressed" file no smaller than the source would only lose quality: the source is the result.
    if (result.length >= bytes.length) {
      log(sourceKeptRecord(bytes.length, result.length));
      log(SOURCE_KEPT_LINE);
      return blobResult(new Blob([bytes as BlobPart], { type: "application/pdf" }), `${base}-compressed.pdf`, { sourceKept: true });
    }
    log(`✅ Complete! ${kilobytes(bytes.length)} KB → ${kilobytes(result.length)} KB`);
    log(`Reduction: ${((1 - result.length / bytes.length) * 100).toFixed(1)}% in ${seconds}s`);
    return blobResult(new Blob([result as BlobPart], { type: "application/pdf" }), `${base}-compressed.pdf`);
  } catch (failure) {
    if (isCancellationError(failure)) throw failure;
    log(`Error compressing PDF: ${message(failure)}`);
    throw new Error(`PDF compression failed: ${message(failure)}`);
  }
}
