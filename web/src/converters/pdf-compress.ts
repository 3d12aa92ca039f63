// Makes a PDF smaller without any outside tool: pictures are re-encoded at a resolution and JPEG quality
// set by the level, every other stream is deflated again at the strongest setting. Runs in the
// conversion worker; the whole document is held in memory there.
import type { PDFDict, PDFDocument, PDFObject, PDFRawStream } from "pdf-lib";

export interface CompressionSettings {
  dpi: number | null;
  quality: number | null;
  downsampleFlate: boolean;
  dual: boolean;
}

export const PDF_COMPRESSION_SETTINGS: Record<number, CompressionSettings> = {
  1: { dpi: null, quality: null, downsampleFlate: false, dual: false },
  2: { dpi: 200, quality: 85, downsampleFlate: true, dual: false },
  3: { dpi: 150, quality: 60, downsampleFlate: true, dual: false },
  4: { dpi: 100, quality: 40, downsampleFlate: true, dual: true },
  5: { dpi: 75, quality: 30, downsampleFlate: true, dual: true },
  6: { dpi: 50, quality: 20, downsampleFlate: true, dual: true },
  7: { dpi: 35, quality: 15, downsampleFlate: true, dual: true },
  8: { dpi: 25, quality: 10, downsampleFlate: true, dual: true },
  9: { dpi: 20, quality: 8, downsampleFlate: true, dual: true },
};

