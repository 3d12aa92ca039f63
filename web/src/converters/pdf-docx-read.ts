// One PDF page read into what the Word rebuild lays out: positioned text items with their fonts and
// colours, ruling lines, filled boxes, small drawn marks, pictures and links, y growing downwards.
import type { PDFPageProxy } from "pdfjs-dist";
import { stoppableWait } from "../engine/active-conversion";
import type { Pdfjs } from "./pdfjs";
import { describeFont, type FontDescription } from "./pdf-docx-fonts";
import { samplesToRgba } from "./png-encode";
import { findFigureRegions } from "./pdf-docx-figures";
import { markedSections, repairActualText, type RawContentReader } from "./pdf-docx-actual-text";

export interface PageItem extends FontDescription {
  str: string;
  x0: number;
  x1: number;
  baseline: number;
  top: number;
  bottom: number;
  size: number;
  horizontal: boolean;
  color: string;
  invisible: boolean;
  mcid: number | null;
  artifact: boolean;
  order: number;
  // The drawing operation that showed the text, for what lies over what.
  opIndex?: number;
}

export interface HorizontalRule {
  y: number;
  x0: number;
  x1: number;
  thickness: number;
  color: string;
}
export interface VerticalRule {
  x: number;
  y0: number;
  y1: number;
  thickness: number;
  color: string;
}
export interface Box {
  x0: number;
  top: number;
  x1: number;
  bottom: number;
}
export interface PagePicture extends Box {
  data: Uint8Array;
  type: "png" | "jpg";
  pixelWidth: number;
  pixelHeight: number;
  opIndex: number;
}

export type DrawingKind = "curve" | "line" | "polygon" | "rect" | "rule";
export interface Drawing extends Box {
  kind: DrawingKind;
}
export interface Figure extends Box {
  data: Uint8Array;
  type: "png" | "jpg";
}

export interface PageModel {
  width: number;
  height: number;
  items: PageItem[];
  rules: { horizontal: HorizontalRule[]; vertical: VerticalRule[] };
  fills: (Box & { color: string })[];
  marks: (Box & { kind: "square" | "disc" | "circle" })[];
  drawings: Drawing[];
  images: PagePicture[];
  links: (Box & { url: string })[];
  // Regions drawn as vector graphics (charts, diagrams), rendered as pictures.
  figures: Figure[];
  structure: Map<number, StructureInfo>;
}

export type PictureEncoder = (rgba: Uint8Array, width: number, height: number) => Promise<{ data: Uint8Array; type: "png" | "jpg" }>;

type Matrix = [number, number, number, number, number, number];
const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];
const multiply = (m: Matrix, n: Matrix): Matrix => [
  m[0] * n[0] + m[2] * n[1],
  m[1] * n[0] + m[3] * n[1],
  m[0] * n[2] + m[2] * n[3],
  m[1] * n[2] + m[3] * n[3],
  m[0] * n[4] + m[2] * n[5] + m[4],
  m[1] * n[4] + m[3] * n[5] + m[5],
];
const apply = (m: Matrix, x: number, y: number): [number, number] => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];

// pdf.js passes a matrix as six numbers or as one array of them.
const asMatrix = (args: unknown[]): Matrix => {
  const [first] = args;
  return (Array.isArray(first) || ArrayBuffer.isView(first) ? Array.from(first as ArrayLike<number>) : args.map(Number)) as Matrix;
};

const nearWhite = (color: string) => [0, 2, 4].every((i) => parseInt(color.slice(i, i + 2), 16) > 242);

export function colourHex(value: unknown): string {
  if (typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value)) return value.slice(1).toUpperCase();
  if (Array.isArray(value) || ArrayBuffer.isView(value)) {
    const parts = Array.from(value as ArrayLike<number>).slice(0, 3);
    return parts
      .map((part) =>
        Math.max(0, Math.min(255, Math.round(part)))
          .toString(16)
          .padStart(2, "0"),
      )
      .join("")
      .toUpperCase();
  }
  return "000000";
}

const SYMBOL_REPLACEMENTS: Record<number, string> = {
  0xf0b7: "•",
  0xf0a7: "▪",
  0xf06e: "■",
  0xf06f: "□",
  0xf0d8: "➢",
  0xf0fc: "✓",
  0xf076: "❖",
  0xf0e8: "➔",
  0xf0a8: "◆",
  0xf075: "◆",
  0xf0b2: "◊",
  0xf02d: "–",
};

