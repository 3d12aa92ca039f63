// Read pages turned into a document layout: sections with margins, headers and footers with page-number
// fields, and blocks of paragraphs, lists, tables, pictures and rules, with what a page end broke joined
// again. Everything here is geometry on points, y growing downwards.
import type { Box, HorizontalRule, PageItem, PageModel, PagePicture, VerticalRule } from "./pdf-docx-read";

export interface TextRunModel {
  text: string;
  font: string | null;
  size: number;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  color: string;
  vertical: "super" | "sub" | null;
  link: string | null;
}
export type RunModel = TextRunModel | { tab: true } | { fields: (string | { field: "page" | "pages" })[]; font: string | null; size: number };

export interface ListLabel {
  text: string;
  kind: "bullet" | "number" | "outline";
  x0: number;
  bodyX: number;
  font: string | null;
}

export interface ParagraphBlock {
  type: "paragraph";
  runs: RunModel[];
  align: "left" | "center" | "right" | "justify";
  indentLeft: number;
  firstLine: number;
  hanging: number;
  tabStops: number[];
  lineSpacing: number | null;
  heading: number | null;
  label: ListLabel | null;
  // The list of the structure tree the paragraph belongs to.
  listInfo: { id: number; level: number; liId: number | null } | null;
  numbering: { reference: string; level: number } | null;
  spaceBefore: number;
  spaceAfter: number;
  pageBreakBefore: boolean;
  lines: number;
  x0: number;
  x1: number;
  bodyX: number;
  top: number;
  bottom: number;
  firstBaseline: number;
  lastBaseline: number;
  size: number;
  natural: number;
  endedShort: boolean;
  // Reading sequence of its first text.
  order: number;
  page: number;
}

export interface Border {
  thickness: number;
  color: string;
}
export interface CellModel {
  row: number;
  column: number;
  rowSpan: number;
  colSpan: number;
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  borders: { top: Border | null; bottom: Border | null; left: Border | null; right: Border | null };
  shading: string | null;
  blocks: ParagraphBlock[];
}
export interface TableBlock {
  type: "table";
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  columns: number[];
  rows: { height: number; header: boolean; cells: CellModel[] }[];
  page: number;
}
export interface ImageBlock {
  type: "image";
  picture: PagePicture;
  width: number;
  height: number;
  x0: number;
  top: number;
  bottom: number;
  x1: number;
  floating: "behind" | "front" | "square" | "topAndBottom" | null;
  alt: string;
  // Held to its page's top: a letterhead or logo above the text.
  pageAnchor?: boolean;
  pageBreakBefore?: boolean;
  page: number;
}
export interface RuleBlock {
  type: "rule";
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  thickness: number;
  color: string;
  page: number;
}
export type Block = ParagraphBlock | TableBlock | ImageBlock | RuleBlock;

export interface ListDefinition {
  level: number;
  kind: "bullet" | "number";
  text: string;
  format: "decimal" | "lowerRoman" | "upperRoman" | "lowerLetter" | "upperLetter" | "bullet";
  start: number;
  font: string | null;
  indent: number;
  hanging: number;
}

export interface Section {
  width: number;
  height: number;
  margins: { left: number; right: number; top: number; bottom: number };
  blocks: Block[];
  header: ParagraphBlock | null;
  footer: ParagraphBlock | null;
}

export interface DocumentLayout {
  sections: Section[];
  lists: { reference: string; definitions: ListDefinition[] }[];
  defaults: { font: string; size: number };
  fonts: { family: string; serif: boolean; mono: boolean; original?: string }[];
}

const roundHalf = (value: number) => Math.round(value * 2) / 2;
const blank = (item: PageItem) => item.str.trim() === "";
const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.round((sorted.length - 1) * p)];
};
const median = (values: number[]) => percentile(values, 0.5);
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

interface Line {
  items: PageItem[];
  x0: number;
  x1: number;
  top: number;
  bottom: number;
  baseline: number;
  size: number;
  bold: boolean;
  order: number;
  mcid: number | null;
}

function lineOf(items: PageItem[]): Line {
  const solid = items.filter((item) => !blank(item));
  const dominant = solid.reduce((a, b) => (b.size * (b.x1 - b.x0) > a.size * (a.x1 - a.x0) ? b : a), solid[0]);
  return {
    items,
    x0: Math.min(...solid.map((i) => i.x0)),
    x1: Math.max(...solid.map((i) => i.x1)),
    top: Math.min(...solid.map((i) => i.top)),
    bottom: Math.max(...solid.map((i) => i.bottom)),
    baseline: dominant.baseline,
    size: dominant.size,
    bold: solid.every((i) => i.bold),
    order: Math.min(...items.map((i) => i.order)),
    mcid: solid.find((i) => i.mcid !== null)?.mcid ?? null,
  };
}

// Items in reading order into lines; a line ends where the next item sits elsewhere or starts well back.
function buildLines(items: PageItem[]): Line[] {
  const groups: PageItem[][] = [];
  let current: PageItem[] | null = null;
  let line: Line | null = null;
  for (const item of [...items].sort((a, b) => a.order - b.order)) {
    if (!item.horizontal) {
      groups.push([item]);
      current = null;
      line = null;
      continue;
    }
    if (current && line) {
      const size = Math.max(line.size, item.size);
      const sameBaseline = Math.abs(item.baseline - line.baseline) <= 0.3 * size;
      const raised = item.size < 0.85 * line.size && item.bottom > line.baseline - 0.9 * line.size && item.top < line.baseline + 0.3 * line.size;
      if ((sameBaseline || raised) && item.x0 >= line.x1 - Math.max(1, 0.3 * item.size)) {
        current.push(item);
        if (!blank(item)) line = lineOf(current);
        continue;
      }
    }
    if (blank(item)) continue;
    current = [item];
    groups.push(current);
    line = lineOf(current);
  }
  const lines = groups.filter((group) => group.some((item) => !blank(item))).map(lineOf);
  // Pieces of one line written apart in the stream.
  const joined: Line[] = [];
  for (const next of lines) {
    const previous = joined.find((l) => {
      const size = Math.max(l.size, next.size);
      const gap = next.x0 - l.x1;
      return Math.abs(l.baseline - next.baseline) <= 0.2 * size && gap >= -1 && gap <= 1.2 * size;
    });
    if (previous) joined[joined.indexOf(previous)] = lineOf([...previous.items, ...next.items]);
    else joined.push(next);
  }
  return joined;
}

// ---- headers and footers

const PAGE_NUMBER = /^(?:page\s*)?#+(?:\s*(?:of|\/)\s*#+)?$|^[-–—]\s*#+\s*[-–—]$/;
const digitsAsHash = (text: string) => text.replace(/\d+/g, "#").toLowerCase().trim();

interface Marginal {
  headers: Line[];
  footers: Line[];
  used: Set<PageItem>;
}

function findMarginals(pages: PageModel[]): Marginal[] {
  const perPage = pages.map((page) => {
    const zone = page.items.filter((item) => !blank(item) && item.horizontal && (item.bottom < page.height * 0.11 || item.top > page.height * 0.89));
    return buildLines(zone).map((line) => {
      const text = line.items.map((i) => i.str).join("");
      const half = line.baseline < page.height / 2 ? "h" : "f";
      return { line, half, signature: `${half}|${Math.round(line.baseline / 4)}|${digitsAsHash(text)}`, text };
    });
  });
  const counts = new Map<string, number>();
  for (const lines of perPage) for (const signature of new Set(lines.map((l) => l.signature))) counts.set(signature, (counts.get(signature) ?? 0) + 1);
  const needed = Math.max(2, Math.ceil(pages.length / 2));
  return perPage.map((lines) => {
    const kept = lines.filter((l) => (counts.get(l.signature) ?? 0) >= needed || PAGE_NUMBER.test(digitsAsHash(l.text)));
    return {
      headers: kept.filter((l) => l.half === "h").map((l) => l.line),
      footers: kept.filter((l) => l.half === "f").map((l) => l.line),
      used: new Set(kept.flatMap((l) => l.line.items)),
    };
  });
}

