// CBR comics become CBZ or CBT in the desktop application, which reads the RAR archive from disk page by page.
import { withExtension } from "../planner";
import { invoke } from "../shell/desktop";
import { invokeForConversion } from "./active-conversion";
import type { ConversionJob } from "./entry";
import { inMemoryBytes, nativePathOf } from "./files";
import type { LocalToolResult } from "./macos-tools";

const absolute = (path: string | null | undefined): path is string => typeof path === "string" && path.startsWith("/");

export async function cbr_local(job: ConversionJob): Promise<LocalToolResult> {
  const { source: file, target, log, sourcePath } = job;
  log(`Starting CBR to ${target.toUpperCase()} conversion...`);
  const ownPath = nativePathOf(file);
  let written: string | null = null;
  try {
    let input: string;
    if (absolute(sourcePath)) input = sourcePath;
    else if (absolute(ownPath)) input = ownPath;
    else {
      written = await invoke<string>("write_temp_file", { fileBytes: await inMemoryBytes(file), extension: "cbr" });
      input = written;
    }
    log("Converting CBR directly from disk, one page at a time...");
    const result = await invokeForConversion<{ tempFilePath: string; pages: number }>("convert_cbr_archive", { filePath: input, format: target });
    log(`Created temporary output file: ${result.tempFilePath}`);
    log(`Conversion complete! ${result.pages} pages`);
    return { tempFilePath: result.tempFilePath, filename: withExtension(file.name, target) };
  } finally {
    if (written) await invoke("remove_owned_temp_file", { filePath: written }).catch(() => undefined);
  }
}
