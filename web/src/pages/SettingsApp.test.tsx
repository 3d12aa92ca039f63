// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CLOSE_REQUESTED_EVENT } from "../shell/desktop";
import { SETTINGS_SNAPSHOT_EVENT } from "../shell/settings-relay";
import { FakeDesktop, deferred, render, settle, type Rendered } from "../shell/testing";
import SettingsApp from "./SettingsApp";
import { choose } from "./settings/testing";

let fake: FakeDesktop;
let uninstall: () => void;
let page: Rendered | undefined;
beforeEach(() => {
  window.localStorage.clear();
  fake = new FakeDesktop("settings");
  fake.handlers.set("settings_snapshot", () => ({ revision: 0, data: null }));
  fake.handlers.set("plugin:window|close", () => null);
  fake.handlers.set("plugin:window|destroy", () => null);
  uninstall = fake.install();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const snapshot = (revision: number) => ({
  revision,
  data: {
    context: "ctx",
    props: { fileType: "video", inputFormat: "mp4", inputFormats: ["mp4"], outputFormat: "mkv" },
    settings: {},
    argsString: "",
    windowTitle: "Settings for MP4 to MKV",
  },
});
const text = () => page!.container.textContent ?? "";
const button = (label: string) => [...page!.container.querySelectorAll("button")].find((b) => b.textContent === label)!;
const commands = () => fake.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith("plugin:window") || cmd === "send_settings_action");

async function open() {
  page = render(<SettingsApp />);
  await settle();
}

describe("SettingsApp", () => {
  it("waits for the first snapshot with data, and says when it cannot load", async () => {
    await open();
    expect(text()).toBe("Loading settings…");
    act(() => fake.deliver(SETTINGS_SNAPSHOT_EVENT, snapshot(1)));
    expect(text()).toContain("Video & audio");
    page!.unmount();

    fake.handlers.set("settings_snapshot", () => {
      throw new Error("Read settings from the settings window");
    });
    await open();
    expect(text()).toBe("Couldn’t load settings.");
  });

  it("sends edits one after another past a failed one, and says the failed one did not sync", async () => {
    const first = deferred();
    const sent: unknown[] = [];
    fake.handlers.set("send_settings_action", async ({ action }) => {
      sent.push(action);
      if (sent.length === 1) {
        await first.promise;
        throw new Error("The converter is closed");
      }
      return null;
    });
    fake.handlers.set("settings_snapshot", () => snapshot(1));
    await open();
    act(() => button("Clear All").click());
    act(() => button("Clear All").click());
    await settle();
    expect(sent).toHaveLength(1);
    first.resolve();
    await settle();
    expect(sent).toEqual([
      { context: "ctx", kind: "clear" },
      { context: "ctx", kind: "clear" },
    ]);
    expect(page!.container.querySelector('[role="alert"]')?.textContent).toBe("Couldn’t sync settings. Please try again.");
  });

  it("closes only after the edits, the settings writes and the language write are through", async () => {
    const edit = deferred();
    const saves = deferred();
    fake.handlers.set("send_settings_action", () => edit.promise.then(() => null));
    fake.hooks.set("plugin:store|save", () => saves.promise);
    fake.handlers.set("settings_snapshot", () => snapshot(1));
    await open();
    act(() => button("Clear All").click());
    act(() => page!.container.querySelector<HTMLInputElement>('[data-group="files"] input[type="checkbox"]')!.click());
    choose(page!.container.querySelector<HTMLSelectElement>("select[data-language-selector]")!, "de");
    await settle();
    // The page speaks German now.
    act(() => button("Fertig").click());
    await settle();
    const written = fake.calledWith("plugin:store|set").map((args) => args.key);
    expect(written).toEqual(expect.arrayContaining(["use_last_opened_location", "preference"]));
    edit.resolve();
    await settle();
    expect(commands()).not.toContain("plugin:window|close");
    saves.resolve();
    await settle();
    expect(commands().filter((c) => c === "plugin:window|close")).toHaveLength(1);
  });

  it("holds a title-bar close request and closes the way Done does", async () => {
    const edit = deferred();
    fake.handlers.set("send_settings_action", () => edit.promise.then(() => null));
    fake.handlers.set("settings_snapshot", () => snapshot(1));
    await open();
    expect(fake.calledWith("plugin:event|listen")).toContainEqual({ event: CLOSE_REQUESTED_EVENT });
    act(() => button("Clear All").click());
    act(() => fake.deliver(CLOSE_REQUESTED_EVENT, { label: "settings" }));
    await settle();
    expect(commands()).toEqual(["send_settings_action"]);
    edit.resolve();
    await settle();
    expect(commands()).toEqual(["send_settings_action", "plugin:window|close"]);
    // The close asks again; the page is closing now and lets the window go.
    act(() => fake.deliver(CLOSE_REQUESTED_EVENT, { label: "settings" }));
    await settle();
    expect(commands()).toEqual(["send_settings_action", "plugin:window|close", "plugin:window|destroy"]);
  });
});