export function cleanText(text: string): string {
  return (
    text
      .replace(/[\uf000-\uf0ff]/g, (c) => SYMBOL_REPLACEMENTS[c.charCodeAt(0)] ?? "")
      // eslint-disable-next-line no-control-regex
      .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, "")
      .replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "")
      .replace(/\u00a0/g, " ")
  );
}

interface TextOperation {
  x: number;
  x1: number;
  y: number;
  size: number;
  color: string;
  invisible: boolean;
  fontName: string;
  text: string;
  repairs: { doubled: string; fixed: string }[];
  opIndex: number;
  // The top-level marked sections open when the text was shown, by their number on the page.
  spans: number[];
}

interface GraphicsState {
  matrix: Matrix;
  fill: string;
  stroke: string;
  lineWidth: number;
  fontName: string;
  fontSize: number;
  charSpacing: number;
  wordSpacing: number;
  hScale: number;
  leading: number;
  rise: number;
  renderMode: number;
}

interface PictureUse extends Box {
  objectId: string | null;
  inline: unknown;
  opIndex: number;
}

interface Graphics {
  operations: TextOperation[];
  pictures: PictureUse[];
  rules: PageModel["rules"];
  fills: PageModel["fills"];
  marks: PageModel["marks"];
  drawings: Drawing[];
  // Tags of the marked sections opened in the page's own content, in order.
  sections: string[];
}

interface Subpath {
  points: [number, number][];
  curved: boolean;
  closed: boolean;
}

function readPath(buffer: ArrayLike<number>, matrix: Matrix): Subpath[] {
  const paths: Subpath[] = [];
  let current: Subpath | null = null;
  for (let i = 0; i < buffer.length;) {
    const op = buffer[i++];
    if (op === 0) {
      current = { points: [apply(matrix, buffer[i++], buffer[i++])], curved: false, closed: false };
      paths.push(current);
    } else if (op === 1) {
      current?.points.push(apply(matrix, buffer[i++], buffer[i++]));
    } else if (op === 2) {
      const points = [apply(matrix, buffer[i], buffer[i + 1]), apply(matrix, buffer[i + 2], buffer[i + 3]), apply(matrix, buffer[i + 4], buffer[i + 5])];
      i += 6;
      if (current) {
        current.points.push(...points);
        current.curved = true;
      }
    } else if (op === 3) {
      const points = [apply(matrix, buffer[i], buffer[i + 1]), apply(matrix, buffer[i + 2], buffer[i + 3])];
      i += 4;
      if (current) {
        current.points.push(...points);
        current.curved = true;
      }
    } else if (op === 4) {
      if (current) current.closed = true;
    } else {
      break;
    }
  }
  return paths;
}

const boxOf = (points: [number, number][]): Box => {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return { x0: Math.min(...xs), x1: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys) };
};

// An axis-aligned four-corner box, however its corners are listed.
function isAxisBox(points: [number, number][]): boolean {
  const corners = points.length === 5 && Math.hypot(points[4][0] - points[0][0], points[4][1] - points[0][1]) < 0.01 ? points.slice(0, 4) : points;
  if (corners.length !== 4) return false;
  return corners.every((p, i) => {
    const q = corners[(i + 1) % 4];
    return Math.abs(p[0] - q[0]) < 0.01 || Math.abs(p[1] - q[1]) < 0.01;
  });
}

// What a drawn shape is, for telling charts and diagrams from text decoration.
function drawingKind(subpath: Subpath, filled: boolean): DrawingKind {
  if (subpath.curved) return "curve";
  const { points } = subpath;
  const box = boxOf(points);
  const thin = Math.min(box.x1 - box.x0, box.bottom - box.top) <= 2.5;
  const axisBox = isAxisBox(points);
  if (axisBox) return thin || !filled ? "rule" : "rect";
  const slanted = points.slice(1).some((p, i) => Math.abs(p[0] - points[i][0]) > 0.6 && Math.abs(p[1] - points[i][1]) > 0.6);
  return slanted ? (filled ? "polygon" : "line") : "rule";
}

