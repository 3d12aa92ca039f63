// Helpers shared by the planner's tests: hand-made catalogues, a fake native side for the source probe,
// and real FFmpeg runs for the fixture tests.

import { execFile, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CATEGORY_ORDER, type Category, type FromToMappings } from "./catalogue";
import type { FileStat, ProbeHost } from "./probe";

/** A hand-made catalogue: "a>b c>d" per category, every other category empty. */
export function mappingsOf(pairs: Partial<Record<Category, string>>): FromToMappings {
  return Object.fromEntries(
    CATEGORY_ORDER.map((k) => [
      k,
      (pairs[k] ?? "")
        .split(" ")
        .filter(Boolean)
        .map((item) => {
          const [from, to] = item.split(">");
          return { from, to };
        }),
    ]),
  ) as unknown as FromToMappings;
}

// ---- the source probe's native side, faked ------------------------------------------------------------

export interface RecordedCall {
  readonly command: string;
  readonly args: Record<string, unknown>;
}

/**
 * A probe host whose commands answer from `answer` and whose files are the given stats; every command is
 * recorded. A stat of an unknown path fails, as the file system's would.
 */
export function fakeProbeHost(
  answer: (command: string, args: Record<string, unknown>) => unknown,
  files: Record<string, FileStat> = {},
): ProbeHost & { readonly calls: RecordedCall[]; readonly files: Record<string, FileStat> } {
  const calls: RecordedCall[] = [];
  return {
    calls,
    files,
    invoke: async <T>(command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      return (await answer(command, args)) as T;
    },
    stat: async (path: string) => {
      if (!Object.hasOwn(files, path)) throw new Error(`No such file: ${path}`);
      return files[path];
    },
  };
}

// ---- real FFmpeg for fixture tests ---------------------------------------------------------------------

export const ffmpegAvailable =
  spawnSync("ffmpeg", ["-version"], { stdio: "ignore" }).status === 0 && spawnSync("ffprobe", ["-version"], { stdio: "ignore" }).status === 0;

interface ToolRun {
  readonly code: number | null;
  readonly stdout: string;
  readonly stderr: string;
}

function run(program: string, args: readonly string[]): Promise<ToolRun> {
  return new Promise((resolve, reject) => {
    execFile(program, [...args], { maxBuffer: 16 * 1024 * 1024 }, (error, stdout, stderr) => {
      if (error && typeof error.code !== "number") reject(error);
      else resolve({ code: error ? (error.code as number) : 0, stdout, stderr });
    });
  });
}

/** Runs FFmpeg quietly and fails with its error text when it does not succeed. */
export async function ffmpeg(...args: string[]): Promise<void> {
  const result = await run("ffmpeg", ["-hide_banner", "-nostdin", "-v", "error", "-y", ...args]);
  if (result.code !== 0) throw new Error(`ffmpeg ${args.join(" ")} failed: ${result.stderr}`);
}

/** FFmpeg's description of an input, as the native source-headers command answers it. */
export async function ffmpegDiagnostic(file: string): Promise<string> {
  return (await run("ffmpeg", ["-hide_banner", "-nostdin", "-i", file])).stderr;
}

/** FFmpeg's help text of one encoder. */
export async function encoderHelp(encoder: string): Promise<string> {
  const result = await run("ffmpeg", ["-hide_banner", "-nostdin", "-h", `encoder=${encoder}`]);
  return `${result.stdout}\n${result.stderr}`;
}

/** The pixel formats an encoder's help text names, read as the native side reads them. */
export function parseEncoderPixels(help: string): string[] {
  for (const raw of help.split("\n")) {
    const line = raw.trim();
    if (line.startsWith("Supported pixel formats:")) return line.slice(24).split(/\s+/).filter(Boolean);
  }
  return [];
}

/** Stream and container durations in seconds, by FFprobe. */
export async function probedDurations(file: string): Promise<{ video?: number; audio?: number; format?: number }> {
  const result = await run("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,duration:format=duration", "-of", "json", file]);
  const data = JSON.parse(result.stdout) as { streams?: { codec_type: string; duration?: string }[]; format?: { duration?: string } };
  const of = (type: string) => {
    const d = data.streams?.find((s) => s.codec_type === type)?.duration;
    return d === undefined ? undefined : Number(d);
  };
  return { video: of("video"), audio: of("audio"), format: data.format?.duration === undefined ? undefined : Number(data.format.duration) };
}

/** A fresh temporary folder; `path` joins names onto it and `remove` deletes it. */
export function mediaFolder(prefix: string): { readonly dir: string; path(name: string): string; remove(): void } {
  const dir = mkdtempSync(join(tmpdir(), `morphelio-${prefix}-`));
  return { dir, path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}
