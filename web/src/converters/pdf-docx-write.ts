// The document layout written as a Word file with the docx library, then finished with JSZip: the font
// table learns which family each stand-in replaced, so Word can still pick the original where it exists,
// and the parts are brought to the order and numbering strict readers insist on.
import type * as Docx from "docx";
import JSZip from "jszip";
import type { Block, DocumentLayout, ImageBlock, ParagraphBlock, RuleBlock, RunModel, Section, TableBlock } from "./pdf-docx-layout";
import { alternativeFontName } from "./pdf-docx-fonts";

const twips = (points: number) => Math.round(points * 20);
const pixels = (points: number) => Math.max(1, Math.round((points * 96) / 72));
const emu = (points: number) => Math.round(points * 12_700);
const halfPoints = (points: number) => Math.round(points * 2);

export interface DocumentInfo {
  title?: string;
  author?: string;
  subject?: string;
}

const xmlEscape = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

// `pause` is awaited between the writing steps, so the page keeps answering while a long document is written.
export async function writeWordDocument(layout: DocumentLayout, info: DocumentInfo = {}, pause: () => Promise<void> = async () => {}): Promise<Uint8Array> {
  const docx = await import("docx");
  const {
    AlignmentType,
    BorderStyle,
    Document,
    ExternalHyperlink,
    Footer,
    Header,
    HeadingLevel,
    HeightRule,
    ImageRun,
    LevelFormat,
    LineRuleType,
    Packer,
    PageNumber,
    PageOrientation,
    Paragraph,
    Table,
    TableCell,
    TableLayoutType,
    TableRow,
    TabStopType,
    TextRun,
    TextWrappingSide,
    TextWrappingType,
    VerticalAlign,
    WidthType,
    HorizontalPositionRelativeFrom,
    VerticalPositionRelativeFrom,
  } = docx;
  const defaults = layout.defaults;
  const HEADINGS = [
    HeadingLevel.HEADING_1,
    HeadingLevel.HEADING_2,
    HeadingLevel.HEADING_3,
    HeadingLevel.HEADING_4,
    HeadingLevel.HEADING_5,
    HeadingLevel.HEADING_6,
  ];
  const ALIGN = { left: AlignmentType.LEFT, center: AlignmentType.CENTER, right: AlignmentType.RIGHT, justify: AlignmentType.JUSTIFIED };

  const textRun = (run: RunModel): Docx.ParagraphChild => {
    if ("tab" in run) return new TextRun({ children: [new docx.Tab()] });
    if ("fields" in run) {
      const children = run.fields.map((f) => (typeof f === "string" ? f : f.field === "page" ? PageNumber.CURRENT : PageNumber.TOTAL_PAGES));
      return new TextRun({ children, size: halfPoints(run.size || defaults.size), font: run.font ?? defaults.font });
    }
    return new TextRun({
      text: run.text,
      bold: run.bold || undefined,
      italics: run.italic || undefined,
      underline: run.underline ? {} : undefined,
      strike: run.strike || undefined,
      color: run.color !== "000000" ? run.color : undefined,
      size: halfPoints(run.size || defaults.size),
      font: run.font ?? defaults.font,
      superScript: run.vertical === "super" || undefined,
      subScript: run.vertical === "sub" || undefined,
    });
  };

  // Consecutive runs to one address share one link.
  const runsOf = (runs: RunModel[]): Docx.ParagraphChild[] => {
    const out: Docx.ParagraphChild[] = [];
    for (let i = 0; i < runs.length; i++) {
      const run = runs[i];
      const link = "text" in run ? run.link : null;
      if (!link) {
        out.push(textRun(run));
        continue;
      }
      const group: RunModel[] = [];
      while (i < runs.length && "text" in runs[i] && (runs[i] as { link: string | null }).link === link) group.push(runs[i++]);
      i--;
      out.push(new ExternalHyperlink({ link, children: group.map(textRun) }));
    }
    return out;
  };

  const picture = (block: ImageBlock, section: Section, floating: boolean): Docx.ImageRun => {
    const room = floating
      ? { width: section.width, height: section.height }
      : { width: section.width - section.margins.left - section.margins.right, height: section.height - section.margins.top - section.margins.bottom };
    const scale = Math.min(1, room.width / block.width, room.height / block.height);
    const options = {
      type: block.picture.type,
      data: block.picture.data,
      transformation: { width: pixels(block.width * scale), height: pixels(block.height * scale) },
      altText: { name: "Picture", description: block.alt, title: block.alt },
    };
    if (!floating) return new ImageRun(options as Docx.IImageOptions);
    return new ImageRun({
      ...options,
      floating: {
        horizontalPosition: { relative: HorizontalPositionRelativeFrom.PAGE, offset: emu(block.x0) },
        verticalPosition: { relative: VerticalPositionRelativeFrom.PAGE, offset: emu(block.top) },
        allowOverlap: true,
        behindDocument: block.floating === "behind",
        ...(block.floating === "square"
          ? { wrap: { type: TextWrappingType.SQUARE, side: TextWrappingSide.BOTH_SIDES }, margins: { left: 114_300, right: 114_300 } }
          : { wrap: { type: block.floating === "topAndBottom" ? TextWrappingType.TOP_AND_BOTTOM : TextWrappingType.NONE } }),
      },
    } as Docx.IImageOptions);
  };

  const paragraph = (block: ParagraphBlock, carried: Docx.ImageRun[] = []): Docx.Paragraph =>
    new Paragraph({
      children: [...carried, ...runsOf(block.runs)],
      alignment: ALIGN[block.align],
      spacing: {
        before: twips(block.spaceBefore),
        after: twips(block.spaceAfter),
        ...(block.lineSpacing ? { line: twips(block.lineSpacing), lineRule: LineRuleType.EXACT } : { line: 240, lineRule: LineRuleType.AUTO }),
      },
      indent: block.numbering
        ? undefined
        : {
            left: twips(block.indentLeft),
            ...(block.hanging > 0 ? { hanging: twips(block.hanging) } : block.firstLine > 0 ? { firstLine: twips(block.firstLine) } : {}),
          },
      heading: block.heading ? HEADINGS[block.heading - 1] : undefined,
      numbering: block.numbering ?? undefined,
      tabStops: block.tabStops.length ? block.tabStops.map((x) => ({ type: TabStopType.LEFT, position: twips(x) })) : undefined,
      pageBreakBefore: block.pageBreakBefore || undefined,
    });

  const rule = (block: RuleBlock, section: Section): Docx.Paragraph =>
    new Paragraph({
      children: [],
      spacing: { before: 0, after: 0, line: 20, lineRule: LineRuleType.EXACT },
      indent: {
        left: twips(Math.max(-section.margins.left, block.x0 - section.margins.left)),
        right: twips(Math.max(-section.margins.right, section.width - section.margins.right - block.x1)),
      },
      border: { bottom: { style: BorderStyle.SINGLE, size: Math.max(2, Math.round(block.thickness * 8)), color: block.color, space: 0 } },
    });

  const borderOf = (border: { thickness: number; color: string } | null) =>
    border
      ? { style: BorderStyle.SINGLE, size: Math.max(2, Math.min(96, Math.round(border.thickness * 8))), color: border.color }
      : { style: BorderStyle.NONE, size: 0, color: "auto" };

  const table = (block: TableBlock, section: Section): Docx.Table => {
    const total = block.columns.reduce((a, b) => a + b, 0);
    const rows = block.rows.map((row) => {
      const thickest = (side: "top" | "bottom") => Math.max(0, ...row.cells.map((c) => c.borders[side]?.thickness ?? 0));
      return new TableRow({
        tableHeader: row.header || undefined,
        cantSplit: row.height < 120 || undefined,
        height: { value: twips(Math.max(1, row.height - (thickest("top") + thickest("bottom")) / 2)), rule: HeightRule.ATLEAST },
        children: row.cells.map((cell) => {
          const width = block.columns.slice(cell.column, cell.column + cell.colSpan).reduce((a, b) => a + b, 0);
          const content = cell.blocks.map((p) => paragraph(p));
          return new TableCell({
            children: content.length ? content : [new Paragraph({ children: [] })],
            columnSpan: cell.colSpan > 1 ? cell.colSpan : undefined,
            rowSpan: cell.rowSpan > 1 ? cell.rowSpan : undefined,
            width: { size: twips(width), type: WidthType.DXA },
            borders: {
              top: borderOf(cell.borders.top),
              bottom: borderOf(cell.borders.bottom),
              left: borderOf(cell.borders.left),
              right: borderOf(cell.borders.right),
            },
            shading: cell.shading ? { fill: cell.shading, color: "auto", type: docx.ShadingType.CLEAR } : undefined,
            verticalAlign: VerticalAlign.TOP,
            margins: { left: twips(5.4), right: twips(5.4), top: 0, bottom: 0 },
          });
        }),
      });
    });
    return new Table({
      rows,
      layout: TableLayoutType.FIXED,
      columnWidths: block.columns.map(twips),
      width: { size: twips(total), type: WidthType.DXA },
      indent: { size: twips(block.x0 - section.margins.left), type: WidthType.DXA },
      borders: docx.TableBorders.NONE,
    });
  };

  const sectionChildren = (section: Section): (Docx.Paragraph | Docx.Table)[] => {
    const out: (Docx.Paragraph | Docx.Table)[] = [];
    let carried: Docx.ImageRun[] = [];
    section.blocks.forEach((block: Block, index) => {
      if (block.type === "image") {
        if (block.pageAnchor || block.floating === "topAndBottom")
          out.push(
            new Paragraph({
              children: [picture(block, section, true)],
              spacing: { before: 0, after: 0, line: 20, lineRule: LineRuleType.EXACT },
              pageBreakBefore: block.pageBreakBefore ?? false,
            }),
          );
        else if (block.floating) carried.push(picture(block, section, true));
        else
          out.push(
            new Paragraph({
              children: [...carried, picture(block, section, false)],
              alignment: AlignmentType.LEFT,
              indent: { left: twips(Math.max(-section.margins.left, block.x0 - section.margins.left)) },
            }),
          );
        if (!block.floating) carried = [];
      } else if (block.type === "paragraph") {
        out.push(paragraph(block, carried));
        carried = [];
      } else if (block.type === "rule") {
        out.push(rule(block, section));
      } else {
        out.push(table(block, section));
        const next = section.blocks[index + 1];
        if (!next || next.type === "table") out.push(new Paragraph({ children: [], spacing: { before: 0, after: 0, line: 20, lineRule: LineRuleType.EXACT } }));
      }
    });
    if (carried.length) out.push(new Paragraph({ children: carried }));
    if (!out.length) out.push(new Paragraph({ children: [] }));
    return out;
  };

  const marginalOf = (block: ParagraphBlock | null) => (block ? [paragraph(block)] : null);

  const levelFormat = {
    bullet: LevelFormat.BULLET,
    decimal: LevelFormat.DECIMAL,
    lowerRoman: LevelFormat.LOWER_ROMAN,
    upperRoman: LevelFormat.UPPER_ROMAN,
    lowerLetter: LevelFormat.LOWER_LETTER,
    upperLetter: LevelFormat.UPPER_LETTER,
  };
  const numbering = layout.lists.map((list) => ({
    reference: list.reference,
    levels: Array.from({ length: 9 }, (_, level) => {
      const own = [...list.definitions].reverse().find((d) => d.level <= level) ?? list.definitions[0];
      return {
        level,
        format: levelFormat[own.format],
        text: own.kind === "bullet" ? own.text : own.text.replace(/%\d/, `%${level + 1}`),
        start: own.kind === "number" ? own.start : undefined,
        alignment: AlignmentType.LEFT,
        style: {
          paragraph: { indent: { left: twips(own.indent || 18 * (level + 1)), hanging: twips(own.hanging || 18) } },
          ...(own.kind === "bullet" && own.font && own.font !== defaults.font ? { run: { font: own.font } } : {}),
        },
      };
    }),
  }));

  const document = new Document({
    creator: info.author || "Morphelio",
    title: info.title || undefined,
    subject: info.subject || undefined,
    compatabilityModeVersion: 15,
    styles: {
      default: {
        document: {
          run: { font: defaults.font, size: halfPoints(defaults.size) },
          paragraph: { spacing: { before: 0, after: 0, line: 240, lineRule: LineRuleType.AUTO } },
        },
      },
    },
    numbering: { config: numbering },
    sections: layout.sections.map((section) => {
      const landscape = section.width > section.height;
      const headerParagraphs = marginalOf(section.header);
      const footerParagraphs = marginalOf(section.footer);
      return {
        properties: {
          page: {
            size: landscape
              ? { width: twips(section.height), height: twips(section.width), orientation: PageOrientation.LANDSCAPE }
              : { width: twips(section.width), height: twips(section.height) },
            margin: {
              left: twips(section.margins.left),
              right: twips(section.margins.right),
              top: twips(section.margins.top),
              bottom: twips(section.margins.bottom),
              header: twips(Math.min(36, section.margins.top / 2)),
              footer: twips(Math.min(36, section.margins.bottom / 2)),
            },
          },
        },
        headers: headerParagraphs ? { default: new Header({ children: headerParagraphs }) } : undefined,
        footers: footerParagraphs ? { default: new Footer({ children: footerParagraphs }) } : undefined,
        children: sectionChildren(section),
      };
    }),
  });
  await pause();
  const packed = new Uint8Array(await Packer.toArrayBuffer(document));
  await pause();
  return finishArchive(packed, layout, pause);
}

