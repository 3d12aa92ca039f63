// The subtitle model: SubRip, WebVTT, ASS, SSA and YouTube SBV text read into cues (times in whole
// milliseconds, optional styled runs) and written back, or as plain text. Conversion is strict: anything
// that cannot be carried over safely fails with one sentence rather than producing a damaged file.
//
// Every pattern here is linear in the text: tag and block patterns are bounded by their own delimiters
// ([^<>], manual brace scanning), so a long unterminated line costs one pass, not one pass per position.

export const SUBTITLE_FORMATS = ["srt", "vtt", "ass", "ssa", "sbv"] as const;
export type SubtitleFormat = (typeof SUBTITLE_FORMATS)[number];
export type SubtitleOutput = SubtitleFormat | "txt";

export interface CueStyle {
  readonly bold?: boolean;
  readonly italic?: boolean;
  readonly underline?: boolean;
  readonly strike?: boolean;
  /** "#" and six lower-case hex digits. */
  readonly color?: string;
  readonly font?: string;
  /** Positive, at most 144. */
  readonly size?: number;
}

export interface Run {
  readonly text: string;
  readonly style: CueStyle;
}

export interface SubtitleCue {
  readonly start: number;
  readonly end: number;
  readonly text: string;
  readonly runs?: readonly Run[];
}

export interface SubtitleStyleSheet {
  /** ASS/SSA style name to style. */
  readonly styles: Readonly<Record<string, CueStyle>>;
  /** VTT class name to style. */
  readonly classes: Readonly<Record<string, CueStyle>>;
  /** The VTT style of every cue. */
  readonly base: CueStyle;
}

export interface ParseOptions {
  readonly preserveStyles?: boolean;
}

const fail = (message: string): never => {
  throw new Error(message);
};

export const NAMED_COLOURS: Readonly<Record<string, string>> = Object.freeze({
  white: "#ffffff",
  black: "#000000",
  red: "#ff0000",
  lime: "#00ff00",
  blue: "#0000ff",
  yellow: "#ffff00",
  cyan: "#00ffff",
  magenta: "#ff00ff",
  green: "#008000",
  orange: "#ffa500",
  gray: "#808080",
});

export function isSubtitleFormatName(format: string): format is SubtitleFormat {
  return (SUBTITLE_FORMATS as readonly string[]).includes(format);
}

// ---- bytes and times ---------------------------------------------------------------------------------

const ENCODING_MESSAGE = "Subtitle text encoding is not supported. Save as UTF-8 or UTF-16 with a byte-order mark.";

/** The file's text: UTF-16 when a byte-order mark says so, else UTF-8; strict, mark dropped. */
export function decodeSubtitleText(input: Uint8Array | ArrayBuffer): string {
  let bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  let encoding = "utf-8";
  if (bytes[0] === 0xff && bytes[1] === 0xfe) {
    encoding = "utf-16le";
  } else if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    // Swap to little-endian ourselves: not every runtime decodes utf-16be.
    if (bytes.length % 2 !== 0) fail(ENCODING_MESSAGE);
    const swapped = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; i += 2) {
      swapped[i] = bytes[i + 1];
      swapped[i + 1] = bytes[i];
    }
    bytes = swapped;
    encoding = "utf-16le";
  }
  try {
    return new TextDecoder(encoding, { fatal: true }).decode(bytes);
  } catch {
    return fail(ENCODING_MESSAGE);
  }
}

const CUE_TIME = /^(?:(\d+):)?(\d{2}):(\d{2})[.,](\d{1,3})$/;

/** A timestamp in milliseconds; hours may be left out only in VTT. */
export function parseCueTime(text: string, format: SubtitleFormat): number {
  const match = CUE_TIME.exec(text.trim());
  if (!match || (match[1] === undefined && format !== "vtt") || Number(match[2]) > 59 || Number(match[3]) > 59) {
    return fail(`Invalid subtitle timestamp: ${text}`);
  }
  const [, hours = "0", minutes, seconds, fraction] = match;
  const ms = ((Number(hours) * 60 + Number(minutes)) * 60 + Number(seconds)) * 1000 + Number(fraction.padEnd(3, "0"));
  if (!Number.isSafeInteger(ms)) fail("Subtitle timestamp is too large");
  return ms;
}

const pad = (n: number, width: number) => String(n).padStart(width, "0");