// ---- tables drawn with rules

function mergeRules<T extends HorizontalRule | VerticalRule>(
  rules: T[],
  at: (r: T) => number,
  from: (r: T) => number,
  to: (r: T) => number,
  make: (r: T, a: number, b: number) => T,
): T[] {
  const sorted = [...rules].sort((a, b) => at(a) - at(b) || from(a) - from(b));
  const out: T[] = [];
  for (const rule of sorted) {
    const last = out.find((o) => Math.abs(at(o) - at(rule)) <= 1.2 && from(rule) <= to(o) + 1.5 && to(rule) >= from(o) - 1.5);
    if (last) {
      const merged = make(last.thickness >= rule.thickness ? last : rule, Math.min(from(last), from(rule)), Math.max(to(last), to(rule)));
      out[out.indexOf(last)] = merged;
    } else out.push(rule);
  }
  return out;
}

const clusterValues = (values: number[], within: number): number[] => {
  const sorted = [...values].sort((a, b) => a - b);
  const clusters: number[][] = [];
  for (const value of sorted) {
    const last = clusters[clusters.length - 1];
    if (last && value - last[last.length - 1] <= within) last.push(value);
    else clusters.push([value]);
  }
  return clusters.map((c) => c.reduce((a, b) => a + b, 0) / c.length);
};

interface RuleTable {
  box: Box;
  columnEdges: number[];
  rowEdges: number[];
  cells: CellModel[];
  horizontal: HorizontalRule[];
  // A table of the structure tree knows its cells' content; a drawn one finds it by position.
  itemsOf?: Map<CellModel, PageItem[]>;
}

export const isTaggedPage = (page: PageModel) =>
  page.structure.size > 0 && page.items.filter((item) => item.mcid !== null && page.structure.has(item.mcid)).length > page.items.length / 2;

// Tables the structure tree declares, drawn without rules: cells from their content, columns from where
// the cells start.
function taggedTables(page: PageModel, items: PageItem[]): RuleTable[] {
  const byTable = new Map<number, Map<number, Map<number, PageItem[]>>>();
  for (const item of items) {
    const info = item.mcid === null ? undefined : page.structure.get(item.mcid);
    if (!info || info.tableId === null || info.row === null || info.cell === null) continue;
    const rows = byTable.get(info.tableId) ?? new Map<number, Map<number, PageItem[]>>();
    const cells = rows.get(info.row) ?? new Map<number, PageItem[]>();
    cells.set(info.cell, [...(cells.get(info.cell) ?? []), item]);
    rows.set(info.row, cells);
    byTable.set(info.tableId, rows);
  }
  const tables: RuleTable[] = [];
  for (const rows of byTable.values()) {
    const found = [...rows.entries()]
      .sort((a, b) => a[0] - b[0])
      .map(([, cells]) =>
        [...cells.entries()]
          .sort((a, b) => a[0] - b[0])
          .map(([, own]) => ({ own, solid: own.filter((item) => !blank(item)) }))
          .filter((cell) => cell.solid.length > 0),
      )
      .filter((row) => row.length > 0);
    if (!found.length || found.flat().length < 2) continue;
    const boxOf = (solid: PageItem[]) => ({
      x0: Math.min(...solid.map((i) => i.x0)),
      x1: Math.max(...solid.map((i) => i.x1)),
      top: Math.min(...solid.map((i) => i.top)),
      bottom: Math.max(...solid.map((i) => i.bottom)),
    });
    const starts = clusterValues(
      found.flat().map((cell) => boxOf(cell.solid).x0),
      4,
    );
    const right = Math.max(...found.flat().map((cell) => boxOf(cell.solid).x1));
    const columnEdges = [...starts.map((x) => x - 4), right + 4];
    const rowBoxes = found.map((row) => boxOf(row.flatMap((cell) => cell.solid)));
    const rowEdges = [...rowBoxes.map((box) => box.top - 2), rowBoxes[rowBoxes.length - 1].bottom + 2];
    const cells: CellModel[] = [];
    const itemsOf = new Map<CellModel, PageItem[]>();
    const none = { top: null, bottom: null, left: null, right: null };
    for (const [r, row] of found.entries()) {
      const columns = row.map((cell) => {
        const x0 = boxOf(cell.solid).x0;
        return starts.reduce((best, start, k) => (Math.abs(start - x0) < Math.abs(starts[best] - x0) ? k : best), 0);
      });
      let previous: CellModel | null = null;
      for (const [k, cell] of row.entries()) {
        const column = columns[k];
        if (previous && column <= previous.column + previous.colSpan - 1) {
          // A cell on a slot already taken: its content belongs to the cell before it.
          itemsOf.get(previous)!.push(...cell.own);
          continue;
        }
        const next = columns.slice(k + 1).find((c) => c > column);
        const last = next === undefined ? starts.length - 1 : next - 1;
        const model: CellModel = {
          row: r,
          column,
          rowSpan: 1,
          colSpan: last - column + 1,
          x0: columnEdges[column],
          x1: columnEdges[last + 1],
          top: rowEdges[r],
          bottom: rowEdges[r + 1],
          borders: { ...none },
          shading: null,
          blocks: [],
        };
        cells.push(model);
        itemsOf.set(model, [...cell.own]);
        previous = model;
      }
    }
    const box = { x0: columnEdges[0], x1: columnEdges[columnEdges.length - 1], top: rowEdges[0], bottom: rowEdges[rowEdges.length - 1] };
    tables.push({ box, columnEdges, rowEdges, cells, horizontal: [], itemsOf });
  }
  return tables;
}

function coverage(segments: [number, number][], from: number, to: number): number {
  const length = to - from;
  if (length <= 0) return 0;
  const clipped = segments
    .map(([a, b]) => [Math.max(a, from), Math.min(b, to)] as [number, number])
    .filter(([a, b]) => b > a)
    .sort((a, b) => a[0] - b[0]);
  let covered = 0;
  let end = from;
  for (const [a, b] of clipped) {
    if (b <= end) continue;
    covered += b - Math.max(a, end);
    end = b;
  }
  return covered / length;
}

