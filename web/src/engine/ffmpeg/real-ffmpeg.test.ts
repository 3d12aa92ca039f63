// @vitest-environment happy-dom
// The command lines the runner builds, run through the real FFmpeg on tiny generated sources: filter
// strings, pass logs and stream maps that FFmpeg would refuse fail here.
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeDesktop } from "../../shell/testing";
import { beginActiveConversion, type ActiveConversion } from "../active-conversion";
import { fakeNativeTools, MISSING_FILE, testJob } from "../testing";
import { ffmpeg_local } from "./local";

let dir: string;
let desktop: FakeDesktop;
let uninstall: () => void;
let conversion: ActiveConversion;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "ffmpeg-local-"));
  const quiet = ["-v", "error", "-y"];
  // Bounded inputs and a time limit: a fixture that cannot finish fails instead of holding the run.
  const ffmpeg = (args: string[]) => execFileSync("ffmpeg", [...quiet, ...args], { timeout: 20_000, stdio: "ignore" });
  ffmpeg([
    "-f",
    "lavfi",
    "-t",
    "1",
    "-i",
    "testsrc=size=64x48:rate=10",
    "-f",
    "lavfi",
    "-t",
    "1",
    "-i",
    "sine=frequency=440:sample_rate=44100",
    "-pix_fmt",
    "yuv420p",
    "-c:v",
    "libx264",
    "-c:a",
    "aac",
    join(dir, "clip.mp4"),
  ]);
  ffmpeg(["-f", "lavfi", "-i", "testsrc=size=33x17", "-frames:v", "1", join(dir, "still.png")]);
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

beforeEach(async () => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  const fake = fakeNativeTools(desktop);
  let counter = 0;
  desktop.handlers.set("write_temp_file", ({ fileBytes, extension }) => {
    const path = join(dir, `quorvex-temp-${++counter}.${extension}`);
    writeFileSync(path, Uint8Array.from(fileBytes as number[]));
    return path;
  });
  desktop.handlers.set("plugin:fs|stat", ({ path }) => {
    if (!existsSync(path as string)) throw new Error(MISSING_FILE);
    return { isFile: true, isDirectory: false, isSymlink: false, size: statSync(path as string).size, mtime: 0 };
  });
  desktop.handlers.set("plugin:fs|remove", ({ path }) => {
    if (!existsSync(path as string)) throw new Error(MISSING_FILE);
    rmSync(path as string);
    return null;
  });
  fake.tool = ({ args }) =>
    new Promise((resolve, reject) =>
      execFile("ffmpeg", ["-v", "error", ...args], { timeout: 20_000 }, (failure, stdout, stderr) =>
        failure ? reject(new Error(`ffmpeg exited with code ${failure.code}: ${stderr}`)) : resolve(stdout),
      ),
    );
  conversion = await beginActiveConversion(true);
});
afterEach(async () => {
  await conversion.finish();
  uninstall();
});

const convert = (source: string, target: string, args: string[]) =>
  ffmpeg_local(testJob(new File([], source), target, { args, sourcePath: join(dir, source) }));

describe("generated command lines on the real FFmpeg", () => {
  it.each<[string, string, string[]]>([
    ["clip.mp4", "rm", ["-s", "70x40"]],
    ["clip.mp4", "mpg", ["-b:a", "192k"]],
    ["clip.mp4", "mp3", ["-t", "0.5", "-map", "0:v"]],
    ["clip.mp4", "mp4", ["-crf", "30", "-two_pass"]],
    [
      "clip.mp4",
      "mp4",
      ["-mph-trim-edit", JSON.stringify({ start: 0.1, end: 0.9, removed: [{ start: 0.4, end: 0.5 }], speeds: [{ start: 0.5, end: 0.9, rate: 2 }] })],
    ],
    ["still.png", "webm", []],
    ["clip.mp4", "gif", ["-ss", "0.2", "-t", "0.5", "-r", "5", "-vf", "scale=32:-1"]],
  ])("%s to %s with %j", async (source, target, args) => {
    const { tempFilePath } = await convert(source, target, args);
    expect(statSync(tempFilePath).size).toBeGreaterThan(0);
    if (target === "gif") expect(readFileSync(tempFilePath).subarray(0, 6).toString()).toBe("GIF89a");
  });
});
