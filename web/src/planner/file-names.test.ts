import { describe, expect, it } from "vitest";
import { formatOfName, nameExtension, nameWithoutExtension, outputNameFor } from "./file-names";

describe("file names", () => {
  it.each([
    ["talk.final.MOV", "MOV", "mov", "talk.final"],
    ["README", "", "", "README"],
    ["trailing.", "", "", "trailing"],
    ["/media/v1.2/clip", "", "", "/media/v1.2/clip"],
    ["/media/v1.2/clip.mp4", "mp4", "mp4", "/media/v1.2/clip"],
    ["/usr/share/sounds/freedesktop/stereo/bell.oga", "oga", "ogg", "/usr/share/sounds/freedesktop/stereo/bell"],
    ["scan.TIF", "TIF", "tiff", "scan"],
    ["page.htm", "htm", "html", "page"],
    ["hasOwnProperty", "", "", "hasOwnProperty"],
    ["x.constructor", "constructor", "constructor", "x"],
  ])("%j has extension %j, format %j and base %j", (name, extension, format, base) => {
    expect(nameExtension(name)).toBe(extension);
    expect(formatOfName(name)).toBe(format);
    expect(nameWithoutExtension(name)).toBe(base);
  });

  it("names outputs after the source", () => {
    expect(outputNameFor("talk.final.mov", "GIF")).toBe("talk.final.gif");
    expect(outputNameFor("book.docx", "epub3")).toBe("book.epub");
    expect(outputNameFor("notes", "pdf")).toBe("notes.pdf");
  });
});
