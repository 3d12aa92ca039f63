// Charts and diagrams a PDF draws as vector shapes have no Word counterpart: the regions they cover are
// found from the page's drawings, pictures and short labels, and rendered as pictures. Finding is pure
// geometry; rendering goes through a canvas behind a small seam.
import type { PDFPageProxy } from "pdfjs-dist";
import type { Box, Drawing, PageItem, RegionRenderer } from "./pdf-docx-read";
import { createPageCanvas, type PageCanvas } from "./pdf-helpers";

interface FigureInput {
  drawings: Drawing[];
  items: PageItem[];
  images: Box[];
  width: number;
  height: number;
}

const area = (box: Box) => (box.x1 - box.x0) * (box.bottom - box.top);
const join = (a: Box, b: Box): Box => ({
  x0: Math.min(a.x0, b.x0),
  top: Math.min(a.top, b.top),
  x1: Math.max(a.x1, b.x1),
  bottom: Math.max(a.bottom, b.bottom),
});
// Boxes no further apart than `within` on both axes.
const near = (a: Box, b: Box, within: number) => a.x0 - within <= b.x1 && b.x0 - within <= a.x1 && a.top - within <= b.bottom && b.top - within <= a.bottom;
const centreIn = (item: Box, box: Box, slack = 0) => {
  const x = (item.x0 + item.x1) / 2;
  const y = (item.top + item.bottom) / 2;
  return x >= box.x0 - slack && x <= box.x1 + slack && y >= box.top - slack && y <= box.bottom + slack;
};
const within = (inner: Box, outer: Box, slack: number) =>
  inner.x0 >= outer.x0 - slack && inner.x1 <= outer.x1 + slack && inner.top >= outer.top - slack && inner.bottom <= outer.bottom + slack;

// Each word with the length of the run of words it stands in on its line (a label is short, prose long).
function runLengths(words: PageItem[]): Map<PageItem, number> {
  const lines: PageItem[][] = [];
  for (const word of [...words].sort((a, b) => a.baseline - b.baseline)) {
    const line = lines.find((l) => Math.abs(l[0].baseline - word.baseline) <= Math.max(1, 0.4 * Math.max(l[0].size, word.size)));
    if (line) line.push(word);
    else lines.push([word]);
  }
  const lengths = new Map<PageItem, number>();
  for (const line of lines) {
    line.sort((a, b) => a.x0 - b.x0);
    let run: PageItem[] = [];
    const close = () => {
      const length = run.reduce((sum, item) => sum + item.str.trim().length + 1, 0);
      for (const item of run) lengths.set(item, length);
      run = [];
    };
    for (const word of line) {
      const last = run[run.length - 1];
      if (last && word.x0 - last.x1 >= 1.5 * Math.max(last.size, word.size)) close();
      run.push(word);
    }
    close();
  }
  return lengths;
}

// Groups boxes that come within `distance` of one another.
function cluster<T extends Box>(boxes: T[], distance: number): T[][] {
  const groups: { box: Box; members: T[] }[] = [];
  for (const box of boxes) {
    const joined = groups.filter((g) => g.members.some((m) => near(m, box, distance)));
    const merged = { box: joined.reduce<Box>((b, g) => join(b, g.box), box), members: [box, ...joined.flatMap((g) => g.members)] };
    for (const g of joined) groups.splice(groups.indexOf(g), 1);
    groups.push(merged);
  }
  return groups.map((g) => g.members);
}