function findRuleTables(page: PageModel): { tables: RuleTable[]; gridRules: Set<HorizontalRule> } {
  const horizontal = mergeRules(
    page.rules.horizontal,
    (r) => r.y,
    (r) => r.x0,
    (r) => r.x1,
    (r, x0, x1) => ({ ...r, x0, x1 }),
  );
  const vertical = mergeRules(
    page.rules.vertical,
    (r) => r.x,
    (r) => r.y0,
    (r) => r.y1,
    (r, y0, y1) => ({ ...r, y0, y1 }),
  );
  // Rules that cross (within 2.5) belong to one group.
  const parent = new Map<object, object>();
  const find = (x: object): object => (parent.get(x) === x ? x : find(parent.get(x)!));
  for (const rule of [...horizontal, ...vertical]) parent.set(rule, rule);
  for (const h of horizontal)
    for (const v of vertical) {
      if (v.x >= h.x0 - 2.5 && v.x <= h.x1 + 2.5 && h.y >= v.y0 - 2.5 && h.y <= v.y1 + 2.5) parent.set(find(h), find(v));
    }
  const groups = new Map<object, { h: HorizontalRule[]; v: VerticalRule[] }>();
  for (const h of horizontal) {
    const g = groups.get(find(h)) ?? { h: [], v: [] };
    g.h.push(h);
    groups.set(find(h), g);
  }
  for (const v of vertical) {
    const g = groups.get(find(v)) ?? { h: [], v: [] };
    g.v.push(v);
    groups.set(find(v), g);
  }
  const tables: RuleTable[] = [];
  const gridRules = new Set<HorizontalRule>();
  for (const { h, v } of groups.values()) {
    if (h.length < 2 || v.length < 2) continue;
    const columnEdges = clusterValues([...v.map((r) => r.x), ...h.flatMap((r) => [r.x0, r.x1])], 3);
    const rowEdges = clusterValues([...h.map((r) => r.y), ...v.flatMap((r) => [r.y0, r.y1])], 3);
    if (columnEdges.length < 2 || rowEdges.length < 2) continue;
    const box = { x0: columnEdges[0], x1: columnEdges[columnEdges.length - 1], top: rowEdges[0], bottom: rowEdges[rowEdges.length - 1] };
    if (box.x1 - box.x0 < 20 || box.bottom - box.top < 8) continue;
    const columns = columnEdges.length - 1;
    const rows = rowEdges.length - 1;
    if ((box.x1 - box.x0) * (box.bottom - box.top) > 0.75 * page.width * page.height && columns * rows <= 1) continue;
    const verticalAt = (x: number) => v.filter((r) => Math.abs(r.x - x) <= 2).map((r) => [r.y0, r.y1] as [number, number]);
    const horizontalAt = (y: number) => h.filter((r) => Math.abs(r.y - y) <= 2).map((r) => [r.x0, r.x1] as [number, number]);
    // Grid slots joined where the rule between them is mostly missing.
    const slot = (r: number, c: number) => r * columns + c;
    const owner = Array.from({ length: rows * columns }, (_, i) => i);
    const root = (i: number): number => (owner[i] === i ? i : (owner[i] = root(owner[i])));
    for (let r = 0; r < rows; r++)
      for (let c = 0; c < columns; c++) {
        if (c + 1 < columns && coverage(verticalAt(columnEdges[c + 1]), rowEdges[r], rowEdges[r + 1]) < 0.5) owner[root(slot(r, c + 1))] = root(slot(r, c));
        if (r + 1 < rows && coverage(horizontalAt(rowEdges[r + 1]), columnEdges[c], columnEdges[c + 1]) < 0.5) owner[root(slot(r + 1, c))] = root(slot(r, c));
      }
    const members = new Map<number, number[]>();
    for (let i = 0; i < owner.length; i++) members.set(root(i), [...(members.get(root(i)) ?? []), i]);
    const cells: CellModel[] = [];
    const border = (
      segments: { at: number; from: number; to: number }[],
      rulesAt: (v: number) => [number, number][],
      list: (HorizontalRule | VerticalRule)[],
      horizontalEdge: boolean,
    ): Border | null => {
      const [{ at, from, to }] = segments;
      if (coverage(rulesAt(at), from, to) < 0.5) return null;
      const rule = list.find((r) => (horizontalEdge ? Math.abs((r as HorizontalRule).y - at) <= 2 : Math.abs((r as VerticalRule).x - at) <= 2));
      return rule ? { thickness: rule.thickness, color: rule.color } : null;
    };
    const makeCell = (r0: number, c0: number, r1: number, c1: number): CellModel => ({
      row: r0,
      column: c0,
      rowSpan: r1 - r0 + 1,
      colSpan: c1 - c0 + 1,
      x0: columnEdges[c0],
      x1: columnEdges[c1 + 1],
      top: rowEdges[r0],
      bottom: rowEdges[r1 + 1],
      borders: {
        top: border([{ at: rowEdges[r0], from: columnEdges[c0], to: columnEdges[c1 + 1] }], horizontalAt, h, true),
        bottom: border([{ at: rowEdges[r1 + 1], from: columnEdges[c0], to: columnEdges[c1 + 1] }], horizontalAt, h, true),
        left: border([{ at: columnEdges[c0], from: rowEdges[r0], to: rowEdges[r1 + 1] }], verticalAt, v, false),
        right: border([{ at: columnEdges[c1 + 1], from: rowEdges[r0], to: rowEdges[r1 + 1] }], verticalAt, v, false),
      },
      shading: null,
      blocks: [],
    });
    for (const group of members.values()) {
      const rs = group.map((i) => Math.floor(i / columns));
      const cs = group.map((i) => i % columns);
      const [r0, r1, c0, c1] = [Math.min(...rs), Math.max(...rs), Math.min(...cs), Math.max(...cs)];
      if ((r1 - r0 + 1) * (c1 - c0 + 1) === group.length) cells.push(makeCell(r0, c0, r1, c1));
      else for (const i of group) cells.push(makeCell(Math.floor(i / columns), i % columns, Math.floor(i / columns), i % columns));
    }
    cells.sort((a, b) => a.row - b.row || a.column - b.column);
    for (const fill of page.fills) {
      for (const cell of cells)
        if (fill.x0 <= cell.x0 + 2 && fill.x1 >= cell.x1 - 2 && fill.top <= cell.top + 2 && fill.bottom >= cell.bottom - 2) cell.shading = fill.color;
    }
    for (const rule of h) gridRules.add(rule);
    tables.push({ box, columnEdges, rowEdges, cells, horizontal: h });
  }
  return { tables, gridRules };
}

// ---- labels

const BULLETS = new Set([..."•◦▪▫■□●○◆◇►▸‣⁃➢➤✓✔❖➔◊·∙-–—*"]);
const NUMBER_LABEL = /^\(?(\d{1,3}|[A-Za-z]|[ivxlcdm]{1,6}|[IVXLCDM]{1,6})[.)\]:]$/;
const OUTLINE_LABEL = /^\d{1,3}(\.\d{1,3})+\.?$/;

export function labelKind(word: string): ListLabel["kind"] | null {
  if (BULLETS.has(word)) return "bullet";
  if (OUTLINE_LABEL.test(word)) return "outline";
  if (NUMBER_LABEL.test(word)) return "number";
  return null;
}

// The first word of a line as a list label, with where the body after it starts.
function lineLabel(line: Line): { text: string; kind: ListLabel["kind"]; bodyX: number; item: PageItem; rest: string } | null {
  const first = line.items.find((item) => !blank(item));
  if (!first) return null;
  const text = first.str.replace(/^\s+/, "");
  const match = /^(\S+)(\s+)(.*)$/.exec(text);
  const word = match ? match[1] : text.trim();
  const kind = labelKind(word);
  if (!kind) return null;
  let bodyX: number;
  let rest = "";
  if (match && match[3] !== "") {
    // The body starts proportionally inside the item.
    bodyX = first.x0 + ((first.x1 - first.x0) * (text.length - match[3].length)) / text.length;
    rest = match[3];
  } else {
    const next = line.items[line.items.indexOf(first) + 1 + line.items.slice(line.items.indexOf(first) + 1).findIndex((i) => !blank(i))];
    if (!next || next === first) return null;
    if (next.x0 - first.x1 < 0.2 * first.size && !/\s$/.test(first.str)) return null;
    bodyX = next.x0;
  }
  if ((word === "-" || word === "*" || word === "–" || word === "—") && bodyX - first.x0 < 0.6 * first.size) return null;
  return { text: word, kind, bodyX, item: first, rest };
}

type LineLabel = NonNullable<ReturnType<typeof lineLabel>> & { drawn?: boolean };

const DRAWN_BULLETS = { circle: "◦", square: "▪", disc: "•" } as const;

// A small square or dot drawn just left of a line is the bullet of a list item the PDF drew rather than
// typed. On a tagged page only content of a list counts, so a decoration beside a paragraph stays one.
function drawnLabel(line: Line, context: Context): LineLabel | null {
  const first = line.items.find((item) => !blank(item));
  const page = context.pageModel;
  if (!first || !page.marks?.length) return null;
  if (isTaggedPage(page) && (line.mcid === null || (page.structure.get(line.mcid)?.liId ?? null) === null)) return null;
  const mark = page.marks.find((m) => {
    const middle = (m.top + m.bottom) / 2;
    return m.x1 <= line.x0 + 0.5 && line.x0 - m.x1 <= 3 * line.size && middle >= line.top && middle <= line.bottom;
  });
  if (!mark) return null;
  const text = DRAWN_BULLETS[mark.kind];
  return { text, kind: "bullet", bodyX: line.x0, item: { ...first, str: text, x0: mark.x0, x1: mark.x1, symbol: false }, rest: "", drawn: true };
}

// ---- paragraphs

interface Column {
  x0: number;
  x1: number;
}