export interface Rgba {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

// The picture codecs, WebAssembly modules loaded on first use; tests may put others in their place.
export interface PictureCodecs {
  decodeJpeg(bytes: Uint8Array): Promise<Rgba>;
  encodeJpeg(picture: Rgba, quality: number): Promise<Uint8Array>;
  resize(picture: Rgba, width: number, height: number): Promise<Rgba>;
}

let codecs: Promise<PictureCodecs> | null = null;
let codecLoader: () => Promise<PictureCodecs> = loadWasmCodecs;

export function setPictureCodecs(loader?: () => Promise<PictureCodecs>): void {
  codecLoader = loader ?? loadWasmCodecs;
  codecs = null;
}

const underNode = () => typeof process !== "undefined" && Boolean(process.versions?.node);

async function nodeWasm(pkg: string, file: string): Promise<WebAssembly.Module> {
  const { readFile } = await import("node:fs/promises");
  const { createRequire } = await import("node:module");
  const { dirname, join } = await import("node:path");
  const folder = dirname(createRequire(import.meta.url).resolve(`${pkg}/package.json`));
  return WebAssembly.compile(await readFile(join(folder, file)));
}

// Trellis quantisation that also weighs the progressive scans, the runs of zeros before a block's end and
// the quantisation tables: the same quality setting, coded about 1.5 % shorter on photographs with a
// PSNR no lower.
const TIGHTER_CODING = { trellis_multipass: true, trellis_opt_zero: true, trellis_opt_table: true };

async function loadWasmCodecs(): Promise<PictureCodecs> {
  const [decodeModule, encodeModule, resizeModule] = await Promise.all([
    import("@jsquash/jpeg/decode"),
    import("@jsquash/jpeg/encode"),
    import("@jsquash/resize"),
  ]);
  if (underNode()) {
    await decodeModule.init(await nodeWasm("@jsquash/jpeg", "codec/dec/mozjpeg_dec.wasm"));
    await encodeModule.init(await nodeWasm("@jsquash/jpeg", "codec/enc/mozjpeg_enc.wasm"));
    await resizeModule.initResize(await nodeWasm("@jsquash/resize", "lib/resize/pkg/squoosh_resize_bg.wasm"));
  }
  const asImageData = (picture: Rgba) => ({ data: picture.data, width: picture.width, height: picture.height, colorSpace: "srgb" }) as unknown as ImageData;
  return {
    async decodeJpeg(bytes) {
      const image = await decodeModule.default(bytes.slice().buffer as ArrayBuffer);
      return { data: image.data, width: image.width, height: image.height };
    },
    async encodeJpeg(picture, quality) {
      return new Uint8Array(await encodeModule.default(asImageData(picture), { quality, ...TIGHTER_CODING }));
    },
    async resize(picture, width, height) {
      const image = await resizeModule.default(asImageData(picture), { width, height, method: "lanczos3" });
      return { data: image.data, width: image.width, height: image.height };
    },
  };
}

type Log = (line: string) => void;

// The size a picture is brought down to for the page it sits on.
export function downscaledSize(width: number, height: number, page: { width: number; height: number }, dpi: number) {
  const targetWidth = Math.round((page.width / 72) * dpi);
  const targetHeight = Math.round((page.height / 72) * dpi);
  const factor = Math.min(Math.max(targetWidth / width, targetHeight / height), 1);
  if (factor >= 1) return { factor, width, height };
  return { factor, width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

export async function compressPdf(bytes: Uint8Array, level = 3, log: Log = () => {}): Promise<Uint8Array> {
  const settings = PDF_COMPRESSION_SETTINGS[level];
  if (!settings) throw new Error(`Invalid compression level: ${level}`);
  const lib = await import("pdf-lib");
  const pako = await import("pako");
  const loadedCodecs = settings.dpi !== null ? await (codecs ??= codecLoader()) : null;
  log("Loading PDF...");
  const pdf = await lib.PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false });
  if (pdf.isEncrypted) throw new Error("This PDF is encrypted and cannot be compressed");
  log(`Pages: ${pdf.getPageCount()}`);
  log("");
  const tools = { lib, pako, codecs: loadedCodecs };
  if (settings.dpi !== null && loadedCodecs) {
    log("Compressing images...");
    const counts = await imagePass(pdf, settings, tools, log);
    log(`Images processed: ${counts.processed}`);
    if (counts.dual > 0) log(`Dual compressed: ${counts.dual}`);
    log(`Images skipped: ${counts.skipped}`);
    log("");
  } else {
    log("Skipping image compression (lossless mode)");
    log("");
  }
  log("Recompressing content streams...");
  log(`Streams recompressed: ${streamPass(pdf, tools)}`);
  log("");
  log("Saving PDF...");
  return pdf.save({ useObjectStreams: true, addDefaultPage: false, objectsPerTick: Infinity });
}

type Lib = typeof import("pdf-lib");
type Pako = typeof import("pako");
interface Tools {
  lib: Lib;
  pako: Pako;
  codecs: PictureCodecs | null;
}

function filtersOf(dict: PDFDict, lib: Lib): string[] {
  const filter = dict.lookup(lib.PDFName.of("Filter"));
  if (filter instanceof lib.PDFName) return [filter.asString()];
  if (filter instanceof lib.PDFArray) return filter.asArray().map((item) => String(item));
  return [];
}

function numberIn(dict: PDFDict | undefined, key: string, lib: Lib): number | undefined {
  const value = dict?.lookup(lib.PDFName.of(key));
  return value instanceof lib.PDFNumber ? value.asNumber() : undefined;
}

function isImage(dict: PDFDict, lib: Lib): boolean {
  return dict.lookup(lib.PDFName.of("Subtype")) === lib.PDFName.of("Image");
}

function streams(pdf: PDFDocument, lib: Lib): { ref: import("pdf-lib").PDFRef; stream: PDFRawStream }[] {
  return pdf.context
    .enumerateIndirectObjects()
    .filter(([, object]) => object instanceof lib.PDFRawStream)
    .map(([ref, object]) => ({ ref, stream: object as PDFRawStream }));
}

// The colour space's name, and whether it is a plain RGB space a JPEG may stand for.
function colourSpace(dict: PDFDict, lib: Lib): { name: string; rgb: boolean; indexed: boolean } {
  const space = dict.lookup(lib.PDFName.of("ColorSpace")) as PDFObject | undefined;
  if (space instanceof lib.PDFName) {
    const name = space.asString();
    return { name, rgb: name === "/DeviceRGB" || name === "/CalRGB", indexed: false };
  }
  if (space instanceof lib.PDFArray) {
    const family = String(space.get(0));
    if (family === "/ICCBased") {
      const profile = space.lookup(1);
      const n = profile instanceof lib.PDFRawStream ? numberIn(profile.dict, "N", lib) : undefined;
      return { name: family, rgb: n === 3, indexed: false };
    }
    return { name: family, rgb: family === "/CalRGB", indexed: family === "/Indexed" };
  }
  return { name: "", rgb: false, indexed: false };
}

function pageBoxes(pdf: PDFDocument, lib: Lib): { refs: Set<string>; width: number; height: number }[] {
  return pdf.getPages().map((page) => {
    const refs = new Set<string>();
    const resources = page.node.Resources();
    const xobjects = resources?.lookup(lib.PDFName.of("XObject"));
    if (xobjects instanceof lib.PDFDict) {
      for (const [, value] of xobjects.entries()) if (value instanceof lib.PDFRef) refs.add(value.toString());
    }
    const { width, height } = page.getSize();
    return { refs, width, height };
  });
}

function store(stream: PDFRawStream, contents: Uint8Array, filter: import("pdf-lib").PDFObject, lib: Lib, changes: Record<string, number> = {}) {
  const dict = stream.dict;
  dict.set(lib.PDFName.of("Filter"), filter);
  dict.set(lib.PDFName.of("Length"), lib.PDFNumber.of(contents.length));
  for (const [key, value] of Object.entries(changes)) dict.set(lib.PDFName.of(key), lib.PDFNumber.of(value));
  (stream as unknown as { contents: Uint8Array }).contents = contents;
}

function toRgba(samples: Uint8Array, width: number, height: number, components: number): Rgba {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0, j = 0; i < width * height; i++, j += components) {
    const o = i * 4;
    if (components === 1) data[o] = data[o + 1] = data[o + 2] = samples[j];
    else {
      data[o] = samples[j];
      data[o + 1] = samples[j + 1];
      data[o + 2] = samples[j + 2];
    }
    data[o + 3] = 255;
  }
  return { data, width, height };
}