function recordFilledBox(box: Box, color: string, graphics: Graphics): void {
  const width = box.x1 - box.x0;
  const height = box.bottom - box.top;
  if (!nearWhite(color) && width >= 1 && width <= 9 && height >= 1 && height <= 9 && width / height >= 0.6 && width / height <= 1.6) {
    graphics.marks.push({ ...box, kind: "square" });
  }
  if (width < 2.5 && height < 2.5) return;
  if (height <= 2.5 && width > 2 * height) {
    graphics.rules.horizontal.push({ y: (box.top + box.bottom) / 2, x0: box.x0, x1: box.x1, thickness: Math.max(height, 0.25), color });
  } else if (width <= 2.5 && height > 2 * width) {
    graphics.rules.vertical.push({ x: (box.x0 + box.x1) / 2, y0: box.top, y1: box.bottom, thickness: Math.max(width, 0.25), color });
  } else if (!nearWhite(color)) {
    graphics.fills.push({ ...box, color });
  }
}

function recordStrokedSegments(points: [number, number][], closed: boolean, state: GraphicsState, graphics: Graphics): void {
  if (nearWhite(state.stroke)) return;
  const m = state.matrix;
  const thickness = Math.max(state.lineWidth * Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2])), 0.25);
  const segments = points.slice(1).map((p, i) => [points[i], p]);
  if (closed && points.length > 2) segments.push([points[points.length - 1], points[0]]);
  for (const [a, b] of segments) {
    const dx = Math.abs(b[0] - a[0]);
    const dy = Math.abs(b[1] - a[1]);
    if (dy < 0.6 && dx > 1) {
      graphics.rules.horizontal.push({ y: (a[1] + b[1]) / 2, x0: Math.min(a[0], b[0]), x1: Math.max(a[0], b[0]), thickness, color: state.stroke });
    } else if (dx < 0.6 && dy > 1) {
      graphics.rules.vertical.push({ x: (a[0] + b[0]) / 2, y0: Math.min(a[1], b[1]), y1: Math.max(a[1], b[1]), thickness, color: state.stroke });
    }
  }
}

// Some producers draw a ligature and then the letters it already holds again; the glyphs after a ligature
// that only repeat its end are dropped, so "fi" followed by "i" reads as "fi".
function ligatureTail(own: string, glyphs: unknown[], at: number): { text: string; glyphs: number } | null {
  if (own.length < 2 || !/^\p{L}+$/u.test(own)) return null;
  let text = "";
  let found: { text: string; glyphs: number } | null = null;
  let count = 0;
  for (let j = at + 1; j < glyphs.length && text.length < own.length - 1; j++) {
    if (typeof glyphs[j] === "number") break;
    text += glyphText(glyphs[j]).normalize("NFKC");
    count++;
    if (!own.endsWith(text) || text.length >= own.length) break;
    found = { text, glyphs: count };
  }
  return found;
}

// pdf.js gives a marked section's tag as a string or as a name object.
const tagName = (value: unknown): string =>
  typeof value === "string" ? value : value && typeof value === "object" ? String((value as { name?: unknown }).name ?? "") : "";

function glyphText(glyph: unknown): string {
  if (!glyph || typeof glyph !== "object") return "";
  return String((glyph as { unicode?: string }).unicode ?? "");
}