/** A timestamp as the format writes it (ASS and SSA rounded to 10 ms). */
export function formatCueTime(ms: number, format: SubtitleFormat): string {
  const assLike = format === "ass" || format === "ssa";
  const units = assLike ? Math.round(ms / 10) : Math.round(ms);
  const perSecond = assLike ? 100 : 1000;
  const fraction = units % perSecond;
  const totalSeconds = Math.floor(units / perSecond);
  const hours = Math.floor(totalSeconds / 3600);
  const clock = `${pad(Math.floor(totalSeconds / 60) % 60, 2)}:${pad(totalSeconds % 60, 2)}`;
  const h = format === "srt" || format === "vtt" ? pad(hours, 2) : String(hours);
  if (assLike) return `${h}:${clock}.${pad(fraction, 2)}`;
  return `${h}:${clock}${format === "srt" ? "," : "."}${pad(fraction, 3)}`;
}

function makeCue(start: number, end: number, text: string): SubtitleCue {
  if (end <= start) fail("A subtitle cue must end after it starts");
  if (text.trim() === "") fail("A subtitle cue has no text");
  return { start, end, text };
}

// ---- markup to plain text ----------------------------------------------------------------------------

const STYLE_TAG_NAMES = "b|i|u|s|font|c|v|lang|ruby|rt";
const BR_TAG = /<\s*br\s*\/?\s*>/gi;
const STYLE_TAG = new RegExp(`<\\/?(?:${STYLE_TAG_NAMES})(?:[.\\s][^<>]*)?>`, "gi");
const TIMESTAMP_TAG = /<(?:\d+:)?\d{2}:\d{2}\.\d{3}>/g;
const ENTITY = /&(?:(amp|lt|gt|quot|apos|nbsp)|#(\d{1,8})|#[xX]([0-9a-fA-F]{1,7}));/gi;
const NAMED_ENTITIES: Readonly<Record<string, string>> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: "\u00a0",
};

/** Decodes the named and numeric entities; a code point out of range stays as written. */
export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(ENTITY, (whole, name: string | undefined, dec: string | undefined, hex: string | undefined) => {
    if (name) return NAMED_ENTITIES[name.toLowerCase()];
    const code = dec !== undefined ? Number(dec) : parseInt(hex!, 16);
    if (code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
    return String.fromCodePoint(code);
  });
}

/** ASS/SSA text split into text and override blocks (the brace contents), scanned once. */
function assPieces(text: string): { text: string; block: boolean }[] {
  const pieces: { text: string; block: boolean }[] = [];
  let at = 0;
  for (;;) {
    const open = text.indexOf("{", at);
    const close = open < 0 ? -1 : text.indexOf("}", open + 1);
    if (close < 0) break;
    if (open > at) pieces.push({ text: text.slice(at, open), block: false });
    pieces.push({ text: text.slice(open + 1, close), block: true });
    at = close + 1;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), block: false });
  return pieces;
}

const ASS_DRAWING = /\\p[1-9]/;
const assEscapes = (text: string) => text.replace(/\\[Nn]/g, "\n").replace(/\\h/g, " ");

function plainCueText(markup: string, format: SubtitleFormat): string {
  switch (format) {
    case "ass":
    case "ssa": {
      const pieces = assPieces(markup);
      if (pieces.some((p) => p.block && ASS_DRAWING.test(p.text))) fail("ASS drawing subtitles cannot be converted to text");
      return assEscapes(
        pieces
          .filter((p) => !p.block)
          .map((p) => p.text)
          .join(""),
      );
    }
    case "sbv":
      return markup.replace(/\[br\]/gi, "\n");
    default:
      return decodeEntities(markup.replace(BR_TAG, "\n").replace(STYLE_TAG, "").replace(TIMESTAMP_TAG, ""));
  }
}

// ---- style sheets ------------------------------------------------------------------------------------

const FONT_NAME = /^[\p{L}\p{N} ._-]{1,80}$/u;
const cleanFont = (name: string): string | undefined => {
  const trimmed = name.trim();
  return FONT_NAME.test(trimmed) ? trimmed : undefined;
};
const cleanSize = (value: number): number | undefined => (value > 0 && value <= 144 ? value : undefined);