function fromRgba(picture: Rgba, components: number): Uint8Array {
  const count = picture.width * picture.height;
  const out = new Uint8Array(count * components);
  for (let i = 0; i < count; i++) {
    if (components === 1) out[i] = picture.data[i * 4];
    else {
      out[i * 3] = picture.data[i * 4];
      out[i * 3 + 1] = picture.data[i * 4 + 1];
      out[i * 3 + 2] = picture.data[i * 4 + 2];
    }
  }
  return out;
}

async function imagePass(pdf: PDFDocument, settings: CompressionSettings, { lib, pako, codecs }: Tools, log: Log) {
  const counts = { processed: 0, skipped: 0, dual: 0 };
  const images = streams(pdf, lib).filter(({ stream }) => isImage(stream.dict, lib));
  log(`Found ${images.length} images to process`);
  const boxes = pageBoxes(pdf, lib);
  const total = images.length;
  for (const [index, { ref, stream }] of images.entries()) {
    const i = index + 1;
    try {
      const dict = stream.dict;
      const width = numberIn(dict, "Width", lib) ?? 0;
      const height = numberIn(dict, "Height", lib) ?? 0;
      const box = boxes.find((page) => page.refs.has(ref.toString())) ?? boxes[0] ?? { width: 595, height: 842 };
      const target = downscaledSize(width, height, box, settings.dpi!);
      const filters = filtersOf(dict, lib);
      const space = colourSpace(dict, lib);
      if (filters.some((f) => f.includes("DCTDecode"))) {
        // A JPEG is decoded to RGB; one in grey, CMYK or with a Decode array would change its colours.
        if (filters.length !== 1 || !space.rgb || dict.has(lib.PDFName.of("Decode")) || !codecs) {
          counts.skipped++;
          continue;
        }
        log(`[${i}/${total}] Processing JPEG (${width}x${height})`);
        let picture = await codecs.decodeJpeg(stream.contents);
        if (target.factor < 1) picture = await codecs.resize(picture, target.width, target.height);
        const jpeg = await codecs.encodeJpeg(picture, settings.quality!);
        const size: Record<string, number> = target.factor < 1 ? { Width: target.width, Height: target.height } : {};
        const dual = settings.dual ? pako.deflate(jpeg, { level: 9 }) : null;
        if (dual && dual.length < jpeg.length) {
          store(stream, dual, pdf.context.obj([lib.PDFName.of("FlateDecode"), lib.PDFName.of("DCTDecode")]), lib, size);
          counts.dual++;
        } else {
          store(stream, jpeg, lib.PDFName.of("DCTDecode"), lib, size);
        }
        counts.processed++;
      } else if (filters.some((f) => f.includes("FlateDecode"))) {
        log(`[${i}/${total}] Processing Flate (${width}x${height})`);
        if ((await flateImage(stream, width, height, target, space, settings, { lib, pako, codecs })) === "processed") counts.processed++;
        else counts.skipped++;
      } else {
        counts.skipped++;
      }
    } catch (failure) {
      log(`Error processing image ${i}: ${failure instanceof Error ? failure.message : String(failure)}`);
      counts.skipped++;
    }
  }
  return counts;
}

