// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Json } from "../desktop";
import { deferred, FakeDesktop, render, settle } from "../testing";
import { flushSettings, SETTINGS_DEFAULTS, useSettings, type SettingsHook } from "./useSettings";

const hooks: Record<string, SettingsHook> = {};
function Probe({ name = "a" }: { name?: string }) {
  hooks[name] = useSettings();
  return null;
}

afterEach(() => vi.restoreAllMocks());

describe("useSettings in a browser", () => {
  it("is ready at once with the defaults and the browser's in-memory size", async () => {
    const page = render(<Probe />);
    expect(hooks.a.ready).toBe(true);
    expect(hooks.a.values).toEqual(SETTINGS_DEFAULTS);
    expect(hooks.a.memoryDefault).toBe(100);
    await settle();
    expect(hooks.a.values.max_in_memory_file_size_mb).toBe(500);
    expect(hooks.a.memoryDefault).toBe(500);
    hooks.a.update("max_concurrent_tasks", 6);
    await settle();
    expect(hooks.a.values.max_concurrent_tasks).toBe(6);
    page.unmount();
  });
});

describe("useSettings in the desktop app", () => {
  let desktop: FakeDesktop;
  let uninstall: () => void;
  const settings = () => desktop.document("settings.json");
  beforeEach(() => {
    desktop = new FakeDesktop("settings");
    uninstall = desktop.install();
  });
  afterEach(() => uninstall());

  it("reads every key, a missing or null value giving the default and the platform's in-memory size", async () => {
    settings().set("theme", { value: "dark" });
    settings().set("use_last_opened_location", { value: false });
    settings().set("auto_save_on_convert", { value: null });
    settings().set("check_updates_at_start", { value: false });
    settings().set("default_export_location", "/bare/value/is/no/setting");
    const page = render(<Probe />);
    expect(hooks.a.ready).toBe(false);
    expect(hooks.a.values.max_in_memory_file_size_mb).toBe(100);
    await settle();
    expect(hooks.a.ready).toBe(true);
    expect(hooks.a.error).toBe(false);
    expect(hooks.a.values).toEqual({
      default_export_location: "",
      use_last_opened_location: false,
      auto_save_on_convert: true,
      max_concurrent_tasks: 3,
      max_in_memory_file_size_mb: 500,
      check_updates_at_start: false,
      theme: "dark",
    });
    page.unmount();
  });

  it("shows a stored in-memory size as it is", async () => {
    settings().set("max_in_memory_file_size_mb", { value: 0 });
    const page = render(<Probe />);
    await settle();
    expect(hooks.a.values.max_in_memory_file_size_mb).toBe(0);
    page.unmount();
  });

  it.each([
    ["an update", () => hooks.a.update("theme", "light")],
    ["a change heard from another window", () => desktop.changeElsewhere("settings.json", "theme", { value: "light" })],
  ])("never lets a late first read undo %s", async (_, change) => {
    settings().set("theme", { value: "dark" });
    settings().set("max_concurrent_tasks", { value: 8 });
    const read = deferred();
    desktop.hooks.set("plugin:store|get", (args) => (args.key === "theme" ? read.promise : undefined));
    const page = render(<Probe />);
    await settle();
    change();
    await settle();
    read.resolve();
    await settle();
    expect(hooks.a.values.theme).toBe("light");
    expect(hooks.a.values.max_concurrent_tasks).toBe(8); // the other keys still load
    expect(hooks.a.ready).toBe(true);
    page.unmount();
  });

  it("follows changes from other windows, a removed key going back to its default", async () => {
    const page = render(<Probe />);
    await settle();
    desktop.changeElsewhere("settings.json", "max_concurrent_tasks", { value: 5 });
    desktop.changeElsewhere("settings.json", "unrelated", { value: 1 });
    await settle();
    expect(hooks.a.values.max_concurrent_tasks).toBe(5);
    desktop.changeElsewhere("settings.json", "max_concurrent_tasks");
    desktop.changeElsewhere("settings.json", "max_in_memory_file_size_mb", { value: null });
    await settle();
    expect(hooks.a.values.max_concurrent_tasks).toBe(3);
    expect(hooks.a.values.max_in_memory_file_size_mb).toBe(500);
    page.unmount();
  });

  it("writes through one chain per page, each write followed by a save, in call order", async () => {
    const page = render(
      <>
        <Probe name="a" />
        <Probe name="b" />
      </>,
    );
    await settle();
    const first = deferred();
    desktop.hooks.set("plugin:store|set", (args) => (args.key === "theme" ? first.promise : undefined));
    hooks.a.update("theme", "dark");
    hooks.b.update("max_concurrent_tasks", 2);
    hooks.a.update("theme", "system");
    await settle();
    expect(hooks.a.values.theme).toBe("system"); // at once in this page
    const writes = () =>
      desktop.calls
        .filter((call) => /\|(set|save)$/.test(call.cmd))
        .map((call) => (call.cmd.endsWith("save") ? "save" : `${call.args.key}=${JSON.stringify(call.args.value)}`));
    expect(writes()).toEqual(['theme={"value":"dark"}']); // b's write waits for a's
    desktop.hooks.delete("plugin:store|set");
    first.resolve();
    await flushSettings();
    expect(writes()).toEqual(['theme={"value":"dark"}', "save", 'max_concurrent_tasks={"value":2}', "save", 'theme={"value":"system"}', "save"]);
    expect(desktop.saved.get("settings.json")?.at(-1)).toMatchObject({ theme: { value: "system" } });
    await settle();
    expect(hooks.b.values.theme).toBe("system");
    page.unmount();
  });

  it("sets error after a failed write, goes on with the next one and clears error at the next update", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const page = render(<Probe />);
    await settle();
    desktop.hooks.set("plugin:store|save", () => {
      throw new Error('Could not save "settings.json": No space left on device.');
    });
    hooks.a.update("auto_save_on_convert", false);
    await flushSettings();
    await settle();
    expect(hooks.a.error).toBe(true);
    expect(logged).toHaveBeenCalledWith("Could not save preference:", expect.any(Error));
    desktop.hooks.delete("plugin:store|save");
    hooks.a.update("auto_save_on_convert", true);
    await settle();
    expect(hooks.a.error).toBe(false);
    await flushSettings();
    expect(desktop.saved.get("settings.json")?.at(-1)).toEqual({ auto_save_on_convert: { value: true } });
    await settle();
    expect(hooks.a.error).toBe(false);
    page.unmount();
  });

  it("sets error when the store cannot be read and keeps the defaults", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    desktop.hooks.set("plugin:store|load", () => {
      throw new Error('Could not load "settings.json": it is not valid JSON (parse error), so it was left untouched.');
    });
    const page = render(<Probe />);
    await settle();
    expect(hooks.a.error).toBe(true);
    expect(hooks.a.ready).toBe(true);
    expect(hooks.a.values.theme).toBe(null);
    expect(logged).toHaveBeenCalledWith("Could not load preferences:", expect.any(Error));
    page.unmount();
  });

  it("applies nothing when it goes away before loading has finished", async () => {
    settings().set("theme", { value: "dark" } as Json);
    const read = deferred();
    desktop.hooks.set("plugin:store|get", () => read.promise);
    const page = render(<Probe />);
    await settle();
    const before = hooks.a;
    page.unmount();
    read.resolve();
    await settle();
    expect(before.values.theme).toBe(null);
    desktop.changeElsewhere("settings.json", "theme", { value: "light" });
    await settle();
    expect(hooks.a).toBe(before);
  });
});
