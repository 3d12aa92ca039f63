import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { zipStored } from "./archive-zip";
import { readComicPages, writeCbt, writeCbz } from "./comic-archive";
import { comicToComic, comicToPdf } from "./comic";
import { CbtArchiveCompatibilityError, naturalCompare, readTarPages, TAR_LIMITS } from "./comic-tar";

const work = mkdtempSync(join(tmpdir(), "comic-test-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

let folders = 0;
// A folder of pages made by the test, archived by GNU tar with the given options.
function tarOf(files: Record<string, string | Uint8Array>, options: string[] = [], members?: string[]): Uint8Array {
  const folder = join(work, `t${++folders}`);
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(folder, name, ".."), { recursive: true });
    writeFileSync(join(folder, name), content);
  }
  const archive = `${folder}.tar`;
  execFileSync("tar", ["-cf", archive, "-C", folder, ...options, ...(members ?? Object.keys(files))]);
  return new Uint8Array(readFileSync(archive));
}

const text = (page: { data: Uint8Array }) => new TextDecoder().decode(page.data);
const nameWith = (n: number) => `${"d".repeat(n)}/page1.png`;

describe("TAR reader", () => {
  it.each([
    ["ustar", ["--format=ustar"]],
    ["pax", ["--format=pax"]],
    ["gnu", ["--format=gnu"]],
  ])("reads %s archives in natural page order", (_, options) => {
    const pages = readTarPages(tarOf({ "page10.png": "ten", "page2.png": "two", "page1.png": "one", "notes.txt": "no page" }, options));
    expect(pages.map((p) => [p.name, p.ext, text(p)])).toEqual([
      ["page1.png", "png", "one"],
      ["page2.png", "png", "two"],
      ["page10.png", "png", "ten"],
    ]);
  });

  it.each([
    ["pax long paths", ["--format=pax"]],
    ["GNU long names", ["--format=gnu"]],
  ])("reads %s", (_, options) => {
    const pages = readTarPages(tarOf({ [nameWith(180)]: "deep" }, options));
    expect(pages.map((p) => [p.name, text(p)])).toEqual([["page1.png", "deep"]]);
  });

  it("resolves hard links to the bytes of their file", () => {
    const folder = join(work, "links");
    mkdirSync(folder);
    writeFileSync(join(folder, "b.jpg"), "same");
    execFileSync("ln", [join(folder, "b.jpg"), join(folder, "a.jpg")]);
    execFileSync("tar", ["-cf", `${folder}.tar`, "-C", folder, "b.jpg", "a.jpg"]);
    const pages = readTarPages(new Uint8Array(readFileSync(`${folder}.tar`)));
    expect(pages.map((p) => [p.name, text(p)])).toEqual([
      ["a.jpg", "same"],
      ["b.jpg", "same"],
    ]);
  });

  // Edits of a valid archive: each header changed is given a fresh checksum.
  const withHeader = (archive: Uint8Array, at: number, edit: (header: Uint8Array) => void) => {
    const copy = archive.slice();
    const header = copy.subarray(at, at + 512);
    edit(header);
    header.fill(0x20, 148, 156);
    const sum = header.reduce((total, byte) => total + byte, 0);
    header.set(new TextEncoder().encode(`${sum.toString(8).padStart(6, "0")}\0 `), 148);
    return copy;
  };
  const plain = () => tarOf({ "p1.png": "x".repeat(10) }, ["--format=ustar"]);
  const ascii = (text: string) => new TextEncoder().encode(text);

  it.each<[string, () => Uint8Array, string]>([
    ["one end block", () => plain().slice(0, 512 + 512 + 512), "comic.cbt does not end with two zero TAR blocks"],
    [
      "data after the end",
      () => {
        const a = plain();
        const b = new Uint8Array(a.length + 512);
        b.set(a);
        b[a.length + 10] = 1;
        return b;
      },
      "comic.cbt has non-zero data after its TAR end blocks",
    ],
    [
      "non-zero padding",
      () => {
        const a = plain();
        a[512 + 100] = 7;
        return a;
      },
      "comic.cbt has non-zero TAR member padding for p1.png",
    ],
    [
      "a bad checksum",
      () => {
        const a = plain();
        a[0] ^= 1;
        return a;
      },
      "comic.cbt has a bad TAR header checksum",
    ],
    ["a GNU sparse member", () => withHeader(plain(), 0, (h) => (h[156] = 0x53)), "comic.cbt contains an unsupported GNU sparse TAR member"],
    [
      "a link to itself",
      () => {
        const link = withHeader(plain(), 0, (h) => ((h[156] = 0x31), h.set(ascii("p1.png"), 157), h.fill(0x30, 124, 135)));
        const out = new Uint8Array(1536);
        out.set(link.subarray(0, 512));
        return out;
      },
      "comic.cbt contains a cyclic TAR hard link p1.png",
    ],
    ["a truncated member", () => withHeader(plain(), 0, (h) => h.set(ascii("77777777777"), 124)), "comic.cbt has a truncated TAR member p1.png"],
    ["a blockless length", () => plain().slice(0, 1600), "comic.cbt is not a complete block-aligned TAR archive"],
    ["no pages", () => tarOf({ "a.txt": "x" }), "comic.cbt contains no supported image members"],
    ["invalid UTF-8 in a name", () => withHeader(plain(), 0, (h) => h.set([0xff, 0xfe], 0)), "comic.cbt has invalid UTF-8 in a TAR header"],
  ])("refuses %s", (_, make, message) => {
    expect(() => readTarPages(make())).toThrow(new Error(message));
  });

  it.each([
    ["gnu", "comic.cbt contains an unsupported GNU sparse TAR member"],
    ["pax", "comic.cbt contains unsupported GNU sparse TAR metadata"],
  ])("refuses a sparse page as GNU tar writes it in %s format", (format, message) => {
    const folder = join(work, `sparse-${format}`);
    mkdirSync(folder);
    // A megabyte hole and one byte of data: tar keeps only the data and a map of the hole.
    execFileSync("truncate", ["-s", "1M", join(folder, "page1.png")]);
    writeFileSync(join(folder, "page1.png"), "x", { flag: "a" });
    execFileSync("tar", ["--sparse", `--format=${format}`, "-cf", `${folder}.tar`, "-C", folder, "page1.png"]);
    expect(() => readTarPages(new Uint8Array(readFileSync(`${folder}.tar`)))).toThrow(new Error(message));
  });

  it("sends a PAX binary header charset to the archive worker", () => {
    const archive = tarOf({ "p1.png": "x" }, ["--format=pax", "--pax-option=hdrcharset=BINARY"]);
    expect(() => readTarPages(archive, "binary.cbt")).toThrow(CbtArchiveCompatibilityError);
    expect(() => readTarPages(archive, "binary.cbt")).toThrow("binary.cbt uses binary TAR PAX path encoding");
  });

  it("refuses an archive of more entries than it reads", () => {
    const count = TAR_LIMITS.entries + 1;
    const bytes = new Uint8Array((count + 2) * 512);
    const header = new Uint8Array(512);
    header.set(ascii("0000644\0"), 100);
    header.set(ascii("00000000000\0"), 124);
    header[156] = 0x35;
    header.set(ascii("ustar\0"), 257);
    for (let i = 0; i < count; i++) {
      const at = i * 512;
      bytes.set(header, at);
      bytes.set(ascii(`d${i}`), at);
      const block = bytes.subarray(at, at + 512);
      block.fill(0x20, 148, 156);
      const sum = block.reduce((total, byte) => total + byte, 0);
      block.set(ascii(`${sum.toString(8).padStart(6, "0")}\0 `), 148);
    }
    expect(() => readTarPages(bytes)).toThrow("comic.cbt contains too many TAR entries");
  });

  it.each([
    [
      ["page10", "page2", "page1"],
      ["page1", "page2", "page10"],
    ],
    [
      ["b01", "B1", "a2"],
      ["a2", "B1", "b01"],
    ],
    [
      ["x", "x1", "X"],
      ["X", "x", "x1"],
    ],
  ])("orders %j naturally as %j", (input, sorted) => expect([...input].sort(naturalCompare)).toEqual(sorted));
});

