// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeDesktop, render, settle, withoutLocalStorage } from "../testing";
import { LanguageProvider, useLanguage, type LanguageContextValue } from "./LanguageProvider";
import { LanguageSelector } from "./LanguageSelector";

let seen: LanguageContextValue;
function Probe() {
  seen = useLanguage();
  return <span data-locale={seen.locale}>{seen.t("Close")}</span>;
}

function setLocal(value: string | null) {
  if (value === null) window.localStorage.removeItem("morphelio.language");
  else window.localStorage.setItem("morphelio.language", value);
}

function storageEvent(newValue: string | null, key = "morphelio.language") {
  window.dispatchEvent(new StorageEvent("storage", { key, newValue }));
}

function select(container: HTMLElement): HTMLSelectElement {
  return container.querySelector("select[data-language-selector]")!;
}

async function choose(container: HTMLElement, value: string) {
  const box = select(container);
  box.value = value;
  box.dispatchEvent(new Event("change", { bubbles: true }));
  await settle();
}

beforeEach(() => {
  window.localStorage.clear();
  document.documentElement.setAttribute("lang", "en");
});
let restore: (() => void) | undefined;
afterEach(() => {
  restore?.();
  restore = undefined;
  vi.restoreAllMocks();
});

describe("LanguageProvider in the desktop app", () => {
  let desktop: FakeDesktop;
  let uninstall: () => void;
  beforeEach(() => {
    desktop = new FakeDesktop("settings");
    uninstall = desktop.install();
  });
  afterEach(() => uninstall());

  it("opens language.json without automatic saving, subscribes, then reads the stored preference", async () => {
    desktop.document("language.json").set("preference", "ja");
    const page = render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    expect(seen.ready).toBe(true);
    await settle();
    const commands = desktop.calls.map((call) => call.cmd);
    expect(commands.filter((cmd) => cmd.startsWith("plugin:store|"))).toEqual(["plugin:store|load", "plugin:store|get"]);
    expect(commands).toContain("plugin:os|locale");
    expect(desktop.calledWith("plugin:store|load")).toEqual([{ path: "language.json", options: { autoSave: false } }]);
    expect(seen.locale).toBe("ja");
    expect(page.container.textContent).toBe("閉じる");

    // another window chose German: the store's change event switches this one
    desktop.changeElsewhere("language.json", "preference", "de");
    await settle();
    expect(seen.preference).toBe("de");
    expect(page.container.querySelector("section")?.getAttribute("data-converter-language")).toBe("de");
    page.unmount();
  });

  it.each<[string, string | null, unknown, string]>([
    ["a local choice wins over the store", "ko", "ja", "ko"],
    ["a local 'system' wins over the store too", "system", "ja", "system"],
    ["a stored null is no choice", null, null, "system"],
    ["a stored value that is no language reads as system", null, "klingon", "system"],
    ["an unusable local value leaves the store in charge", "klingon", "it", "it"],
  ])("%s", async (_, local, stored, preference) => {
    setLocal(local);
    if (stored !== null) desktop.document("language.json").set("preference", stored as string);
    const page = render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    expect(seen.preference).toBe(preference);
    page.unmount();
  });

  it.each([
    ["a change heard from the store", (d: FakeDesktop) => d.changeElsewhere("language.json", "preference", "fr")],
    ["a storage event", () => storageEvent("fr")],
  ])("never lets the first read undo %s that arrived while it ran", async (_, change) => {
    desktop.document("language.json").set("preference", "ja");
    const read = deferred();
    desktop.hooks.set("plugin:store|get", () => read.promise);
    const page = render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    change(desktop);
    await settle();
    read.resolve();
    await settle();
    expect(seen.preference).toBe("fr");
    page.unmount();
  });

  it("follows another window through the storage event, a removal meaning system", async () => {
    const page = render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    storageEvent("zh-TW");
    await settle();
    expect(seen.locale).toBe("zh-Hant");
    storageEvent("something", "theme");
    storageEvent(null);
    await settle();
    expect(seen.preference).toBe("system");
    page.unmount();
  });

  it("puts the system's own language before the browser's", async () => {
    uninstall();
    uninstall = new FakeDesktop("main", { platform: "linux", locale: "it-IT" }).install();
    const page = render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    expect(seen.locale).toBe("it");
    page.unmount();
  });

  it("stores a choice locally and in the store, each write followed by a save, in call order", async () => {
    const page = render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    const slow = deferred();
    desktop.hooks.set("plugin:store|set", (args) => (args.value === "de" ? slow.promise : undefined));
    seen.chooseLanguage("de-AT");
    seen.chooseLanguage("ja");
    expect(window.localStorage.getItem("morphelio.language")).toBe("ja");
    const flushed = seen.flushLanguage();
    slow.resolve();
    await flushed;
    const writes = desktop.calls.filter((call) => /set|save/.test(call.cmd)).map((call) => `${call.cmd.split("|")[1]} ${call.args.value ?? ""}`);
    expect(writes).toEqual(["set de", "save ", "set ja", "save "]);
    expect(desktop.saved.get("language.json")?.at(-1)).toEqual({ preference: "ja" });
    page.unmount();
  });

  it.each([
    [true, true, false],
    [false, true, false],
    [true, false, false],
    [false, false, true],
  ])("local storage kept: %s, store kept: %s: status line %s", async (localOk, storeOk, shown) => {
    if (!localOk) restore = withoutLocalStorage();
    if (!storeOk)
      desktop.hooks.set("plugin:store|save", () => {
        throw new Error("Could not save the file");
      });
    const page = render(
      <LanguageProvider>
        <Probe />
        <LanguageSelector />
      </LanguageProvider>,
    );
    await settle();
    await choose(page.container, "de");
    await seen.flushLanguage();
    await settle();
    expect(seen.locale).toBe("de"); // the language switches whatever happened to the writes
    const status = page.container.querySelector('[role="status"]');
    expect(status?.textContent ?? null).toBe(shown ? "Sprache geändert. Ihre Auswahl konnte nicht gespeichert werden." : null);
    page.unmount();
  });
});

