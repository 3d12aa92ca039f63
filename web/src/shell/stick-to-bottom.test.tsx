// @vitest-environment happy-dom
import { useRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { useStickToBottom } from "./stick-to-bottom";
import { render, type Rendered } from "./testing";

const CLIENT = 100;
let page: Rendered | undefined;
let height = 0;
let client = CLIENT;

afterEach(() => {
  page?.unmount();
  page = undefined;
});

function Panel({ text }: { text: string }) {
  const ref = useRef<HTMLPreElement>(null);
  useStickToBottom(ref, text);
  return <pre ref={ref}>{text}</pre>;
}

// A panel whose measures the test sets: the layout engine is not there to compute them.
function panel(text: string) {
  page = render(<Panel text={text} />);
  const element = page.container.querySelector("pre")!;
  Object.defineProperty(element, "scrollHeight", { configurable: true, get: () => height });
  Object.defineProperty(element, "clientHeight", { configurable: true, get: () => client });
  return element;
}

const show = (text: string, newHeight: number) => {
  height = newHeight;
  page!.rerender(<Panel text={text} />);
};

describe("useStickToBottom", () => {
  it("judges a scroll whose event has not arrived when new lines come in the same frame", () => {
    height = 0;
    client = CLIENT;
    const element = panel("");
    show("a", 400);
    expect(element.scrollTop).toBe(400);

    element.scrollTop = 40; // no scroll event yet
    show("ab", 500);
    expect(element.scrollTop).toBe(40);
    show("abc", 600);
    expect(element.scrollTop).toBe(40);

    element.scrollTop = 600 - CLIENT;
    show("abcd", 700);
    expect(element.scrollTop).toBe(700);
  });

  it("keeps following when the panel grows and the view moves up to fit it", () => {
    height = 0;
    client = CLIENT;
    const element = panel("");
    show("a", 400);
    client = 300;
    element.scrollTop = 400 - 300; // the position the taller panel leaves at the bottom
    show("ab", 500);
    expect(element.scrollTop).toBe(500);
  });
});
