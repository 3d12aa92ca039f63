// A quick look at a large picture's result before the real one: the editor's poster of the picture, brought
// to 960 pixels on its longest edge, converted with the same settings (the crop and size scaled alike).
import { isMagickPair, type ArgItem, type ArgList, type Format } from "../planner";
import { cancellationError } from "./active-conversion";
import type { ConversionJob } from "./entry";
import { ffmpeg_local } from "./ffmpeg";
import { pathBackedFile } from "./files";
import { magick_local } from "./magick";
import type { PreviewOutput } from "./preview-outputs";

export const DRAFT_EDGE = 960;
export const DRAFT_NEEDS_OWN_OUTPUT = "The draft needs its own temporary output";

const DRAFT_TARGETS = new Set(["jpg", "jpeg", "png", "webp", "tiff", "bmp", "heic"]);
const NOT_DRAFTED_FROM = new Set(["png", "gif", "apng", "webp", "tif", "tiff", "ico", "pdf", "psd"]);

export function canDraftImage(input: Format, target: Format): boolean {
  const from = input.toLowerCase();
  const to = target.toLowerCase();
  if (from === "png" && to === "png") return true;
  if (!DRAFT_TARGETS.has(to) || NOT_DRAFTED_FROM.has(from)) return false;
  return from === "heic" || isMagickPair(from, to);
}

export interface ImageDraftRequest {
  inputFormat: Format;
  format: Format;
  args: ArgList;
  /** The editor's metadata record of the picture. */
  metadata: Record<string, unknown> | null | undefined;
  signal?: AbortSignal;
}

const positive = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;

const CROP = /^\s*crop=(\d+):(\d+):(\d+):(\d+)\s*$/;
const SIZE = /^(\d+)x(\d+)(.*)$/;

// The crop filter and any -resize geometry, in pixels of the draft.
function scaledArgs(args: ArgList, scale: number): ArgItem[] {
  const out: ArgItem[] = [...args];
  const px = (n: string) => String(Math.max(0, Math.round(Number(n) * scale)));
  const dimension = (n: string) => String(Math.max(1, Math.round(Number(n) * scale)));
  for (let i = 0; i + 1 < out.length; i++) {
    const option = String(out[i]);
    const value = String(out[i + 1]);
    if (option === "-vf") {
      out[i + 1] = value
        .split(",")
        .map((part) => {
          const crop = CROP.exec(part);
          return crop ? `crop=${dimension(crop[1])}:${dimension(crop[2])}:${px(crop[3])}:${px(crop[4])}` : part;
        })
        .join(",");
    } else if (option === "-resize") {
      const size = SIZE.exec(value);
      if (size) out[i + 1] = `${dimension(size[1])}x${dimension(size[2])}${size[3]}`;
    }
  }
  return out;
}

// The poster at the draft's size comes first: a scale before the filter chain, or a resize before the rest.
function withDraftSize(args: ArgItem[], width: number, height: number, magick: boolean): ArgItem[] {
  if (magick) return ["-resize", `${width}x${height}!`, ...args];
  const at = args.findIndex((item) => String(item) === "-vf");
  if (at < 0 || at + 1 >= args.length) return [...args, "-vf", `scale=${width}:${height}`];
  const out = [...args];
  out[at + 1] = `scale=${width}:${height},${String(out[at + 1])}`;
  return out;
}

/** The draft of a picture whose longest edge is above 960 pixels; nothing when it cannot or need not be drafted. */
export async function imageDraftPreview({ inputFormat, format, args, metadata, signal }: ImageDraftRequest): Promise<PreviewOutput | null> {
  if (!canDraftImage(inputFormat, format) || !metadata) return null;
  const { poster, temporal, width, height, posterWidth, posterHeight } = metadata;
  if (typeof poster !== "string" || !poster || temporal === true) return null;
  if (!positive(width) || !positive(height) || !positive(posterWidth) || !positive(posterHeight)) return null;
  const longest = Math.max(width, height);
  if (longest <= DRAFT_EDGE) return null;
  if (signal?.aborted) throw cancellationError();
  const scale = DRAFT_EDGE / longest;
  const magick = inputFormat.toLowerCase() !== "png";
  const draftArgs = withDraftSize(scaledArgs(args, scale), Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale)), magick);
  const log = () => {};
  const job: ConversionJob = {
    source: pathBackedFile(poster, null),
    target: format.toLowerCase(),
    args: draftArgs,
    local: true,
    sourcePath: poster,
    outputPath: null,
    step: false,
    inPage: {},
    log,
    toolLog: log,
  };
  const result = magick ? await magick_local(job) : await ffmpeg_local(job);
  if (signal?.aborted) throw cancellationError();
  if (!result.tempFilePath || result.tempFilePath === poster) throw new Error(DRAFT_NEEDS_OWN_OUTPUT);
  return { tempFilePath: result.tempFilePath, filename: result.filename, draft: true, displayOnly: true };
}