function twoColumns(lines: Line[], box: Column): { gutter: [number, number] } | null {
  const width = box.x1 - box.x0;
  if (lines.length < 8 || width < 200) return null;
  const counts = new Array(Math.ceil(width)).fill(0);
  for (const line of lines) for (let x = Math.max(0, Math.floor(line.x0 - box.x0)); x < Math.min(counts.length, Math.ceil(line.x1 - box.x0)); x++) counts[x]++;
  const limit = Math.max(1, 0.12 * lines.length);
  let best: [number, number] | null = null;
  let start = -1;
  for (let x = Math.floor(width * 0.2); x <= Math.ceil(width * 0.8); x++) {
    const low = x < counts.length && counts[x] <= limit && x < width * 0.8;
    if (low && start < 0) start = x;
    if ((!low || x === Math.ceil(width * 0.8)) && start >= 0) {
      if (!best || x - start > best[1] - best[0]) best = [start, x];
      start = -1;
    }
  }
  if (!best || best[1] - best[0] < 6) return null;
  const gutter: [number, number] = [box.x0 + best[0], box.x0 + best[1]];
  const left = lines.filter((l) => l.x1 < gutter[1] - 1).length;
  const right = lines.filter((l) => l.x0 > gutter[0] + 1).length;
  return left >= lines.length / 4 && right >= lines.length / 4 ? { gutter } : null;
}

interface Context {
  page: number;
  pageModel: PageModel;
  pitch: (size: number) => number;
  headingOf: (mcid: number | null) => number | null;
  blockOf: (mcid: number | null) => number | null;
}

function runsOfLine(line: Line, lineSize: number, context: Context, underlined: Set<PageItem>, struck: Set<PageItem>): { runs: RunModel[]; tabs: number[] } {
  const runs: RunModel[] = [];
  const tabs: number[] = [];
  let previous: PageItem | null = null;
  for (const item of line.items) {
    if (previous) {
      const gap = item.x0 - previous.x1;
      const size = Math.max(item.size, previous.size);
      if (gap > 2.5 * size) {
        runs.push({ tab: true });
        tabs.push(item.x0);
      } else if (gap > 0.12 * item.size && !/\s$/.test(previous.str) && !/^\s/.test(item.str)) {
        pushText(runs, " ", previous, lineSize, context, underlined, struck, line);
      }
    }
    pushText(runs, item.str, item, lineSize, context, underlined, struck, line);
    previous = item;
  }
  return { runs, tabs };
}

function pushText(
  runs: RunModel[],
  text: string,
  item: PageItem,
  lineSize: number,
  context: Context,
  underlined: Set<PageItem>,
  struck: Set<PageItem>,
  line: Line,
): void {
  const raised = item.size < 0.85 * lineSize && line.baseline - item.baseline > 0.2 * item.size;
  const lowered = item.size < 0.85 * lineSize && item.baseline - line.baseline > 0.1 * item.size;
  const centreX = (item.x0 + item.x1) / 2;
  const centreY = (item.top + item.bottom) / 2;
  const link = context.pageModel.links.find((l) => centreX >= l.x0 && centreX <= l.x1 && centreY >= l.top && centreY <= l.bottom)?.url ?? null;
  const run: TextRunModel = {
    text,
    font: item.symbol ? null : item.family,
    size: roundHalf(raised || lowered ? lineSize : item.size),
    bold: item.bold,
    italic: item.italic,
    underline: underlined.has(item),
    strike: struck.has(item),
    color: item.color,
    vertical: raised ? "super" : lowered ? "sub" : null,
    link,
  };
  const last = runs[runs.length - 1] as TextRunModel | undefined;
  if (last && "text" in last && sameStyle(last, run)) last.text += text;
  else runs.push(run);
}

const sameStyle = (a: TextRunModel, b: TextRunModel) =>
  a.font === b.font &&
  a.size === b.size &&
  a.bold === b.bold &&
  a.italic === b.italic &&
  a.underline === b.underline &&
  a.strike === b.strike &&
  a.color === b.color &&
  a.vertical === b.vertical &&
  a.link === b.link;

const textOf = (runs: RunModel[]) => runs.map((r) => ("text" in r ? r.text : "tab" in r ? "\t" : "")).join("");

function firstWordWidth(line: Line): number {
  const first = line.items.find((i) => !blank(i));
  if (!first) return 0;
  const word = first.str.trim().split(/\s+/)[0];
  return ((first.x1 - first.x0) * word.length) / Math.max(1, first.str.length);
}

