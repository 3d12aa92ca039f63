import { describe, expect, it } from "vitest";
import { buildMagickCommandArgs } from "./command";

const build = (from: string, to: string, extraArgs: (string | number)[], log?: (line: string) => void) =>
  buildMagickCommandArgs({ inputPath: `/in.${from}`, outputPath: `/out.${to}`, inputExtension: from, outputFormat: to, extraArgs, logCallback: log });

describe("buildMagickCommandArgs", () => {
  const icoCanvas = [
    ...["-resize", "256x256", "-background", "none", "-gravity", "center", "-extent", "256x256"],
    ...["-define", "icon:auto-resize=256,128,64,48,32,16"],
  ];
  const pcxEven = ["-background", "none", "-gravity", "northwest", "-extent", "%[fx:ceil(w/2)*2]x%[h]"];
  it.each<[string, string, string, (string | number)[], string[]]>([
    ["gif", "ico", "an animation becomes its first coalesced frame", [], ["/in.gif", "-coalesce", "-delete", "1--1", ...icoCanvas, "/out.ico"]],
    ["gif", "ico", "a chosen frame keeps only that frame", ["-scene", "2"], ["/in.gif", "-coalesce", "-delete", "0-1,3--1", ...icoCanvas, "/out.ico"]],
    ["gif", "pcx", "a PCX from a GIF is one frame on an even-width canvas", [], ["/in.gif", "-coalesce", "-delete", "1--1", ...pcxEven, "/out.pcx"]],
    ["png", "pcx", "every PCX is frame 0", [], ["/in.png[0]", ...pcxEven, "/out.pcx"]],
    [
      "png",
      "pcx",
      "a PCX background colour fills the new column",
      ["-background", "red"],
      [
        "/in.png[0]",
        "-background",
        "red",
        "-background",
        "red",
        "-gravity",
        "northwest",
        "-extent",
        "%[fx:ceil(w/2)*2]x%[h]",
        "-alpha",
        "remove",
        "-alpha",
        "off",
        "/out.pcx",
      ],
    ],
    ["ico", "webp", "an icon set gives one entry", ["-scene", "1"], ["/in.ico[1]", "/out.webp"]],
    ["pdf", "png", "a page number is counted from one", ["-page", "3"], ["-density", "300", "/in.pdf[2]", "/out.png"]],
    ["pdf", "jpg", "a given density is read before the input", ["-density", "150"], ["-density", "150", "/in.pdf", "/out.jpg"]],
    ["png", "jpg", "a density on a raster source is an output option", ["-density", "150"], ["/in.png", "-density", "150", "/out.jpg"]],
    [
      "png",
      "jpg",
      "a background colour removes the alpha",
      ["-background", "white", "-flatten"],
      ["/in.png", "-background", "white", "-flatten", "-alpha", "remove", "-alpha", "off", "/out.jpg"],
    ],
    ["png", "jpg", "a transparent background adds nothing", ["-background", "transparent"], ["/in.png", "/out.jpg"]],
    ["png", "gif", "no dithering without colours gets the default palette", ["-dither", "none"], ["/in.png", "+dither", "-colors", "128", "/out.gif"]],
    [
      "png",
      "gif",
      "dithering stands before given colours",
      ["-colors", "16", "-dither", "floyd-steinberg"],
      ["/in.png", "-dither", "FloydSteinberg", "-colors", "16", "/out.gif"],
    ],
    ["png", "jpg", "an FFmpeg crop becomes a geometry", ["-vf", "crop=100:80:10:20"], ["/in.png", "+repage", "-crop", "100x80+10+20", "+repage", "/out.jpg"]],
    ["png", "jpg", "other filters are dropped", ["-vf", "scale=10:10"], ["/in.png", "/out.jpg"]],
    [
      "cr2",
      "jpg",
      "Auto Level on RAW turns the decoder's auto-bright off",
      ["-auto-level"],
      ["-define", "dng:no-auto-bright=true", "/in.cr2", "-auto-level", "/out.jpg"],
    ],
    ["png", "jpg", "a switch set to false is left out", ["-normalize", "false", "-despeckle", "true"], ["/in.png", "-despeckle", "/out.jpg"]],
    ["png", "webp", "lossless WebP", ["-lossless", 1], ["/in.png", "-define", "webp:lossless=true", "-define", "webp:exact=true", "/out.webp"]],
    ["png", "ico", "a multi-size icon has no canvas", ["-resize", "multi"], ["/in.png", "-define", "icon:auto-resize=256,128,64,48,32,16", "/out.ico"]],
    [
      "png",
      "ico",
      "a square size is the canvas",
      ["-resize", "32x32", "-background", "blue"],
      [
        "/in.png",
        "-resize",
        "32x32",
        "-background",
        "blue",
        "-background",
        "blue",
        "-gravity",
        "center",
        "-extent",
        "32x32",
        "-alpha",
        "remove",
        "-alpha",
        "off",
        "/out.ico",
      ],
    ],
    ["png", "ico", "a size that is not square has no canvas", ["-geometry", "32x16"], ["/in.png", "-resize", "32x16", "/out.ico"]],
    [
      "gif",
      "gif",
      "layer comparison and optimisation come last",
      ["-coalesce", "-deconstruct", "-optimize", "-quality", "90"],
      ["/in.gif", "-coalesce", "-quality", "90", "-layers", "CompareAny", "-layers", "Optimize", "/out.gif"],
    ],
    ["png", "jpg", "contrast stretch on its own", ["-contrast-stretch"], ["/in.png", "-contrast-stretch", "0.15%x0.15%", "/out.jpg"]],
    ["png", "jpg", "contrast stretch switched off", ["-contrast-stretch", "false"], ["/in.png", "/out.jpg"]],
    [
      "png",
      "psd",
      "a reduced PSD keeps its alpha by colourspace",
      ["-colorspace", "CMYK", "-colors", "64"],
      ["/in.png", "-colorspace", "CMYK", "-colors", "64", "-type", "ColorSeparationAlpha", "/out.psd"],
    ],
    [
      "png",
      "psd",
      "grey",
      ["-colorspace", "Gray", "-colors", "64"],
      ["/in.png", "-colorspace", "Gray", "-colors", "64", "-type", "GrayscaleAlpha", "/out.psd"],
    ],
    ["png", "psd", "colour", ["-colors", "64"], ["/in.png", "-colors", "64", "-type", "TrueColorAlpha", "/out.psd"]],
    ["png", "tiff", "a frame list", ["-scene", "0-2,4"], ["/in.png[0-2,4]", "/out.tiff"]],
    ["png", "jpg", "another option keeps its value", ["-rotate", "90", "-strip"], ["/in.png", "-rotate", "90", "-strip", "/out.jpg"]],
  ])("%s to %s: %s", (from, to, _case, args, expected) => {
    expect(build(from, to, args)).toEqual(expected);
  });

  it("logs what it changes and drops", () => {
    const lines: string[] = [];
    build("gif", "ico", ["-xerror", "-vf", "scale=2:2", "-scene", "1"], (line) => lines.push(line));
    expect(lines).toEqual(
      expect.arrayContaining([
        "Skipping non-crop vf filter for ImageMagick: scale=2:2",
        "Selecting input frame(s): 1",
        "Using default ICO sizes: 256, 128, 64, 48, 32, 16",
        "Coalescing GIF animation frames onto their logical canvas",
        "Retaining coalesced GIF frame 1",
      ]),
    );
  });

  it.each<[string, string, (string | number)[], string]>([
    ["png", "jpg", ["-quality"], "ImageMagick option -quality requires a value"],
    ["png", "jpg", ["-resize", "-strip"], "ImageMagick option -resize requires a value"],
    ["png", "jpg", ["-lossless", "1"], "Lossless encoding is not supported by this jpg control"],
    ["pdf", "png", ["-page", "0"], "Invalid PDF page selection: 0"],
    ["pdf", "png", ["-page", "2-3"], "Invalid PDF page selection: 2-3"],
    ["gif", "png", ["-scene", "3-1"], "Invalid frame selection: 3-1"],
    ["gif", "ico", ["-scene", "1-2"], "Invalid frame selection: 1-2"],
    ["gif", "pcx", ["-scene", "1,2"], "Invalid frame selection: 1,2"],
    ["gif", "png", ["-scene", "a"], "Invalid frame selection: a"],
  ])("%s to %s with %j is refused: %s", (from, to, args, sentence) => {
    expect(() => build(from, to, args)).toThrow(sentence);
  });
});
