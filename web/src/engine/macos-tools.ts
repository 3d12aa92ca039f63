// The desktop application's own tools: PNG or JPEG to ICNS through sips and iconutil, audio through
// afconvert, and SVG through the native vector converter. sips, iconutil, afconvert and afinfo are
// programs of the application itself, so none of them needs a setup; every step still logs what it did,
// because a failed icon pack is only understood from its whole trail.
import { filterToolArgs, nameExtension, toolLogEvent, withExtension, type ArgList } from "../planner";
import { basename, dirname, exists, invoke, joinPath, platform, type Unlisten } from "../shell/desktop";
import { invokeForConversion, isCancellationError } from "./active-conversion";
import { timed } from "./timing";
import type { ConversionJob, ConverterResult } from "./entry";
import { withKindOf } from "./failures";
import { inMemoryBytes, nativePathOf } from "./files";
import { errorMessage } from "./ffmpeg/tool-output";
import { cleanupLocalTemporaryPaths, type CleanupEntry } from "./local-cleanup";
import { followToolLog } from "./tool-log";

export type LocalToolSource = File | { name: string; path?: string; size?: number; arrayBuffer?: () => Promise<ArrayBuffer> };

export interface LocalToolResult extends ConverterResult {
  tempFilePath: string;
  filename: string;
}

/** Where a run is told the tools of macOS live; off macOS they are the application's shims by those names. */
export const DEFAULT_ICONUTIL_PATH = "/usr/bin/iconutil";

// The platforms whose desktop application carries these tools: macOS itself, and Linux with its shims.
const TOOL_PLATFORMS = new Set(["macos", "linux"]);
const hasMacTools = () => TOOL_PLATFORMS.has(platform());

const texts = (list: ArgList | readonly unknown[]) => Array.from(list, String);

function newUuid(): string {
  return crypto.randomUUID();
}

function chosenOutput(outputPath: string, filename: string): string {
  const last = outputPath.replace(/\/+$/, "").split("/").pop() ?? "";
  return last.includes(".") ? outputPath : joinPath(outputPath, filename);
}

async function runTool(tool: string, args: string[], manualToolPath = ""): Promise<string> {
  const answer = await invokeForConversion("call_local_tool", { tool, args, manualToolPath, workingDir: null });
  return typeof answer === "string" ? answer : answer === null || answer === undefined ? "" : String(answer);
}

// ——— icon sets ———

export interface IconEntry {
  name: string;
  size: number;
  scale: 1 | 2;
  copy: boolean;
}

export const ICON_ENTRIES: readonly IconEntry[] = Object.freeze(
  [16, 32, 128, 256, 512].flatMap((size) => [
    { name: `icon_${size}x${size}.png`, size, scale: 1 as const, copy: false },
    { name: `icon_${size}x${size}@2x.png`, size, scale: 2 as const, copy: size === 512 },
  ]),
);

export interface IconOptions {
  retina: boolean;
  maxSize: 512 | 1024;
  iconsetName: boolean;
}

const OFF_VALUES = new Set(["false", "0", "no", "off"]);

/** The icon options among the arguments: "-name value", "--name=value" or a bare "-name". */
export function readIconOptions(args: ArgList): IconOptions {
  const given = new Map<string, string | null>();
  for (let i = 0; i < args.length; i++) {
    const token = String(args[i]);
    const match = /^--?([^=]+)(?:=(.*))?$/.exec(token);
    if (!match) continue;
    let value: string | null = match[2] ?? null;
    if (value === null && i + 1 < args.length && !String(args[i + 1]).startsWith("-")) value = String(args[++i]);
    given.set(match[1], value);
  }
  const isOff = (value: string | null | undefined) => value !== null && value !== undefined && OFF_VALUES.has(value.toLowerCase());
  let retina = given.has("include_retina") ? !isOff(given.get("include_retina")) : true;
  for (const name of ["exclude_retina", "no_retina"]) if (given.has(name) && !isOff(given.get(name))) retina = false;
  const max = given.get("max_size");
  return { retina, maxSize: max === "512" ? 512 : 1024, iconsetName: given.has("iconset_name") };
}

export function iconEntriesFor(options: IconOptions): IconEntry[] {
  return ICON_ENTRIES.filter((entry) => (options.retina || entry.scale === 1) && entry.size * entry.scale <= options.maxSize);
}