// The order the file format gives a run's properties; Word reports a file whose runs list them otherwise
// as damaged.
const RUN_PROPERTY_ORDER = (
  "rStyle rFonts b bCs i iCs caps smallCaps strike dstrike outline shadow emboss imprint noProof snapToGrid vanish webHidden color spacing " +
  "w kern position sz szCs highlight u effect bdr shd fitText vertAlign rtl cs em lang eastAsianLayout specVanish oMath"
)
  .split(" ")
  .reduce((order, name, index) => order.set(name, index), new Map<string, number>());

// The child elements of `content`, or null when it is not a plain sequence of balanced elements.
function childElements(content: string): { name: string; xml: string }[] | null {
  const children: { name: string; xml: string }[] = [];
  const tag = /<(\/?)w:([A-Za-z]+)\b[^>]*?(\/?)>/g;
  let depth = 0;
  let start = 0;
  let name = "";
  let end = 0;
  for (let match = tag.exec(content); match; match = tag.exec(content)) {
    const [whole, closing, own, selfClosing] = match;
    if (depth === 0) {
      if (closing || content.slice(end, match.index).trim()) return null;
      start = match.index;
      name = own;
    }
    if (selfClosing) {
      if (depth === 0) children.push({ name, xml: content.slice(start, match.index + whole.length) });
    } else if (closing) {
      depth--;
      if (depth < 0) return null;
      if (depth === 0) children.push({ name, xml: content.slice(start, match.index + whole.length) });
    } else depth++;
    end = tag.lastIndex;
  }
  return depth === 0 && !content.slice(end).trim() ? children : null;
}

