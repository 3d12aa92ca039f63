// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeDesktop, render, settle, type Rendered } from "../shell/testing";
import UpdateApp, { UPDATE_STATE_EVENT, type UpdateSnapshot } from "./UpdateApp";

let fake: FakeDesktop;
let uninstall: () => void;
let page: Rendered | undefined;

const base = { revision: 1, currentVersion: "2.0.1", latestVersion: null, notes: null, downloaded: 0, total: null, error: null };

beforeEach(() => {
  fake = new FakeDesktop("update");
  fake.handlers.set("update_snapshot", () => ({ ...base, phase: "" }));
  fake.handlers.set("plugin:window|set_title", () => null);
  fake.handlers.set("plugin:window|close", () => null);
  fake.handlers.set("fit_utility_window", () => null);
  uninstall = fake.install();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall();
  vi.restoreAllMocks();
});

async function open(snapshot?: Partial<UpdateSnapshot>) {
  if (snapshot) fake.handlers.set("update_snapshot", () => ({ ...base, ...snapshot }));
  page = render(<UpdateApp />);
  await settle();
  return page.container;
}

function view(container: HTMLElement) {
  const progress = container.querySelector("progress");
  return {
    heading: container.querySelector("h1")?.textContent,
    version: container.querySelector("[data-version]")?.textContent ?? null,
    notes: container.querySelector<HTMLElement>("[data-notes]")?.textContent ?? null,
    bar: progress ? (progress.hasAttribute("value") ? `${progress.getAttribute("value")}/${progress.getAttribute("max")}` : "indeterminate") : null,
    amount: container.querySelector("[data-amount]")?.textContent ?? null,
    spinner: container.querySelector('[role="status"]')?.getAttribute("aria-label") ?? null,
    alert: container.querySelector('[role="alert"]')?.textContent ?? null,
    buttons: [...container.querySelectorAll("button")].map((b) => `${b.textContent}${b.className.includes("btn-primary") ? "*" : ""}`),
  };
}

describe("UpdateApp", () => {
  it.each<[string, Partial<UpdateSnapshot>, Partial<ReturnType<typeof view>>]>([
    ["before any check", { phase: "" }, { heading: "Checking for updates", spinner: "Checking for updates", buttons: [] }],
    ["up to date", { phase: "current" }, { heading: "You’re up to date", version: "Morphelio 2.0.1", buttons: ["Done*"] }],
    [
      "available without notes",
      { phase: "available", latestVersion: "2.1.0" },
      { heading: "An update is ready", version: "Version 2.1.0", notes: null, buttons: ["Update & restart*", "Later"] },
    ],
    ["available with notes", { phase: "available", latestVersion: "2.1.0", notes: "Faster.\nSmaller." }, { notes: "Faster.\nSmaller." }],
    [
      "downloading, size unknown",
      { phase: "downloading", latestVersion: "2.1.0", downloaded: 5_242_880 },
      { heading: "Downloading update", bar: "indeterminate", amount: "5.2 MB", spinner: null, buttons: [] },
    ],
    ["downloading, size known", { phase: "downloading", downloaded: 5_242_880, total: 10_485_760 }, { bar: "5242880/10485760", amount: "5.2 MB / 10.5 MB" }],
    ["verifying", { phase: "verifying", downloaded: 10, total: 10 }, { heading: "Verifying update", amount: "10 bytes / 10 bytes", buttons: [] }],
    ["installing", { phase: "installing" }, { heading: "Installing update", spinner: "Installing update", buttons: [] }],
    [
      "error",
      { phase: "error", error: "Couldn’t check for updates. Check your connection and try again." },
      { heading: "Couldn’t check for updates", alert: "Couldn’t check for updates. Check your connection and try again.", buttons: ["Try again*", "Done"] },
    ],
    [
      "a copy the package manager installed",
      { phase: "managed" },
      { heading: "Updates come from your package manager", version: "Morphelio 2.0.1", alert: null, buttons: ["Done*"] },
    ],
    ["an unknown phase", { phase: "later" }, { heading: "An update is ready", buttons: ["Done"] }],
  ])("shows %s", async (_name, snapshot, expected) => {
    const container = await open(snapshot);
    expect(view(container)).toMatchObject(expected);
    expect(container.querySelector("img")?.getAttribute("alt")).toBe("Morphelio");
  });

  it.each([
    [
      "de",
      { phase: "error", error: "Couldn’t check for updates. Check your connection and try again." },
      "Softwareaktualisierung",
      ["Erneut versuchen*", "Fertig"],
      "Suche nach Updates fehlgeschlagen",
      "Die Suche nach Updates ist fehlgeschlagen. Prüfen Sie Ihre Verbindung und versuchen Sie es erneut.",
    ],
    [
      "ja",
      { phase: "available", latestVersion: "2.1.0" },
      "ソフトウェア・アップデート",
      ["アップデートして再起動*", "後で"],
      "アップデートの準備ができました",
      null,
    ],
  ])("shows its title, heading, failure and buttons in %s", async (language, snapshot, title, buttons, heading, alert) => {
    window.localStorage.setItem("morphelio.language", language);
    try {
      const shown = view(await open(snapshot));
      expect(shown.buttons).toEqual(buttons);
      expect(shown.heading).toBe(heading);
      expect(shown.alert).toBe(alert);
      expect(fake.calledWith("plugin:window|set_title").at(-1)).toEqual({ label: "update", value: title });
    } finally {
      window.localStorage.removeItem("morphelio.language");
    }
  });

  it("keeps a newer event over a slower command answer", async () => {
    const answer = deferred<UpdateSnapshot>();
    fake.handlers.set("update_snapshot", () => answer.promise);
    page = render(<UpdateApp />);
    await settle();
    act(() => fake.deliver(UPDATE_STATE_EVENT, { ...base, revision: 5, phase: "current" }));
    answer.resolve({ ...base, revision: 4, phase: "error", error: "old" });
    await settle();
    expect(view(page.container).heading).toBe("You’re up to date");
  });

  it("shows a refused installation and brings the buttons back", async () => {
    const container = await open({ phase: "available", latestVersion: "2.1.0" });
    const pressed = deferred<void>();
    fake.handlers.set("install_update", () => pressed.promise.then(() => Promise.reject(new Error("Finish converting and save your result before updating."))));
    act(() => container.querySelector<HTMLButtonElement>("button.btn-primary")!.click());
    await settle();
    expect(view(container).buttons).toEqual([]);
    pressed.resolve();
    await settle();
    expect(view(container)).toMatchObject({ alert: "Finish converting and save your result before updating.", buttons: ["Update & restart*", "Later"] });
  });

  it("asks again when trying again, titles the window and closes it", async () => {
    const container = await open({ phase: "error", error: "Couldn’t check for updates. Check your connection and try again." });
    fake.handlers.set("check_for_updates", () => ({ ...base, revision: 2, phase: "current" }));
    act(() => container.querySelector<HTMLButtonElement>("button.btn-primary")!.click());
    await settle();
    expect(fake.calledWith("check_for_updates")).toEqual([{ force: true }]);
    expect(fake.calledWith("plugin:window|set_title")).toEqual([{ label: "update", value: "Software update" }]);
    act(() => container.querySelector<HTMLButtonElement>("[data-close]")!.click());
    await settle();
    expect(fake.calledWith("plugin:window|close")).toEqual([{ label: "update" }]);
  });
});