async function listFolder(path: string): Promise<string[]> {
  const entries = await invoke<{ name: string }[]>("plugin:fs|read_dir", { path });
  return entries.map((entry) => entry.name);
}

// The private temporary folder, as the native side hands out its files: the folder of a fresh one.
async function temporaryFolder(owned: Set<string>): Promise<string> {
  const probe = await invoke<string>("write_temp_file", { fileBytes: [], extension: "tmp" });
  owned.add(probe);
  return dirname(probe);
}

export async function iconutil_local(job: ConversionJob): Promise<LocalToolResult> {
  const { source: file, target: outputFormat, log, toolLog, args, sourcePath: originalPath, outputPath } = job;
  const options = readIconOptions(args);
  const entries = iconEntriesFor(options);
  if (options.iconsetName) log("Ignoring iconset_name: the iconset is an internal temporary directory and is removed after conversion");
  if (!hasMacTools()) throw new Error("ICNS conversion is only supported on macOS");
  const extension = nameExtension(file.name).toLowerCase();
  if (!["png", "jpg", "jpeg"].includes(extension)) {
    throw new Error(`Unsupported input format for ICNS conversion: ${extension}. Only PNG, JPG, and JPEG are supported.`);
  }
  if (outputFormat !== "icns") throw new Error(`iconutil only supports ICNS output format, got: ${outputFormat}`);

  const filename = withExtension(file.name, outputFormat);
  const owned = new Set<string>();
  const folders: CleanupEntry[] = [];
  const pending = new Set<string>();
  let ownedOutput: string | null = null;
  let chosen: string | null = null;
  let succeeded = false;
  const unlisten: Unlisten[] = [followToolLog(toolLogEvent("sips"), log, toolLog), followToolLog(toolLogEvent("iconutil"), log, toolLog)];
  try {
    let input: string;
    const sourcePath = originalPath || nativePathOf(file);
    if (sourcePath) {
      input = sourcePath;
      log(`Using original file path: ${input}`);
    } else {
      input = await invoke<string>("write_temp_file", { fileBytes: await inMemoryBytes(file), extension });
      owned.add(input);
      log(`Created temporary input file: ${input}`);
    }

    const temp = await temporaryFolder(owned);
    const id = newUuid();
    const iconset = joinPath(temp, `icon_${id}.iconset`);
    log(`Creating iconset directory: ${iconset}`);
    await invoke("plugin:fs|mkdir", { path: iconset, options: { recursive: false } });
    folders.push({ path: iconset, recursive: true });
    const max = options.maxSize;
    const source = joinPath(temp, `source_${id}.png`);
    log(`Creating clean ${max}x${max} PNG source...`);
    try {
      await runTool("sips", ["-s", "format", "png", "-z", String(max), String(max), input, "--out", source]);
      owned.add(source);
    } catch (failure) {
      if (isCancellationError(failure)) throw failure;
      throw withKindOf(failure, `Failed to create PNG source: ${errorMessage(failure)}`);
    }
    log(`Created clean ${max}x${max} PNG source`);

    log(`Generating ${entries.length} icon representations (Retina: ${options.retina ? "included" : "excluded"}, max: ${max}px)...`);
    for (const entry of entries) {
      const path = joinPath(iconset, entry.name);
      const pixels = entry.size * entry.scale;
      if (entry.copy) {
        log(`Creating ${entry.name} by copying the source PNG`);
        try {
          await runTool("cp", [source, path]);
          log(`cp result for ${entry.name}: success`);
        } catch (failure) {
          if (isCancellationError(failure)) throw failure;
          log(`Warning: Failed to copy ${entry.name}: ${errorMessage(failure)}`);
        }
      } else {
        log(`Creating ${entry.name} (${pixels}x${pixels}) with sips from PNG source`);
        try {
          await runTool("sips", ["-z", String(pixels), String(pixels), source, "--out", path]);
          log(`sips result for ${entry.name}: success`);
        } catch (failure) {
          if (isCancellationError(failure)) throw failure;
          log(`Warning: Failed to create ${entry.name}: ${errorMessage(failure)}`);
        }
      }
    }

    log("Debugging: Listing temp directory contents...");
    try {
      const names = await listFolder(temp);
      log(`Temp directory contents: ${names.join(", ")}`);
      log(`Our iconset directory "icon_${id}.iconset" exists: ${names.includes(`icon_${id}.iconset`)}`);
      log(`Iconset directory contents: ${(await listFolder(iconset)).join(", ")}`);
    } catch (failure) {
      if (isCancellationError(failure)) throw failure;
      log(`Debug readDir failed: ${errorMessage(failure)}`);
    }

    log("Testing iconutil availability...");
    let iconutil: string;
    try {
      const answer = (await runTool("which", ["iconutil"])).trim();
      log(`which iconutil result: ${answer}`);
      if (answer === "") throw new Error("iconutil was not found");
      iconutil = answer;
      log(`Using iconutil at: ${iconutil}`);
    } catch (failure) {
      if (isCancellationError(failure)) throw failure;
      iconutil = DEFAULT_ICONUTIL_PATH;
      log(`which iconutil failed: ${errorMessage(failure)}`);
      log(`Falling back to default path: ${iconutil}`);
    }

    let output: string;
    if (outputPath) {
      output = chosenOutput(outputPath, filename);
      chosen = output;
      log(`Using pre-selected output path: ${output}`);
    } else {
      output = await invoke<string>("write_temp_file", { fileBytes: [], extension: "icns" });
      ownedOutput = output;
      log(`Created temporary output path: ${output}`);
    }

    const pack = async (folder: string, expected: string, words: { command: string; done: string; where: string; missing: string; moved: string }) => {
      log(`${words.command}: iconutil -c icns ${folder}`);
      const answer = await runTool("iconutil", ["-c", "icns", folder], iconutil);
      log(answer.trim() !== "" ? answer : words.done);
      log(`${words.where}: ${expected}`);
      if (!(await exists(expected))) throw new Error(`${words.missing}: ${expected}`);
      pending.add(expected);
      await runTool("mv", [expected, output]);
      pending.delete(expected);
      log(`${words.moved}: ${output}`);
    };

    try {
      log("Converting iconset to ICNS using iconutil...");
      log(`Verifying iconset directory before iconutil: ${iconset}`);
      let names: string[];
      try {
        names = await listFolder(iconset);
        log(`Final iconset contents: ${names.join(", ")}`);
        if (names.length === 0) {
          log("WARNING: Iconset directory is empty!");
          throw new Error("the iconset directory is empty");
        }
      } catch (failure) {
        if (isCancellationError(failure)) throw failure;
        log(`ERROR: Cannot read iconset directory: ${errorMessage(failure)}`);
        throw withKindOf(failure, `Iconset directory not accessible: ${errorMessage(failure)}`);
      }
      await pack(iconset, joinPath(temp, `icon_${id}.icns`), {
        command: "iconutil command",
        done: "iconutil conversion completed successfully",
        where: "Expected ICNS file location",
        missing: "ICNS file was not created at expected location",
        moved: "Moved ICNS file to",
      });
    } catch (failure) {
      if (isCancellationError(failure)) throw failure;
      log(`iconutil error details: ${errorMessage(failure)}`);
      log("Trying fallback approach with essential icon sizes only...");
      try {
        const minimalId = newUuid();
        const minimal = joinPath(temp, `icon_minimal_${minimalId}.iconset`);
        await invoke("plugin:fs|mkdir", { path: minimal, options: { recursive: false } });
        folders.push({ path: minimal, recursive: true });
        for (const entry of entries) {
          const pixels = String(entry.size * entry.scale);
          try {
            await runTool("sips", ["-z", pixels, pixels, input, "--out", joinPath(minimal, entry.name)]);
            log(`Created minimal ${entry.name}`);
          } catch (entryFailure) {
            if (isCancellationError(entryFailure)) throw entryFailure;
            log(`Failed to create minimal ${entry.name}: ${errorMessage(entryFailure)}`);
          }
        }
        await pack(minimal, joinPath(temp, `icon_minimal_${minimalId}.icns`), {
          command: "Fallback iconutil command",
          done: "Fallback iconutil conversion succeeded",
          where: "Expected minimal ICNS file location",
          missing: "Minimal ICNS file was not created at expected location",
          moved: "Moved minimal ICNS file to",
        });
      } catch (fallbackFailure) {
        if (isCancellationError(fallbackFailure)) throw fallbackFailure;
        log(`Fallback approach also failed: ${errorMessage(fallbackFailure)}`);
        throw withKindOf(fallbackFailure, `iconutil failed even with minimal iconset: ${errorMessage(fallbackFailure)}`);
      }
    }

    if (!(await exists(output))) throw new Error("iconutil failed to create output file");
    log(`ICNS file created successfully: ${filename}`);
    succeeded = true;
    return { tempFilePath: output, filename };
  } catch (failure) {
    if (isCancellationError(failure)) throw failure;
    log(`iconutil conversion failed: ${errorMessage(failure)}`);
    throw withKindOf(failure, `ICNS conversion failed: ${errorMessage(failure)}`);
  } finally {
    for (const stop of unlisten) stop();
    await cleanupLocalTemporaryPaths(
      {
        always: [...owned, ...folders, ...pending],
        outputs: [ownedOutput],
        succeeded,
        preserve: [originalPath, nativePathOf(file), chosen],
      },
      log,
    );
  }
}

