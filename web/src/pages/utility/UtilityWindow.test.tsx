// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeDesktop, render, settle, type Rendered } from "../../shell/testing";
import { UtilityWindow } from "./UtilityWindow";

let frames: FrameRequestCallback[] = [];
let page: Rendered | undefined;
let uninstall: (() => void) | undefined;
let contentHeight = 0;

beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    frames[id - 1] = () => {};
  });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const height = this.classList.contains("utility-content") ? contentHeight : 0;
    return { height, width: 0, top: 0, left: 0, bottom: height, right: 0, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
  });
});

afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall?.();
  uninstall = undefined;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function nextFrame() {
  const due = frames.splice(0);
  for (const callback of due) callback(0);
  await settle(2);
}

const padded = { style: { paddingTop: "24px", paddingBottom: "24px" } };

function show(text: string) {
  const element = (
    <UtilityWindow data-testid="frame" {...padded}>
      <p>{text}</p>
    </UtilityWindow>
  );
  if (page) page.rerender(element);
  else page = render(element);
}

describe("UtilityWindow", () => {
  it("asks for the content's height with the view's width once a frame, and again only when it changes", async () => {
    const fake = new FakeDesktop("update");
    fake.handlers.set("fit_utility_window", () => null);
    uninstall = fake.install();
    contentHeight = 300.2;
    show("Checking for updates");
    show("Checking for updates…");
    await nextFrame();
    expect(fake.calledWith("fit_utility_window")).toEqual([{ height: 349, width: window.innerWidth }]);
    show("Still checking");
    await nextFrame();
    expect(fake.calledWith("fit_utility_window")).toEqual([{ height: 349, width: window.innerWidth }]);
    contentHeight = 500;
    show("A new version is ready");
    await nextFrame();
    expect(fake.calledWith("fit_utility_window")).toEqual([
      { height: 349, width: window.innerWidth },
      { height: 548, width: window.innerWidth },
    ]);
    expect(page!.container.querySelector("main")!.className).toBe("utility-window");
  });

  it.each([
    { label: "main", desktop: true },
    { label: "settings", desktop: true },
    { label: "update", desktop: false },
  ])("asks nothing in the $label window (desktop: $desktop)", async ({ label, desktop }) => {
    const fake = new FakeDesktop(label);
    if (desktop) uninstall = fake.install();
    contentHeight = 300;
    show("Hello");
    await nextFrame();
    expect(fake.calledWith("fit_utility_window")).toEqual([]);
    expect(frames).toEqual([]);
  });

  it("writes a refused fit to the console", async () => {
    const fake = new FakeDesktop("right-click-setup");
    fake.handlers.set("fit_utility_window", () => {
      throw new Error("Invalid window height");
    });
    uninstall = fake.install();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    contentHeight = 200;
    show("Right-click menu");
    await nextFrame();
    expect(logged).toHaveBeenCalledWith("Could not fit utility window:", expect.objectContaining({ message: "Invalid window height" }));
  });
});
