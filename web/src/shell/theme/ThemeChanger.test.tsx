// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../i18n";
import { FakeDesktop, render, settle, withoutLocalStorage } from "../testing";
import { ThemeChanger } from "./ThemeChanger";

// The system's colour preference, switchable while the page is open.
class SystemPreference extends EventTarget {
  matches = false;
  readonly media = "(prefers-color-scheme: dark)";
  switchTo(dark: boolean) {
    this.matches = dark;
    this.dispatchEvent(Object.assign(new Event("change"), { matches: dark }));
  }
}

let system: SystemPreference;
const originalMatchMedia = window.matchMedia;
const theme = () => document.documentElement.getAttribute("data-theme");
const button = (container: HTMLElement) => container.querySelector<HTMLButtonElement>("button[data-theme-changer]");

function page(hidden = false) {
  return render(
    <LanguageProvider>
      <ThemeChanger hidden={hidden} />
      <ThemeChanger hidden />
    </LanguageProvider>,
  );
}

const modesShown = (container: HTMLElement) =>
  Array.from(container.querySelectorAll("button[data-theme-changer]"), (b) => b.getAttribute("data-theme-changer"));

beforeEach(() => {
  window.localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  system = new SystemPreference();
  window.matchMedia = ((query: string) => (query === system.media ? system : originalMatchMedia(query))) as typeof window.matchMedia;
});
afterEach(() => {
  window.matchMedia = originalMatchMedia;
});

describe("ThemeChanger", () => {
  it("follows the system's preference live in system mode, even when hidden", async () => {
    const shown = page(true);
    await settle();
    expect(button(shown.container)).toBeNull();
    expect(theme()).toBe("light");
    system.switchTo(true);
    await settle();
    expect(theme()).toBe("dark");
    shown.unmount();
  });

  it.each([
    ["system", ["light", "dark", "system"]],
    ["dark", ["system", "light", "dark"]],
    ["sepia", ["light", "dark", "system"]],
  ])("cycles from %j, mirroring each mode to local storage and the other changers of the page", async (start, modes) => {
    window.localStorage.setItem("theme", start);
    const shown = render(
      <LanguageProvider>
        <ThemeChanger />
        <ThemeChanger />
      </LanguageProvider>,
    );
    await settle();
    expect(button(shown.container)?.getAttribute("aria-label")).toBe("Change appearance");
    for (const mode of modes) {
      button(shown.container)!.click();
      await settle();
      expect(modesShown(shown.container)).toEqual([mode, mode]);
      expect(window.localStorage.getItem("theme")).toBe(mode);
    }
    system.switchTo(true);
    await settle();
    expect(theme()).toBe(modes.at(-1) === "system" ? "dark" : modes.at(-1));
    shown.unmount();
  });

  it("follows another window through the storage event, a removal meaning system", async () => {
    const shown = page(true);
    await settle();
    window.dispatchEvent(new StorageEvent("storage", { key: "theme", newValue: "dark" }));
    await settle();
    expect(theme()).toBe("dark");
    window.dispatchEvent(new StorageEvent("storage", { key: "theme", newValue: null }));
    await settle();
    expect(theme()).toBe("light");
    shown.unmount();
  });

  it("still cycles when local storage is unavailable", async () => {
    const restore = withoutLocalStorage();
    try {
      const shown = page();
      await settle();
      button(shown.container)!.click();
      await settle();
      expect(theme()).toBe("light");
      button(shown.container)!.click();
      await settle();
      expect(theme()).toBe("dark");
      shown.unmount();
    } finally {
      restore();
    }
  });
});

describe("ThemeChanger in the desktop app", () => {
  let desktop: FakeDesktop;
  let uninstall: () => void;
  beforeEach(() => {
    desktop = new FakeDesktop("main");
    uninstall = desktop.install();
  });
  afterEach(() => uninstall());

  it("takes the mode stored in settings.json over local storage once it is read", async () => {
    window.localStorage.setItem("theme", "light");
    desktop.document("settings.json").set("theme", { value: "dark" });
    const shown = page(true);
    expect(theme()).toBe("light");
    await settle();
    expect(theme()).toBe("dark");

    // the settings window changed it
    desktop.changeElsewhere("settings.json", "theme", { value: "system" });
    await settle();
    expect(theme()).toBe("light");
    shown.unmount();
  });

  it("stores a click as the shared setting", async () => {
    const shown = page();
    await settle();
    button(shown.container)!.click();
    await settle(10);
    expect(desktop.saved.get("settings.json")?.at(-1)).toEqual({ theme: { value: "light" } });
    shown.unmount();
  });
});
