import { describe, expect, it } from "vitest";
import {
  allInputsRoutable,
  inputExtensions,
  joinArgs,
  mergeDefaultArgs,
  preservesOriginal,
  removeArg,
  routesForInputs,
  setArg,
  sourceCopyAllowed,
  splitArgs,
  uniqueOutputNames,
  type InputFile,
} from "./args";
import { buildCatalogue, desktopCatalogue } from "./catalogue";
import { fileExtension } from "./file-names";
import { routeChain } from "./route";

const mappings = desktopCatalogue.fromToMappings;

describe("removeArg", () => {
  it.each([
    [["-ss", "-5", "-t", "3"], "ss", ["-t", "3"]],
    [["-ss", "-0.5", "-t", "3"], "-ss", ["-t", "3"]],
    [["-an", "out"], "an", ["out"]],
    [["-two_pass", "x"], "two_pass", ["x"]],
    [["-crf=20", "--crf", "23", "-preset", "fast"], "crf", ["-preset", "fast"]],
    [["-crf", "20", "-x", "-crf", 18], "crf", ["-x"]],
    [["-vf", "-an"], "vf", ["-an"]],
    [["-crf"], "crf", []],
    [["-crfx", "1", "-crf-extra", "2"], "crf", ["-crfx", "1", "-crf-extra", "2"]],
    [[], "crf", []],
  ])("removes from %j the option %s", (args, name, expected) => {
    expect(removeArg(args, name)).toEqual(expected);
  });

  it("defaults to an empty list and leaves its input alone", () => {
    expect(removeArg(undefined, "crf")).toEqual([]);
    const args = ["-crf", "20"];
    removeArg(args, "crf");
    expect(args).toEqual(["-crf", "20"]);
  });
});

describe("setArg", () => {
  it.each([
    [["-b:v", "1000k", "-crf", "20"], "b:v", 2500, ["-crf", "20", "-b:v", "2500k"]],
    [[], "b:a", 128, ["-b:a", "128k"]],
    [[], "b:v", "2500", ["-b:v", "2500"]],
    [["-b:v", "1000k"], "b:v", false, []],
    [["-crf", "20"], "crf", "", []],
    [["-crf", "20"], "crf", null, []],
    [["-crf", "20"], "crf", undefined, []],
    [["-x"], "an", true, ["-x", "-an"]],
    [[], "crf", 0, ["-crf", "0"]],
    [[], "ss", -1.5, ["-ss", "-1.5"]],
  ])("on %j sets %s to %j", (args, name, value, expected) => {
    expect(setArg(args, name, value)).toEqual(expected);
  });
});

describe("splitArgs and joinArgs", () => {
  it.each([
    [`-vf "scale=1280:-1" -metadata 'title=a b'`, ["-vf", "scale=1280:-1", "-metadata", "title=a b"]],
    [`""`, [""]],
    [`a '' b`, ["a", "", "b"]],
    [`C:\\path\\file`, ["C:\\path\\file"]],
    [`a"b c"d`, ["ab cd"]],
    [`"tab\\there" "q\\"x" "back\\\\slash" "\\z"`, ["tab\there", 'q"x', "back\\slash", "\\z"]],
    [`'no \\n escapes'`, ["no \\n escapes"]],
    [`"unclosed quote`, ["unclosed quote"]],
    [`  spaced\tout \n `, ["spaced", "out"]],
    ["", []],
  ])("splits %j", (line, expected) => {
    expect(splitArgs(line)).toEqual(expected);
  });

  it("writes items that need it as JSON strings", () => {
    expect(joinArgs(["-crf", 23, "", "a b", `it's`])).toBe(`-crf 23 "" "a b" "it's"`);
    expect(joinArgs()).toBe("");
  });

  it("round-trips empty items, spaces, both quotes and the escaped control characters", () => {
    const items = ["", "a b", `say "hi" it's`, "back\\slash", "line\nbreak\r\ttab", "-ss", "-1"];
    expect(splitArgs(joinArgs(items))).toEqual(items);
  });
});

describe("mergeDefaultArgs", () => {
  it.each([
    [
      ["-crf", "23", "-preset", "fast"],
      ["-b:v", "5000k"],
      ["-preset", "fast", "-b:v", "5000k"],
    ],
    [
      ["-crf", "23", "-two_pass", "-preset", "fast"],
      ["-video_size_percent", "50"],
      ["-preset", "fast", "-video_size_percent", "50"],
    ],
    [
      ["-b:v=3000k", "-an"],
      ["-crf", "20"],
      ["-an", "-crf", "20"],
    ],
    [
      ["-preset", "fast"],
      ["-preset", "slow"],
      ["-preset", "slow"],
    ],
    [
      ["-ss", "-5", "-t", "3"],
      ["-ss", "1"],
      ["-t", "3", "-ss", "1"],
    ],
    [["-crf", "23"], [], ["-crf", "23"]],
  ])("merges %j under %j", (defaults, user, expected) => {
    expect(mergeDefaultArgs(defaults, user)).toEqual(expected);
  });
});

