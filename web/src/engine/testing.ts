// Test helpers of the engine: the native side as the runners meet it, on top of the shell's fake desktop.
// Temporary files are handed out with sizes the tests can read and change, removals and copies are
// recorded, and each outside-tool run goes to a handler the test chooses. Only tests import this.
import { CommandError } from "../shell/desktop";
import { FakeDesktop } from "../shell/testing";
import { beginActiveConversion, type ActiveConversion } from "./active-conversion";
import type { ConversionJob } from "./entry";

export interface ToolCall {
  tool: string;
  args: string[];
  manualToolPath: string;
  workingDir: unknown;
  conversionId?: string;
}

export interface NativeToolsFake {
  /** Paths handed out by write_temp_file, in order. */
  readonly tempFiles: string[];
  /** Paths removed through the file-system plugin, in order. */
  readonly removed: string[];
  /** Size of every file the fake knows; stat of any other path fails like a missing file. */
  readonly sizes: Map<string, number>;
  /** Every call_local_tool, in order. */
  readonly toolCalls: ToolCall[];
  /** copy_file_preserving_resources calls. */
  readonly copies: { source: string; destination: string }[];
  /** FFmpeg's description of a source, per path, for compression_source_headers. */
  readonly diagnostics: Map<string, string>;
  /** Answers call_local_tool (default: an empty answer); a throw fails it with the sentence. */
  tool: (call: ToolCall) => unknown;
  /** Answers video_encoder_pixel_formats (default: no information). */
  encoderPixels: Record<string, string[]> | null;
}

export const MISSING_FILE = "No such file or directory (os error 2)";

export function fakeNativeTools(desktop: FakeDesktop): NativeToolsFake {
  let counter = 0;
  const fake: NativeToolsFake = {
    tempFiles: [],
    removed: [],
    sizes: new Map(),
    toolCalls: [],
    copies: [],
    diagnostics: new Map(),
    tool: () => "",
    encoderPixels: null,
  };
  const handle = (cmd: string, answer: (args: Record<string, unknown>) => unknown) => desktop.handlers.set(cmd, answer);

  for (const cmd of ["begin_conversion", "finish_conversion", "cancel_conversion"]) handle(cmd, () => null);
  // Nobody else holds a name: each result keeps the one it was given.
  handle("hold_conversion_output", ({ destination }) => destination);
  handle("write_temp_file", ({ fileBytes, extension }) => {
    const path = `/tmp/quorvex-temp-${++counter}.${(extension as string | undefined) ?? "tmp"}`;
    fake.tempFiles.push(path);
    fake.sizes.set(path, Array.isArray(fileBytes) || fileBytes instanceof Uint8Array ? fileBytes.length : 0);
    return path;
  });
  handle("plugin:fs|stat", ({ path }) => {
    const size = fake.sizes.get(path as string);
    if (size === undefined) throw new CommandError(MISSING_FILE, "io");
    return { isFile: true, isDirectory: false, isSymlink: false, size, mtime: 1_700_000_000_000 };
  });
  handle("plugin:fs|remove", ({ path }) => {
    fake.removed.push(path as string);
    if (!fake.sizes.delete(path as string)) throw new CommandError(MISSING_FILE, "io");
    return null;
  });
  handle("call_local_tool", (args) => {
    const call = { ...args, args: [...(args.args as string[])] } as ToolCall;
    fake.toolCalls.push(call);
    return fake.tool(call);
  });
  handle("copy_file_preserving_resources", ({ source, destination }) => {
    fake.copies.push({ source: source as string, destination: destination as string });
    fake.sizes.set(destination as string, fake.sizes.get(source as string) ?? 0);
    return null;
  });
  handle("compression_source_headers", ({ path }) => {
    const text = fake.diagnostics.get(path as string);
    if (text === undefined) throw new Error("FFmpeg is needed to inspect this file");
    return text;
  });
  handle("video_encoder_pixel_formats", () => {
    if (!fake.encoderPixels) throw new Error("Open encoding settings in the converter");
    return fake.encoderPixels;
  });
  handle("prepare_animated_image", () => null);
  return fake;
}

/** A job for one runner call: a local run with nothing chosen, logging nowhere unless the test says. */
export function testJob(source: ConversionJob["source"], target: string, overrides: Partial<ConversionJob> = {}): ConversionJob {
  const log = overrides.log ?? (() => {});
  return {
    source,
    target,
    args: [],
    local: true,
    sourcePath: null,
    outputPath: null,
    step: false,
    inPage: {},
    log,
    toolLog: log,
    ...overrides,
  };
}

export interface EngineStage {
  desktop: FakeDesktop;
  fake: NativeToolsFake;
  conversion: ActiveConversion;
}

let staged: { conversion: ActiveConversion; uninstall: () => void } | null = null;

/**
 * The stage most engine tests run on: a fake "main" desktop with the native tools faked, and a local
 * conversion begun on it. `prepare` runs once the fakes are in and before the conversion begins; end the
 * stage with `endEngineStage` after each test.
 */
export async function stageEngine(prepare?: (desktop: FakeDesktop, fake: NativeToolsFake) => void): Promise<EngineStage> {
  const desktop = new FakeDesktop("main");
  const uninstall = desktop.install();
  const fake = fakeNativeTools(desktop);
  prepare?.(desktop, fake);
  const conversion = await beginActiveConversion(true);
  staged = { conversion, uninstall };
  return { desktop, fake, conversion };
}

/** Finishes the staged conversion (a test may have ended it already) and takes the fakes down. */
export async function endEngineStage(): Promise<void> {
  const stage = staged;
  staged = null;
  if (!stage) return;
  await stage.conversion.finish().catch(() => {});
  stage.uninstall();
}
