// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOG_SNAPSHOT_EVENT } from "../shell/log-window";
import { FakeDesktop, render, settle, type Rendered } from "../shell/testing";
import LogApp from "./LogApp";

let fake: FakeDesktop;
let uninstall: () => void;
let errors: ReturnType<typeof vi.spyOn>;
let page: Rendered | undefined;

beforeEach(() => {
  window.localStorage.clear();
  fake = new FakeDesktop("log");
  fake.handlers.set("log_snapshot", () => ({ revision: 0, text: "" }));
  fake.handlers.set("plugin:window|set_title", () => null);
  uninstall = fake.install();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function open() {
  page = render(<LogApp />);
  await settle();
  return page.container;
}

const block = (container: HTMLElement) => container.querySelector<HTMLDivElement>(".log-window-text")!;
// The rows drawn, as the text they show.
const shown = (container: HTMLElement) => [...block(container).firstElementChild!.children].map((row) => row.textContent).join("\n");
const copyButton = (container: HTMLElement) => container.querySelector<HTMLButtonElement>("button.log-window-copy")!;
const alertText = (container: HTMLElement) => container.querySelector('[role="alert"]')?.textContent ?? null;
const publish = (revision: number, text: string) => act(() => fake.deliver(LOG_SNAPSHOT_EVENT, { revision, text }));

describe("LogApp", () => {
  it("shows that there is no log yet, with nothing to copy", async () => {
    const container = await open();
    expect(shown(container)).toBe("No log data available.");
    expect(block(container).getAttribute("aria-label")).toBe("Log");
    expect(copyButton(container).disabled).toBe(true);
    expect(container.querySelector("[data-page]")?.getAttribute("data-page")).toBe("log");

    publish(1, "ffmpeg -i in.mov out.mp4\n");
    expect(shown(container)).toBe("ffmpeg -i in.mov out.mp4\n");
    expect(copyButton(container).disabled).toBe(false);
  });

  it("shows where the app's own log file is, and nothing when the app names none", async () => {
    const file = (container: HTMLElement) => container.querySelector(".log-window-file")?.textContent ?? null;
    fake.handlers.set("log_snapshot", () => ({ revision: 0, text: "", nativeLog: "/home/u/.local/state/io.morphelio.Morphelio/native.log" }));
    const container = await open();
    expect(file(container)).toBe("/home/u/.local/state/io.morphelio.Morphelio/native.log");

    act(() => fake.deliver(LOG_SNAPSHOT_EVENT, { revision: 1, text: "a\n", nativeLog: "" }));
    expect(file(container)).toBeNull();
    expect(shown(container)).toBe("a\n");
  });

  it("says the log couldn’t be loaded when the first snapshot fails", async () => {
    fake.handlers.set("log_snapshot", () => {
      throw new Error("Read the log from the log window");
    });
    const container = await open();
    expect(shown(container)).toBe("Couldn’t load log.");
    expect(copyButton(container).disabled).toBe(true);
  });

  it("titles the window in the interface language and again when the language changes", async () => {
    await open();
    expect(document.title).toBe("Log");
    expect(fake.calledWith("plugin:window|set_title")).toEqual([{ label: "log", value: "Log" }]);

    window.localStorage.setItem("morphelio.language", "de");
    window.dispatchEvent(new StorageEvent("storage", { key: "morphelio.language", newValue: "de" }));
    await settle();
    expect(document.title).toBe("Protokoll");
    expect(fake.calledWith("plugin:window|set_title").map((args) => args.value)).toEqual(["Log", "Protokoll"]);
  });

  it("shows the tools' output and the file names as they are, in any language", async () => {
    window.localStorage.setItem("morphelio.language", "de");
    const container = await open();
    // Lines and names that are also interface texts with a German translation.
    const text = "Copy\nError converting Cancel.png: Invalid data found when processing input\nLog\n";
    publish(1, text);
    expect(shown(container)).toBe(text);
    expect(copyButton(container).textContent).toBe("Kopieren");
  });

  it("keeps working when the window cannot be titled", async () => {
    fake.handlers.set("plugin:window|set_title", () => {
      throw new Error("Not allowed");
    });
    fake.handlers.set("log_snapshot", () => ({ revision: 2, text: "done" }));
    const container = await open();
    expect(shown(container)).toBe("done");
    expect(errors).toHaveBeenCalledWith(expect.objectContaining({ message: "Not allowed" }));
  });

  describe("following the tail", () => {
    const CLIENT = 100;
    let height = 0;
    function measured(element: HTMLDivElement) {
      Object.defineProperty(element, "scrollHeight", { configurable: true, get: () => height });
      Object.defineProperty(element, "clientHeight", { configurable: true, get: () => CLIENT });
    }
    function scrollTo(element: HTMLDivElement, top: number) {
      element.scrollTop = top;
      act(() => void element.dispatchEvent(new Event("scroll")));
    }

    it.each([
      ["at the bottom", 0, true],
      ["23 px above the bottom", 23, true],
      ["24 px above the bottom", 24, false],
      ["far up", 250, false],
    ])("new text arriving while %s", async (_, above, follows) => {
      const container = await open();
      const element = block(container);
      measured(element);
      height = 400;
      publish(1, "a\n".repeat(20));
      expect(element.scrollTop).toBe(400);

      scrollTo(element, height - CLIENT - above);
      const before = element.scrollTop;
      height = 600;
      publish(2, "a\n".repeat(30));
      expect(element.scrollTop).toBe(follows ? 600 : before);
    });

    it("follows again once the reader scrolls back down", async () => {
      const container = await open();
      const element = block(container);
      measured(element);
      height = 400;
      publish(1, "one");
      scrollTo(element, 100);
      height = 500;
      publish(2, "two");
      expect(element.scrollTop).toBe(100);

      scrollTo(element, 500 - CLIENT - 10);
      height = 700;
      publish(3, "three");
      expect(element.scrollTop).toBe(700);
    });
  });

  describe("copying", () => {
    let writeText: ReturnType<typeof vi.fn>;
    beforeEach(() => {
      writeText = vi.fn(async (_: string) => {});
      Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    });

    const click = async (container: HTMLElement) => {
      await act(async () => {
        copyButton(container).click();
        await vi.advanceTimersByTimeAsync(0);
      });
    };
    const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    const label = (container: HTMLElement) => copyButton(container).textContent;
    const checked = (container: HTMLElement) => copyButton(container).querySelector("[data-check]") !== null;

    it("copies the whole text and shows Copied for 1.8 s, restarted by a new copy", async () => {
      const container = await open();
      publish(1, "line 1\nline 2\n");
      vi.useFakeTimers();

      await click(container);
      expect(writeText).toHaveBeenCalledWith("line 1\nline 2\n");
      expect([label(container), checked(container)]).toEqual(["Copied", true]);
      await advance(1000);
      await click(container);
      await advance(1799);
      expect(label(container)).toBe("Copied");
      await advance(1);
      expect([label(container), checked(container)]).toEqual(["Copy", false]);
    });

    it("says the log couldn’t be copied until a copy succeeds", async () => {
      const container = await open();
      publish(1, "text");
      vi.useFakeTimers();

      writeText.mockRejectedValueOnce(new DOMException("Denied", "NotAllowedError"));
      await click(container);
      expect(alertText(container)).toBe("Couldn’t copy log.");
      expect(label(container)).toBe("Copy");
      await advance(5000);
      expect(alertText(container)).toBe("Couldn’t copy log.");

      await click(container);
      expect(alertText(container)).toBeNull();
      expect(label(container)).toBe("Copied");
    });
  });
});
