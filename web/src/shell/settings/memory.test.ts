// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OsInfo } from "../desktop";
import { FakeDesktop } from "../testing";

// The platform default is worked out once per page, so each case loads the module afresh.
async function freshMemoryModule() {
  vi.resetModules();
  return import("./memory");
}

let uninstall: (() => void) | undefined;
beforeEach(() => {
  uninstall = undefined;
});
afterEach(() => {
  uninstall?.();
  vi.restoreAllMocks();
});

describe("getDefaultMaxInMemoryFileSizeMB", () => {
  it.each<[string, Partial<OsInfo> | null | "browser", number]>([
    ["a browser", "browser", 500],
    ["the desktop app on Linux", { platform: "linux" }, 500],
    ["the desktop app on macOS", { platform: "macos" }, 500],
    ["the desktop app on another platform", { platform: "windows" }, 100],
  ])("is %j MB in %s", async (_, os, megabytes) => {
    if (os !== "browser") uninstall = new FakeDesktop("main", os).install();
    const memory = await freshMemoryModule();
    expect(await memory.getDefaultMaxInMemoryFileSizeMB()).toBe(megabytes);
  });

  it("is 100 MB and says why when the page has no platform", async () => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    uninstall = new FakeDesktop("main", null).install();
    const memory = await freshMemoryModule();
    expect(await memory.getDefaultMaxInMemoryFileSizeMB()).toBe(100);
    expect(warned).toHaveBeenCalledWith("Could not detect platform, using conservative default:", expect.any(Error));
  });
});

describe("getMaxInMemoryFileSizeMB", () => {
  it.each<[string, unknown, number]>([
    ["a stored size", { value: 250 }, 250],
    ["a fractional size", { value: 0.5 }, 0.5],
    ["zero", { value: 0 }, 500],
    ["a negative size", { value: -4 }, 500],
    ["a word", { value: "big" }, 500],
    ["a number as text", { value: "200" }, 500],
    ["null", { value: null }, 500],
    ["a bare number", 300, 500],
    ["nothing", undefined, 500],
  ])("gives %s as %j MB", async (_, stored, megabytes) => {
    const desktop = new FakeDesktop("main");
    if (stored !== undefined) desktop.document("settings.json").set("max_in_memory_file_size_mb", stored as never);
    uninstall = desktop.install();
    const memory = await freshMemoryModule();
    expect(await memory.getMaxInMemoryFileSizeMB()).toBe(megabytes);
    expect(await memory.getMaxInMemoryFileSizeBytes()).toBe(megabytes * 1_048_576);
  });

  it("gives the platform default and says why when the store cannot be read", async () => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    const desktop = new FakeDesktop("main");
    desktop.hooks.set("plugin:store|load", () => {
      throw new Error('Could not read "settings.json": Permission denied.');
    });
    uninstall = desktop.install();
    const memory = await freshMemoryModule();
    expect(await memory.getMaxInMemoryFileSizeMB()).toBe(500);
    expect(warned).toHaveBeenCalledWith("Could not load max in-memory file size from settings:", expect.any(Error));
  });

  it("in a browser is always the platform default", async () => {
    const memory = await freshMemoryModule();
    expect(await memory.getMaxInMemoryFileSizeMB()).toBe(500);
  });
});