async function flateImage(
  stream: PDFRawStream,
  width: number,
  height: number,
  target: ReturnType<typeof downscaledSize>,
  space: ReturnType<typeof colourSpace>,
  settings: CompressionSettings,
  { lib, pako, codecs }: Tools,
): Promise<"processed" | "skipped"> {
  try {
    const dict = stream.dict;
    if (filtersOf(dict, lib).length !== 1) return "skipped";
    const stored = stream.contents;
    const raw = pako.inflate(stored);
    const parms = dict.lookup(lib.PDFName.of("DecodeParms"));
    const parmsDict = parms instanceof lib.PDFDict ? parms : undefined;
    let components = space.name.includes("DeviceGray") ? 1 : 3;
    components = numberIn(parmsDict, "Colors", lib) ?? components;
    const bits = numberIn(dict, "BitsPerComponent", lib) ?? 8;
    const predictor = numberIn(parmsDict, "Predictor", lib) ?? 1;
    const pixelWork =
      predictor === 1 &&
      !space.indexed &&
      (components === 1 || components === 3) &&
      (bits === 8 || bits === 16) &&
      raw.length === (width * height * components * bits) / 8;
    if (!pixelWork) {
      const again = pako.deflate(raw, { level: 9 });
      if (again.length >= stored.length) return "skipped";
      store(stream, again, lib.PDFName.of("FlateDecode"), lib);
      return "processed";
    }
    let samples: Uint8Array = raw;
    if (bits === 16) {
      samples = new Uint8Array(raw.length / 2);
      for (let i = 0; i < samples.length; i++) samples[i] = raw[i * 2];
    }
    let outWidth = width;
    let outHeight = height;
    let picture: Rgba | null = null;
    if (settings.downsampleFlate && target.factor < 1 && codecs) {
      picture = await codecs.resize(toRgba(samples, width, height, components), target.width, target.height);
      samples = fromRgba(picture, components);
      outWidth = target.width;
      outHeight = target.height;
    }
    let jpeg: Uint8Array | null = null;
    if (components === 3 && codecs) {
      jpeg = await codecs.encodeJpeg(picture ?? toRgba(samples, outWidth, outHeight, 3), settings.quality!).catch(() => null);
    }
    // The JPEG is kept when shorter than 90 % of the deflate result, so a deflate that grows past that
    // mark is not finished: null stands for a result longer than the JPEG, and so than the stored data
    // wherever the JPEG is.
    const deflated = deflateWithin(pako, samples, jpeg ? jpeg.length / 0.9 : Infinity);
    const unchangedShape = outWidth === width && outHeight === height && bits === 8;
    if ((!deflated || deflated.length >= stored.length) && (!jpeg || jpeg.length >= stored.length) && unchangedShape) return "skipped";
    const size = { Width: outWidth, Height: outHeight, BitsPerComponent: 8 };
    dict.delete(lib.PDFName.of("DecodeParms"));
    if (jpeg && (!deflated || jpeg.length < 0.9 * deflated.length)) store(stream, jpeg, lib.PDFName.of("DCTDecode"), lib, size);
    else store(stream, deflated!, lib.PDFName.of("FlateDecode"), lib, size);
    return "processed";
  } catch {
    return "skipped";
  }
}

// Deflates at level 9 in slices and gives up, answering null, as soon as the output is longer than
// `limit` bytes; the output of a finished run is that of a single call.
export function deflateWithin(pako: Pako, data: Uint8Array, limit: number): Uint8Array | null {
  const deflater = new pako.Deflate({ level: 9 });
  const keep = deflater.onData.bind(deflater);
  let produced = 0;
  deflater.onData = (chunk) => {
    produced += (chunk as Uint8Array).length;
    keep(chunk);
  };
  const slice = 1 << 18;
  let at = 0;
  do {
    const end = Math.min(at + slice, data.length);
    deflater.push(data.subarray(at, end), end === data.length);
    if (deflater.err) throw new Error(deflater.msg || "Deflate failed");
    if (produced > limit) return null;
    at = end;
  } while (at < data.length);
  return deflater.result as Uint8Array;
}

function streamPass(pdf: PDFDocument, { lib, pako }: Tools): number {
  let count = 0;
  for (const { stream } of streams(pdf, lib)) {
    const dict = stream.dict;
    if (isImage(dict, lib)) continue;
    const filters = filtersOf(dict, lib);
    if (filters.length > 1 || (filters.length === 1 && filters[0] !== "/FlateDecode")) continue;
    try {
      const raw = filters.length ? pako.inflate(stream.contents) : stream.contents;
      const again = pako.deflate(raw, { level: 9 });
      if (again.length < stream.contents.length) {
        store(stream, again, lib.PDFName.of("FlateDecode"), lib);
        count++;
      }
    } catch {
      // A stream that does not inflate stays as it was.
    }
  }
  return count;
}