describe("LanguageProvider in a browser", () => {
  it("shows the status line when local storage refuses the choice", async () => {
    restore = withoutLocalStorage();
    const page = render(
      <LanguageProvider>
        <Probe />
        <LanguageSelector />
      </LanguageProvider>,
    );
    await settle();
    expect(select(page.container).disabled).toBe(false);
    await choose(page.container, "fr");
    expect(seen.locale).toBe("fr");
    expect(seen.saveError).toBe(true);
    page.unmount();
  });

  it("sets the document's language and gives the old one back when it goes away", async () => {
    const page = render(
      <LanguageProvider hostLocale="ko">
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    expect(document.documentElement.getAttribute("lang")).toBe("ko");
    seen.chooseLanguage("es");
    await settle();
    expect(document.documentElement.getAttribute("lang")).toBe("es");
    page.unmount();
    expect(document.documentElement.getAttribute("lang")).toBe("en");
    window.localStorage.clear();

    const embedded = render(
      <LanguageProvider embedded hostLocale="ja">
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    expect(seen.locale).toBe("ja");
    expect(document.documentElement.getAttribute("lang")).toBe("en");
    embedded.unmount();
  });

  it("fails outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("Converter UI requires LanguageProvider");
  });
});

describe("LanguageSelector", () => {
  it("offers system and the ten languages in their own names and hides behind a dialog's selector", async () => {
    function Page({ dialog }: { dialog: boolean }) {
      return (
        <LanguageProvider>
          <div id="page">
            <LanguageSelector />
          </div>
          {dialog && (
            <div id="dialog">
              <LanguageSelector inDialog bordered />
            </div>
          )}
        </LanguageProvider>
      );
    }
    const page = render(<Page dialog={false} />);
    await settle();
    const options = Array.from(select(page.container).options).map((option) => `${option.value}:${option.textContent}`);
    expect(options).toEqual([
      "system:System default",
      "en:English",
      "de:Deutsch",
      "es:Español",
      "pt-BR:Português (Brasil)",
      "fr:Français",
      "it:Italiano",
      "ja:日本語",
      "ko:한국어",
      "zh-Hant:繁體中文",
      "zh-Hans:简体中文",
    ]);
    expect(select(page.container).getAttribute("aria-label")).toBe("Language");

    page.rerender(<Page dialog />);
    await settle();
    expect(page.container.querySelectorAll("select")).toHaveLength(1);
    expect(page.container.querySelector("#dialog select")).not.toBeNull();

    page.rerender(<Page dialog={false} />);
    await settle();
    expect(page.container.querySelector("#page select")).not.toBeNull();
    page.unmount();
  });
});

describe("LanguageProvider with a language still to load", () => {
  it("renders nothing until the chosen language is there, then keeps it until the next one is", async () => {
    // A page of its own, whose loaded languages are English alone.
    vi.resetModules();
    const fresh = await import("../testing");
    const { act } = await import("react");
    const { LanguageProvider: Provider, useLanguage: use } = await import("./LanguageProvider");
    const { TRANSLATIONS } = await import("./dictionaries");
    let value: LanguageContextValue | undefined;
    function Texts() {
      value = use();
      return <span>{value.t("Close")}</span>;
    }
    setLocal("de");
    const page = fresh.render(
      <Provider>
        <Texts />
      </Provider>,
    );
    expect(page.container.textContent).toBe("");
    await vi.waitFor(async () => {
      await fresh.settle(1);
      expect(page.container.textContent).toBe(TRANSLATIONS.de.Close);
    });

    act(() => value!.chooseLanguage("ja"));
    expect(page.container.textContent).toBe(TRANSLATIONS.de.Close);
    await vi.waitFor(async () => {
      await fresh.settle(1);
      expect(page.container.textContent).toBe(TRANSLATIONS.ja.Close);
    });
    page.unmount();
  });
});
