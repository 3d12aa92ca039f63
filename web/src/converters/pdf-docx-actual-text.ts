// Text whose glyphs carry no usable characters (a font without a character map, say) can still say what it
// reads as: a marked section of the page's content with an ActualText entry. pdf.js does not hand those
// entries over, so the page's raw content is read for them and matched against the sections the drawing
// pass saw, one for one.
import type { PDFDocument } from "pdf-lib";

export interface MarkedSection {
  tag: string;
  actualText: string | null;
}

// What the repair needs of a text operation and of a text item.
export interface ShownText {
  x: number;
  x1: number;
  y: number;
  size: number;
  text: string;
  spans: number[];
}
export interface RepairableItem {
  str: string;
  x0: number;
  x1: number;
  baseline: number;
  size: number;
}

export type RawContentReader = (pageIndex: number) => Promise<Uint8Array | null>;

// The page content streams of a PDF, joined by line feeds, from pdf-lib loaded once. A PDF pdf-lib cannot
// read gives no content, which leaves the text as pdf.js read it.
export function rawContentReader(bytes: () => Promise<Uint8Array>): RawContentReader {
  let loaded: Promise<{ pdf: PDFDocument; lib: typeof import("pdf-lib") } | null> | null = null;
  const load = () =>
    (loaded ??= (async () => {
      const lib = await import("pdf-lib");
      const pdf = await lib.PDFDocument.load(await bytes(), {
        parseSpeed: lib.ParseSpeeds.Fastest,
        ignoreEncryption: true,
        updateMetadata: false,
        throwOnInvalidObject: false,
      });
      return { pdf, lib };
    })().catch(() => null));
  return async (pageIndex) => {
    try {
      const opened = await load();
      if (!opened) return null;
      const { pdf, lib } = opened;
      const node = pdf.getPage(pageIndex).node;
      const contents = node.Contents();
      const streams = contents instanceof lib.PDFArray ? contents.asArray().map((ref) => pdf.context.lookup(ref)) : [contents];
      const parts: Uint8Array[] = [];
      for (const stream of streams) {
        if (stream instanceof lib.PDFRawStream) parts.push(lib.decodePDFRawStream(stream).decode());
        else if (stream instanceof lib.PDFStream) parts.push(stream.getContents());
      }
      const joined = new Uint8Array(parts.reduce((sum, part) => sum + part.length + 1, 0));
      let at = 0;
      for (const part of parts) {
        joined.set(part, at);
        joined[at + part.length] = 10;
        at += part.length + 1;
      }
      return joined;
    } catch {
      return null;
    }
  };
}

const WHITE = new Set([0, 9, 10, 12, 13, 32]);
const DELIMITERS = new Set([..."()<>[]{}/%"].map((c) => c.charCodeAt(0)));

type Value = number | boolean | null | { name: string } | { bytes: number[] } | Value[] | Map<string, Value> | { op: string };

const isName = (value: Value | undefined): value is { name: string } => typeof value === "object" && value !== null && "name" in value;
const isBytes = (value: Value | undefined): value is { bytes: number[] } => typeof value === "object" && value !== null && "bytes" in value;

function decodeText(bytes: number[]): string {
  if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    let text = "";
    for (let i = 2; i + 1 < bytes.length; i += 2) text += String.fromCharCode((bytes[i] << 8) | bytes[i + 1]);
    return text;
  }
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return new TextDecoder().decode(new Uint8Array(bytes.slice(3)));
  return String.fromCharCode(...bytes);
}

// The marked sections (BDC) of a content stream in order, with their ActualText.
export function markedSections(content: Uint8Array): MarkedSection[] {
  const sections: MarkedSection[] = [];
  let i = 0;
  const n = content.length;
  const skipWhite = () => {
    while (i < n) {
      if (WHITE.has(content[i])) i++;
      else if (content[i] === 37) while (i < n && content[i] !== 10 && content[i] !== 13) i++;
      else break;
    }
  };
  const regular = () => {
    const start = i;
    while (i < n && !WHITE.has(content[i]) && !DELIMITERS.has(content[i])) i++;
    return String.fromCharCode(...content.subarray(start, i));
  };
  const literal = (): number[] => {
    const bytes: number[] = [];
    let depth = 1;
    i++;
    while (i < n) {
      const c = content[i++];
      if (c === 92) {
        const e = content[i++];
        const simple: Record<number, number> = { 110: 10, 114: 13, 116: 9, 98: 8, 102: 12, 40: 40, 41: 41, 92: 92 };
        if (e in simple) bytes.push(simple[e]);
        else if (e === 13) {
          if (content[i] === 10) i++;
        } else if (e === 10) {
          // A line continued.
        } else if (e >= 48 && e <= 55) {
          let value = e - 48;
          for (let k = 0; k < 2 && content[i] >= 48 && content[i] <= 55; k++) value = value * 8 + content[i++] - 48;
          bytes.push(value & 255);
        } else if (e !== undefined) bytes.push(e);
      } else if (c === 40) {
        depth++;
        bytes.push(c);
      } else if (c === 41) {
        if (--depth === 0) break;
        bytes.push(c);
      } else bytes.push(c);
    }
    return bytes;
  };
  const hex = (): number[] => {
    i++;
    let digits = "";
    while (i < n && content[i] !== 62) {
      const c = String.fromCharCode(content[i++]);
      if (/[0-9a-f]/i.test(c)) digits += c;
    }
    i++;
    if (digits.length % 2) digits += "0";
    const bytes: number[] = [];
    for (let k = 0; k < digits.length; k += 2) bytes.push(parseInt(digits.slice(k, k + 2), 16));
    return bytes;
  };
  const value = (): Value | undefined => {
    skipWhite();
    if (i >= n) return undefined;
    const c = content[i];
    if (c === 40) return { bytes: literal() };
    if (c === 60 && content[i + 1] === 60) {
      i += 2;
      const dict = new Map<string, Value>();
      for (;;) {
        skipWhite();
        if (i >= n) return dict;
        if (content[i] === 62 && content[i + 1] === 62) {
          i += 2;
          return dict;
        }
        const key = value();
        const entry = value();
        if (key === undefined || entry === undefined) return dict;
        if (isName(key)) dict.set(key.name, entry);
      }
    }
    if (c === 60) return { bytes: hex() };
    if (c === 91) {
      i++;
      const array: Value[] = [];
      for (;;) {
        skipWhite();
        if (i >= n) return array;
        if (content[i] === 93) {
          i++;
          return array;
        }
        const entry = value();
        if (entry === undefined) return array;
        array.push(entry);
      }
    }
    if (c === 47) {
      i++;
      return { name: regular() };
    }
    if (DELIMITERS.has(c)) {
      // A stray closing bracket: step over it.
      i++;
      return { op: String.fromCharCode(c) };
    }
    const word = regular();
    if (/^[+-]?(\d+\.?\d*|\.\d+)$/.test(word)) return Number(word);
    if (word === "true" || word === "false") return word === "true";
    if (word === "null") return null;
    return { op: word };
  };
  let operands: Value[] = [];
  while (i < n) {
    const next = value();
    if (next === undefined) break;
    if (!(typeof next === "object" && next !== null && "op" in next)) {
      operands.push(next);
      continue;
    }
    if (next.op === "BDC") {
      const [tag, properties] = operands.slice(-2);
      const text = properties instanceof Map ? properties.get("ActualText") : undefined;
      sections.push({ tag: isName(tag) ? tag.name : "", actualText: isBytes(text) ? decodeText(text.bytes) : null });
    } else if (next.op === "ID") {
      // Inline picture data runs to an EI standing between white space.
      i++;
      while (i < n && !(content[i] === 69 && content[i + 1] === 73 && WHITE.has(content[i - 1]) && (i + 2 >= n || WHITE.has(content[i + 2])))) i++;
      i += 2;
    }
    operands = [];
  }
  return sections;
}