const pages = [
  { name: "p1.png", data: new Uint8Array([1, 2, 3]), ext: "png" },
  { name: "p2.jpg", data: new Uint8Array(700).fill(9), ext: "jpg" },
];

describe("comic writers", () => {
  it("writes a CBT that bsdtar and GNU tar list and our reader reads back", () => {
    const path = join(work, "out.cbt");
    writeFileSync(path, writeCbt(pages, Date.UTC(2026, 0, 2)));
    expect(execFileSync("bsdtar", ["-tf", path], { encoding: "utf8" })).toBe("0001.png\n0002.jpg\n");
    expect(execFileSync("tar", ["-tvf", path], { encoding: "utf8" })).toMatch(
      /^-rw-r--r-- 512\/512 +3 2026-01-02 \d\d:\d\d 0001\.png\n-rw-r--r-- 512\/512 +700 2026-01-02 \d\d:\d\d 0002\.jpg\n$/,
    );
    expect(readTarPages(readFileSync(path)).map((p) => [p.name, p.data.length])).toEqual([
      ["0001.png", 3],
      ["0002.jpg", 700],
    ]);
  });

  it("writes a CBZ that unzip tests and our reader reads back", async () => {
    const path = join(work, "out.cbz");
    writeFileSync(path, await writeCbz(pages));
    expect(execFileSync("unzip", ["-t", path], { encoding: "utf8" })).toMatch(/No errors detected/);
    const read = await readComicPages(new File([readFileSync(path)], "out.cbz"), () => {}, null);
    expect(read.map((p) => [p.name, Array.from(p.data.slice(0, 3))])).toEqual([
      ["0001.png", [1, 2, 3]],
      ["0002.jpg", [9, 9, 9]],
    ]);
  });

  it("reads CBZ pages in natural order and refuses one that inflates beyond its size", async () => {
    const folder = join(work, "zip");
    mkdirSync(folder);
    for (const name of ["page10.png", "page2.png", "page1.png"]) writeFileSync(join(folder, name), name);
    execFileSync("zip", ["-q", "-r", join(work, "natural.cbz"), "."], { cwd: folder });
    const lines: string[] = [];
    const read = await readComicPages(new File([readFileSync(join(work, "natural.cbz"))], "natural.cbz"), (line) => lines.push(line), null);
    expect(read.map((p) => p.name)).toEqual(["page1.png", "page2.png", "page10.png"]);
    expect(lines).toEqual(["Extracting images from CBZ archive...", "Reading comic from the selected file", "Found 3 pages"]);
    // A deflated entry whose header claims fewer bytes than it inflates to.
    const big = new Uint8Array(100_000);
    const { deflateRawSync } = await import("node:zlib");
    const bomb = zipStored([{ name: "p.png", data: big.subarray(0, 10), deflated: deflateRawSync(big) }]);
    await expect(readComicPages(new File([bomb], "bomb.cbz"), () => {}, null)).rejects.toThrow("The archive exceeds the expanded size limit (536870912 bytes)");
  });

  it("passes over the symbolic links among a CBZ's pages, whatever they point to", async () => {
    const folder = join(work, "linked");
    mkdirSync(folder);
    writeFileSync(join(folder, "page1.png"), "one");
    writeFileSync(join(folder, "page2.png"), "two");
    symlinkSync("/etc/passwd", join(folder, "page3.png"));
    symlinkSync("page1.png", join(folder, "page4.png"));
    execFileSync("zip", ["-q", "--symlinks", "-r", join(work, "linked.cbz"), "."], { cwd: folder });
    const lines: string[] = [];
    const read = await readComicPages(new File([readFileSync(join(work, "linked.cbz"))], "linked.cbz"), (line) => lines.push(line), null);
    expect(read.map((p) => [p.name, text(p)])).toEqual([
      ["page1.png", "one"],
      ["page2.png", "two"],
    ]);
    expect(lines.filter((line) => line.startsWith("Skipped"))).toEqual(["Skipped 2 symbolic link(s) among the pages: page3.png, page4.png"]);
  });

  it("refuses a CBZ whose declared sizes pass the expanded limit", async () => {
    const archive = zipStored([
      { name: "a.png", data: new Uint8Array(1) },
      { name: "b.png", data: new Uint8Array(1) },
    ]);
    const view = new DataView(archive.buffer);
    // Each central directory entry claims 300 MiB.
    for (let at = 0; at < archive.length - 4; at++) if (view.getUint32(at, true) === 0x02014b50) view.setUint32(at + 24, 300 * 1024 * 1024, true);
    await expect(readComicPages(new File([archive], "big.cbz"), () => {}, null)).rejects.toThrow(
      "The archive exceeds the expanded size limit (536870912 bytes)",
    );
  });
});

