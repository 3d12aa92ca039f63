// Transcript pages drawn on canvases of A4 proportions by our own line breaker, one finished page at a
// time, so a long transcript never holds more than one page's pixels besides what was encoded already.
import { yieldToEventLoop } from "../engine/active-conversion";
import { cueRuns, type CueStyle, type SubtitleCue } from "../planner";
import { ACCENT_COLOUR, PAGE_NUMBER_COLOUR, pageColour, TEXT_COLOUR, TIME_COLOUR, timeRange } from "./subtitle-text";

export const PAGE_WIDTH = 794;
export const PAGE_HEIGHT = 1123;
export const PAGE_SCALE = 2;
const MARGIN = 54;
const TEXT_WIDTH = PAGE_WIDTH - 2 * MARGIN;
const RIGHT_EDGE = MARGIN + TEXT_WIDTH;
const BOTTOM = 1055;
const FIRST_LINE = 132;
const LINE_HEIGHT = 28;

export interface PageCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): PageContext | null;
}

/** The part of a canvas's 2D context the pages draw with. */
export interface PageContext {
  font: string;
  fillStyle: string | CanvasGradient | CanvasPattern;
  scale(x: number, y: number): void;
  fillRect(x: number, y: number, width: number, height: number): void;
  fillText(text: string, x: number, y: number): void;
  measureText(text: string): { width: number };
}

export function runFont(style: CueStyle): { font: string; size: number } {
  const size = Math.min(24, Math.max(12, style.size ?? 16));
  const family = style.font ? `"${style.font.replace(/["\\]/g, "")}", sans-serif` : "Arial, sans-serif";
  return { font: `${style.italic ? "italic " : ""}${style.bold ? "bold " : ""}${size}px ${family}`, size };
}

const segmenter = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "word" }) : null;

/** A run's text as line breaks ("\n") and words, the white space between words kept as pieces of its own. */
export function pieces(text: string): string[] {
  const out: string[] = [];
  text.split("\n").forEach((line, i) => {
    if (i > 0) out.push("\n");
    if (segmenter) for (const { segment } of segmenter.segment(line)) out.push(segment);
    else out.push(...(line.match(/\s+|\S+/g) ?? []));
  });
  return out;
}

export async function* transcriptPages(
  cues: readonly SubtitleCue[],
  title: string,
  stamps: boolean,
  createCanvas: () => PageCanvas,
): AsyncGenerator<PageCanvas> {
  let number = 0;
  let canvas!: PageCanvas;
  let context!: PageContext;
  const begin = () => {
    number += 1;
    canvas = createCanvas();
    canvas.width = PAGE_WIDTH * PAGE_SCALE;
    canvas.height = PAGE_HEIGHT * PAGE_SCALE;
    const made = canvas.getContext("2d");
    if (!made) throw new Error("The browser could not create a transcript canvas");
    context = made;
    context.scale(PAGE_SCALE, PAGE_SCALE);
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, PAGE_WIDTH, PAGE_HEIGHT);
    context.font = "bold 25px Arial, sans-serif";
    context.fillStyle = TEXT_COLOUR;
    let heading = title;
    if (context.measureText(heading).width > TEXT_WIDTH) {
      while (heading.length > 0 && context.measureText(`${heading}…`).width > TEXT_WIDTH) heading = heading.slice(0, -1);
      heading = `${heading}…`;
    }
    context.fillText(heading, MARGIN, 78);
    context.fillStyle = ACCENT_COLOUR;
    context.fillRect(MARGIN, 98, TEXT_WIDTH, 3);
    context.font = "12px Arial, sans-serif";
    context.fillStyle = PAGE_NUMBER_COLOUR;
    context.fillText(String(number), 730, 1093);
    y = FIRST_LINE;
  };
  let y = FIRST_LINE;
  begin();
  for (const cue of cues) {
    await yieldToEventLoop();
    if (y + 58 > BOTTOM) {
      yield canvas;
      begin();
    }
    if (stamps) {
      context.font = "12px monospace";
      context.fillStyle = TIME_COLOUR;
      context.fillText(timeRange(cue), MARGIN, y);
      y += 24;
    }
    let x = MARGIN;
    let lineHeight = LINE_HEIGHT;
    for (const run of cueRuns(cue)) {
      const { font, size } = runFont(run.style);
      const colour = pageColour(run.style);
      const setFont = () => {
        context.font = font;
        context.fillStyle = colour;
      };
      setFont();
      const newLine = () => {
        x = MARGIN;
        y += lineHeight;
        lineHeight = LINE_HEIGHT;
      };
      const pending: PageCanvas[] = [];
      const place = (text: string, width: number) => {
        if (x + width > RIGHT_EDGE && x > MARGIN) newLine();
        if (y + size > BOTTOM) {
          pending.push(canvas);
          begin();
          x = MARGIN;
          setFont();
        }
        context.fillText(text, x, y);
        if (run.style.underline) context.fillRect(x, y + 3, width, 1);
        if (run.style.strike) context.fillRect(x, y - size / 3, width, 1);
        x += width;
        lineHeight = Math.max(lineHeight, 1.5 * size);
      };
      for (const piece of pieces(run.text)) {
        if (piece === "\n") {
          newLine();
          continue;
        }
        const width = context.measureText(piece).width;
        if (width > TEXT_WIDTH) for (const character of piece) place(character, context.measureText(character).width);
        else place(piece, width);
        while (pending.length > 0) yield pending.shift()!;
      }
    }
    y += lineHeight + 16;
  }
  yield canvas;
}
