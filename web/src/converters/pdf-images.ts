// PDF pages as JPEG, TIFF, WebP and other pictures: the pages render natively to PNG and ImageMagick turns
// each into the target, with the resolution written into the picture.
import { throwIfCancelled, yieldToEventLoop } from "../engine/active-conversion";
import type { ConversionJob, ConverterResult } from "../engine/entry";
import { magick_local } from "../engine/magick";
import { materializeIntermediate } from "../engine/multi-step";
import { invoke } from "../shell/desktop";
import { pdfRenderOptions, removeNativePages, renderPdfToPng } from "./pdf-helpers";

export async function renderPdfToImages(job: ConversionJob): Promise<ConverterResult | ConverterResult[]> {
  const { options, imageArgs } = pdfRenderOptions(job.args, 300);
  const transparent = imageArgs.includes("-alpha") || imageArgs.includes("-background");
  const rendered = await renderPdfToPng(job.source as File, job.log, job.sourcePath, { ...options, transparent, retainNativePaths: true });
  const pages = Array.isArray(rendered) ? rendered : [rendered];
  const owned: string[] = [];
  const outputs: ConverterResult[] = [];
  let succeeded = false;
  try {
    for (const page of pages) {
      await yieldToEventLoop();
      const source = await materializeIntermediate(page, page.filename.replace(/\.[^.]*$/, ".png"), job.log, new Set());
      if (source.path && source.path !== page.tempFilePath) owned.push(source.path);
      const output = await magick_local({ ...job, source: source.file, sourcePath: source.path, args: [...imageArgs] });
      outputs.push(output);
    }
    throwIfCancelled();
    succeeded = true;
    return outputs.length === 1 ? outputs[0] : outputs;
  } finally {
    await removeNativePages(pages, job.log);
    for (const path of owned) await invoke("remove_owned_temp_file", { filePath: path }).catch(() => {});
    if (!succeeded) {
      for (const output of outputs) {
        if (output.tempFilePath) await invoke("remove_owned_temp_file", { filePath: output.tempFilePath }).catch(() => {});
      }
    }
  }
}