// Walks the operator list once, keeping the graphics state, to learn what text content alone does not
// tell: the colour and visibility of every piece of text, the lines and boxes drawn, and the pictures.
function graphicsPass(pdfjs: Pdfjs, operatorList: { fnArray: number[]; argsArray: unknown[][] }, start: Matrix): Graphics {
  const OPS = pdfjs.OPS as Record<string, number>;
  const graphics: Graphics = { operations: [], pictures: [], rules: { horizontal: [], vertical: [] }, fills: [], marks: [], drawings: [], sections: [] };
  let state: GraphicsState = {
    matrix: start,
    fill: "000000",
    stroke: "000000",
    lineWidth: 1,
    fontName: "",
    fontSize: 12,
    charSpacing: 0,
    wordSpacing: 0,
    hScale: 1,
    leading: 0,
    rise: 0,
    renderMode: 0,
  };
  const stack: GraphicsState[] = [];
  let textMatrix: Matrix = IDENTITY;
  let lineMatrix: Matrix = IDENTITY;
  let annotationDepth = 0;
  let formDepth = 0;
  // Open marked sections, each with its number among the top-level ones (null inside forms and annotations).
  const marked: { tag: string; top: number | null }[] = [];
  const moveLine = (x: number, y: number) => {
    lineMatrix = multiply(lineMatrix, [1, 0, 0, 1, x, y]);
    textMatrix = lineMatrix;
  };
  const { fnArray, argsArray } = operatorList;
  for (let index = 0; index < fnArray.length; index++) {
    const fn = fnArray[index];
    const args = (argsArray[index] ?? []) as unknown[];
    switch (fn) {
      case OPS.save:
        stack.push({ ...state });
        break;
      case OPS.restore:
        state = stack.pop() ?? state;
        break;
      case OPS.transform:
        state.matrix = multiply(state.matrix, asMatrix(args));
        break;
      case OPS.paintFormXObjectBegin:
        formDepth++;
        stack.push({ ...state });
        if (Array.isArray(args[0]) || ArrayBuffer.isView(args[0])) state.matrix = multiply(state.matrix, Array.from(args[0] as ArrayLike<number>) as Matrix);
        break;
      case OPS.paintFormXObjectEnd:
        formDepth = Math.max(0, formDepth - 1);
        state = stack.pop() ?? state;
        break;
      case OPS.beginMarkedContent:
        marked.push({ tag: tagName(args[0]), top: null });
        break;
      case OPS.beginMarkedContentProps: {
        const tag = tagName(args[0]);
        const atTop = formDepth === 0 && annotationDepth === 0;
        marked.push({ tag, top: atTop ? graphics.sections.length : null });
        if (atTop) graphics.sections.push(tag);
        break;
      }
      case OPS.endMarkedContent:
        marked.pop();
        break;
      case OPS.beginAnnotation:
        annotationDepth++;
        break;
      case OPS.endAnnotation:
        annotationDepth = Math.max(0, annotationDepth - 1);
        break;
      case OPS.setLineWidth:
        state.lineWidth = Number(args[0]);
        break;
      case OPS.setFillRGBColor:
        state.fill = colourHex(args[0]);
        break;
      case OPS.setStrokeRGBColor:
        state.stroke = colourHex(args[0]);
        break;
      case OPS.setFont:
        state.fontName = String(args[0]);
        state.fontSize = Number(args[1]);
        break;
      case OPS.setCharSpacing:
        state.charSpacing = Number(args[0]);
        break;
      case OPS.setWordSpacing:
        state.wordSpacing = Number(args[0]);
        break;
      case OPS.setHScale:
        state.hScale = Number(args[0]) / 100;
        break;
      case OPS.setLeading:
        state.leading = Number(args[0]);
        break;
      case OPS.setTextRise:
        state.rise = Number(args[0]);
        break;
      case OPS.setTextRenderingMode:
        state.renderMode = Number(args[0]);
        break;
      case OPS.beginText:
        textMatrix = lineMatrix = IDENTITY;
        break;
      case OPS.setTextMatrix:
        textMatrix = lineMatrix = asMatrix(args);
        break;
      case OPS.moveText:
        moveLine(Number(args[0]), Number(args[1]));
        break;
      case OPS.setLeadingMoveText:
        state.leading = -Number(args[1]);
        moveLine(Number(args[0]), Number(args[1]));
        break;
      case OPS.nextLine:
        moveLine(0, -state.leading);
        break;
      case OPS.showText:
      case OPS.showSpacedText:
      case OPS.nextLineShowText:
      case OPS.nextLineSetSpacingShowText: {
        const glyphs = (args[0] ?? []) as unknown[];
        const m = multiply(state.matrix, textMatrix);
        const size = Math.hypot(m[2], m[3]) * state.fontSize;
        const [x, y] = apply(m, 0, state.rise);
        let advance = 0;
        let text = "";
        const repairs: { doubled: string; fixed: string }[] = [];
        let skip = 0;
        for (const [k, glyph] of glyphs.entries()) {
          if (typeof glyph === "number") {
            advance += (-glyph / 1000) * state.fontSize * state.hScale;
            continue;
          }
          const g = glyph as { width?: number; isSpace?: boolean };
          const own = glyphText(glyph).normalize("NFKC");
          if (skip > 0) skip--;
          else {
            text += own;
            const tail = ligatureTail(own, glyphs, k);
            if (tail) {
              repairs.push({ doubled: own + tail.text, fixed: own });
              skip = tail.glyphs;
            }
          }
          advance += ((g.width ?? 0) / 1000) * state.fontSize * state.hScale + (state.charSpacing + (g.isSpace ? state.wordSpacing : 0)) * state.hScale;
        }
        textMatrix = multiply(textMatrix, [1, 0, 0, 1, advance, 0]);
        const [x1] = apply(multiply(state.matrix, textMatrix), 0, state.rise);
        graphics.operations.push({
          x: Math.min(x, x1),
          x1: Math.max(x, x1),
          y,
          size,
          color: state.fill,
          invisible: state.renderMode % 4 === 3,
          fontName: state.fontName,
          text,
          repairs,
          opIndex: index,
          spans: marked.flatMap((section) => (section.top === null ? [] : [section.top])),
        });
        break;
      }
      case OPS.constructPath: {
        if (annotationDepth > 0) break;
        const paint = Number(args[0]);
        const buffer = (args[1] as unknown[] | undefined)?.[0] as ArrayLike<number> | undefined;
        if (!buffer || paint === OPS.endPath) break;
        const filled = [OPS.fill, OPS.eoFill, OPS.fillStroke, OPS.eoFillStroke, OPS.closeFillStroke, OPS.closeEOFillStroke].includes(paint);
        const stroked = [OPS.stroke, OPS.closeStroke, OPS.fillStroke, OPS.eoFillStroke, OPS.closeFillStroke, OPS.closeEOFillStroke].includes(paint);
        if (!filled && !stroked) break;
        for (const subpath of readPath(buffer, state.matrix)) {
          const box = boxOf(subpath.points);
          const width = box.x1 - box.x0;
          const height = box.bottom - box.top;
          const kind = drawingKind(subpath, filled);
          if (!(filled && !stroked && kind !== "rule" && nearWhite(state.fill))) graphics.drawings.push({ ...box, kind });
          if (subpath.curved) {
            if (width >= 1 && width <= 9 && height >= 1 && height <= 9 && width / height >= 0.6 && width / height <= 1.6) {
              graphics.marks.push({ ...box, kind: filled ? "disc" : "circle" });
            }
            continue;
          }
          if (filled && isAxisBox(subpath.points)) recordFilledBox(box, state.fill, graphics);
          if (stroked) recordStrokedSegments(subpath.points, subpath.closed || paint === OPS.closeStroke, state, graphics);
        }
        break;
      }
      case OPS.paintImageXObject:
      case OPS.paintInlineImageXObject: {
        if (annotationDepth > 0) break;
        const corners = [apply(state.matrix, 0, 0), apply(state.matrix, 1, 0), apply(state.matrix, 0, 1), apply(state.matrix, 1, 1)];
        const inline = fn === OPS.paintInlineImageXObject;
        graphics.pictures.push({ ...boxOf(corners), objectId: inline ? null : String(args[0]), inline: inline ? args[0] : null, opIndex: index });
        break;
      }
    }
  }
  return graphics;
}