// Read as spaces when matching: tabs, line ends and the like.
const spaced = (text: string) => text.replace(/[\t\n\v\f\r]/g, " ");

// Puts each ActualText in place of the text its section shows. `copy` makes a synthetic item from a
// template; answers the items, synthetic ones placed by x0 among those on their baseline.
export function repairActualText<T extends RepairableItem>(
  items: T[],
  operations: ShownText[],
  drawn: string[],
  sections: MarkedSection[],
  copy: (template: T, text: string, x0: number, x1: number) => T,
): T[] {
  if (sections.length !== drawn.length || sections.some((section, k) => section.tag !== drawn[k])) return items;
  const groups = new Map<number, { text: string; strings: string; x0: number; x1: number; y: number; size: number }>();
  for (const op of operations) {
    const key = op.spans.find((span) => sections[span].actualText !== null);
    if (key === undefined) continue;
    const group = groups.get(key);
    if (group) {
      group.strings += op.text;
      group.x0 = Math.min(group.x0, op.x);
      group.x1 = Math.max(group.x1, op.x1);
    } else groups.set(key, { text: sections[key].actualText!, strings: op.text, x0: op.x, x1: op.x1, y: op.y, size: op.size });
  }
  let out = [...items];
  const ordered = [...groups.values()].sort((a, b) => a.y - b.y || a.x0 - b.x0);
  for (const group of ordered) {
    const slack = Math.max(1, 0.35 * group.size);
    const onLine = out.filter((item) => Math.abs(item.baseline - group.y) <= slack);
    const overlap = (item: T) => Math.min(item.x1, group.x1) - Math.max(item.x0, group.x0);
    if (group.strings.trim() === "") {
      const open = onLine.find((item) => item.str.trim() === "" && overlap(item) > -0.5);
      if (open) {
        open.str = group.text;
        open.x0 = Math.min(open.x0, group.x0);
        open.x1 = Math.max(open.x1, group.x1);
      } else if (onLine.length) {
        const made = copy(onLine[0], group.text, group.x0, group.x1);
        const before = out.findIndex((item) => Math.abs(item.baseline - made.baseline) <= 1 && item.x0 > made.x0);
        const after = out.indexOf(onLine[onLine.length - 1]);
        out.splice(before >= 0 ? before : after + 1, 0, made);
      }
      continue;
    }
    const touched = onLine.filter((item) => overlap(item) >= -0.5).sort((a, b) => a.x0 - b.x0);
    const joined = spaced(touched.map((item) => item.str).join(""));
    const ending = touched.filter((item) => item.x1 <= group.x0).reduce((sum, item) => sum + item.str.length, 0);
    const at = joined.indexOf(spaced(group.strings), Math.max(0, ending - 1));
    if (at < 0 || group.strings === "") continue;
    const end = at + group.strings.length;
    let offset = 0;
    let first: T | null = null;
    const emptied = new Set<T>();
    for (const item of touched) {
      const [from, to] = [Math.max(at, offset) - offset, Math.min(end, offset + item.str.length) - offset];
      offset += item.str.length;
      if (to <= from) continue;
      if (!first) {
        first = item;
        item.str = item.str.slice(0, from) + group.text + item.str.slice(to);
      } else {
        item.str = item.str.slice(0, from) + item.str.slice(to);
        if (item.str === "") {
          first.x1 = Math.max(first.x1, item.x1);
          emptied.add(item);
        }
      }
    }
    out = out.filter((item) => !emptied.has(item));
  }
  return out;
}