// ——— afconvert ———

interface AfconvertTarget {
  fileType: string;
  /** "aac" for compressed targets; otherwise the byte order the data format starts with. */
  data: "aac" | "LE" | "BE";
}

const AFCONVERT_TARGETS: Readonly<Record<string, AfconvertTarget>> = Object.freeze({
  sd2: { fileType: "Sd2f", data: "BE" },
  wav: { fileType: "WAVE", data: "LE" },
  aiff: { fileType: "AIFF", data: "BE" },
  aif: { fileType: "AIFF", data: "BE" },
  caf: { fileType: "caff", data: "LE" },
  m4a: { fileType: "m4af", data: "aac" },
  aac: { fileType: "adts", data: "aac" },
  au: { fileType: "NeXT", data: "BE" },
});

export interface SourcePrecision {
  kind: "integer" | "float";
  bits: number;
}

/** The data format that keeps the source's precision in this target, and the file type that holds it. */
export function afconvertDataFormat(target: string, precision: SourcePrecision): { fileType: string; dataFormat: string } {
  const entry = AFCONVERT_TARGETS[target];
  const order = entry.data === "LE" ? "LE" : "BE";
  const float = precision.kind === "float" && target !== "sd2";
  const dataFormat = float ? `${order}F${precision.bits}` : `${order}I${Math.min(32, Math.max(16, precision.bits))}`;
  const fileType = float && entry.fileType === "AIFF" ? "AIFC" : entry.fileType;
  return { fileType, dataFormat };
}

