// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { CloseButton, shellOpen } from "./close-button";
import { LanguageProvider } from "./i18n";
import { FakeDesktop, render, settle } from "./testing";

afterEach(() => {
  window.localStorage.clear();
  vi.restoreAllMocks();
});

function closeButton(container: HTMLElement) {
  return container.querySelector("button")!;
}

describe("CloseButton", () => {
  it.each([
    ["no label of its own: Close, in the interface language", {}, "en", "Close", "Close"],
    ["no label of its own, in German", {}, "de", "Schließen", "Schließen"],
    ["the caller's label, also as the tooltip", { "aria-label": "Close settings" }, "de", "Close settings", "Close settings"],
    ["the caller's tooltip", { title: "Close (Esc)" }, "en", "Close", "Close (Esc)"],
  ])("has %s", async (_, props, language, label, tooltip) => {
    window.localStorage.setItem("morphelio.language", language);
    const page = render(
      <LanguageProvider>
        <CloseButton {...props} />
      </LanguageProvider>,
    );
    await settle();
    expect(closeButton(page.container).getAttribute("aria-label")).toBe(label);
    expect(closeButton(page.container).getAttribute("title")).toBe(tooltip);
    page.unmount();
  });

  it("is a plain button with the caller's classes and passes every other property through", async () => {
    const clicked = vi.fn();
    const page = render(
      <LanguageProvider>
        <CloseButton className="corner" data-native-state="hover" disabled={false} onClick={clicked} />
      </LanguageProvider>,
    );
    await settle();
    const button = closeButton(page.container);
    expect(button.getAttribute("type")).toBe("button");
    expect(button.className).toBe("app-close-button corner");
    expect(button.getAttribute("data-native-state")).toBe("hover");
    button.click();
    expect(clicked).toHaveBeenCalledTimes(1);
    expect(button.querySelectorAll("svg path")).toHaveLength(2);
    page.unmount();
  });

  it("fails outside a LanguageProvider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<CloseButton />)).toThrow("Converter UI requires LanguageProvider");
  });
});

describe("shellOpen", () => {
  it("asks the shell plugin to open the path with the named program", async () => {
    const desktop = new FakeDesktop("settings");
    const uninstall = desktop.install();
    try {
      await shellOpen("/home/me/out.pdf", "evince");
      await shellOpen("https://example.org/help");
      expect(desktop.calledWith("plugin:shell|open")).toEqual([
        { path: "/home/me/out.pdf", with: "evince" },
        { path: "https://example.org/help", with: undefined },
      ]);
    } finally {
      uninstall();
    }
  });

  it("passes the plugin's failure sentence on", async () => {
    const desktop = new FakeDesktop("log");
    desktop.hooks.set("plugin:shell|open", () => {
      throw new Error('plugin:shell|open not allowed on window "log"');
    });
    const uninstall = desktop.install();
    try {
      await expect(shellOpen("https://example.org")).rejects.toThrow('plugin:shell|open not allowed on window "log"');
    } finally {
      uninstall();
    }
  });

  it("in a browser opens web addresses in a new tab and refuses files", async () => {
    const opened = vi.spyOn(window, "open").mockImplementation(() => null);
    await shellOpen("mailto:help@example.org");
    expect(opened).toHaveBeenCalledWith("mailto:help@example.org", "_blank", "noopener,noreferrer");
    await expect(shellOpen("/etc/hosts")).rejects.toThrow("This action needs the desktop app");
  });
});