describe("copy rule", () => {
  const pad = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
  it.each([
    ["mp4", "MP4", ["-crf", "28"], true],
    ["mp4", "mp4", ["-crf", "28", "-an"], false],
    ["mp4", "mov", [], false],
    ["webm", "webm", [], false],
    ["mkv", "mkv", [], true],
    ["mov", "mov", ["-video_size_percent", "5"], false],
    ["mov", "mov", ["-video_size_percent", "10", "-vf", pad], true],
    ["mov", "mov", ["-video_size_percent", 100], true],
    ["mov", "mov", ["-video_size_percent", "101"], false],
    ["mp4", "mp4", ["-vf", "scale=640:-2"], false],
    ["mp4", "mp4", ["-crf", "abc"], false],
    ["mp4", "mp4", ["-crf", ""], false],
    ["mp4", "mp4", ["-crf"], false],
  ])("%s to %s with %j may copy: %s", (input, output, args, expected) => {
    expect(sourceCopyAllowed(input, output, args)).toBe(expected);
  });

  it.each([
    [["-crf", "0"], true],
    [["-crf", "28"], false],
    [[], true],
    [["-video_size_percent", "100"], true],
    [["-crf", "28", "-crf", "0"], true],
    [["-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2"], true],
  ])("mp4 to mp4 with %j preserves the original: %s", (args, expected) => {
    expect(preservesOriginal("mp4", "mp4", args)).toBe(expected);
  });
});

describe("files", () => {
  const file = (name: string, extra: Partial<InputFile> = {}) =>
    Object.assign(new File(["bytes"], name, { type: "image/png", lastModified: 1234 }), extra) as InputFile;

  it.each([
    ["photo.PNG", "png"],
    ["archive.tar.gz", "gz"],
    ["README", "readme"],
    ["", ""],
  ])("extension of %j is %j", (name, ext) => {
    expect(fileExtension({ name })).toBe(ext);
  });

  it("lists distinct sorted extensions", () => {
    expect(inputExtensions([file("b.PNG"), file("a.jpg"), file("c.png")])).toEqual(["jpg", "png"]);
    expect(fileExtension({})).toBe("");
  });

  it.each([
    [
      ["a.jpg", "a.png"],
      ["a.jpg", "a (2).png"],
    ],
    [
      ["a.jpg", "a-1.png"],
      ["a (2).jpg", "a-1.png"],
    ],
    [
      ["a.jpg", "A (2).png", "a.png"],
      ["a.jpg", "A (2).png", "a (3).png"],
    ],
    [
      ["A.JPG", "a.png"],
      ["A.JPG", "a (2).png"],
    ],
    [
      ["x.png", "y.png"],
      ["x.png", "y.png"],
    ],
    [
      ["a.jpg", "a.png", "a.gif"],
      ["a.jpg", "a (2).png", "a (3).gif"],
    ],
    [
      ["page.pdf", "page_1.png"],
      ["page (2).pdf", "page_1.png"],
    ],
    [
      ["scan.tif", "scan.TIFF"],
      ["scan.tif", "scan (2).tiff"],
    ],
  ])("gives %j the output names %j", (names, expected) => {
    expect(uniqueOutputNames(names.map((n) => file(n))).map((f) => f.name)).toEqual(expected);
  });

  it("keeps unchanged files and copies bytes, type, time and intake properties to renamed ones", async () => {
    const readBytes = async () => new TextEncoder().encode("from disk").buffer as ArrayBuffer;
    const first = file("a.jpg");
    const second = file("a.PNG", { originalPath: "/photos/a.PNG", actualSize: 99, pathBacked: true });
    Object.defineProperty(second, "size", { value: 99 });
    Object.defineProperty(second, "arrayBuffer", { value: readBytes });
    const [one, two] = uniqueOutputNames([first, second]);
    expect(one).toBe(first);
    expect(two).not.toBe(second);
    expect(two.name).toBe("a (2).png");
    expect(two.type).toBe("image/png");
    expect(two.lastModified).toBe(1234);
    expect(two.originalPath).toBe("/photos/a.PNG");
    expect(two.actualSize).toBe(99);
    expect(two.size).toBe(99);
    expect(two.pathBacked).toBe(true);
    expect(new TextDecoder().decode(await two.arrayBuffer())).toBe("from disk");
  });
});

describe("routes for a selection", () => {
  it("gives one route or null per input, in input order", () => {
    const routes = routesForInputs(["png", "mp4"], "gif", mappings);
    expect(routes.map((r) => r && routeChain(r))).toEqual(["png gif", "mp4 gif"]);
    expect(routesForInputs(["mp4", "docx"], "pdf", mappings).map((r) => r && routeChain(r))).toEqual([null, "docx pdf"]);
    expect(routesForInputs([], "pdf", mappings)).toEqual([]);
    expect(routesForInputs(["png"], "", mappings)).toEqual([]);
  });

  it("memoises per mappings object", () => {
    const first = routesForInputs(["docx"], "jpg", mappings)[0];
    expect(routesForInputs(["docx"], "jpg", mappings)[0]).toBe(first);
    const other = buildCatalogue({ desktop: true }).fromToMappings;
    expect(routesForInputs(["docx"], "jpg", other)[0]).not.toBe(first);
    expect(routesForInputs(["docx"], "jpg", other)[0]).toEqual(first);
  });

  it.each([
    [["png", "jpg"], "pdf", true],
    [["mp4", "docx"], "pdf", false],
    [["mp4", "mov"], "gif", true],
    [[], "pdf", false],
  ])("%j all reach %s: %s", (inputs, target, expected) => {
    expect(allInputsRoutable(inputs, target, mappings)).toBe(expected);
  });
});
