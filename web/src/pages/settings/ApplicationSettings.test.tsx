// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MAKER_COPYRIGHT } from "../../shell/maker";
import { FakeDesktop, settle, type Rendered } from "../../shell/testing";
import { ApplicationSettings, checkUpdateSummary } from "./ApplicationSettings";
import { renderWithLanguage } from "./testing";

let fake: FakeDesktop;
let uninstall: () => void;
let page: Rendered | undefined;
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  window.localStorage.clear();
  fake = new FakeDesktop("settings");
  for (const command of ["open_update_window", "open_window_sizes", "open_shell_menu_repair", "right_click_menu_settings"])
    fake.handlers.set(command, () => null);
  uninstall = fake.install();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

async function open(onInstall = () => {}) {
  page = renderWithLanguage(<ApplicationSettings local standalone onInstall={onInstall} />);
  await settle(8);
  return page.container;
}
const button = (container: ParentNode, label: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === label);
const exportBox = (c: HTMLElement) => c.querySelector<HTMLInputElement>('input[aria-label="Default export location"]')!;
const slider = (c: HTMLElement, n: number) => c.querySelectorAll<HTMLInputElement>('[data-group="performance"] input[type="range"]')[n];

describe("application settings", () => {
  it("keeps the export box and Browse disabled while the last location is used", async () => {
    const c = await open();
    const lastOpened = c.querySelector<HTMLInputElement>('[data-group="files"] input[type="checkbox"]')!;
    expect(lastOpened.checked).toBe(true);
    expect(exportBox(c).disabled).toBe(true);
    expect(button(c, "Browse")!.disabled).toBe(true);
    act(() => lastOpened.click());
    expect(exportBox(c).disabled).toBe(false);
    expect(button(c, "Browse")!.disabled).toBe(false);
  });

  it("offers Reset only away from the platform default, and stores the default", async () => {
    const c = await open();
    const reset = () => button(c, "Reset")!;
    expect(slider(c, 1).value).toBe("500");
    expect(reset().disabled).toBe(true);
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider(c, 1), "800");
      slider(c, 1).dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(reset().disabled).toBe(false);
    act(() => reset().click());
    await settle();
    expect(slider(c, 1).value).toBe("500");
    expect(fake.document("settings.json").get("max_in_memory_file_size_mb")).toEqual({ value: 500 });
  });

  it("says it couldn't open setup only for the window-size and right-click buttons", async () => {
    fake.handlers.set("open_update_window", () => {
      throw new Error("no update window");
    });
    fake.handlers.set("open_window_sizes", () => {
      throw new Error("Open window sizes from the app");
    });
    const c = await open();
    const alertText = () => c.querySelector('[data-group="application"] [role="alert"]')?.textContent ?? null;
    act(() => button(c, "Check for Updates")!.click());
    await settle();
    expect(alertText()).toBeNull();
    expect(errors).toHaveBeenCalledWith("Could not open software update:", expect.objectContaining({ message: "no update window" }));
    act(() => button(c, "Window size")!.click());
    await settle();
    expect(alertText()).toBe("Couldn't open setup.");
    act(() => button(c, "Reconnect right-click menu")!.click());
    await settle();
    expect(alertText()).toBeNull();
    expect(fake.calledWith("open_shell_menu_repair")).toHaveLength(1);
  });

  it("keeps the notice and the first four licence titles in English under Japanese while its buttons are translated, and shows Debian's GPL 3", async () => {
    window.localStorage.setItem("morphelio.language", "ja");
    const c = await open();
    act(() => button(c, "このアプリについて")!.click());
    await settle();
    const notice = document.querySelector<HTMLElement>('[data-i18n-verbatim="license-notice"]')!;
    expect(notice.getAttribute("lang")).toBe("en");
    expect(notice.textContent?.startsWith(MAKER_COPYRIGHT)).toBe(true);
    expect(notice.textContent).toContain("Software of other makers");
    expect(button(document, "How to Replace Libraries")).toBeUndefined();
    expect(button(document, "ライブラリの置き換え方法")).toBeDefined();
    act(() => button(document, "ライセンス")!.click());
    expect(document.body.textContent).toContain("クリックしてライセンスを表示…");
    // The texts load as a module of their own; a busy machine may take a while to bring it.
    const deadline = Date.now() + 30_000;
    while (!document.querySelector('[data-licence="gpl3"]') && Date.now() < deadline) await settle(1);
    const gpl3 = document.querySelector('[data-licence="gpl3"]')!;
    expect(gpl3.querySelector("pre")?.textContent).toBe(readFileSync("/usr/share/common-licenses/GPL-3", "utf8"));
    // The first four titles name their licences as written; the others read in Japanese.
    const titles = [...document.querySelectorAll("[data-licence] summary")].map((summary) => summary.textContent);
    expect(titles).toEqual([
      "libarchive.js (MIT)",
      "GNU LGPL v2.1 (FFmpeg WebAssembly)",
      "GNU GPL v2.0 (Pandoc)",
      "GNU GPL v3.0 (downloadable FFmpeg builds)",
      "ImageMagick ライセンス",
      "GNU LGPL v2（GTK 3 と WebKitGTK）",
      "Apache License 2.0（jSquash）",
      "MPL v2.0（LibreOffice）",
      "TeX Live ライセンス",
    ]);
  });

  it("shows the project's own version in the panel and in About", async () => {
    const project = /project\(Morphelio VERSION (\S+)/.exec(readFileSync(join(process.cwd(), "../CMakeLists.txt"), "utf8"))![1];
    const c = await open();
    expect(c.querySelector('[data-group="application"] [data-version]')?.textContent).toBe(`Morphelio · Version ${project}`);
    act(() => button(c, "About")!.click());
    await settle();
    expect(document.querySelector("dialog [data-version]")?.textContent).toBe(`Morphelio · Version ${project}`);
  });

  it("keeps the start-up update check on until the user turns it off", async () => {
    const c = await open();
    const box = [...c.querySelectorAll<HTMLLabelElement>('[data-group="application"] label')]
      .find((label) => label.textContent === "Check for updates at start")!
      .querySelector("input")!;
    expect(box.checked).toBe(true);
    act(() => box.click());
    await settle();
    expect(fake.document("settings.json").get("check_updates_at_start")).toEqual({ value: false });
  });

  it.each<[unknown, boolean]>([
    [{ phase: "available", latestVersion: "2.1.0", currentVersion: "2.0.1" }, true],
    [{ phase: "idle", currentVersion: "2.0.1" }, false],
  ])("sums up the update check %j", async (answer, available) => {
    fake.handlers.set("check_for_updates", () => answer);
    const summary = await checkUpdateSummary(true);
    expect(summary.updateAvailable).toBe(available);
    expect(summary.currentVersion).toBe("2.0.1");
    expect(fake.calledWith("check_for_updates")).toEqual([{ force: true }]);
  });
});
