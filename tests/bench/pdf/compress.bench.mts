// The in-page PDF compressor against Ghostscript's ebook preset on a 20-page picture PDF: output size and
// time, one run each. The compressor runs in a worker thread as it does in the page, while this thread keeps
// a 50 ms timer going and records how late it ever fired.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";
import { deflateSync } from "node:zlib";
import { PDFDocument, StandardFonts, concatTransformationMatrix, drawObject, popGraphicsState, pushGraphicsState } from "pdf-lib";

const here = path.dirname(fileURLToPath(import.meta.url));
const results = path.join(here, "../results/pdf-compress.json");
const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-pdf-"));

// Photo-like pictures: smooth gradients with noise, 1800 x 1200 each, one per page.
function picture(width: number, height: number, seed: number): Uint8Array {
  const out = new Uint8Array(width * height * 3);
  let state = seed;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      state = (state * 1103515245 + 12345) & 0x7fffffff;
      const at = (y * width + x) * 3;
      out[at] = ((x / width) * 255 + (state & 15)) & 255;
      out[at + 1] = ((y / height) * 255 + ((state >> 4) & 15)) & 255;
      out[at + 2] = (((x + y) / (width + height)) * 255 + ((state >> 8) & 15)) & 255;
    }
  }
  return out;
}

async function source(): Promise<string> {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < 20; i++) {
    const page = pdf.addPage([612, 792]);
    page.drawText(`Photo page ${i + 1}`, { x: 40, y: 750, size: 14, font });
    const dict = { Type: "XObject", Subtype: "Image", Width: 1800, Height: 1200, ColorSpace: "DeviceRGB", BitsPerComponent: 8, Filter: "FlateDecode" };
    const ref = pdf.context.register(pdf.context.stream(deflateSync(picture(1800, 1200, i + 1)), dict as never));
    const name = page.node.newXObject(`Im${i}`, ref);
    page.pushOperators(pushGraphicsState(), concatTransformationMatrix(532, 0, 0, 355, 40, 300), drawObject(name), popGraphicsState());
  }
  const file = path.join(work, "photos.pdf");
  writeFileSync(file, await pdf.save());
  return file;
}

function compressInWorker(file: string): Promise<{ ms: number; bytes: number; latestTimerMs: number }> {
  const worker = new Worker(
    `const { workerData, parentPort } = require("node:worker_threads");
     import("tsx/esm/api").then(({ register }) => { register(); return import(workerData.module); }).then(async ({ compressPdf }) => {
       const bytes = new Uint8Array(require("node:fs").readFileSync(workerData.file));
       const started = performance.now();
       const out = await compressPdf(bytes, 3, () => {});
       parentPort.postMessage({ ms: performance.now() - started, out });
     });`,
    { eval: true, workerData: { file, module: path.join(here, "../../../web/src/converters/pdf-compress.ts") } },
  );
  let latest = 0;
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    latest = Math.max(latest, now - last);
    last = now;
  }, 50);
  return new Promise((resolve, reject) => {
    worker.once("message", ({ ms, out }) => {
      clearInterval(timer);
      writeFileSync(path.join(work, "ours.pdf"), out);
      void worker.terminate();
      resolve({ ms, bytes: out.length, latestTimerMs: latest });
    });
    worker.once("error", reject);
  });
}

try {
  const file = await source();
  const ours = await compressInWorker(file);
  const started = performance.now();
  execFileSync("gs", ["-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook", `-sOutputFile=${path.join(work, "gs.pdf")}`, file]);
  const gsMs = performance.now() - started;
  const gsBytes = statSync(path.join(work, "gs.pdf")).size;
  const figures = {
    sourceBytes: readFileSync(file).length,
    ours: { ms: Math.round(ours.ms), bytes: ours.bytes },
    ghostscript: { ms: Math.round(gsMs), bytes: gsBytes },
    sizeRatio: Number((ours.bytes / gsBytes).toFixed(3)),
    timeRatio: Number((ours.ms / gsMs).toFixed(3)),
    latestTimerMs: Math.round(ours.latestTimerMs),
  };
  writeFileSync(results, `${JSON.stringify(figures, null, 2)}\n`);
  console.log(JSON.stringify(figures));
} finally {
  rmSync(work, { recursive: true, force: true });
}
