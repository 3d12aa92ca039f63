// Test helpers for the runners on the real programs: the native file commands served from the real disk in
// a folder of the test's, and the command line the application would start for a tool, through the build
// tree's mph_tool_args (the native adaptation to the installed program's dialect). Only tests import this.
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { CommandError } from "../shell/desktop";
import type { FakeDesktop } from "../shell/testing";
import { MISSING_FILE } from "./testing";

const TOOL_ARGS = resolve(__dirname, "../../../build/tests/tools/mph_tool_args");

export interface Started {
  program: string;
  args: string[];
  environment: Record<string, string>;
}

/** What the application would start for `tool` with `args`: the adapted program, arguments and added environment. */
export function startedFor(tool: string, args: readonly string[]): Started {
  const started = JSON.parse(execFileSync(TOOL_ARGS, [tool, ...args], { encoding: "utf8" })) as Partial<Started>;
  return { program: started.program!, args: started.args!, environment: started.environment ?? {} };
}

/**
 * Runs `tool` as the native runner would: the adapted command and environment, its standard output as the
 * answer, and "{tool} exited with code N: {stderr}" as a failed run's sentence. `heard` gets each stderr line.
 */
export function runAsNative(
  tool: string,
  args: readonly string[],
  { timeoutMs, cwd, heard }: { timeoutMs: number; cwd?: string; heard?: (line: string) => void },
): Promise<string> {
  const run = startedFor(tool, args);
  return new Promise((done, failed) =>
    execFile(run.program, run.args, { cwd, timeout: timeoutMs, env: { ...process.env, ...run.environment } }, (failure, stdout, stderr) => {
      if (heard) for (const line of stderr.split("\n")) if (line.trim()) heard(line.trim());
      if (failure) failed(new CommandError(`${tool} exited with code ${failure.code}: ${stderr}`, "toolFailed"));
      else done(stdout);
    }),
  );
}

/**
 * Serves write_temp_file, remove_owned_temp_file and the file-system plugin's commands from the real disk:
 * temporary files are "quorvex-temp-N.ext" in `folder()` (asked on each write, for tests that renew it).
 */
export function serveRealDisk(desktop: FakeDesktop, folder: () => string): void {
  const handle = (cmd: string, answer: (args: Record<string, unknown>) => unknown) => desktop.handlers.set(cmd, answer);
  const missing = () => new CommandError(MISSING_FILE, "io");
  const existing = (path: unknown) => {
    if (!existsSync(path as string)) throw missing();
    return path as string;
  };
  let counter = 0;
  handle("write_temp_file", ({ fileBytes, extension }) => {
    const path = join(folder(), `quorvex-temp-${++counter}.${extension as string}`);
    writeFileSync(path, Uint8Array.from(fileBytes as ArrayLike<number>));
    return path;
  });
  handle("remove_owned_temp_file", ({ filePath }) => {
    const there = existsSync(filePath as string);
    rmSync(filePath as string, { force: true });
    return there;
  });
  handle("plugin:fs|stat", ({ path }) => {
    const info = statSync(existing(path));
    return { isFile: info.isFile(), isDirectory: info.isDirectory(), isSymlink: false, size: info.size, mtime: 0 };
  });
  handle("plugin:fs|exists", ({ path }) => existsSync(path as string));
  handle("plugin:fs|read_file", ({ path }) => new Uint8Array(readFileSync(existing(path))));
  handle("plugin:fs|write_file", ({ path, data }) => writeFileSync(path as string, Uint8Array.from(data as ArrayLike<number>)));
  handle("plugin:fs|read_dir", ({ path }) =>
    readdirSync(existing(path), { withFileTypes: true }).map((e) => ({ name: e.name, isFile: e.isFile(), isDirectory: e.isDirectory(), isSymlink: false })),
  );
  handle("plugin:fs|mkdir", ({ path, options }) => {
    mkdirSync(path as string, { recursive: (options as { recursive?: boolean } | undefined)?.recursive === true, mode: 0o700 });
    return null;
  });
  handle("plugin:fs|remove", ({ path, options }) => {
    rmSync(existing(path), { recursive: (options as { recursive?: boolean } | undefined)?.recursive === true });
    return null;
  });
}