/** The AppleDouble file "._{name}" beside a file, where an SD2 file keeps its format off macOS. */
export const resourceSidecar = (path: string) => joinPath(dirname(path), `._${basename(path)}`);

const MISSING_AFCONVERT = /not found|no such file|command not found/i;

export async function afconvert_local(job: ConversionJob): Promise<LocalToolResult> {
  const { source: file, target: outputFormat, log, toolLog, args, sourcePath: originalPath, outputPath } = job;
  if (!hasMacTools()) throw new Error("afconvert is only available on macOS");
  const filename = withExtension(file.name, outputFormat);
  const owned = new Set<string>();
  let ownedOutput: string | null = null;
  let chosen: string | null = null;
  let succeeded = false;
  const unlisten = followToolLog(toolLogEvent("afconvert"), log, toolLog);
  try {
    let input: string;
    const sourcePath = originalPath || nativePathOf(file);
    if (sourcePath) {
      input = sourcePath;
      log(`Using original file path: ${input}`);
    } else {
      input = await invoke<string>("write_temp_file", { fileBytes: await inMemoryBytes(file), extension: nameExtension(file.name) });
      owned.add(input);
      log(`Created temporary input file: ${input}`);
    }
    let output: string;
    if (outputPath) {
      output = chosenOutput(outputPath, filename);
      chosen = output;
      log(`Using pre-selected output path: ${output}`);
    } else {
      output = await invoke<string>("write_temp_file", { fileBytes: [], extension: outputFormat });
      ownedOutput = output;
      log(`Created temporary output file: ${output}`);
    }

    const entry = Object.hasOwn(AFCONVERT_TARGETS, outputFormat) ? AFCONVERT_TARGETS[outputFormat] : undefined;
    if (!entry) throw new Error(`Unsupported output format for afconvert: ${outputFormat}`);
    let fileType = entry.fileType;
    let dataFormat = "aac";
    if (entry.data !== "aac") {
      let precision: SourcePrecision | null;
      try {
        precision = await invoke<SourcePrecision | null>("core_audio_source_precision", { path: input });
      } catch (failure) {
        if (isCancellationError(failure)) throw failure;
        precision = null;
      }
      if (!precision) throw new Error("Could not read the source audio precision");
      ({ fileType, dataFormat } = afconvertDataFormat(outputFormat, precision));
    }

    const command = [input, "-o", output, "-f", fileType, "-d", dataFormat, ...texts(filterToolArgs(args, "afconvert", log))];
    log(`Local afconvert: converting ${file.name} -> ${filename}`);
    log(`afconvert command: afconvert ${command.join(" ")}`);
    const answer = await runTool("afconvert", command);
    const lowered = answer.toLowerCase();
    if (lowered.includes("error") || lowered.includes("failed")) throw new Error(answer);
    log(answer.trim() !== "" ? answer : "afconvert conversion completed successfully");

    let size: number;
    try {
      size = (await invoke<{ size: number }>("plugin:fs|stat", { path: output })).size;
    } catch (failure) {
      if (isCancellationError(failure)) throw failure;
      throw new Error("afconvert failed to create output file");
    }
    if (size < 100) {
      throw new Error(`afconvert created an invalid output file (size: ${size} bytes). The conversion may have failed silently.`);
    }
    log(`File converted successfully: ${filename} (${size} bytes)`);
    succeeded = true;
    return { tempFilePath: output, filename };
  } catch (failure) {
    if (isCancellationError(failure)) throw failure;
    const message = errorMessage(failure);
    log(`afconvert conversion failed: ${message}`);
    if (MISSING_AFCONVERT.test(message)) throw withKindOf(failure, "afconvert command not found. This tool is only available on macOS.");
    throw withKindOf(failure, `afconvert conversion failed: ${message}`);
  } finally {
    unlisten();
    const outputs: string[] = ownedOutput ? [ownedOutput] : [];
    // An SD2 file's format lives in its sidecar, which goes with it.
    if (ownedOutput && !succeeded && outputFormat === "sd2") {
      const fork = resourceSidecar(ownedOutput);
      if (await exists(fork).catch(() => false)) outputs.push(fork);
    }
    await cleanupLocalTemporaryPaths({ always: [...owned], outputs, succeeded, preserve: [originalPath, nativePathOf(file), chosen] }, log);
  }
}

