// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeDesktop, render, settle, type Rendered } from "./testing";
import { shortcutFor, useClosingShortcuts, useShortcuts } from "./shortcuts";

describe("shortcutFor", () => {
  const none = { ctrlKey: false, metaKey: false, altKey: false, shiftKey: false };
  it.each([
    [{ ...none, key: "o", ctrlKey: true }, "choose-files"],
    [{ ...none, key: "O", ctrlKey: true }, "choose-files"],
    [{ ...none, key: "o", metaKey: true }, "choose-files"],
    [{ ...none, key: ",", ctrlKey: true }, "open-settings"],
    [{ ...none, key: "w", ctrlKey: true }, "close-window"],
    [{ ...none, key: "Escape" }, "close-window"],
    // Plain letters are typing; other modifiers make other shortcuts.
    [{ ...none, key: "o" }, null],
    [{ ...none, key: "w", ctrlKey: true, shiftKey: true }, null],
    [{ ...none, key: "o", ctrlKey: true, altKey: true }, null],
    [{ ...none, key: "Escape", ctrlKey: true }, null],
    [{ ...none, key: "q", ctrlKey: true }, null],
  ])("%o is %s", (keys, name) => {
    expect(shortcutFor(keys)).toBe(name);
  });
});

describe("window shortcuts", () => {
  let fake: FakeDesktop;
  let uninstall: () => void;
  let page: Rendered | undefined;

  beforeEach(() => {
    fake = new FakeDesktop("settings");
    fake.handlers.set("plugin:window|close", () => null);
    uninstall = fake.install();
  });
  afterEach(() => {
    page?.unmount();
    page = undefined;
    uninstall();
    vi.restoreAllMocks();
  });

  const press = (target: EventTarget, key: string, ctrlKey = false) => {
    const event = new KeyboardEvent("keydown", { key, ctrlKey, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event;
  };

  it("closes a utility window on Escape and Ctrl+W, but not on an Escape a field took", async () => {
    function Page() {
      useClosingShortcuts();
      return <input onKeyDown={(event) => event.key === "Escape" && event.preventDefault()} />;
    }
    page = render(<Page />);
    await settle();
    const field = page.container.querySelector("input")!;

    press(field, "Escape");
    await settle();
    expect(fake.calledWith("plugin:window|close")).toEqual([]);

    press(document.body, "Escape");
    press(document.body, "w", true);
    await settle();
    expect(fake.calledWith("plugin:window|close")).toEqual([{ label: "settings" }, { label: "settings" }]);
  });

  it("runs the newest action of a shortcut and takes the key from the page", async () => {
    const first = vi.fn();
    const second = vi.fn();
    function Page({ action }: { action: () => void }) {
      useShortcuts({ "choose-files": action });
      return null;
    }
    page = render(<Page action={first} />);
    page.rerender(<Page action={second} />);
    const taken = press(document.body, "o", true);
    const passed = press(document.body, ",", true);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(taken.defaultPrevented).toBe(true);
    expect(passed.defaultPrevented).toBe(false);
  });
});
