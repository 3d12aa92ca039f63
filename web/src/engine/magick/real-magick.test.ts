// @vitest-environment happy-dom
// The command lines the runner builds, through the application's own adaptation for the ImageMagick that is
// installed (the build tree's mph_tool_args) and then the real program, on small sources the test makes.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeDesktop } from "../../shell/testing";
import { beginActiveConversion, type ActiveConversion } from "../active-conversion";
import { runAsNative, serveRealDisk, startedFor } from "../real-tools";
import { fakeNativeTools, testJob } from "../testing";
import { magick_local } from "./local";

const SLOW = 120_000;

let dir: string;
let desktop: FakeDesktop;
let uninstall: () => void;
let conversion: ActiveConversion;

const started = (args: string[]) => startedFor("magick", args);
let program: string | undefined;
// The fixtures' own runs: one thread each, since OpenMP's spinning threads crawl on a loaded machine.
const im = (args: string[]) => execFileSync((program ??= started([]).program), args, { timeout: SLOW, env: { ...process.env, MAGICK_THREAD_LIMIT: "1" } });
const identify = (path: string, format: string) => im([path, "-format", format, "info:"]).toString();
// One pixel as "r,g,b" in 8 bits.
const pixel = (path: string, x: number, y: number) => im([`${path}[1x1+${x}+${y}]`, "-depth", "8", "rgb:-"]).join(",");

// A TIFF-based raw file as a camera writes it: one 16-bit Bayer plane (RGGB) with the tags a DNG reader
// needs to develop it.
function writeDng(path: string, width: number, height: number) {
  type Tag = [id: number, type: number, values: number[]];
  const ascii = (text: string) => Array.from(Buffer.from(`${text}\0`));
  const tags: Tag[] = [
    [254, 4, [0]],
    [256, 4, [width]],
    [257, 4, [height]],
    [258, 3, [16]],
    [259, 3, [1]],
    [262, 3, [32803]],
    [271, 2, ascii("Morphelio")],
    [272, 2, ascii("Test")],
    [273, 4, [0]],
    [274, 3, [1]],
    [277, 3, [1]],
    [278, 4, [height]],
    [279, 4, [width * height * 2]],
    [284, 3, [1]],
    [33421, 3, [2, 2]],
    [33422, 1, [0, 1, 1, 2]],
    [50706, 1, [1, 4, 0, 0]],
    [50708, 2, ascii("Morphelio Test")],
    [50717, 4, [65535]],
    [50721, 10, [1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1]],
    [50728, 5, [1, 1, 1, 1, 1, 1]],
  ];
  const unit: Record<number, number> = { 1: 1, 2: 1, 3: 2, 4: 4, 5: 4, 10: 4 };
  const le = (value: number, bytes: number) => Array.from({ length: bytes }, (_, i) => (value >>> (8 * i)) & 255);
  const ifdSize = 2 + tags.length * 12 + 4;
  const ifd: number[] = le(tags.length, 2);
  const data: number[] = [];
  let stripEntry = 0;
  for (const [id, type, values] of tags) {
    const bytes = values.flatMap((v) => le(v, unit[type]));
    const count = type === 5 || type === 10 ? values.length / 2 : values.length;
    if (id === 273) stripEntry = 8 + ifd.length + 8;
    ifd.push(...le(id, 2), ...le(type, 2), ...le(count, 4));
    if (bytes.length <= 4) {
      ifd.push(...bytes, ...Array<number>(4 - bytes.length).fill(0));
    } else {
      ifd.push(...le(8 + ifdSize + data.length, 4));
      data.push(...bytes, ...(bytes.length % 2 ? [0] : []));
    }
  }
  ifd.push(...le(0, 4));
  const file = [0x49, 0x49, 42, 0, ...le(8, 4), ...ifd, ...data];
  file.splice(stripEntry, 4, ...le(file.length, 4));
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) file.push(...le((x + y) % 2 ? 20_000 : 40_000, 2));
  writeFileSync(path, Uint8Array.from(file));
}

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "magick-local-"));
  im(["-size", "64x32", "xc:red", "xc:lime", "xc:blue", "xc:yellow", "-set", "delay", "10", join(dir, "frames.gif")]);
  im(["-size", "8x8", "xc:none", "-fill", "blue", "-draw", "rectangle 4,0 7,7", join(dir, "halves.png")]);
  im([
    "-size",
    "64x64",
    "gradient:red-blue",
    "-rotate",
    "90",
    "(",
    "-size",
    "64x64",
    "gradient:lime-black",
    ")",
    "-compose",
    "plus",
    "-composite",
    join(dir, "many.png"),
  ]);
  im(["-size", "101x20", "xc:orange", join(dir, "odd.png")]);
  im(["-size", "40x30", "gradient:red-blue", join(dir, "photo.heic")]);
  writeDng(join(dir, "camera.dng"), 32, 32);
  writeFileSync(join(dir, "broken.png"), "this is no picture");
}, 5 * SLOW);
afterAll(() => rmSync(dir, { recursive: true, force: true }));