interface PictureObject {
  width?: number;
  height?: number;
  kind?: number;
  data?: Uint8Array | Uint8ClampedArray;
}

const PICTURE_WAIT_MS = 10_000;

function pictureObject(page: PDFPageProxy, use: PictureUse): Promise<PictureObject | null> {
  if (use.inline) return Promise.resolve(use.inline as PictureObject);
  const id = use.objectId!;
  const objects = id.startsWith("g_") ? page.commonObjs : page.objs;
  return stoppableWait<PictureObject | null>(
    PICTURE_WAIT_MS,
    (resolve) => resolve(null),
    (resolve) => objects.get(id, resolve),
  );
}

// pdf.js hands pictures over as RGBA (kind 3), RGB (2) or one bit per pixel (1, set bits white).
function pictureRgba(object: PictureObject): Uint8Array | null {
  const { width, height, kind, data } = object;
  if (!width || !height || !data || ![1, 2, 3].includes(kind ?? 0)) return null;
  return samplesToRgba(data, width, height, kind);
}

interface TextContentEntry {
  str?: string;
  transform?: number[];
  width?: number;
  fontName?: string;
  dir?: string;
  type?: string;
  id?: string;
  tag?: string;
}

const BLOCK_ROLES = /^(P|H[1-6]?|Title|Caption|TOCI|BlockQuote|Figure)$/;

// Where one piece of marked content stands in the page's structure tree.
export interface StructureInfo {
  // Sequence of first sight, depth first: the reading order of a tagged page.
  order: number;
  role: string;
  block: number | null;
  heading: number | null;
  alt: string | null;
  listLevel: number | null;
  listId: number | null;
  liId: number | null;
  label: boolean;
  tableId: number | null;
  row: number | null;
  cell: number | null;
  header: boolean;
}

