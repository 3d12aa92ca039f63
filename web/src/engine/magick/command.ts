// One ImageMagick command line from the planner's arguments. The settings controls are shared with FFmpeg,
// so many arguments arrive in its vocabulary (a crop filter, a frame list, a background colour); they
// become ImageMagick's input options, input selection, frame operations and output options, and the
// formats that need it get their own additions: camera RAW and PDF sources, ICO, PCX and PSD targets,
// dithering and transparency.
import { filterToolArgs, ToolId, type ArgList } from "../../planner";
import type { LogCallback } from "../entry";

export const RAW_INPUTS = new Set(["dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2", "sr2", "raw"]);
const PDF_RASTER_TARGETS = new Set(["jpg", "jpeg", "png", "gif", "tiff", "webp", "bmp"]);
const SWITCHES = new Set(["-auto-gamma", "-auto-level", "-coalesce", "-deconstruct", "-despeckle", "-flatten", "-normalize"]);
const NEEDS_VALUE = new Set(["-lossless", "-density", "-scene", "-quality", "-resize", "-geometry", "-dither", "-vf", "-background"]);
const ICO_SIZES = "256,128,64,48,32,16";
const PCX_EVEN_WIDTH = "%[fx:ceil(w/2)*2]x%[h]";

export interface MagickCommandRequest {
  inputPath: string;
  outputPath: string;
  inputExtension: string;
  outputFormat: string;
  extraArgs: ArgList | null | undefined;
  logCallback?: LogCallback;
}

const isFlag = (value: string | undefined) => value !== undefined && value.startsWith("-");
const isBoolean = (value: string | undefined) => value === "true" || value === "false";

// "3" on a page selection is page index 2; a frame list is "N" or "N-M" items joined by ",".
function pageSelection(text: string): string | null {
  if (text === "") return null;
  if (!/^\d+$/.test(text) || Number(text) < 1) throw new Error(`Invalid PDF page selection: ${text}`);
  return String(Number(text) - 1);
}

function frameSelection(text: string, singleOnly: boolean): string | null {
  if (text === "") return null;
  const items = text.split(",");
  const valid = items.every((item) => {
    const range = /^(\d+)(?:-(\d+))?$/.exec(item);
    if (!range) return false;
    if (range[2] !== undefined && (singleOnly || Number(range[2]) < Number(range[1]))) return false;
    return true;
  });
  if (!valid || (singleOnly && items.length > 1)) throw new Error(`Invalid frame selection: ${text}`);
  return text;
}

