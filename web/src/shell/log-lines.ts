// A log as a list of lines that only grows (or is cleared). A tool can write hundreds of lines a second
// for minutes; keeping them as one string rebuilt per line, and redrawn per line, makes a long run cost
// its length squared on the cores the tool itself needs. Here a line is pushed onto a list, and readers
// are told of new lines at most once per animation frame, or once per FLUSH_FALLBACK_MS where frames do
// not run (a hidden or covered window), so each line costs the same however long the log already is.
// Nor are they told more often than once per FLUSH_FALLBACK_MS: a converter that writes a line per page
// would otherwise change the page in every frame, and a frame that draws a change holds the page's own
// work up for as long as drawing takes, most of each frame on a busy machine.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { shownText } from "./desktop";

export const FLUSH_FALLBACK_MS = 80;

export class LogLines {
  private rows: string[] = [];
  // How many rows readers have been told of; rows past it wait for the next flush.
  private shown = 0;
  private changes = 0;
  private readonly listeners = new Set<() => void>();
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // When readers were last told (Date.now()), -Infinity before the first time.
  private toldAt = -Infinity;
  // The joined text of the first `joinedRows` rows, extended rather than rebuilt when asked again.
  private joined = "";
  private joinedRows = 0;

  // Counts every change readers were told of; a reader renders again when it moves.
  get version(): number {
    return this.changes;
  }

  // The rows readers may show, each one line of the text (a written line holding line breaks is
  // several rows).
  get size(): number {
    return this.shown;
  }

  row(index: number): string {
    return this.rows[index];
  }

  // The log as one text, the rows joined by line breaks: what the user copies.
  text(): string {
    if (this.joinedRows < this.shown) {
      const added = this.rows.slice(this.joinedRows, this.shown).join("\n");
      this.joined = this.joinedRows === 0 ? added : `${this.joined}\n${added}`;
      this.joinedRows = this.shown;
    }
    return this.joined;
  }

  // An empty line written to an empty log leaves it empty, as it always has.
  append(written: string): void {
    if (written === "" && this.rows.length === 0) return;
    // A log is read, never sent back: a file name's byte that is no character reads as the replacement character.
    const line = shownText(written);
    if (line.includes("\n")) this.rows.push(...line.split("\n"));
    else this.rows.push(line);
    this.schedule();
  }

  // Lines written after `previous` to make `next`, when `next` is `previous` grown at its end; otherwise
  // the log starts again from `next`. For a reader that is handed the whole text each time.
  follow(previous: string, next: string): void {
    if (next === previous) return;
    if (previous !== "" && next.length > previous.length && next.startsWith(previous) && next[previous.length] === "\n") {
      this.append(next.slice(previous.length + 1));
      return;
    }
    this.clear();
    if (next !== "") this.append(next);
  }

  clear(): void {
    this.rows = [];
    this.joined = "";
    this.joinedRows = 0;
    this.cancel();
    if (this.shown === 0) return;
    this.shown = 0;
    this.notify();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Tells readers of every row written so far, now.
  flush = (): void => {
    this.cancel();
    if (this.shown === this.rows.length) return;
    this.shown = this.rows.length;
    this.toldAt = Date.now();
    this.notify();
  };

  // Drops a pending flush, for a reader that is going away.
  stop(): void {
    this.cancel();
  }

  private notify(): void {
    this.changes += 1;
    for (const listener of this.listeners) listener();
  }

  private schedule(): void {
    if (this.timer !== null) return;
    const wait = this.toldAt + FLUSH_FALLBACK_MS - Date.now();
    if (wait > 0) {
      this.timer = setTimeout(this.flush, wait);
      return;
    }
    this.timer = setTimeout(this.flush, FLUSH_FALLBACK_MS);
    if (typeof requestAnimationFrame === "function") this.frame = requestAnimationFrame(this.flush);
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}

export interface LogLinesState {
  lines: LogLines;
  append(line: string): void;
  clear(): void;
}

// A log of the component's own. Writing to it does not render the component again: the panel showing
// the lines follows them itself, at most once per flush, so a line per page of a long conversion costs
// a redraw of the log, not of the whole page around it.
export function useLogLines(): LogLinesState {
  const [lines] = useState(() => new LogLines());
  useEffect(() => () => lines.stop(), [lines]);
  const append = useCallback((line: string) => lines.append(line), [lines]);
  const clear = useCallback(() => lines.clear(), [lines]);
  return { lines, append, clear };
}

// The same for a text handed over whole, already at a bounded rate: rows are added for what it gained at
// its end, and shown before the next paint.
export function useLogLinesOf(text: string): LogLinesState {
  const state = useLogLines();
  const previous = useRef("");
  const { lines } = state;
  useLayoutEffect(() => {
    lines.follow(previous.current, text);
    previous.current = text;
    lines.flush();
  }, [lines, text]);
  return state;
}