function paragraphsOf(lines: Line[], column: Column, context: Context, underlined: Set<PageItem>, struck: Set<PageItem>): ParagraphBlock[] {
  const groups: { lines: Line[]; label: LineLabel | null }[] = [];
  const endedShort = (line: Line, next: Line | undefined) => line.x1 + 0.3 * line.size + (next ? firstWordWidth(next) : 0) < column.x1 - 0.4 * line.size;
  for (const [index, line] of lines.entries()) {
    const label: LineLabel | null = lineLabel(line) ?? drawnLabel(line, context);
    const group = groups[groups.length - 1];
    const previous = lines[index - 1];
    // A number or dash that opens a paragraph whose next line comes back under it, not under the text,
    // is the paragraph's first word, not a list label.
    if (group && group.lines.length === 1 && group.label && !group.label.drawn && !label && previous === group.lines[0]) {
      const step = line.baseline - previous.baseline;
      const near = Math.abs(line.x0 - group.label.item.x0) <= 2;
      if (near && step > 0 && step <= 1.3 * context.pitch(previous.size) + 1 && !endedShort(previous, line)) {
        group.label = null;
        group.lines.push(line);
        continue;
      }
    }
    let starts = !group || Boolean(label);
    const sameBlock = previous && context.blockOf(line.mcid) !== null && context.blockOf(line.mcid) === context.blockOf(previous.mcid);
    if (!starts && group && previous && sameBlock && line.baseline > previous.baseline) starts = false;
    else if (!starts && group && previous) {
      const step = line.baseline - previous.baseline;
      const first = group.lines[0];
      const pitch = group.lines.length > 1 ? group.lines[1].baseline - first.baseline : context.pitch(first.size);
      const usedPitch = pitch < 2.5 * first.size && pitch > 0 ? pitch : context.pitch(first.size);
      const bodyStart = group.label ? group.label.bodyX : group.lines.length > 1 ? group.lines[1].x0 : null;
      const indentChanged = bodyStart !== null ? Math.abs(line.x0 - bodyStart) > Math.max(2, 0.6 * line.size) : line.x0 - previous.x0 > 0.8 * line.size;
      const [block, previousBlock] = [context.blockOf(line.mcid), context.blockOf(previous.mcid)];
      const blockChange = block !== null && previousBlock !== null && block !== previousBlock;
      starts =
        step <= 0 ||
        step > 1.3 * usedPitch + 1 ||
        Math.abs(line.size - previous.size) > 1 ||
        line.bold !== previous.bold ||
        endedShort(previous, line) ||
        indentChanged ||
        blockChange;
    }
    if (starts) groups.push({ lines: [line], label });
    else group.lines.push(line);
  }
  const paragraphs: ParagraphBlock[] = [];
  for (const { lines: own, label } of groups) {
    const lineSize = own[0].size;
    const runs: RunModel[] = [];
    const tabStops: number[] = [];
    for (const [i, line] of own.entries()) {
      let lineItems = line.items;
      if (i === 0 && label) {
        // The label leaves the text; the list or a literal label puts it back.
        const rest = label.rest;
        lineItems = line.items.flatMap((item) => (item === label.item ? (rest ? [{ ...item, str: rest, x0: label.bodyX }] : []) : [item]));
        lineItems = lineItems.filter((item, k) => !(k === 0 && blank(item)));
      }
      const { runs: lineRuns, tabs } = runsOfLine({ ...line, items: lineItems }, lineSize, context, underlined, struck);
      tabStops.push(...tabs.map((x) => x - column.x0));
      if (i > 0) {
        const last = runs[runs.length - 1];
        if (last && "text" in last) {
          if (last.text.endsWith("\u00ad")) last.text = last.text.slice(0, -1);
          else if (!/[-\s]$/.test(last.text) && !/[\u3000-\u9fff\uac00-\ud7af]$/.test(last.text)) last.text += " ";
        }
      }
      for (const run of lineRuns) {
        const last = runs[runs.length - 1];
        if (last && "text" in last && "text" in run && sameStyle(last, run)) last.text += run.text;
        else runs.push(run);
      }
    }
    if (!textOf(runs).trim()) continue;
    // Blanks pdf.js adds at line ends would stay visible at the paragraph's end.
    for (let k = runs.length - 1; k >= 0; k--) {
      const run = runs[k];
      if (!("text" in run)) break;
      run.text = run.text.replace(/\s+$/, "");
      if (run.text) break;
      runs.splice(k, 1);
    }
    const first = own[0];
    const last = own[own.length - 1];
    const x0 = Math.min(...own.map((l) => l.x0));
    const x1 = Math.max(...own.map((l) => l.x1));
    const width = column.x1 - column.x0;
    const centre = (column.x0 + column.x1) / 2;
    let align: ParagraphBlock["align"] = "left";
    if (own.length === 1) {
      if (Math.abs((first.x0 + first.x1) / 2 - centre) <= Math.max(2.5, 0.012 * width) && first.x0 - column.x0 > 0.06 * width) align = "center";
      else if (column.x1 - first.x1 <= Math.max(3, 0.01 * width) && first.x0 - column.x0 > 0.25 * width) align = "right";
    } else {
      const body = own.slice(0, -1);
      const together = body.every((l) => Math.abs(l.x1 - body[0].x1) <= 1.6 && column.x1 - l.x1 <= 4);
      if (together && own.every((l) => l.x1 <= column.x1 + 3) && (own.length > 2 || column.x1 - first.x1 <= 2.5) && last.x1 < first.x1) align = "justify";
      else if (own.every((l) => Math.abs((l.x0 + l.x1) / 2 - centre) <= 3) && own.some((l) => l.x0 - column.x0 > 0.04 * width)) align = "center";
      else if (own.every((l) => column.x1 - l.x1 <= 2.5) && own.some((l) => l.x0 - column.x0 > 6)) align = "right";
    }
    let indentLeft = 0;
    let firstLine = 0;
    let hanging = 0;
    if (label) {
      indentLeft = label.bodyX - column.x0;
      hanging = label.bodyX - label.item.x0;
    } else if (align === "left" || align === "justify") {
      const second = own[1] ?? first;
      indentLeft = second.x0 - column.x0;
      if (first.x0 - second.x0 > 1.5) firstLine = first.x0 - second.x0;
      else if (second.x0 - first.x0 > 1.5) {
        hanging = second.x0 - first.x0;
      }
    }
    const steps = own
      .slice(1)
      .map((l, i) => l.baseline - own[i].baseline)
      .filter((s) => s < 2.5 * lineSize);
    const heading = own.length <= 3 ? context.headingOf(first.mcid) : null;
    const info = own.flatMap((l) => l.items).find((item) => item.mcid !== null && context.pageModel.structure?.get(item.mcid)?.listId != null);
    const listed = info ? context.pageModel.structure.get(info.mcid!)! : null;
    paragraphs.push({
      type: "paragraph",
      runs,
      align,
      indentLeft: indentLeft < 1.5 ? 0 : indentLeft,
      firstLine: firstLine < 1.5 ? 0 : firstLine,
      hanging: hanging < 1.5 ? 0 : hanging,
      tabStops,
      lineSpacing: steps.length ? roundHalf(median(steps)) : null,
      heading,
      label: label ? { text: label.text, kind: label.kind, x0: label.item.x0, bodyX: label.bodyX, font: label.item.symbol ? null : label.item.family } : null,
      listInfo: listed ? { id: listed.listId!, level: listed.listLevel ?? 0, liId: listed.liId } : null,
      numbering: null,
      spaceBefore: 0,
      spaceAfter: 0,
      pageBreakBefore: false,
      lines: own.length,
      x0,
      x1,
      bodyX: label ? label.bodyX : (own[1] ?? first).x0,
      top: Math.min(...own.map((l) => l.top)),
      bottom: Math.max(...own.map((l) => l.bottom)),
      firstBaseline: first.baseline,
      lastBaseline: last.baseline,
      size: roundHalf(lineSize),
      natural: lineSize * 1.0,
      endedShort: endedShort(last, undefined),
      order: Math.min(...own.map((l) => l.order)),
      page: context.page,
    });
  }
  return paragraphs;
}

// Body lines of a box in reading order, a two-column stretch read column by column.
function paragraphsOfBox(lines: Line[], column: Column, context: Context, underlined: Set<PageItem>, struck: Set<PageItem>): ParagraphBlock[] {
  const columns = twoColumns(lines, column);
  if (!columns) return paragraphsOf(lines, column, context, underlined, struck);
  const [g0, g1] = columns.gutter;
  const left = lines.filter((l) => l.x1 < g1 - 1);
  const right = lines.filter((l) => l.x0 > g0 + 1);
  const whole = lines.filter((l) => !left.includes(l) && !right.includes(l));
  const byTop = (a: Line, b: Line) => a.top - b.top || a.x0 - b.x0;
  const parts = [
    ...paragraphsOf(whole.sort(byTop), column, context, underlined, struck),
    ...paragraphsOf(left.sort(byTop), { x0: column.x0, x1: g0 }, context, underlined, struck),
    ...paragraphsOf(right.sort(byTop), { x0: g1, x1: column.x1 }, context, underlined, struck),
  ];
  // A heading spanning both columns comes before them.
  return parts;
}

// ---- lists

const ROMAN: Record<string, number> = { i: 1, v: 5, x: 10, l: 50, c: 100, d: 500, m: 1000 };
const romanValue = (text: string) => {
  let total = 0;
  const lower = text.toLowerCase();
  for (let i = 0; i < lower.length; i++) {
    const value = ROMAN[lower[i]];
    total += value < (ROMAN[lower[i + 1]] ?? 0) ? -value : value;
  }
  return total;
};

function parseNumber(label: string): { format: ListDefinition["format"]; value: number; prefix: string; suffix: string } | null {
  const match = /^(\(?)(.+?)([.)\]:])$/.exec(label);
  if (!match) return null;
  const [, prefix, body, suffix] = match;
  if (/^\d+$/.test(body)) return { format: "decimal", value: Number(body), prefix, suffix };
  if (/^[ivxlcdm]+$/.test(body) && !/^[cdlm]$/.test(body)) return { format: "lowerRoman", value: romanValue(body), prefix, suffix };
  if (/^[IVXLCDM]{2,}$/.test(body)) return { format: "upperRoman", value: romanValue(body), prefix, suffix };
  if (/^[a-z]$/.test(body)) return { format: "lowerLetter", value: body.charCodeAt(0) - 96, prefix, suffix };
  if (/^[A-Z]$/.test(body)) return { format: "upperLetter", value: body.charCodeAt(0) - 64, prefix, suffix };
  return null;
}

function literalLabel(paragraph: ParagraphBlock): void {
  const label = paragraph.label!;
  const first = paragraph.runs.find((r) => "text" in r) as TextRunModel | undefined;
  const run: TextRunModel = first
    ? { ...first, text: label.text, link: null }
    : {
        text: label.text,
        font: label.font,
        size: paragraph.size,
        bold: false,
        italic: false,
        underline: false,
        strike: false,
        color: "000000",
        vertical: null,
        link: null,
      };
  paragraph.runs.unshift(run, { tab: true });
  paragraph.tabStops.unshift(paragraph.indentLeft);
}