export function buildMagickCommandArgs({ inputPath, outputPath, inputExtension, outputFormat, extraArgs, logCallback }: MagickCommandRequest): string[] {
  const log = logCallback ?? (() => {});
  const input = inputExtension.toLowerCase();
  const target = outputFormat.toLowerCase();
  const raw = RAW_INPUTS.has(input);
  const pdfRaster = input === "pdf" && PDF_RASTER_TARGETS.has(target);
  const args = filterToolArgs(extraArgs, ToolId.IMAGEMAGICK, log).map(String);

  const inputOptions: string[] = [];
  const frameOperations: string[] = [];
  const frameDeletions: string[] = [];
  const outputOptions: string[] = [];
  let density: string | undefined;
  let pages: string | null = null;
  let frames: string | null = null;
  let sizeAsked = false;
  let dither: string[] | null = null;
  let backgroundColour: string | undefined;
  let icoBackground: string | undefined;
  let pcxBackground: string | undefined;
  let noAutoBright = false;
  let deconstruct = false;
  let optimize = false;

  for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    const next = args[i + 1];
    const value = () => {
      if (next === undefined || isFlag(next)) throw new Error(`ImageMagick option ${arg} requires a value`);
      i++;
      return next;
    };
    // A following "true" or "false" belongs to the switch; without one the switch is on.
    const toggle = () => {
      if (!isBoolean(next)) return true;
      i++;
      return next === "true";
    };

    if (!arg.startsWith("-")) {
      log(`Skipping FFmpeg-specific value: ${arg}`);
      continue;
    }
    if (arg === "-page" && input === "pdf") {
      const text = value();
      pages = pageSelection(text);
      log(`Selecting PDF page(s): ${text}`);
      continue;
    }
    if (NEEDS_VALUE.has(arg)) {
      const v = value();
      switch (arg) {
        case "-lossless":
          if (target !== "webp") throw new Error(`Lossless encoding is not supported by this ${target} control`);
          outputOptions.push("-define", `webp:lossless=${v === "1" ? "true" : "false"}`, "-define", "webp:exact=true");
          break;
        case "-density":
          density = v;
          if (raw || pdfRaster) {
            inputOptions.push("-density", v);
            log(`Setting input density: ${v} DPI`);
          } else {
            outputOptions.push("-density", v);
          }
          break;
        case "-scene":
          frames = frameSelection(v, target === "ico" || target === "pcx");
          log(`Selecting input frame(s): ${v}`);
          break;
        case "-quality":
          outputOptions.push("-quality", v);
          break;
        case "-resize":
        case "-geometry":
          outputOptions.push("-resize", v);
          sizeAsked = true;
          break;
        case "-dither": {
          const choice = v.toLowerCase();
          if (choice === "none") dither = ["+dither"];
          else if (choice === "riemersma") dither = ["-dither", "Riemersma"];
          else if (choice === "floyd-steinberg" || choice === "floydsteinberg") dither = ["-dither", "FloydSteinberg"];
          else dither = ["-dither", v];
          break;
        }
        case "-vf": {
          const crop = /crop=(\d+):(\d+):(\d+):(\d+)/.exec(v);
          if (crop) {
            const geometry = `${crop[1]}x${crop[2]}+${crop[3]}+${crop[4]}`;
            outputOptions.push("+repage", "-crop", geometry, "+repage");
            log(`Converting FFmpeg crop to ImageMagick: ${geometry}`);
          } else {
            log(`Skipping non-crop vf filter for ImageMagick: ${v}`);
          }
          break;
        }
        case "-background": {
          const clear = ["transparent", "none"].includes(v.toLowerCase());
          if (!clear) {
            outputOptions.push("-background", v);
            backgroundColour = v;
          }
          if (target === "ico") icoBackground = clear ? "none" : v;
          if (target === "pcx") pcxBackground = clear ? "none" : v;
          break;
        }
      }
      continue;
    }
    if (SWITCHES.has(arg)) {
      if (!toggle()) continue;
      if (arg === "-coalesce") {
        if (!frameOperations.includes("-coalesce")) frameOperations.push("-coalesce");
      } else if (arg === "-deconstruct") {
        deconstruct = true;
      } else {
        if (arg === "-auto-level" && raw && !noAutoBright) {
          noAutoBright = true;
          inputOptions.push("-define", "dng:no-auto-bright=true");
          log("Disabling RAW decoder auto-bright before applying Auto Level");
        }
        outputOptions.push(arg);
      }
      continue;
    }
    if (arg === "-optimize") {
      if (toggle()) {
        optimize = true;
        log("Optimizing animation layers");
      }
      continue;
    }
    if (arg === "-contrast-stretch") {
      let amount = "0.15%x0.15%";
      if (next !== undefined && !isFlag(next)) {
        i++;
        if (next === "false") continue;
        if (next !== "true") amount = next;
      }
      outputOptions.push("-contrast-stretch", amount);
      log("Applying contrast stretch");
      continue;
    }
    outputOptions.push(arg);
    if (next !== undefined && !isFlag(next)) {
      outputOptions.push(next);
      i++;
    }
  }

  if (dither) {
    const colours = outputOptions.indexOf("-colors");
    if (colours >= 0) {
      outputOptions.splice(colours, 0, ...dither);
    } else {
      outputOptions.push(...dither, "-colors", "128");
      log("Applying dithering with the default 128-colour palette");
    }
  }

  if (pdfRaster && density === undefined) {
    inputOptions.push("-density", "300");
    log("Adding default high quality density (300 DPI) for PDF conversion");
  }

  if (target === "ico") {
    let canvas: string | null = null;
    const colour = icoBackground && icoBackground !== "none" ? icoBackground : "none";
    const resizeAt = outputOptions.lastIndexOf("-resize");
    const size = resizeAt >= 0 ? outputOptions[resizeAt + 1] : undefined;
    if (!sizeAsked) {
      // An icon holds its sizes side by side, up to the 256 pixels of the largest: the drawing goes onto a
      // square of that size first, so that every smaller one keeps its proportions.
      outputOptions.push("-resize", "256x256", "-background", colour, "-gravity", "center", "-extent", "256x256");
      outputOptions.push("-define", `icon:auto-resize=${ICO_SIZES}`);
      log(`Using default ICO sizes: ${ICO_SIZES.split(",").join(", ")}`);
    } else if (size === "multi") {
      outputOptions.splice(resizeAt, 2, "-define", `icon:auto-resize=${ICO_SIZES}`);
      log(`Creating multi-resolution ICO with sizes: ${ICO_SIZES.split(",").join(", ")}`);
    } else {
      const square = size ? /^(\d+)x(\d+)$/.exec(size) : null;
      if (square && square[1] === square[2]) canvas = size!;
    }
    if (canvas) {
      outputOptions.push("-background", colour, "-gravity", "center", "-extent", canvas);
    }
  }

  const gifToFrame = input === "gif" && (target === "ico" || target === "pcx");
  const singleFrame = target === "pcx" || gifToFrame || (input === "ico" && (target === "ico" || target === "webp"));
  let selection = pages ?? frames;
  let inputArg = inputPath;
  if (singleFrame) {
    const frame = Number(/^\d+/.exec(frames ?? pages ?? "0")?.[0] ?? 0);
    if (gifToFrame) {
      if (!frameOperations.includes("-coalesce")) {
        frameOperations.push("-coalesce");
        log("Coalescing GIF animation frames onto their logical canvas");
      }
      frameDeletions.push("-delete", frame === 0 ? "1--1" : `0-${frame - 1},${frame + 1}--1`);
      log(`Retaining coalesced GIF frame ${frame}`);
      selection = null;
    } else {
      selection = String(frame);
    }
  }
  if (selection !== null) inputArg = `${inputPath}[${selection}]`;

  const command = [...inputOptions, inputArg, ...frameOperations, ...frameDeletions, ...outputOptions];
  if (target === "pcx") command.push("-background", pcxBackground ?? "none", "-gravity", "northwest", "-extent", PCX_EVEN_WIDTH);
  if (backgroundColour !== undefined) command.push("-alpha", "remove", "-alpha", "off");
  if (deconstruct) command.push("-layers", "CompareAny");
  if (optimize) command.push("-layers", "Optimize");
  if (target === "psd" && outputOptions.includes("-colors")) {
    const colourspace = outputOptions[outputOptions.lastIndexOf("-colorspace") + 1]?.toLowerCase();
    const type = !outputOptions.includes("-colorspace")
      ? "TrueColorAlpha"
      : colourspace === "cmyk"
        ? "ColorSeparationAlpha"
        : colourspace === "gray" || colourspace === "grey"
          ? "GrayscaleAlpha"
          : "TrueColorAlpha";
    command.push("-type", type);
  }
  command.push(outputPath);
  return command;
}
