// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FLUSH_FALLBACK_MS, LogLines, useLogLines, type LogLinesState } from "./log-lines";
import { LogView, OVERSCAN_ROWS, type LogPanelElement } from "./log-view";
import { render, type Rendered } from "./testing";

let page: Rendered | undefined;

afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The log as the page built it before it kept lines: one string, extended per line.
const asOneString = (lines: string[]) => lines.reduce((text, line) => (text ? `${text}\n${line}` : line), "");

const rowsOf = (lines: LogLines) => Array.from({ length: lines.size }, (_, index) => lines.row(index));

describe("LogLines", () => {
  it.each([
    ["plain lines", ["Converting 1 file(s): mp4 → webm", "frame=  10 fps=0.0", "frame=  20 fps=19"]],
    ["lines that hold line breaks", ["ffmpeg exited with code 1: first\nsecond\n", "after"]],
    ["empty lines, first and later", ["", "", "a", "", "b", ""]],
    ["a first line that starts with a break", ["\nindented", "x"]],
  ])("keeps %s as the text they always made", (_, written) => {
    const lines = new LogLines();
    for (const line of written) lines.append(line);
    lines.flush();
    expect(lines.text()).toBe(asOneString(written));
    expect(rowsOf(lines).join("\n")).toBe(asOneString(written));
  });

  it("tells its readers once per frame, however many lines came, and by timer where frames do not run", () => {
    vi.useFakeTimers();
    const lines = new LogLines();
    const told = vi.fn();
    lines.subscribe(told);
    for (let i = 0; i < 1000; i++) lines.append(`line ${i}`);
    expect([told.mock.calls.length, lines.size]).toEqual([0, 0]);
    vi.advanceTimersToNextFrame();
    expect([told.mock.calls.length, lines.size]).toEqual([1, 1000]);
    vi.advanceTimersByTime(FLUSH_FALLBACK_MS * 2);
    expect(told).toHaveBeenCalledTimes(1);

    // A hidden window: its frames never come.
    vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    for (let i = 0; i < 1000; i++) lines.append(`more ${i}`);
    vi.advanceTimersByTime(FLUSH_FALLBACK_MS - 1);
    expect(told).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect([told.mock.calls.length, lines.size]).toEqual([2, 2000]);
  });

  it("clears at once, dropping lines not yet shown, and takes new ones after", () => {
    vi.useFakeTimers();
    const lines = new LogLines();
    lines.append("old");
    lines.flush();
    lines.append("pending");
    lines.clear();
    expect([lines.size, lines.text()]).toEqual([0, ""]);
    vi.advanceTimersByTime(FLUSH_FALLBACK_MS);
    expect(lines.size).toBe(0);
    lines.append("new");
    lines.flush();
    expect(lines.text()).toBe("new");
  });

  it.each([
    ["grows at its end", ["a", "a\nb", "a\nb\n", "a\nb\n\nc"]],
    ["starts again", ["a\nb", "x", "", "y\nz"]],
    ["grows inside its last line", ["frame=1", "frame=12"]],
  ])("follows a text handed over whole that %s", (_, texts) => {
    const lines = new LogLines();
    let previous = "";
    for (const text of texts) {
      lines.follow(previous, text);
      lines.flush();
      previous = text;
      expect(lines.text()).toBe(text);
    }
  });
});

const ROW_PX = 16;
const CLIENT_PX = 160;

let log: LogLinesState;
function Page() {
  log = useLogLines();
  return <LogView lines={log.lines} id="log" />;
}

// The panel measured as a laid-out one would be: every row ROW_PX high.
function panel(): LogPanelElement {
  page = render(<Page />);
  const element = page.container.querySelector<LogPanelElement>("#log")!;
  Object.defineProperty(element, "scrollHeight", { configurable: true, get: () => log.lines.size * ROW_PX });
  Object.defineProperty(element, "clientHeight", { configurable: true, get: () => CLIENT_PX });
  return element;
}

const write = (count: number, from = 0) =>
  act(() => {
    for (let i = from; i < from + count; i++) log.append(`line ${i}`);
    log.lines.flush();
  });
const drawn = (element: HTMLElement) => [...element.querySelectorAll("[data-row]")].map((row) => Number(row.getAttribute("data-row")));
const scrollTo = (element: HTMLElement, top: number) =>
  act(() => {
    element.scrollTop = top;
    element.dispatchEvent(new Event("scroll"));
  });

describe("LogView", () => {
  it("costs the same per line at the end of 100,000 lines as at their start", () => {
    const element = panel();
    const rowReads = vi.spyOn(LogLines.prototype, "row");
    const perBlock: number[] = [];
    // Lines come in frames of 500, as a very busy tool's would; each block is 10,000 lines.
    for (let block = 0; block < 10; block++) {
      rowReads.mockClear();
      for (let frame = 0; frame < 20; frame++) write(500, block * 10_000 + frame * 500);
      perBlock.push(rowReads.mock.calls.length);
    }
    expect(element.getAttribute("data-lines")).toBe("100000");
    expect(drawn(element).at(-1)).toBe(99_999);
    expect(element.querySelectorAll("[data-row]").length).toBeLessThan(CLIENT_PX / ROW_PX + 2 * OVERSCAN_ROWS + 2);
    expect(perBlock[9]).toBeLessThanOrEqual(perBlock[0] * 1.5);
    expect(element.logText()).toBe(asOneString(Array.from({ length: 100_000 }, (_, i) => `line ${i}`)));
  }, 120_000);

  it("draws the rows around the view and follows the newest while the reader is at the bottom", () => {
    const element = panel();
    write(1000);
    expect(element.scrollTop).toBe(1000 * ROW_PX);
    expect(drawn(element)).toContain(999);

    scrollTo(element, 100 * ROW_PX);
    write(500, 1000);
    expect(element.scrollTop).toBe(100 * ROW_PX);
    const rows = drawn(element);
    expect(rows).toContain(100);
    expect(rows).toContain(100 + CLIENT_PX / ROW_PX);
    expect(rows).not.toContain(1499);

    scrollTo(element, 1500 * ROW_PX - CLIENT_PX);
    write(10, 1500);
    expect(element.scrollTop).toBe(1510 * ROW_PX);
    expect(drawn(element)).toContain(1509);
  });

  it("copies the whole log after Ctrl+A, and a reader's own selection otherwise", () => {
    const element = panel();
    write(5000);
    const copy = () => {
      const data = new DataTransfer();
      const event = new ClipboardEvent("copy", { clipboardData: data, bubbles: true, cancelable: true });
      act(() => void element.dispatchEvent(event));
      return { taken: event.defaultPrevented, text: data.getData("text/plain") };
    };
    act(() => void element.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true })));
    expect(copy()).toEqual({ taken: true, text: element.logText() });
    expect(element.logText().split("\n")).toHaveLength(5000);

    act(() => void element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(copy().taken).toBe(false);
  });
});