describe("comic conversions", () => {
  it("turns a CBT into a CBZ holding the pages under numbered names", async () => {
    const result = await comicToComic({ source: new File([writeCbt(pages)], "book.cbt"), target: "cbz", log: () => {}, sourcePath: null } as never);
    expect(result.filename).toBe("book.cbz");
    const path = join(work, "book.cbz");
    writeFileSync(path, new Uint8Array(await (result.blob as Blob).arrayBuffer()));
    expect(execFileSync("unzip", ["-Z1", path], { encoding: "utf8" })).toBe("0001.png\n0002.jpg\n");
  });

  // Comic archives mostly store their pages; a stored page is read from within the archive's bytes.
  it.each([
    ["deflated", []],
    ["stored", ["-0"]],
  ])("makes a PDF of %s JPEG pages, each page the size of its picture and each picture embedded unchanged", async (kind, options) => {
    const folder = join(work, `jpegs-${kind}`);
    mkdirSync(folder);
    for (const [name, size] of [
      ["page2.jpg", "40x30"],
      ["page10.jpg", "20x50"],
      ["page1.jpg", "64x48"],
    ]) {
      execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", `color=c=red:s=${size}`, "-frames:v", "1", join(folder, name)]);
    }
    execFileSync("zip", ["-q", ...options, "-r", join(work, `jpegs-${kind}.cbz`), "."], { cwd: folder });
    const result = await comicToPdf(new File([readFileSync(join(work, `jpegs-${kind}.cbz`))], "jpegs.cbz"), () => {}, null);
    const path = join(work, `jpegs-${kind}.pdf`);
    writeFileSync(path, new Uint8Array(await (result.blob as Blob).arrayBuffer()));
    const sizes = execFileSync("pdfinfo", ["-f", "1", "-l", "3", path], { encoding: "utf8" }).match(/Page +\d size: +[\d.]+ x [\d.]+/g);
    expect(sizes?.map((line) => line.replace(/.*size: +/, ""))).toEqual(["64 x 48", "40 x 30", "20 x 50"]);
    expect(execFileSync("pdfimages", ["-list", path], { encoding: "utf8" }).match(/ jpeg /g)).toHaveLength(3);
    execFileSync("pdfimages", ["-j", path, join(work, `embedded-${kind}`)]);
    for (const [index, name] of ["page1.jpg", "page2.jpg", "page10.jpg"].entries()) {
      expect(readFileSync(join(work, `embedded-${kind}-00${index}.jpg`)).equals(readFileSync(join(folder, name)))).toBe(true);
    }
  });

  it("names the page that is not the JPEG its name says", async () => {
    const picture = join(work, "whole.jpg");
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1", picture]);
    const jpeg = readFileSync(picture);
    const book = zipStored([
      { name: "1.jpg", data: jpeg },
      { name: "2.jpg", data: jpeg.subarray(0, 40) },
    ]);
    await expect(comicToPdf(new File([book], "book.cbz"), () => {}, null)).rejects.toThrow("Comic page 2 is not a readable JPEG");
  });
});