/** A CSS colour: a named colour, or # with six or three hex digits. */
function cssColour(value: string): string | undefined {
  const v = value.trim().toLowerCase();
  if (Object.hasOwn(NAMED_COLOURS, v)) return NAMED_COLOURS[v];
  if (/^#[0-9a-f]{6}$/.test(v)) return v;
  if (/^#[0-9a-f]{3}$/.test(v)) return `#${[...v.slice(1)].map((d) => d + d).join("")}`;
  return undefined;
}

/** An ASS colour (&HAABBGGRR, or a decimal integer) as #rrggbb; alpha is dropped. */
export function assColour(value: string): string | undefined {
  const v = value.trim();
  let n: number;
  const hex = /^&[hH]([0-9a-fA-F]{1,8})&?$/.exec(v);
  if (hex) n = parseInt(hex[1], 16);
  else if (/^-?\d{1,10}$/.test(v) && Math.abs(Number(v)) <= 0xffffffff) n = Number(v) >>> 0;
  else return undefined;
  const digits = n.toString(16).padStart(8, "0");
  return `#${digits.slice(6, 8)}${digits.slice(4, 6)}${digits.slice(2, 4)}`;
}

function withProp<K extends keyof CueStyle>(style: CueStyle, key: K, value: CueStyle[K] | undefined): CueStyle {
  const next: Record<string, unknown> = { ...style };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next as CueStyle;
}

function cssDeclarations(block: string): CueStyle {
  let style: CueStyle = {};
  for (const declaration of block.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    const lower = value.toLowerCase();
    switch (property) {
      case "color":
        style = withProp(style, "color", cssColour(value));
        break;
      case "font-family":
        style = withProp(style, "font", cleanFont(value.replace(/["']/g, "")));
        break;
      case "font-size": {
        const size = /^(\d+(?:\.\d+)?)\s*(?:px|pt)$/i.exec(value);
        if (size) style = withProp(style, "size", cleanSize(Number(size[1])));
        break;
      }
      case "font-weight":
        style = { ...style, bold: lower === "bold" || Number(lower) >= 600 };
        break;
      case "font-style":
        style = { ...style, italic: lower === "italic" };
        break;
      case "text-decoration":
        style = { ...style, underline: lower.includes("underline"), strike: lower.includes("line-through") };
        break;
    }
  }
  return style;
}

const VTT_CUE_RULE = /::cue(?:\(\s*\.([\w-]+)\s*\))?\s*\{([^{}]*)\}/g;

/** The style sheet of a file: VTT ::cue rules, or the ASS/SSA styles section. */
export function readSubtitleStyles(text: string, format: SubtitleFormat): SubtitleStyleSheet {
  const styles: Record<string, CueStyle> = {};
  const classes: Record<string, CueStyle> = {};
  let base: CueStyle = {};
  if (format === "vtt") {
    for (const [, name, block] of text.matchAll(VTT_CUE_RULE)) {
      const style = cssDeclarations(block);
      if (name) classes[name] = { ...classes[name], ...style };
      else base = { ...base, ...style };
    }
  } else if (format === "ass" || format === "ssa") {
    let inStyles = false;
    let fields: string[] = [];
    for (const raw of text.split("\n")) {
      const line = raw.trimStart();
      if (line.startsWith("[")) {
        const name = line.trim().toLowerCase();
        inStyles = name === "[v4 styles]" || name === "[v4+ styles]";
        continue;
      }
      if (!inStyles) continue;
      const lower = line.toLowerCase();
      if (lower.startsWith("format:")) {
        fields = line
          .slice(7)
          .split(",")
          .map((f) => f.trim().toLowerCase());
      } else if (lower.startsWith("style:")) {
        const parts = line
          .slice(6)
          .split(",")
          .map((p) => p.trim());
        const field = (name: string) => {
          const i = fields.indexOf(name);
          return i >= 0 && i < parts.length ? parts[i] : undefined;
        };
        const flag = (name: string) => {
          const v = field(name);
          return v === undefined || !/^-?\d+$/.test(v) ? undefined : Number(v) !== 0;
        };
        let style: CueStyle = {};
        style = withProp(style, "bold", flag("bold"));
        style = withProp(style, "italic", flag("italic"));
        style = withProp(style, "underline", flag("underline"));
        style = withProp(style, "strike", flag("strikeout"));
        const colour = field("primarycolour");
        style = withProp(style, "color", colour === undefined ? undefined : assColour(colour));
        const font = field("fontname");
        style = withProp(style, "font", font === undefined ? undefined : cleanFont(font));
        const size = field("fontsize");
        style = withProp(style, "size", size === undefined || size === "" ? undefined : cleanSize(Number(size)));
        const name = field("name");
        if (name !== undefined) styles[name] = style;
      }
    }
  }
  return { styles, classes, base };
}

// ---- styled runs -------------------------------------------------------------------------------------

const sameStyle = (a: CueStyle, b: CueStyle): boolean => {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof CueStyle>;
  for (const k of keys) if (a[k] !== b[k]) return false;
  return true;
};

/** Adds text in a style, merging with the previous run when the styles are identical. */
function pushRun(runs: Run[], text: string, style: CueStyle): void {
  if (text === "") return;
  const last = runs[runs.length - 1];
  if (last && sameStyle(last.style, style)) runs[runs.length - 1] = { text: last.text + text, style };
  else runs.push({ text, style });
}

function assRuns(markup: string, styleName: string | undefined, sheet: SubtitleStyleSheet): Run[] {
  const starting: CueStyle = sheet.styles[styleName || "Default"] ?? {};
  let style = starting;
  const runs: Run[] = [];
  for (const piece of assPieces(markup)) {
    if (!piece.block) {
      pushRun(runs, assEscapes(piece.text), style);
      continue;
    }
    for (const tag of piece.text
      .split("\\")
      .slice(1)
      .map((t) => t.trim())) {
      let m: RegExpExecArray | null;
      if ((m = /^([bius])(-?\d+)$/.exec(tag))) {
        const key = ({ b: "bold", i: "italic", u: "underline", s: "strike" } as const)[m[1] as "b" | "i" | "u" | "s"];
        style = { ...style, [key]: Number(m[2]) !== 0 };
      } else if ((m = /^(?:1c|c(?=$|[&\d-]))(.*)$/.exec(tag))) {
        style = withProp(style, "color", (m[1] && assColour(m[1])) || starting.color);
      } else if ((m = /^fn(.*)$/.exec(tag))) {
        style = withProp(style, "font", m[1].trim() === "" ? starting.font : cleanFont(m[1]));
      } else if ((m = /^fs(\d+(?:\.\d+)?)$/.exec(tag))) {
        const size = cleanSize(Number(m[1]));
        if (size !== undefined) style = { ...style, size };
      } else if ((m = /^r(.*)$/.exec(tag))) {
        const name = m[1].trim();
        style = (name && sheet.styles[name]) || starting;
      }
    }
  }
  return runs;
}

const TAG = /<[^<>]*>/g;
const OPEN_TAG = new RegExp(`^<(${STYLE_TAG_NAMES})(?=[ .>])([^>]*)>$`, "i");
const CLOSE_TAG = new RegExp(`^<\\/(${STYLE_TAG_NAMES})\\s*>$`, "i");
const TIMESTAMP_TAG_ONLY = /^<(?:\d+:)?\d{2}:\d{2}\.\d{3}>$/;
const BR_TAG_ONLY = /^<\s*br\s*\/?\s*>$/i;
const ATTRIBUTE = /([\w-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))/g;

function markupRuns(markup: string, format: "srt" | "vtt", sheet: SubtitleStyleSheet): Run[] {
  let style: CueStyle = format === "vtt" ? sheet.base : {};
  const stack: { name: string; saved: CueStyle }[] = [];
  const runs: Run[] = [];
  const text = (t: string) => pushRun(runs, decodeEntities(t), style);
  let at = 0;
  for (const match of markup.matchAll(TAG)) {
    if (match.index > at) text(markup.slice(at, match.index));
    at = match.index + match[0].length;
    const tag = match[0];
    if (BR_TAG_ONLY.test(tag)) {
      pushRun(runs, "\n", style);
      continue;
    }
    if (TIMESTAMP_TAG_ONLY.test(tag)) continue;
    const open = OPEN_TAG.exec(tag);
    if (open) {
      const name = open[1].toLowerCase();
      stack.push({ name, saved: style });
      const rest = open[2];
      if (name === "b") style = { ...style, bold: true };
      else if (name === "i") style = { ...style, italic: true };
      else if (name === "u") style = { ...style, underline: true };
      else if (name === "s") style = { ...style, strike: true };
      else if (name === "font") {
        for (const [, attr, dq, sq, bare] of rest.matchAll(ATTRIBUTE)) {
          const value = dq ?? sq ?? bare;
          const key = attr.toLowerCase();
          if (key === "color") {
            const colour = cssColour(value);
            if (colour) style = { ...style, color: colour };
          } else if (key === "face") {
            const font = cleanFont(value);
            if (font) style = { ...style, font };
          } else if (key === "size") {
            const size = cleanSize(Number(value));
            if (size !== undefined) style = { ...style, size };
          }
        }
      } else if (name === "c") {
        for (const cls of rest.split(/[\s]/, 1)[0].split(".").filter(Boolean)) {
          if (Object.hasOwn(sheet.classes, cls)) style = { ...style, ...sheet.classes[cls] };
          else if (Object.hasOwn(NAMED_COLOURS, cls)) style = { ...style, color: NAMED_COLOURS[cls] };
        }
      }
      continue;
    }
    const close = CLOSE_TAG.exec(tag);
    if (close) {
      const name = close[1].toLowerCase();
      let i = stack.length - 1;
      while (i >= 0 && stack[i].name !== name) i--;
      if (i >= 0) {
        style = stack[i].saved;
        stack.length = i;
      }
      continue;
    }
    text(tag);
  }
  if (at < markup.length) text(markup.slice(at));
  return runs;
}

function cueStyleRuns(markup: string, format: SubtitleFormat, sheet: SubtitleStyleSheet, styleName?: string): Run[] {
  if (format === "sbv") return [{ text: markup.replace(/\[br\]/gi, "\n"), style: {} }];
  if (format === "ass" || format === "ssa") return assRuns(markup, styleName, sheet);
  return markupRuns(markup, format, sheet);
}

/** A cue's runs, or one run of its text with an empty style. */
export function cueRuns(cue: SubtitleCue): readonly Run[] {
  return cue.runs ?? [{ text: cue.text, style: {} }];
}

// ---- parsing -----------------------------------------------------------------------------------------

interface RawCue {
  readonly start: number;
  readonly end: number;
  readonly markup: string;
  readonly styleName?: string;
}

function parseAssEvents(lines: readonly string[], format: SubtitleFormat): RawCue[] {
  const cues: RawCue[] = [];
  let inEvents = false;
  let fields: string[] | null = null;
  for (const raw of lines) {
    const line = raw.trimStart();
    if (line.startsWith("[")) {
      inEvents = line.trim().toLowerCase() === "[events]";
      continue;
    }
    if (!inEvents) continue;
    const lower = line.slice(0, 9).toLowerCase();
    if (lower.startsWith("format:")) {
      fields = line
        .slice(7)
        .split(",")
        .map((f) => f.trim().toLowerCase());
    } else if (lower.startsWith("dialogue:")) {
      if (!fields || fields[fields.length - 1] !== "text" || !fields.includes("start") || !fields.includes("end")) {
        return fail("ASS/SSA Events needs a Format line with Start, End and Text last");
      }
      const parts = line.slice(9).trimStart().split(",");
      if (parts.length < fields.length) fail("Incomplete ASS/SSA dialogue");
      const textAt = fields.length - 1;
      const styleAt = fields.indexOf("style");
      cues.push({
        start: parseCueTime(parts[fields.indexOf("start")], format),
        end: parseCueTime(parts[fields.indexOf("end")], format),
        markup: parts.slice(textAt).join(","),
        styleName: styleAt >= 0 ? parts[styleAt].trim() : undefined,
      });
    }
  }
  return cues;
}

const BLANK_LINE = /^[ \t]*$/;
const VTT_HEADER = /^WEBVTT(?:[ \t][^\n]*)?(?:\n|$)/;
const VTT_SKIPPED_BLOCK = /^(?:NOTE(?:[ \t\n]|$)|STYLE(?:\n|$)|REGION(?:\n|$))/;
const CUE_TIMING = /^ *(\S+)[ \t]+-->[ \t]+(\S+)(?:[ \t]+.*)?$/;
const SBV_TIMING = /^(\d+:\d{2}:\d{2}\.\d{3}),(\d+:\d{2}:\d{2}\.\d{3})$/;

function blocksOf(lines: readonly string[]): string[][] {
  const blocks: string[][] = [];
  let current: string[] = [];
  for (const line of lines) {
    if (BLANK_LINE.test(line)) {
      if (current.length > 0) blocks.push(current);
      current = [];
    } else {
      current.push(line);
    }
  }
  if (current.length > 0) blocks.push(current);
  return blocks;
}

function parseBlocks(lines: readonly string[], format: "srt" | "vtt" | "sbv"): RawCue[] {
  let blocks = blocksOf(lines);
  if (format === "vtt") {
    if (blocks.length === 0 || !VTT_HEADER.test(blocks[0].join("\n"))) fail("Missing WEBVTT header");
    blocks = blocks.slice(1).filter((b) => !VTT_SKIPPED_BLOCK.test(b.join("\n")));
  }
  return blocks.map((block) => {
    const at = format === "sbv" ? 0 : block.findIndex((l) => l.includes("-->"));
    if (at < 0 || at > 1) fail("Invalid subtitle cue: missing timing line");
    const timing = block[at];
    const match = (format === "sbv" ? SBV_TIMING : CUE_TIMING).exec(timing);
    if (!match) return fail(`Invalid subtitle timing: ${timing}`);
    return {
      start: parseCueTime(match[1], format),
      end: parseCueTime(match[2], format),
      markup: block.slice(at + 1).join("\n"),
    };
  });
}

/** Cues of a subtitle text; with preserveStyles each cue also gets its styled runs. */
export function parseSubtitles(input: string, format: string, { preserveStyles = false }: ParseOptions = {}): SubtitleCue[] {
  if (!isSubtitleFormatName(format)) return fail(`Unsupported subtitle format: ${format}`);
  const text = input
    .replace(/^\uFEFF/, "")
    .replace(/\r\n?/g, "\n")
    .trim();
  const sheet = preserveStyles ? readSubtitleStyles(text, format) : null;
  const lines = text.split("\n");
  const assLike = format === "ass" || format === "ssa";
  // An ASS event with no text of its own (a blank line, a positioning or timing placeholder) shows nothing
  // and is passed over; only a file of nothing but such events has no cues.
  const raw = (assLike ? parseAssEvents(lines, format) : parseBlocks(lines, format)).filter(
    ({ markup }) => !assLike || plainCueText(markup, format).trim() !== "",
  );
  const cues = raw.map(({ start, end, markup, styleName }) => {
    const cue = makeCue(start, end, plainCueText(markup, format));
    if (!sheet) return cue;
    const runs = cueStyleRuns(markup, format, sheet, styleName);
    return { ...cue, text: runs.map((r) => r.text).join(""), runs };
  });
  if (cues.length === 0) fail("No subtitle cues found");
  return cues;
}

// ---- writing -----------------------------------------------------------------------------------------

/** Text safe inside markup: &, <, > and double quotes escaped. */
export function escapeMarkup(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

/** CSS declarations of a style, joined by ";". The preview form keeps white text and big sizes readable. */
export function runCss(style: CueStyle, preview = false): string {
  const out: string[] = [];
  if (style.bold) out.push("font-weight:700");
  if (style.italic) out.push("font-style:italic");
  const decoration = [style.underline && "underline", style.strike && "line-through"].filter(Boolean);
  if (decoration.length > 0) out.push(`text-decoration:${decoration.join(" ")}`);
  if (style.color) out.push(`color:${preview && style.color === "#ffffff" ? "#172033" : style.color}`);
  if (style.font) out.push(`font-family:'${style.font}'`);
  if (style.size !== undefined) out.push(`font-size:${preview ? Math.min(style.size, 24) : style.size}px`);
  return out.join(";");
}

const ASS_UNSAFE = /[{}]|\\[Nnh]/;
const ASS_UNSAFE_MESSAGE = "Literal braces or ASS escape sequences cannot be safely exported to ASS/SSA";

/** VTT classes made while writing one file: the same declarations always get the same class. */
class VttClasses {
  private readonly byCss = new Map<string, string>();
  classFor(css: string): string {
    let name = this.byCss.get(css);
    if (!name) this.byCss.set(css, (name = `style${this.byCss.size + 1}`));
    return name;
  }
  styleLines(): string[] {
    return [...this.byCss].map(([css, name]) => `::cue(.${name}) { ${css} }`);
  }
}

function runsToMarkup(runs: readonly Run[], format: SubtitleFormat, classes: VttClasses): string {
  return runs
    .map(({ text, style }) => {
      if (format === "ass" || format === "ssa") {
        if (ASS_UNSAFE.test(text)) fail(ASS_UNSAFE_MESSAGE);
        const flag = (on: boolean | undefined) => (on ? "1" : "0");
        let block = `\\rDefault\\b${flag(style.bold)}\\i${flag(style.italic)}\\u${flag(style.underline)}\\s${flag(style.strike)}`;
        if (style.color) block += `\\c&H${style.color.slice(5, 7)}${style.color.slice(3, 5)}${style.color.slice(1, 3)}&`;
        if (style.font) block += `\\fn${style.font}`;
        if (style.size !== undefined) block += `\\fs${style.size}`;
        return `{${block}}${text.replace(/\n/g, "\\N")}`;
      }
      let out = escapeMarkup(text);
      if (style.underline) out = `<u>${out}</u>`;
      if (style.italic) out = `<i>${out}</i>`;
      if (style.bold) out = `<b>${out}</b>`;
      if (format === "srt") {
        if (style.strike) out = `<s>${out}</s>`;
        const attributes = [
          style.color && `color="${style.color}"`,
          style.font && `face="${escapeMarkup(style.font)}"`,
          style.size !== undefined && `size="${style.size}"`,
        ].filter(Boolean);
        if (attributes.length > 0) out = `<font ${attributes.join(" ")}>${out}</font>`;
      } else {
        const css = runCss({ strike: style.strike, color: style.color, font: style.font, size: style.size });
        if (css) out = `<c.${classes.classFor(css)}>${out}</c>`;
      }
      return out;
    })
    .join("");
}

const ASS_HEADER = (format: "ass" | "ssa") =>
  [
    "[Script Info]",
    `ScriptType: ${format === "ass" ? "v4.00+" : "v4.00"}`,
    "PlayResX: 640",
    "PlayResY: 480",
    "",
    ...(format === "ass"
      ? [
          "[V4+ Styles]",
          "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
          "Style: Default,Arial,24,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1",
        ]
      : [
          "[V4 Styles]",
          "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding",
          "Style: Default,Arial,24,16777215,255,0,0,0,0,1,2,0,2,10,10,10,0,1",
        ]),
    "",
    "[Events]",
    `Format: ${format === "ass" ? "Layer" : "Marked"}, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text`,
  ].join("\n");

function writeAss(cues: readonly SubtitleCue[], format: "ass" | "ssa"): string {
  const classes = new VttClasses();
  const lines = cues.map((cue) => {
    if (ASS_UNSAFE.test(cue.text)) fail(ASS_UNSAFE_MESSAGE);
    const start = Math.round(cue.start / 10) * 10;
    const end = Math.max(Math.round(cue.end / 10) * 10, start + 10);
    const text = cue.runs ? runsToMarkup(cue.runs, format, classes) : cue.text.replace(/\n/g, "\\N");
    const layer = format === "ass" ? "0" : "Marked=0";
    return `Dialogue: ${layer},${formatCueTime(start, format)},${formatCueTime(end, format)},Default,,0,0,0,,${text}\n`;
  });
  return `${ASS_HEADER(format)}\n${lines.join("")}`;
}

/** Cues as text of one of the subtitle formats, or as plain text ("txt"). */
export function writeSubtitles(cues: readonly SubtitleCue[], format: string): string {
  if (format === "txt") return `${cues.map((c) => c.text).join("\n\n")}\n`;
  if (!isSubtitleFormatName(format)) return fail(`Unsupported subtitle output: ${format}`);
  if (format === "ass" || format === "ssa") return writeAss(cues, format);
  const time = (ms: number) => formatCueTime(ms, format);
  if (format === "sbv") {
    if (cues.some((c) => /\[br\]/i.test(c.text))) fail("Literal [br] markers cannot be safely exported to SBV");
    return `${cues.map((c) => `${time(c.start)},${time(c.end)}\n${c.text}`).join("\n\n")}\n`;
  }
  const classes = new VttClasses();
  const blocks = cues.map((cue, i) => {
    const markup = runsToMarkup(cueRuns(cue), format, classes);
    const timing = `${time(cue.start)} --> ${time(cue.end)}`;
    return format === "srt" ? `${i + 1}\n${timing}\n${markup}` : `${timing}\n${markup}`;
  });
  if (format === "srt") return `${blocks.join("\n\n")}\n`;
  const styleLines = classes.styleLines();
  const style = styleLines.length > 0 ? `STYLE\n${styleLines.join("\n")}\n\n` : "";
  return `WEBVTT\n\n${style}${blocks.join("\n\n")}\n`;
}