interface StructureContext extends Omit<StructureInfo, "order"> {
  // The block of a list item or cell, taken over by the first paragraph inside it.
  holder: { block: number; taken: boolean } | null;
  rows: { count: number } | null;
  cells: { count: number } | null;
}

// The structure tree by marked-content number: the block (paragraph, heading, list item, cell) each piece
// of content belongs to, its heading level, and its place in lists and tables.
function structureRoles(tree: unknown): PageModel["structure"] {
  const roles: PageModel["structure"] = new Map();
  let blocks = 0;
  let lists = 0;
  let items = 0;
  let tables = 0;
  let order = 0;
  const walk = (node: unknown, outer: StructureContext) => {
    if (!node || typeof node !== "object") return;
    const { id, type, children, alt } = node as { id?: string; type?: string; children?: unknown[]; alt?: string };
    const role = (node as { role?: string }).role;
    let context = outer;
    if (role) {
      context = { ...outer, role, alt: typeof alt === "string" && alt ? alt : outer.alt };
      if (role === "L") Object.assign(context, { listLevel: (outer.listLevel ?? -1) + 1, listId: outer.listId ?? lists++ });
      else if (role === "LI") {
        const block = blocks++;
        Object.assign(context, { liId: items++, block, holder: { block, taken: false }, label: false });
      } else if (role === "Lbl") context.label = true;
      else if (role === "LBody") context.label = false;
      else if (role === "Table")
        Object.assign(context, { tableId: tables++, rows: { count: 0 }, row: null, cell: null, listLevel: null, listId: null, liId: null, label: false });
      else if (role === "TR" && outer.rows) Object.assign(context, { row: outer.rows.count++, cells: { count: 0 } });
      else if ((role === "TD" || role === "TH") && outer.cells) {
        const block = blocks++;
        Object.assign(context, { cell: outer.cells.count++, header: role === "TH", block, holder: { block, taken: false } });
      } else if (BLOCK_ROLES.test(role)) {
        const level = /^H([1-6])$/.exec(role);
        const heading = role === "Title" || role === "H" ? 1 : level ? Number(level[1]) : null;
        let block: number;
        if (outer.holder && !outer.holder.taken && !outer.label) {
          outer.holder.taken = true;
          block = outer.holder.block;
        } else block = blocks++;
        Object.assign(context, { block, heading, holder: null });
      }
    }
    const match = type === "content" && typeof id === "string" ? /_mc(\d+)$/.exec(id) : null;
    if (match && !roles.has(Number(match[1]))) {
      const { holder: _holder, rows: _rows, cells: _cells, ...info } = context;
      roles.set(Number(match[1]), { order: order++, ...info });
    }
    for (const child of children ?? []) walk(child, context);
  };
  walk(tree, {
    role: "",
    block: null,
    heading: null,
    alt: null,
    listLevel: null,
    listId: null,
    liId: null,
    label: false,
    tableId: null,
    row: null,
    cell: null,
    header: false,
    holder: null,
    rows: null,
    cells: null,
  });
  return roles;
}

// A page turned by its rotation whose text runs across it unturned (a scan fed in sideways, say) reads
// better unturned: the view where more characters run horizontally wins.
function readingViewport(page: PDFPageProxy, entries: TextContentEntry[]) {
  const turned = page.getViewport({ scale: 1 });
  if (!page.rotate) return turned;
  const plain = page.getViewport({ scale: 1, rotation: 0 });
  const across = (view: typeof turned) =>
    entries.reduce((sum, entry) => {
      if (!entry.transform || !entry.str?.trim()) return sum;
      const m = multiply(view.transform as Matrix, entry.transform as Matrix);
      return Math.abs(Math.atan2(m[1], m[0])) < 0.05 ? sum + entry.str.trim().length : sum;
    }, 0);
  return across(plain) > across(turned) ? plain : turned;
}

interface LoadedFont {
  name?: string;
  bold?: boolean;
  italic?: boolean;
  isSerifFont?: boolean;
  isMonospace?: boolean;
}

function loadedFont(page: PDFPageProxy, name: string): LoadedFont | null {
  for (const objects of [page.commonObjs, page.objs]) {
    try {
      if (objects.has(name)) return objects.get(name) as LoadedFont;
    } catch {
      // Not loaded in this table; the other may have it.
    }
  }
  return null;
}