beforeEach(async () => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  const fake = fakeNativeTools(desktop);
  serveRealDisk(desktop, () => dir);
  fake.tool = ({ args }) => runAsNative("magick", args, { timeoutMs: SLOW });
  conversion = await beginActiveConversion(true);
});
afterEach(async () => {
  await conversion.finish();
  uninstall();
});

const convert = async (source: string, target: string, args: string[] = []) => {
  const { tempFilePath } = await magick_local(testJob(new File([], source), target, { args, sourcePath: join(dir, source) }));
  expect(statSync(tempFilePath).size).toBeGreaterThan(0);
  return tempFilePath;
};

describe("generated command lines on the real ImageMagick", () => {
  it(
    "makes an icon of every size up to 256 of a GIF's first frame, or of the chosen one",
    async () => {
      const sizes = "256,256;128,128;64,64;48,48;32,32;16,16;";
      const first = await convert("frames.gif", "ico");
      expect(identify(first, "%w,%h;")).toBe(sizes);
      // The middle of the largest picture.
      const middle = (icon: string) => im([`${icon}[0]`, "-crop", "1x1+128+128", "-depth", "8", "rgb:-"]).join(",");
      expect(middle(first)).toBe("255,0,0");
      const third = await convert("frames.gif", "ico", ["-scene", "2"]);
      expect(identify(third, "%w,%h;")).toBe(sizes);
      expect(middle(third)).toBe("0,0,255");
    },
    SLOW,
  );

  it(
    "lays a transparent PNG on white",
    async () => {
      const jpg = await convert("halves.png", "jpg", ["-background", "white", "-flatten"]);
      const [r, g, b] = pixel(jpg, 1, 4).split(",").map(Number);
      expect(Math.min(r, g, b)).toBeGreaterThan(240);
    },
    SLOW,
  );

  it(
    "keeps at most 128 colours without dithering",
    async () => {
      expect(Number(identify(join(dir, "many.png"), "%k"))).toBeGreaterThan(128);
      const gif = await convert("many.png", "gif", ["-dither", "none"]);
      expect(Number(identify(gif, "%k"))).toBeLessThanOrEqual(128);
    },
    SLOW,
  );

  it(
    "reads HEIC",
    async () => {
      expect(readFileSync(join(dir, "photo.heic")).subarray(4, 12).toString()).toBe("ftypheic");
      const png = await convert("photo.heic", "png");
      expect(identify(png, "%m %w,%h")).toBe("PNG 40,30");
    },
    SLOW,
  );

  it(
    "widens an odd-width PCX by one column",
    async () => {
      const pcx = await convert("odd.png", "pcx");
      expect(identify(pcx, "%m %w,%h")).toBe("PCX 102,20");
    },
    SLOW,
  );

  it(
    "develops a camera raw file through dcraw",
    async () => {
      const png = await convert("camera.dng", "png");
      expect(identify(png, "%m %w,%h")).toBe("PNG 32,32");
    },
    SLOW,
  );

  it(
    "ends a corrupt source with its own sentence and ImageMagick's reason",
    async () => {
      const failure = await convert("broken.png", "jpg").catch((thrown: unknown) => thrown);
      expect((failure as Error).message).toMatch(/^ImageMagick conversion failed: magick exited with code 1: .*improper image header/s);
    },
    SLOW,
  );
});