export function orderRunProperties(xml: string): string {
  return xml.replace(/<w:rPr>([\s\S]*?)<\/w:rPr>/g, (whole, content: string) => {
    const children = childElements(content);
    if (!children) return whole;
    const rank = (name: string) => RUN_PROPERTY_ORDER.get(name) ?? RUN_PROPERTY_ORDER.size;
    const sorted = children.map((child, index) => ({ child, index })).sort((a, b) => rank(a.child.name) - rank(b.child.name) || a.index - b.index);
    return `<w:rPr>${sorted.map(({ child }) => child.xml).join("")}</w:rPr>`;
  });
}

// Each layout font enters the font table with the family it stands in for and its kind, so a reader
// without the stand-in still picks a close face.
async function finishArchive(bytes: Uint8Array, layout: DocumentLayout, pause: () => Promise<void>): Promise<Uint8Array> {
  const zip = await JSZip.loadAsync(bytes);
  const fontTable = zip.file("word/fontTable.xml");
  if (fontTable) {
    let xml = await fontTable.async("string");
    const entries = layout.fonts
      .map((font) => {
        const alternative = font.original ?? alternativeFontName(font.family);
        return (
          `<w:font w:name="${xmlEscape(font.family)}">` +
          (alternative ? `<w:altName w:val="${xmlEscape(alternative)}"/>` : "") +
          `<w:family w:val="${font.mono ? "modern" : font.serif ? "roman" : "swiss"}"/>` +
          `<w:pitch w:val="${font.mono ? "fixed" : "variable"}"/></w:font>`
        );
      })
      .join("");
    xml = /<\/w:fonts>\s*$/.test(xml) ? xml.replace(/<\/w:fonts>\s*$/, `${entries}</w:fonts>`) : xml.replace(/\/>\s*$/, `>${entries}</w:fonts>`);
    zip.file("word/fontTable.xml", xml);
  }
  // A drawing's id must be unique across the body, headers and footers.
  const parts = [
    "word/document.xml",
    "word/styles.xml",
    "word/numbering.xml",
    ...Object.keys(zip.files)
      .filter((name) => /^word\/(header|footer)\d*\.xml$/.test(name))
      .sort(),
  ];
  let drawing = 0;
  for (const name of parts) {
    const part = zip.file(name);
    if (!part) continue;
    await pause();
    const xml = orderRunProperties(await part.async("string")).replace(
      /(<wp:docPr\b[^>]*?\bid=")\d+(")/g,
      (_, head: string, tail: string) => `${head}${++drawing}${tail}`,
    );
    zip.file(name, xml);
  }
  await pause();
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}
