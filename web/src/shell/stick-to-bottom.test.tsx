// @vitest-environment happy-dom
import { useRef } from "react";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useStickToBottom } from "./stick-to-bottom";
import { render, type Rendered } from "./testing";

const CLIENT = 100;
let page: Rendered | undefined;
let height = 0;
let client = CLIENT;

// The size changes the layout engine would tell: the test tells them itself, as there is no layout here.
const resized: Array<() => void> = [];
class TellingResizeObserver {
  constructor(private readonly told: () => void) {}
  observe() {
    resized.push(this.told);
  }
  disconnect() {
    resized.splice(0, resized.length, ...resized.filter((told) => told !== this.told));
  }
}
const tellResized = () => act(() => resized.forEach((told) => told()));

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", TellingResizeObserver);
  height = 0;
  client = CLIENT;
});

afterEach(() => {
  page?.unmount();
  page = undefined;
  vi.unstubAllGlobals();
});

function Panel({ text }: { text: string }) {
  const ref = useRef<HTMLPreElement>(null);
  useStickToBottom(ref, text);
  return <pre ref={ref}>{text}</pre>;
}

// A panel whose measures the test sets. Like the engine, it keeps its position within what it can scroll.
function panel(text: string) {
  page = render(<Panel text={text} />);
  const element = page.container.querySelector("pre")!;
  let top = 0;
  const clamp = () => (top = Math.max(0, Math.min(top, height - client)));
  Object.defineProperty(element, "scrollHeight", { configurable: true, get: () => height });
  Object.defineProperty(element, "clientHeight", { configurable: true, get: () => client });
  Object.defineProperty(element, "scrollTop", {
    configurable: true,
    get: () => clamp(),
    set: (value: number) => {
      top = value;
      clamp();
    },
  });
  return element;
}

const show = (text: string, newHeight: number) => {
  height = newHeight;
  page!.rerender(<Panel text={text} />);
};

const below = (element: HTMLElement) => element.scrollHeight - element.scrollTop - element.clientHeight;

describe("useStickToBottom", () => {
  it("judges a scroll whose event has not arrived when new lines come in the same frame", () => {
    const element = panel("");
    show("a", 400);
    expect(below(element)).toBe(0);

    element.scrollTop = 40; // no scroll event yet
    show("ab", 500);
    expect(element.scrollTop).toBe(40);
    show("abc", 600);
    expect(element.scrollTop).toBe(40);

    element.scrollTop = 600 - CLIENT;
    show("abcd", 700);
    expect(below(element)).toBe(0);
  });

  // Each change leaves a reader who was at the bottom there, with no new line to follow afterwards, and
  // the next line is followed too.
  it.each([
    ["the panel grows and the engine pulls the view up to fit it", () => (client = 300)],
    ["the panel shrinks under a row added above it", () => (client = 40)],
    ["the lines are measured shorter and the engine pulls the view up", () => (height = 250)],
    ["the lines are drawn taller than measured", () => (height = 650)],
  ])("stays at the bottom when %s", (_what, change) => {
    const element = panel("");
    show("a", 400);
    change();
    tellResized();
    expect(below(element)).toBe(0);
    show("ab", height + 100);
    expect(below(element)).toBe(0);
  });

  it.each([
    ["the panel shrinks", () => (client = 40)],
    ["the lines are drawn taller", () => (height = 650)],
    ["the lines are measured shorter", () => (height = 250)],
  ])("leaves a reader who scrolled up where they are when %s", (_what, change) => {
    const element = panel("");
    show("a", 400);
    element.scrollTop = 40;
    change();
    tellResized();
    expect(element.scrollTop).toBe(40);
    show("ab", height + 100);
    expect(element.scrollTop).toBe(40);
  });
});