function buildLists(blocks: Block[], lists: DocumentLayout["lists"]): void {
  const runsOfLists: ParagraphBlock[][] = [];
  let current: ParagraphBlock[] | null = null;
  let lastLabel: ParagraphBlock | null = null;
  for (const block of blocks) {
    if (block.type === "table") {
      for (const row of block.rows) for (const cell of row.cells) buildLists(cell.blocks, lists);
    }
    if (block.type !== "paragraph") {
      current = null;
      continue;
    }
    if (block.label) {
      const style = (p: ParagraphBlock) => {
        const run = p.runs.find((r) => "text" in r) as TextRunModel | undefined;
        return `${p.size}|${run?.bold}|${run?.color}`;
      };
      if (!current || (lastLabel && style(lastLabel) !== style(block) && !block.listInfo)) {
        current = [];
        runsOfLists.push(current);
      }
      current.push(block);
      lastLabel = block;
    } else if (current && lastLabel && Math.abs(block.x0 - lastLabel.bodyX) <= 3) {
      const sameItem = (block.listInfo && lastLabel.listInfo && block.listInfo.liId === lastLabel.listInfo.liId) || block.page !== lastLabel.page;
      const gaps = current
        .filter((p) => p.label)
        .slice(1)
        .map((p) => p.spaceBefore);
      const usualGap = !block.listInfo && block.spaceBefore <= 1.5 * Math.max(6, ...gaps);
      if (sameItem || usualGap) current.push(block);
      else current = null;
    } else {
      current = null;
    }
  }
  for (const run of runsOfLists) {
    const labelled = run.filter((p) => p.label);
    const starts = clusterValues(
      labelled.map((p) => p.label!.x0),
      4,
    );
    const levelOf = (p: ParagraphBlock) =>
      clamp(p.listInfo ? p.listInfo.level : starts.findIndex((s, i) => p.label!.x0 <= s + 4 || i === starts.length - 1), 0, 8);
    const definitions = new Map<number, ListDefinition>();
    let literal = (labelled.length < 2 && !labelled[0].listInfo) || labelled[0].label!.kind === "outline";
    const counters = new Map<number, number>();
    for (const paragraph of labelled) {
      if (literal) break;
      const level = levelOf(paragraph);
      const label = paragraph.label!;
      const existing = definitions.get(level);
      if (label.kind === "outline") {
        literal = true;
        break;
      }
      if (label.kind === "bullet") {
        if (existing && existing.kind !== "bullet") literal = true;
        if (!existing)
          definitions.set(level, {
            level,
            kind: "bullet",
            text: label.text,
            format: "bullet",
            start: 1,
            font: label.font,
            indent: paragraph.indentLeft,
            hanging: paragraph.hanging,
          });
        continue;
      }
      const parsed = parseNumber(label.text);
      if (!parsed) {
        literal = true;
        break;
      }
      if (!existing) {
        definitions.set(level, {
          level,
          kind: "number",
          text: `${parsed.prefix}%${level + 1}${parsed.suffix}`,
          format: parsed.format,
          start: parsed.value,
          font: null,
          indent: paragraph.indentLeft,
          hanging: paragraph.hanging,
        });
        counters.set(level, parsed.value);
      } else if (existing.kind !== "number" || existing.format !== parsed.format || existing.text !== `${parsed.prefix}%${level + 1}${parsed.suffix}`) {
        literal = true;
      } else if (parsed.value === (counters.get(level) ?? 0) + 1 || parsed.value === existing.start) {
        counters.set(level, parsed.value);
      } else {
        literal = true;
      }
    }
    if (literal) {
      for (const paragraph of labelled) literalLabel(paragraph);
      continue;
    }
    const reference = `list-${lists.length}`;
    lists.push({ reference, definitions: [...definitions.values()].sort((a, b) => a.level - b.level) });
    for (const paragraph of labelled) paragraph.numbering = { reference, level: levelOf(paragraph) };
  }
}

// ---- the whole document