export type RegionRenderer = (page: PDFPageProxy, region: Box & { rotation: number }) => Promise<{ data: Uint8Array; type: "png" | "jpg" } | null>;

export interface ReadOptions {
  // The page's raw content, for the ActualText of its marked sections.
  rawContent?: RawContentReader | null;
  renderRegion?: RegionRenderer | null;
}

export async function readPage(page: PDFPageProxy, pdfjs: Pdfjs, encodeImage: PictureEncoder, options: ReadOptions = {}): Promise<PageModel> {
  const content = await page.getTextContent({ includeMarkedContent: true } as never);
  const viewport = readingViewport(page, content.items as TextContentEntry[]);
  const start = viewport.transform as Matrix;
  const operatorList = (await page.getOperatorList()) as unknown as { fnArray: number[]; argsArray: unknown[][] };
  const structTree = await page.getStructTree().catch(() => null);
  const annotations = await page.getAnnotations().catch(() => [] as unknown[]);
  const graphics = graphicsPass(pdfjs, operatorList, start);

  const fonts = new Map<string, FontDescription>();
  const fontOf = (name: string, fallback: string | undefined): FontDescription => {
    let description = fonts.get(name);
    if (!description) {
      const font = loadedFont(page, name);
      description = describeFont(font?.name ?? fallback);
      if (font?.bold) description.bold = true;
      if (font?.italic) description.italic = true;
      if (font?.isSerifFont) description.serif = true;
      if (font?.isMonospace) description.mono = true;
      fonts.set(name, description);
    }
    return description;
  };

  // The text as pdf.js gives it, placed on the page; cleaned once ActualText has had its say.
  interface RawItem {
    str: string;
    x0: number;
    x1: number;
    baseline: number;
    size: number;
    m: Matrix;
    width: number;
    fontName: string;
    mcid: number | null;
    artifact: boolean;
  }
  let raw: RawItem[] = [];
  const open: { tag: string; mcid: number | null }[] = [];
  for (const entry of content.items as TextContentEntry[]) {
    if (entry.type === "beginMarkedContent" || entry.type === "beginMarkedContentProps") {
      const match = typeof entry.id === "string" ? /_mc(\d+)$/.exec(entry.id) : null;
      open.push({ tag: entry.tag ?? "", mcid: match ? Number(match[1]) : null });
      continue;
    }
    if (entry.type === "endMarkedContent") {
      open.pop();
      continue;
    }
    if (typeof entry.str !== "string" || !entry.transform || entry.str === "") continue;
    const m = multiply(start, entry.transform as Matrix);
    const width = Math.max(0, entry.width ?? 0);
    raw.push({
      str: entry.str,
      x0: m[4],
      x1: m[4] + width,
      baseline: m[5],
      size: Math.hypot(m[2], m[3]),
      m,
      width,
      fontName: entry.fontName ?? "",
      mcid: [...open].reverse().find((section) => section.mcid !== null)?.mcid ?? null,
      artifact: open.some((section) => section.tag === "Artifact"),
    });
  }
  // eslint-disable-next-line no-control-regex
  if (options.rawContent && raw.some((item) => /[\u0000-\u0008\u000e-\u001f]/.test(item.str))) {
    const stream = await options.rawContent(page.pageNumber - 1);
    if (stream) {
      raw = repairActualText(raw, graphics.operations, graphics.sections, markedSections(stream), (template, str, x0, x1) => ({
        ...template,
        str,
        x0,
        x1,
        m: [...template.m.slice(0, 4), x0, template.m[5]] as Matrix,
        width: x1 - x0,
      }));
    }
  }

  const items: PageItem[] = [];
  let order = 0;
  const styles = (content as unknown as { styles: Record<string, { fontFamily?: string; ascent?: number; descent?: number }> }).styles;
  for (const entry of raw) {
    const str = cleanText(entry.str);
    const { m, size, width, x0, baseline } = entry;
    if (str === "" || size <= 0.5) continue;
    const angle = Math.atan2(m[1], m[0]);
    const horizontal = Math.abs(angle) < 0.05;
    const style = styles[entry.fontName] ?? {};
    const ascent = typeof style.ascent === "number" && style.ascent > 0 ? style.ascent : 0.8;
    const descent = typeof style.descent === "number" && style.descent < 0 ? style.descent : -0.2;
    const font = fontOf(entry.fontName, style.fontFamily);
    items.push({
      ...font,
      str,
      x0,
      x1: horizontal ? x0 + width : x0 + Math.max(size / 2, width * Math.cos(angle)),
      baseline,
      top: baseline - ascent * size,
      bottom: baseline - descent * size,
      size,
      horizontal,
      color: "000000",
      invisible: false,
      mcid: entry.mcid,
      artifact: entry.artifact,
      order: order++,
    });
  }
  attributeOperations(items, graphics.operations, (name) => fontOf(name, undefined));

  const invisibleCharacters = items.filter((item) => item.invisible && item.str.trim()).reduce((sum, item) => sum + item.str.trim().length, 0);
  const pageArea = viewport.width * viewport.height;
  const images: PagePicture[] = [];
  for (const use of graphics.pictures) {
    const width = use.x1 - use.x0;
    const height = use.bottom - use.top;
    if (width < 4 || height < 4) continue;
    // A scan under its own invisible text layer: the text is what the reader wants.
    if (invisibleCharacters > 20 && width * height > pageArea / 2) continue;
    const object = await pictureObject(page, use);
    const rgba = object && pictureRgba(object);
    if (!rgba) continue;
    try {
      const encoded = await encodeImage(rgba, object.width!, object.height!);
      images.push({
        x0: use.x0,
        x1: use.x1,
        top: use.top,
        bottom: use.bottom,
        ...encoded,
        pixelWidth: object.width!,
        pixelHeight: object.height!,
        opIndex: use.opIndex,
      });
    } catch {
      // A picture that cannot be encoded is left out rather than failing the page.
    }
  }

  const links: PageModel["links"] = [];
  for (const annotation of annotations as { subtype?: string; url?: string; rect?: number[] }[]) {
    if (annotation.subtype !== "Link" || !annotation.url || !/^(https?|mailto|ftp):/i.test(annotation.url) || !annotation.rect) continue;
    const [x0, y0, x1, y1] = viewport.convertToViewportRectangle(annotation.rect);
    links.push({ x0: Math.min(x0, x1), x1: Math.max(x0, x1), top: Math.min(y0, y1), bottom: Math.max(y0, y1), url: annotation.url });
  }

  const figures: Figure[] = [];
  if (options.renderRegion) {
    for (const region of findFigureRegions({ drawings: graphics.drawings, items, images, width: viewport.width, height: viewport.height })) {
      const rendered = await options.renderRegion(page, { ...region, rotation: viewport.rotation }).catch(() => null);
      if (rendered) figures.push({ ...region, ...rendered });
    }
  }

  return {
    width: viewport.width,
    height: viewport.height,
    items,
    rules: graphics.rules,
    fills: graphics.fills,
    marks: graphics.marks,
    drawings: graphics.drawings,
    images,
    links,
    figures,
    structure: structureRoles(structTree),
  };
}

