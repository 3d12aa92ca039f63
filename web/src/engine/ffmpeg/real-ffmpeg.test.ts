// @vitest-environment happy-dom
// The command lines the runner builds, run through the real FFmpeg on tiny generated sources: filter
// strings, pass logs and stream maps that FFmpeg would refuse fail here.
import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeDesktop } from "../../shell/testing";
import { beginActiveConversion, type ActiveConversion } from "../active-conversion";
import { serveRealDisk } from "../real-tools";
import { fakeNativeTools, testJob } from "../testing";
import { ffmpeg_local } from "./local";
import { FLATTEN_BACKGROUND_OPTION } from "./normalizers";

let dir: string;
let desktop: FakeDesktop;
let uninstall: () => void;
let conversion: ActiveConversion;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "ffmpeg-local-"));
  const quiet = ["-v", "error", "-y"];
  // Bounded inputs and a time limit: a fixture that cannot finish fails instead of holding the run.
  const ffmpeg = (args: string[]) => execFileSync("ffmpeg", [...quiet, ...args], { timeout: 60_000, stdio: "ignore" });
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
  // Left half fully transparent (red underneath), right half opaque blue; as RGBA, grey+alpha and palette.
  const halves = "color=c=red@0:s=8x8,format=rgba[a];color=c=blue:s=8x8,format=rgba[b];[a][b]hstack";
  ffmpeg(["-f", "lavfi", "-i", halves, "-frames:v", "1", join(dir, "rgba.png")]);
  ffmpeg(["-i", join(dir, "rgba.png"), "-pix_fmt", "ya8", join(dir, "grey-alpha.png")]);
  ffmpeg([
    "-i",
    join(dir, "rgba.png"),
    "-vf",
    "split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128",
    join(dir, "palette.png"),
  ]);
}, 60_000);
afterAll(() => rmSync(dir, { recursive: true, force: true }));

beforeEach(async () => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  const fake = fakeNativeTools(desktop);
  serveRealDisk(desktop, () => dir);
  fake.tool = ({ args }) =>
    new Promise((resolve, reject) =>
      execFile("ffmpeg", ["-v", "error", ...args], { timeout: 60_000 }, (failure, stdout, stderr) =>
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

describe("flattening a transparent picture onto its background on the real FFmpeg", () => {
  const pixels = (path: string) => execFileSync("ffmpeg", ["-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
  const near = (actual: Iterable<number>, expected: number[]) => Array.from(actual).every((value, i) => Math.abs(value - expected[i]) <= 12);

  it.each<[string, string, number[], number[]]>([
    ["rgba.png", "white", [255, 255, 255], [0, 0, 255]],
    ["grey-alpha.png", "white", [255, 255, 255], [29, 29, 29]],
    ["palette.png", "white", [255, 255, 255], [0, 0, 255]],
    ["rgba.png", "#00FF00", [0, 255, 0], [0, 0, 255]],
  ])("%s on %s", async (source, colour, background, opaque) => {
    const { tempFilePath } = await convert(source, "jpg", ["-background", colour, "-flatten", "-q:v", "2", FLATTEN_BACKGROUND_OPTION, colour]);
    const rgb = pixels(tempFilePath);
    const row = 16 * 3;
    // Away from the seam, where JPEG's blocks blur the two halves together.
    expect(near(rgb.subarray(4 * row, 4 * row + 3), background)).toBe(true);
    expect(near(rgb.subarray(4 * row + 15 * 3, 4 * row + 16 * 3), opaque)).toBe(true);
  });
});