const endsSentence = /[.!?:;]["'”’)\]]*$/;
const beginsNew = /^["'“‘([\d\p{Lu}]/u;

function joinAcrossPages(blocks: Block[]): Block[] {
  const out: Block[] = [];
  for (const block of blocks) {
    const previous = out[out.length - 1];
    if (
      previous &&
      previous.page + 1 === block.page &&
      previous.type === "paragraph" &&
      block.type === "paragraph" &&
      !out.some((b) => b.page === block.page)
    ) {
      const a = previous;
      const b = block;
      const aText = textOf(a.runs).trim();
      const bText = textOf(b.runs).trim();
      const aRun = a.runs.find((r) => "text" in r) as TextRunModel | undefined;
      const bRun = b.runs.find((r) => "text" in r) as TextRunModel | undefined;
      if (
        !a.heading &&
        !b.heading &&
        !b.label &&
        Math.abs(a.size - b.size) < 0.6 &&
        aRun?.bold === bRun?.bold &&
        Math.abs(b.x0 - a.bodyX) <= 3 &&
        !a.endedShort &&
        !(endsSentence.test(aText) && beginsNew.test(bText))
      ) {
        const last = a.runs[a.runs.length - 1];
        if (last && "text" in last && !/[\s-]$/.test(last.text)) last.text += " ";
        a.runs.push(...b.runs);
        a.lines += b.lines;
        a.endedShort = b.endedShort;
        if (a.align === "left" && b.align === "justify") a.align = "justify";
        continue;
      }
    }
    if (previous && previous.page + 1 === block.page && previous.type === "table" && block.type === "table" && !out.some((b) => b.page === block.page)) {
      const sameColumns =
        previous.columns.length === block.columns.length &&
        previous.columns.every((w, i) => Math.abs(w - block.columns[i]) <= 2.5) &&
        Math.abs(previous.x0 - block.x0) <= 2.5;
      if (sameColumns) {
        const rowText = (row: TableBlock["rows"][number]) => row.cells.map((c) => c.blocks.map((p) => textOf(p.runs).trim()).join(" ")).join("|");
        let rows = block.rows;
        if (rowText(previous.rows[0]) === rowText(block.rows[0])) {
          previous.rows[0].header = true;
          rows = rows.slice(1);
        }
        const offset = previous.rows.length;
        for (const row of rows) for (const cell of row.cells) cell.row += offset - (rows === block.rows ? 0 : 1);
        previous.rows.push(...rows);
        continue;
      }
    }
    out.push(block);
  }
  return out;
}

function marginsOf(pages: PageModel[], bodyLines: Line[][], marginals: Marginal[]): Section["margins"] {
  const starts = bodyLines.flat().map((l) => l.x0);
  const ends = bodyLines.flat().map((l) => l.x1);
  const tops = bodyLines.map((lines) => Math.min(...lines.map((l) => l.top))).filter(Number.isFinite);
  const bottoms = bodyLines.map((lines) => Math.max(...lines.map((l) => l.bottom))).filter(Number.isFinite);
  void marginals;
  if (!starts.length) return { left: 36, right: 36, top: 36, bottom: 36 };
  const { width, height } = pages[0];
  return {
    left: clamp(Math.floor(percentile(starts, 0.03)) - 0.5, 14, 0.3 * width),
    right: clamp(width - Math.ceil(percentile(ends, 0.97)) - 1, 14, 0.3 * width),
    top: clamp(percentile(tops, 0.25) - 2, 14, 0.3 * height),
    bottom: clamp(height - percentile(bottoms, 0.9) - 4, 14, 0.3 * height),
  };
}

function marginalParagraph(lines: Line[], page: number, pageCount: number, margins: Section["margins"], width: number): ParagraphBlock | null {
  if (!lines.length) return null;
  const items = lines.flatMap((l) => l.items).sort((a, b) => a.x0 - b.x0);
  const line = lineOf(items);
  const context: Context = { page, pageModel: { links: [] } as unknown as PageModel, pitch: (s) => 1.25 * s, headingOf: () => null, blockOf: () => null };
  const [paragraph] = paragraphsOf([line], { x0: margins.left, x1: width - margins.right }, context, new Set(), new Set());
  if (!paragraph) return null;
  // The page's own numbers become fields, so every page shows its own.
  paragraph.runs = paragraph.runs.map((run) => {
    if (!("text" in run) || !/\d/.test(run.text)) return run;
    const fields: (string | { field: "page" | "pages" })[] = [];
    for (const piece of run.text.split(/(\d+)/)) {
      if (piece === "") continue;
      if (piece === String(page)) fields.push({ field: "page" });
      else if (piece === String(pageCount) && pageCount !== page) fields.push({ field: "pages" });
      else fields.push(piece);
    }
    return fields.some((f) => typeof f !== "string") ? { fields, font: run.font, size: run.size } : run;
  });
  paragraph.spaceBefore = 0;
  paragraph.label = null;
  return paragraph;
}

const STYLE_SUFFIX = /^\s?(I|B|BI|IB|It|Bd|BdIt|BoldIt|Ital|Obl|Oblique|Italic|Bold|BoldItalic|Semibold|Medium)$/i;

// Subsets of one typeface named with the style glued on ("Garamond", "GaramondIt", "GaramondBd") are one
// family in Word, the style moved to the runs; the shortest base name wins.
function mergeStyleFamilies(pages: PageModel[]): void {
  const items = pages.flatMap((page) => page.items);
  const families = [...new Set(items.map((item) => item.family))].sort((a, b) => a.length - b.length);
  const merged = new Map<string, { family: string; bold: boolean; italic: boolean }>();
  for (const name of families) {
    const base = families.find(
      (other) => other.length < name.length && name.toLowerCase().startsWith(other.toLowerCase()) && STYLE_SUFFIX.test(name.slice(other.length)),
    );
    if (!base) continue;
    const suffix = name.slice(base.length).trim().toLowerCase();
    const target = merged.get(base)?.family ?? base;
    merged.set(name, {
      family: target,
      italic: /i|obl/.test(suffix.replace(/semibold|bold|medium/g, "")),
      bold: /^(b|bd|bold)/.test(suffix),
    });
  }
  for (const item of items) {
    const into = merged.get(item.family);
    if (!into) continue;
    item.family = into.family;
    item.bold ||= into.bold;
    item.italic ||= into.italic;
  }
}

// `pause` is awaited before each page's work, so a long document leaves the page room to breathe.
export async function buildDocumentLayout(pages: PageModel[], pause: () => Promise<void> = async () => {}): Promise<DocumentLayout> {
  mergeStyleFamilies(pages);
  const marginals = findMarginals(pages);
  const lists: DocumentLayout["lists"] = [];
  const pitches = new Map<number, number[]>();
  const perPage: { tables: RuleTable[]; lines: Line[] }[] = [];

  for (const [index, page] of pages.entries()) {
    await pause();
    const figures = page.figures ?? [];
    const inFigure = (box: Box) => figures.some((figure) => boxCentreIn(box, figure, 1));
    const ruled = findRuleTables(page).tables.filter((table) => !inFigure(table.box));
    const body = page.items.filter((item) => !marginals[index].used.has(item) && !inFigure(item));
    const tagged = isTaggedPage(page)
      ? taggedTables(
          page,
          body.filter((item) => !ruled.some((t) => inside(item, t.box, 0.5))),
        )
      : [];
    const tables = [...ruled, ...tagged];
    const lines = buildLines(body.filter((item) => !tables.some((t) => inside(item, t.box, 0.5))));
    for (let i = 1; i < lines.length; i++) {
      const [a, b] = [lines[i - 1], lines[i]];
      const step = b.baseline - a.baseline;
      if (Math.abs(a.size - b.size) <= 0.5 && b.x0 < a.x1 && b.x1 > a.x0 && step > 0.9 * a.size && step <= 2 * a.size) {
        const key = Math.round(a.size);
        pitches.set(key, [...(pitches.get(key) ?? []), step]);
      }
    }
    perPage.push({ tables, lines });
  }

  const typicalPitch = (size: number) => {
    const found = pitches.get(Math.round(size));
    return found?.length ? median(found) : 1.25 * size;
  };
  const margins = marginsOf(
    pages,
    perPage.map((p) => p.lines.filter((l) => l.items[0].horizontal)),
    marginals,
  );

  const allBlocks: Block[] = [];
  for (const [index, page] of pages.entries()) {
    await pause();
    const { tables } = perPage[index];
    const headingOf = (mcid: number | null) => (mcid === null ? null : (page.structure.get(mcid)?.heading ?? null));
    const blockOf = (mcid: number | null) => (mcid === null ? null : (page.structure.get(mcid)?.block ?? null));
    const context: Context = { page: index, pageModel: page, pitch: typicalPitch, headingOf, blockOf };
    const underlined = new Set<PageItem>();
    const struck = new Set<PageItem>();
    const usedRules = new Set<HorizontalRule>();
    markDecorations(page, tables, underlined, struck, usedRules);
    const column = { x0: margins.left, x1: page.width - margins.right };
    const paragraphs = paragraphsOfBox(perPage[index].lines, column, context, underlined, struck);
    const blocks: Block[] = [...paragraphs];
    const figures = page.figures ?? [];
    const inFigure = (box: Box) => figures.some((figure) => boxCentreIn(box, figure, 1));
    const body = page.items.filter((item) => !marginals[index].used.has(item) && !inFigure(item));
    const others: Block[] = [];
    for (const table of tables) {
      const headers = new Set<CellModel>();
      for (const cell of table.cells) {
        const cellItems = table.itemsOf?.get(cell) ?? body.filter((item) => inside(item, cell, 0.5));
        if (cellItems.some((item) => item.mcid !== null && page.structure.get(item.mcid)?.header)) headers.add(cell);
        cell.blocks = paragraphsOf(buildLines(cellItems), { x0: cell.x0 + 5, x1: cell.x1 - 5 }, context, underlined, struck);
      }
      // A first row of header cells repeats on every page the table runs onto.
      const rows = table.rowEdges.slice(0, -1).map((top, r) => {
        const cells = table.cells.filter((c) => c.row === r);
        return { height: table.rowEdges[r + 1] - top, header: r === 0 && cells.some((c) => headers.has(c)), cells };
      });
      others.push({ type: "table", ...table.box, columns: table.columnEdges.slice(1).map((x, i) => x - table.columnEdges[i]), rows, page: index });
    }
    const hasText = paragraphs.length > 0 || tables.length > 0;
    // Text painted after a picture lies on it; a picture painted after the text covers it.
    const overs = (picture: PagePicture): ImageBlock["floating"] => {
      const over = page.items.filter(
        (item) => !blank(item) && item.x0 < picture.x1 && item.x1 > picture.x0 && item.top < picture.bottom && item.bottom > picture.top,
      );
      return over.length > 0 && over.every((item) => (item.opIndex ?? -1) > picture.opIndex) ? "behind" : "front";
    };
    for (const picture of page.images) {
      if (inFigure(picture)) continue;
      const area = (picture.x1 - picture.x0) * (picture.bottom - picture.top);
      const big = area > 0.5 * page.width * page.height;
      const overText = perPage[index].lines.some(
        (l) => l.top < picture.bottom && l.bottom > picture.top && Math.min(l.x1, picture.x1) - Math.max(l.x0, picture.x0) > 1,
      );
      // Text flowing past a picture on either side wraps around it; a picture out in the margins keeps
      // the text above and below it.
      const beside = perPage[index].lines.filter(
        (l) =>
          Math.min(l.bottom, picture.bottom) - Math.max(l.top, picture.top) > 0.5 * (l.bottom - l.top) &&
          Math.min(l.x1, picture.x1) - Math.max(l.x0, picture.x0) <= 1,
      ).length;
      const outside = picture.top < margins.top - 6 || picture.x0 < margins.left - 12 || picture.x1 > page.width - margins.right + 12;
      const floating: ImageBlock["floating"] = big
        ? hasText
          ? "behind"
          : null
        : overText
          ? overs(picture)
          : beside >= 2
            ? "square"
            : outside
              ? "topAndBottom"
              : null;
      others.push({
        type: "image",
        picture,
        width: picture.x1 - picture.x0,
        height: picture.bottom - picture.top,
        x0: picture.x0,
        x1: picture.x1,
        top: picture.top,
        bottom: picture.bottom,
        floating,
        alt: "",
        page: index,
      });
    }
    // A chart or diagram stands where the text inside it was read.
    const figureBlocks: ImageBlock[] = figures.map((figure) => ({
      type: "image",
      picture: { ...figure, pixelWidth: 0, pixelHeight: 0, opIndex: -1 },
      width: figure.x1 - figure.x0,
      height: figure.bottom - figure.top,
      x0: figure.x0,
      x1: figure.x1,
      top: figure.top,
      bottom: figure.bottom,
      floating: null,
      alt: "Chart or diagram from the PDF",
      page: index,
    }));
    const bodyWidth = column.x1 - column.x0;
    for (const rule of page.rules.horizontal) {
      if (usedRules.has(rule) || rule.x1 - rule.x0 <= 0.3 * bodyWidth) continue;
      const nearBox = (box: Box) => rule.y >= box.top - 2 && rule.y <= box.bottom + 2 && rule.x0 < box.x1 + 2 && rule.x1 > box.x0 - 2;
      if (tables.some((t) => nearBox(t.box)) || figures.some(nearBox)) continue;
      others.push({
        type: "rule",
        x0: rule.x0,
        x1: rule.x1,
        top: rule.y - rule.thickness / 2,
        bottom: rule.y + rule.thickness / 2,
        thickness: rule.thickness,
        color: rule.color,
        page: index,
      });
    }
    for (const figure of figureBlocks) {
      // Before the first paragraph read after the figure's own text, else by position with the rest.
      const inside = page.items.filter((item) => !blank(item) && boxCentreIn(item, figure, 1));
      const order = inside.length ? Math.min(...inside.map((item) => item.order)) : null;
      const after = order === null ? -1 : blocks.findIndex((b) => b.type === "paragraph" && b.order > order);
      if (after >= 0) blocks.splice(after, 0, figure);
      else if (order !== null) blocks.push(figure);
      else others.push(figure);
    }
    for (const block of others.sort((a, b) => a.top - b.top)) {
      if (block.type === "image" && block.floating === "behind") {
        blocks.unshift(block);
        continue;
      }
      let at = blocks.findIndex((b) => b.type !== "image" && b.top >= block.top - 2 && b.x0 < block.x1 && b.x1 > block.x0);
      if (at < 0) at = blocks.findIndex((b) => b.type !== "image" && b.top >= block.top - 2);
      if (at < 0) blocks.push(block);
      else blocks.splice(at, 0, block);
    }
    allBlocks.push(...blocks);
  }

  const joined = joinAcrossPages(allBlocks);
  spacing(joined, margins, pages);
  anchorTopPictures(joined, margins);
  buildLists(joined, lists);

  const sections: Section[] = [];
  for (const block of joined) {
    const page = pages[block.page];
    const last = sections[sections.length - 1];
    if (last && Math.abs(last.width - page.width) <= 1 && Math.abs(last.height - page.height) <= 1) last.blocks.push(block);
    else sections.push(makeSection(pages, block.page, marginals, margins, [block]));
  }
  if (!sections.length)
    sections.push(pages.length ? makeSection(pages, 0, marginals, margins, []) : { width: 612, height: 792, margins, blocks: [], header: null, footer: null });

  const characters = new Map<string, number>();
  const fonts = new Map<string, { family: string; serif: boolean; mono: boolean }>();
  for (const page of pages)
    for (const item of page.items) {
      if (blank(item) || item.symbol) continue;
      const key = `${item.family}|${roundHalf(item.size)}`;
      characters.set(key, (characters.get(key) ?? 0) + item.str.trim().length);
      if (!fonts.has(item.family)) fonts.set(item.family, { family: item.family, serif: item.serif, mono: item.mono });
    }
  const top = [...characters.entries()].sort((a, b) => b[1] - a[1])[0];
  const defaults = top ? { font: top[0].split("|")[0], size: Number(top[0].split("|")[1]) } : { font: "Calibri", size: 11 };
  return { sections, lists, defaults, fonts: [...fonts.values()] };
}

function makeSection(pages: PageModel[], pageIndex: number, marginals: Marginal[], margins: Section["margins"], blocks: Block[]): Section {
  const page = pages[pageIndex];
  const chosen =
    marginals[pageIndex].headers.length || marginals[pageIndex].footers.length ? pageIndex : marginals.findIndex((m) => m.headers.length || m.footers.length);
  const at = chosen < 0 ? pageIndex : chosen;
  return {
    width: page.width,
    height: page.height,
    margins,
    blocks,
    header: marginalParagraph(marginals[at].headers, at + 1, pages.length, margins, page.width),
    footer: marginalParagraph(marginals[at].footers, at + 1, pages.length, margins, page.width),
  };
}

// A picture above a page's top margin belongs to that page's top whatever the text before it does: it
// opens the page, and the page's first paragraph keeps its distance below it.
function anchorTopPictures(blocks: Block[], margins: Section["margins"]): void {
  for (const block of blocks) {
    if (block.type !== "image" || !block.floating || block.top >= margins.top - 6) continue;
    block.pageAnchor = true;
    if (block.page === 0 || blocks.some((b) => b.type === "image" && b.pageAnchor && b.pageBreakBefore && b.page === block.page)) continue;
    block.pageBreakBefore = true;
    const first = blocks.find((b): b is ParagraphBlock => b.type === "paragraph" && b.page === block.page);
    if (first) {
      first.pageBreakBefore = false;
      first.spaceBefore = Math.max(0, roundHalf(first.top - margins.top - 3));
    }
  }
}

function markDecorations(page: PageModel, tables: RuleTable[], underlined: Set<PageItem>, struck: Set<PageItem>, usedRules: Set<HorizontalRule>): void {
  const grid = new Set(tables.flatMap((t) => t.horizontal));
  for (const rule of page.rules.horizontal) {
    if (grid.has(rule) || tables.some((t) => t.rowEdges.some((y) => Math.abs(y - rule.y) <= 1.5) && rule.x0 >= t.box.x0 - 1.5 && rule.x1 <= t.box.x1 + 1.5))
      continue;
    for (const item of page.items) {
      if (!item.horizontal || blank(item) || rule.thickness > Math.max(1.5, 0.15 * item.size)) continue;
      const covered = Math.min(rule.x1, item.x1) - Math.max(rule.x0, item.x0);
      if (covered < 0.5 * (item.x1 - item.x0)) continue;
      const below = rule.y - item.baseline;
      if (below >= -0.5 && below <= 0.35 * item.size) {
        underlined.add(item);
        usedRules.add(rule);
      } else if (-below >= 0.15 * item.size && -below <= 0.5 * item.size) {
        struck.add(item);
        usedRules.add(rule);
      }
    }
  }
}

const boxCentreIn = (item: Box, box: Box, slack: number) => {
  const x = (item.x0 + item.x1) / 2;
  const y = (item.top + item.bottom) / 2;
  return x >= box.x0 - slack && x <= box.x1 + slack && y >= box.top - slack && y <= box.bottom + slack;
};

const inside = (item: PageItem, box: Box, slack: number) => {
  const x = (item.x0 + item.x1) / 2;
  const y = (item.top + item.bottom) / 2;
  return x >= box.x0 - slack && x <= box.x1 + slack && y >= box.top - slack && y <= box.bottom + slack;
};

function spacing(blocks: Block[], margins: Section["margins"], pages: PageModel[]): void {
  let previous: Block | null = null;
  for (const block of blocks) {
    if (block.type === "paragraph") {
      if (!previous || previous.page !== block.page) block.spaceBefore = 0;
      else if (previous.type === "paragraph")
        block.spaceBefore = roundHalf(Math.max(0, block.firstBaseline - previous.lastBaseline - (previous.lineSpacing ?? previous.natural)));
      else block.spaceBefore = roundHalf(Math.max(0, block.top - previous.bottom - 2));
      if (block.spaceBefore < 1) block.spaceBefore = 0;
    }
    if (block.type === "table" && previous?.type === "paragraph" && previous.page === block.page)
      previous.spaceAfter = roundHalf(Math.max(0, block.top - previous.bottom));
    if (previous && previous.page !== block.page && !(block.type === "image" && block.floating)) {
      const page = pages[previous.page];
      const contentHeight = page.height - margins.top - margins.bottom;
      if (previous.bottom < margins.top + 0.7 * contentHeight && block.type === "paragraph") block.pageBreakBefore = true;
    }
    if (block.type === "table") for (const row of block.rows) for (const cell of row.cells) spacing(cell.blocks, margins, pages);
    if (!(block.type === "image" && block.floating)) previous = block;
  }
}