// Each text item takes the colour, visibility and font of the drawing operation that showed most of it.
function attributeOperations(items: PageItem[], operations: TextOperation[], fontOf: (name: string) => FontDescription): void {
  for (const item of items) {
    const slack = Math.max(1, 0.35 * item.size);
    const near = operations.filter((op) => Math.abs(op.y - item.baseline) <= slack);
    let best: TextOperation | null = null;
    let bestScore = -1;
    for (const op of near) {
      const overlap = Math.min(op.x1, item.x1) - Math.max(op.x, item.x0);
      const inside = op.x1 - op.x === 0 && op.x >= item.x0 && op.x <= item.x1;
      if (overlap < -0.5 && !inside) continue;
      const score = Math.max(1, op.text.replace(/\s/g, "").length) * Math.max(0.5, overlap);
      if (score > bestScore) {
        best = op;
        bestScore = score;
      }
    }
    if (!best) {
      best = near.filter((op) => op.x <= item.x0 + 1).sort((a, b) => b.x - a.x)[0] ?? null;
    }
    if (!best) continue;
    for (const { doubled, fixed } of best.repairs) item.str = item.str.replace(doubled, fixed);
    item.color = best.color;
    item.invisible = best.invisible;
    item.opIndex = best.opIndex;
    if (best.fontName) {
      const font = fontOf(best.fontName);
      Object.assign(item, { family: font.family, bold: font.bold, italic: font.italic, symbol: font.symbol, serif: font.serif, mono: font.mono });
    }
  }
}