export function findFigureRegions({ drawings, items, images, width, height }: FigureInput): Box[] {
  const pageArea = width * height;
  const words = items.filter((item) => item.str.trim() !== "");
  const lengths = runLengths(words);
  const short = (item: PageItem) => (lengths.get(item) ?? 0) <= 40;
  const candidates = drawings.filter((d) => area(d) < 0.6 * pageArea && !words.some((item) => within(d, item, 1)));
  const signal = candidates.filter(
    (d) => d.kind === "curve" || d.kind === "line" || d.kind === "polygon" || (d.kind === "rect" && !words.some((item) => centreIn(item, d))),
  );
  const rules = candidates.filter((d) => d.kind === "rule");
  let regions: Box[] = [];
  if (signal.length >= 3) {
    const touching = rules.filter((rule) => signal.some((d) => near(rule, d, 2)));
    for (const members of cluster([...signal, ...touching], 10)) {
      const box = members.reduce<Box>((b, m) => join(b, m), members[0]);
      if (members.filter((m) => signal.includes(m)).length >= 3 && box.x1 - box.x0 >= 24 && box.bottom - box.top >= 24) regions.push(box);
    }
  }
  for (const picture of images) {
    if (picture.x1 - picture.x0 < 40 || picture.bottom - picture.top < 40 || area(picture) > pageArea / 2) continue;
    const labels = words.filter((item) => short(item) && centreIn(item, picture));
    if (labels.length) regions.push(labels.reduce<Box>((b, item) => join(b, item), picture));
  }
  regions = regions
    .map((region) => {
      const longer = Math.max(region.x1 - region.x0, region.bottom - region.top);
      let grown = rules.filter((rule) => near(rule, region, 4) && Math.max(rule.x1 - rule.x0, rule.bottom - rule.top) <= 1.3 * longer).reduce(join, region);
      for (let pass = 0; pass < 2; pass++) {
        const box = grown;
        grown = words.filter((item) => short(item) && near(item, box, Math.max(4, 1.5 * item.size))).reduce<Box>(join, grown);
      }
      return grown;
    })
    .filter((region) => words.filter((item) => centreIn(item, region) && (lengths.get(item) ?? 0) > 60).length <= 3);
  if (signal.length >= 20) {
    const outside = words.filter((item) => !regions.some((r) => centreIn(item, r)) && item.str.trim().length > 25).length;
    if (outside <= 5) {
      const parts = [...candidates.filter((d) => d.kind !== "rule" || d.x1 - d.x0 < 0.9 * width), ...words];
      if (parts.length) regions = [parts.reduce<Box>(join, parts[0])];
    }
  }
  for (let merged = true; merged;) {
    merged = false;
    for (let i = 0; i < regions.length && !merged; i++)
      for (let j = i + 1; j < regions.length; j++)
        if (near(regions[i], regions[j], 2)) {
          regions[i] = join(regions[i], regions[j]);
          regions.splice(j, 1);
          merged = true;
          break;
        }
  }
  return regions.map((r) => ({
    x0: Math.max(0, r.x0 - 2),
    top: Math.max(0, r.top - 2),
    x1: Math.min(width, r.x1 + 2),
    bottom: Math.min(height, r.bottom + 2),
  }));
}

// Renders a region of a page as a PNG at up to `scale` pixels a point, within `maxPixels`. null where the
// page has no canvas at all.
export function canvasRegionRenderer(
  { scale = 2, maxPixels = 16_000_000 }: { scale?: number; maxPixels?: number } = {},
  makeCanvas: () => PageCanvas = createPageCanvas,
): RegionRenderer | null {
  if (typeof document === "undefined" && typeof OffscreenCanvas === "undefined") return null;
  return async (page: PDFPageProxy, region) => {
    const width = region.x1 - region.x0;
    const height = region.bottom - region.top;
    const s = Math.min(scale, Math.sqrt(maxPixels / Math.max(1e-6, width * height)));
    const canvas = makeCanvas();
    try {
      canvas.width = Math.max(1, Math.ceil(width * s));
      canvas.height = Math.max(1, Math.ceil(height * s));
      const context = canvas.getContext("2d");
      if (!context) return null;
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, canvas.width, canvas.height);
      const viewport = page.getViewport({ scale: s, rotation: region.rotation, offsetX: -region.x0 * s, offsetY: -region.top * s });
      await page.render({ canvas: canvas as unknown as HTMLCanvasElement, canvasContext: context as CanvasRenderingContext2D, viewport, intent: "print" })
        .promise;
      const png = await canvas.toPng();
      return png ? { data: new Uint8Array(await png.arrayBuffer()), type: "png" } : null;
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  };
}
