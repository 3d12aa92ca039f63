// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeDesktop } from "../../shell/testing";
import { createEmbeddedHost, menuExclusion, removeButtonExclusion, type CloseStyle } from "./embedded-editor";
import { measureGeometry } from "./preview-area";

let desktop: FakeDesktop;
let uninstall: () => void;
beforeEach(() => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  desktop.handlers.set("update_app_preview", () => null);
});
afterEach(() => uninstall());

const placed = (x: number, y: number, width: number, height: number) => {
  const element = document.createElement("div");
  element.getBoundingClientRect = () => ({ left: x, top: y, width, height, right: x + width, bottom: y + height, x, y, toJSON: () => ({}) }) as DOMRect;
  return element;
};
const style: CloseStyle = { normal: "#333", hover: "#444", press: "#222", foreground: "#fff" };
const sent = () => desktop.calledWith("update_app_preview").map((args) => args.data);

describe("the converter page as the editor's host", () => {
  it("a layout sends the changed geometry only, under the editor's id", async () => {
    const host = createEmbeddedHost("e-1");
    const rect = { x: 10, y: 20, width: 300, height: 200 };
    expect(await host.layout({ rect, visible: true, controlsRect: null })).toBe(true);
    expect(await host.layout({ rect: { ...rect }, visible: true, controlsRect: null })).toBe(false);
    expect(await host.layout({ rect, visible: false, exclusions: [] })).toBe(true);
    expect(sent()).toEqual([
      { editorId: "e-1", rect, visible: true, controlsRect: null },
      { editorId: "e-1", visible: false, exclusions: [] },
    ]);
  });

  it("asks for compact tools in a preview area too small for the inline rows, and sends the rectangle with a change", async () => {
    const cases = [
      { width: 460, height: 320, compact: false },
      { width: 460, height: 259, compact: true },
      { width: 379, height: 320, compact: true },
      { width: 380, height: 260, compact: false },
    ];
    for (const { width, height, compact } of cases) {
      expect(measureGeometry(document, placed(20, 200, width, height), style).compactTools, `${width} x ${height}`).toBe(compact);
    }
    const host = createEmbeddedHost("e-1");
    const rect = { x: 20, y: 200, width: 460, height: 320 };
    await host.layout({ rect, compactTools: false });
    await host.layout({ rect, compactTools: true });
    await host.layout({ rect, compactTools: true });
    expect(sent()).toEqual([
      { editorId: "e-1", rect, compactTools: false },
      // The editor lays its views out again only with a rectangle.
      { editorId: "e-1", compactTools: true, rect },
    ]);
  });

  it("an open menu is cut out; a remove button becomes a native close button in the page's colours", () => {
    expect(menuExclusion(placed(5, 6, 100, 50))).toEqual({ x: 5, y: 6, width: 100, height: 50 });
    expect(removeButtonExclusion(placed(1, 2, 24, 24), style, { title: "Remove" })).toEqual({
      x: 1,
      y: 2,
      width: 24,
      height: 24,
      shape: "circle",
      nativeClose: true,
      closeStyle: style,
      enabled: true,
      title: "Remove",
    });
  });

  it("hears only its own editor's messages; a detach forgets the sent geometry", async () => {
    const host = createEmbeddedHost("e-1");
    const heard: unknown[] = [];
    const stop = host.onMessage((message) => heard.push(message.action));
    desktop.deliver("app-preview://event", { editorId: "e-2", action: "close" });
    desktop.deliver("app-preview://event", { editorId: "e-1", action: "select", index: 1 });
    stop();
    desktop.deliver("app-preview://event", { editorId: "e-1", action: "close" });
    expect(heard).toEqual(["select"]);
    const rect = { x: 0, y: 0, width: 1, height: 1 };
    await host.layout({ rect });
    await host.detach();
    await host.layout({ rect });
    expect(sent()).toEqual([
      { editorId: "e-1", rect },
      { editorId: "e-1", action: "detach" },
      { editorId: "e-1", rect },
    ]);
  });
});