// ——— vector graphics ———

export async function vector_local(job: ConversionJob, conversionId?: string): Promise<LocalToolResult> {
  const { source: file, target: outputFormat, log, args, sourcePath: originalPath, outputPath } = job;
  const target = outputFormat.toLowerCase();
  const filename = withExtension(file.name, target);
  const ownPath = nativePathOf(file);
  const owned = new Set<string>();
  let ownedOutput: string | null = null;
  let chosen: string | null = null;
  let succeeded = false;
  let output: string | null = null;
  try {
    let input: string;
    if (originalPath) input = originalPath;
    else if (ownPath) input = ownPath;
    else {
      input = await invoke<string>("write_temp_file", { fileBytes: await inMemoryBytes(file), extension: nameExtension(file.name).toLowerCase() });
      owned.add(input);
    }
    if (outputPath) {
      output = chosenOutput(outputPath, filename);
      chosen = output;
    } else {
      output = await invoke<string>("write_temp_file", { fileBytes: [], extension: target });
      ownedOutput = output;
    }
    const extraArgs = texts(args);
    log(`Native vector conversion: ${file.name} -> ${filename}`);
    log(`Input path: ${input}`);
    log(`Output path: ${output}`);
    log(`Native vector arguments: ${extraArgs.length > 0 ? extraArgs.join(" ") : "(none)"}`);
    const written = output;
    await timed("tool_run", () =>
      invokeForConversion("convert_vector_graphic", { inputPath: input, outputPath: written, outputFormat: target, extraArgs }, conversionId),
    );
    log("Native vector conversion completed successfully");
    succeeded = true;
    return { tempFilePath: output, filename };
  } finally {
    await cleanupLocalTemporaryPaths({ always: [...owned], outputs: [ownedOutput], succeeded, preserve: [originalPath, ownPath, chosen] }, log);
  }
}
