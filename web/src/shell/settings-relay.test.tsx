// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SETTINGS_ACTION_EVENT, SETTINGS_SNAPSHOT_EVENT, useRemoteSettings, useSettingsRelay, type SettingsAction, type SettingsRelay } from "./settings-relay";
import { FakeDesktop, deferred, render, settle, type Rendered } from "./testing";

let fake: FakeDesktop;
let uninstall: () => void;
let page: Rendered | undefined;
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  fake = new FakeDesktop("main");
  uninstall = fake.install();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall();
  vi.restoreAllMocks();
});

let relay: SettingsRelay;
function Publisher({ enabled, data, onAction }: { enabled: boolean; data: unknown; onAction: (a: SettingsAction) => void }) {
  relay = useSettingsRelay(enabled, data, onAction);
  return <span data-error={relay.error} />;
}

describe("useSettingsRelay", () => {
  it("publishes each change in order, past a failed publication, and flags the failure", async () => {
    const first = deferred();
    const published: unknown[] = [];
    fake.handlers.set("publish_settings_snapshot", async ({ data }) => {
      if (published.length === 0) {
        published.push(data);
        await first.promise;
        throw new Error("Only the converter can publish its settings");
      }
      published.push(data);
      return null;
    });
    const element = (n: number) => <Publisher enabled data={{ context: "a", n }} onAction={() => {}} />;
    page = render(element(1));
    page.rerender(element(2));
    page.rerender(element(3));
    await settle();
    expect(published).toEqual([{ context: "a", n: 1 }]);
    first.resolve();
    await settle();
    expect(published).toEqual([1, 2, 3].map((n) => ({ context: "a", n })));
    expect(page.container.querySelector("span")?.getAttribute("data-error")).toBe("true");
  });

  it("hands on only the actions made on the data it holds, and none once disabled", async () => {
    fake.handlers.set("publish_settings_snapshot", () => null);
    const heard: SettingsAction[] = [];
    const element = (enabled: boolean, context: string) => <Publisher enabled={enabled} data={{ context }} onAction={(a) => heard.push(a)} />;
    page = render(element(true, "old"));
    page.rerender(element(true, "new"));
    await settle();
    act(() => fake.deliver(SETTINGS_ACTION_EVENT, { context: "old", kind: "clear" }));
    act(() => fake.deliver(SETTINGS_ACTION_EVENT, { context: "new", kind: "install" }));
    page.rerender(element(false, "new"));
    act(() => fake.deliver(SETTINGS_ACTION_EVENT, { context: "new", kind: "clear" }));
    expect(heard).toEqual([{ context: "new", kind: "install" }]);
    expect(fake.listenerCount(SETTINGS_ACTION_EVENT)).toBe(0);
  });

  it("opens the settings window after publishing, and says so when that fails", async () => {
    fake.handlers.set("publish_settings_snapshot", () => null);
    fake.handlers.set("open_settings_window", () => {
      throw new Error("Open settings from the converter");
    });
    page = render(<Publisher enabled={false} data={{ context: "c" }} onAction={() => {}} />);
    await act(() => relay.open());
    expect(fake.calls.map((c) => c.cmd)).toEqual(["publish_settings_snapshot", "open_settings_window"]);
    expect(relay.error).toBe(true);
    expect(errors).toHaveBeenCalledWith("Could not open settings:", expect.objectContaining({ message: "Open settings from the converter" }));
  });
});

describe("useRemoteSettings", () => {
  let seen: ReturnType<typeof useRemoteSettings>;
  function Reader() {
    seen = useRemoteSettings();
    return null;
  }

  it("keeps the newest revision whichever way it comes first", async () => {
    fake = new FakeDesktop("settings");
    uninstall();
    uninstall = fake.install();
    const fetched = deferred<unknown>();
    fake.handlers.set("settings_snapshot", () => fetched.promise);
    page = render(<Reader />);
    act(() => fake.deliver(SETTINGS_SNAPSHOT_EVENT, { revision: 5, data: { context: "five" } }));
    fetched.resolve({ revision: 4, data: { context: "four" } });
    await settle();
    expect(seen.data).toEqual({ context: "five" });
    act(() => fake.deliver(SETTINGS_SNAPSHOT_EVENT, { revision: 6, data: null }));
    expect(seen.data).toBeNull();
    expect(seen.loadError).toBe(false);
  });
});
