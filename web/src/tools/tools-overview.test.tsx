// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeDesktop, render, settle, type Rendered } from "../shell/testing";
import {
  formatDownloadSize,
  installedToolIds,
  TOOLS_EVENTS,
  useToolsOverview,
  waitForInstallFinished,
  type InstallState,
  type ToolsHook,
  type ToolsOverview,
} from "./tools-overview";
import { IDLE_INSTALL, overviewWith } from "./testing";

const MIB = 1048576;
const idle = IDLE_INSTALL;
const overview = (installed: string[], install: InstallState = idle): ToolsOverview => overviewWith(installed, {}, install);

let fake: FakeDesktop;
let uninstall: () => void;
let page: Rendered | undefined;
let hook: ToolsHook;

function Probe() {
  hook = useToolsOverview();
  return null;
}

beforeEach(() => {
  fake = new FakeDesktop("tool-setup");
  uninstall = fake.install();
});

afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall();
  vi.restoreAllMocks();
});

async function mount() {
  page = render(<Probe />);
  await settle();
}

describe("useToolsOverview", () => {
  it("applies only the newest of two loads, and only it clears loading", async () => {
    const answers = Array.from({ length: 5 }, () => deferred<ToolsOverview>());
    let asked = 0;
    fake.handlers.set("tools_overview", () => answers[asked++].promise);
    await mount();
    answers[0].resolve(overview([]));
    await settle();
    const texRow = () => hook.overview!.tools.find((row) => row.id === "tex")!.installed;

    // The older answer first: nothing changes until the newer one ends.
    const older = hook.refresh(false);
    const newer = hook.refresh(true);
    answers[1].resolve(overview(["tex"]));
    await settle();
    expect(hook.loading).toBe(true);
    expect(texRow()).toBe(false);
    await expect(older).resolves.toMatchObject({ platform: "linux_x86_64" });
    answers[2].resolve(overview(["ffmpeg"]));
    await newer;
    await settle();
    expect(hook.loading).toBe(false);
    expect(texRow()).toBe(false);

    // The newer answer first: the older one arriving later is dropped.
    const stale = hook.refresh(false);
    const latest = hook.refresh(false);
    answers[4].resolve(overview(["tex"]));
    await latest;
    await settle();
    expect(hook.loading).toBe(false);
    answers[3].resolve(overview([]));
    await stale;
    await settle();
    expect(texRow()).toBe(true);
    expect(fake.calledWith("tools_overview").map((args) => args.refresh)).toEqual([false, false, true, false, false]);
  });

  it("never sets loading for a silent load, and still clears the last failure", async () => {
    let failing = true;
    fake.handlers.set("tools_overview", () => {
      if (failing) throw new Error("Catalogue unreadable");
      return overview([]);
    });
    await mount();
    expect(hook.error).toMatchObject({ message: "Catalogue unreadable" });
    expect(hook.loading).toBe(false);
    failing = false;
    fake.deliver(TOOLS_EVENTS.catalogue, null);
    await settle(1);
    expect(hook.loading).toBe(false);
    expect(hook.error).toBeNull();
  });

  it("shows the running install's report from the first load, and keeps every tool's report", async () => {
    const report = { tool: "ffmpeg", phase: "downloading", percent: 40, overallPercent: 20 };
    fake.handlers.set("tools_overview", () => overview([], { ...idle, running: true, queue: ["ffmpeg", "magick"], current: report }));
    await mount();
    expect(hook.installing).toBe(true);
    expect(hook.progress).toEqual({ ffmpeg: report });
    fake.deliver(TOOLS_EVENTS.progress, { tool: "magick", phase: "downloading", percent: 5, overallPercent: 60 });
    await settle(1);
    expect(Object.keys(hook.progress)).toEqual(["ffmpeg", "magick"]);
    expect(hook.overview!.install).toMatchObject({ overallPercent: 60, current: { tool: "magick" } });
  });

  it("takes events that come before the first overview without making one up", async () => {
    const first = deferred<ToolsOverview>();
    fake.handlers.set("tools_overview", () => first.promise);
    await mount();
    const report = { tool: "pandoc", phase: "verifying", percent: 90, overallPercent: 90 };
    const ended = { ...idle, completed: ["pandoc"] };
    fake.deliver(TOOLS_EVENTS.progress, report);
    fake.deliver(TOOLS_EVENTS.detection, { pending: ["tex"] });
    fake.deliver(TOOLS_EVENTS.finished, ended);
    await settle(1);
    expect(hook.overview).toBeNull();
    expect(hook.loading).toBe(true);
    expect(hook.progress).toEqual({ pandoc: report });
    expect(hook.checkingTools).toEqual(["tex"]);
    expect(hook.finished).toEqual(ended);
    fake.deliver(TOOLS_EVENTS.detection, {});
    await settle(1);
    expect(hook.checkingTools).toEqual([]);
  });

  it("shows an install at once and rolls it back when the native side refuses it", async () => {
    const reload = deferred<ToolsOverview>();
    let loadsSeen = 0;
    fake.handlers.set("tools_overview", () => (loadsSeen++ === 0 ? overview([]) : reload.promise));
    fake.handlers.set("install_tools", () => {
      throw new Error("Tools are already being installed");
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount();
    fake.deliver(TOOLS_EVENTS.progress, { tool: "ffmpeg", overallPercent: 3 });
    await settle(1);
    let refused: unknown;
    const started = hook.install(["ffmpeg"]).catch((failure) => (refused = failure));
    await settle(1);
    expect(hook.installing).toBe(false);
    expect(hook.progress).toEqual({});
    expect(hook.overview!.install.queue).toEqual(["ffmpeg"]);
    reload.resolve(overview([], { ...idle, running: true, queue: ["magick"] }));
    await started;
    await settle();
    expect(refused).toMatchObject({ message: "Tools are already being installed" });
    expect(hook.installing).toBe(true);
    expect(hook.overview!.install.queue).toEqual(["magick"]);
  });

  it("reloads on a change of the tools and passes cancel on", async () => {
    fake.handlers.set("tools_overview", () => overview(fake.calledWith("tools_overview").length > 1 ? ["tex"] : []));
    fake.handlers.set("cancel_tool_install", () => null);
    await mount();
    fake.deliver(TOOLS_EVENTS.changed, null);
    await settle();
    expect(hook.overview!.tools.find((row) => row.id === "tex")!.installed).toBe(true);
    await hook.cancel();
    expect(fake.calledWith("cancel_tool_install")).toEqual([{}]);
  });

  it.each([
    { installed: ["ffmpeg", "pandoc", "magick"], written: true },
    { installed: ["ffmpeg", "pandoc"], written: false },
    { installed: [], written: false },
  ])("notes the optional dependencies only when all three are there ($installed)", async ({ installed, written }) => {
    fake.handlers.set("tools_overview", () => overview(installed));
    await mount();
    const saved = fake.saved.get("settings.json") ?? [];
    expect(saved.map((document) => document.installed_optional_dependencies)).toEqual(written ? [{ value: true }] : []);
    expect(fake.calledWith("plugin:store|set").every((args) => (args.value as { value: unknown }).value === true)).toBe(true);
  });

  it("registers every listener before the first load and removes them all, a late one included", async () => {
    const late = deferred<() => void>();
    const lateRemoved = vi.fn();
    const bridge = window.__QUORVEX_INTERNALS__ as unknown as { listen: (event: string, handler: unknown) => unknown };
    const plain = bridge.listen;
    bridge.listen = (event, handler) => {
      if (event === TOOLS_EVENTS.catalogue) return late.promise;
      return plain(event, handler);
    };
    fake.handlers.set("tools_overview", () => overview([]));
    await mount();
    expect(fake.calledWith("tools_overview")).toEqual([]);
    late.resolve(lateRemoved);
    await settle();
    expect(fake.calledWith("tools_overview")).toEqual([{ refresh: false }]);
    page!.unmount();
    page = undefined;
    for (const event of Object.values(TOOLS_EVENTS)) expect(fake.listenerCount(event)).toBe(0);
    expect(lateRemoved).toHaveBeenCalledOnce();
  });

  it("drops a listener whose registration ends after unmount, and never loads", async () => {
    const late = deferred<() => void>();
    const lateRemoved = vi.fn();
    const bridge = window.__QUORVEX_INTERNALS__ as unknown as { listen: (event: string, handler: unknown) => unknown };
    const plain = bridge.listen;
    bridge.listen = (event, handler) => (event === TOOLS_EVENTS.changed ? late.promise : plain(event, handler));
    await mount();
    page!.unmount();
    page = undefined;
    late.resolve(lateRemoved);
    await settle();
    expect(lateRemoved).toHaveBeenCalledOnce();
    expect(fake.calledWith("tools_overview")).toEqual([]);
  });
});

describe("helpers", () => {
  it.each([
    [0, ""],
    [undefined, ""],
    // the desktop's powers of 1000, as every other size the windows show
    [524288, "524.3 kB"],
    [100 * MIB, "104.9 MB"],
    [1000 * MIB, "1.0 GB"],
    [2048 * MIB, "2.1 GB"],
  ])("formatDownloadSize(%s) is %j", (bytes, label) => {
    expect(formatDownloadSize(bytes)).toBe(label);
  });

  it("waits for the next end of a run only", async () => {
    const ended = waitForInstallFinished();
    const payload = { ...idle, completed: ["tex"] };
    fake.deliver(TOOLS_EVENTS.finished, payload);
    fake.deliver(TOOLS_EVENTS.finished, idle);
    await expect(ended).resolves.toEqual(payload);
    expect(fake.listenerCount(TOOLS_EVENTS.finished)).toBe(0);
  });

  it("asks the native side for the installed tools", async () => {
    fake.handlers.set("installed_tools", () => ["ffmpeg"]);
    await expect(installedToolIds(true)).resolves.toEqual(["ffmpeg"]);
    expect(fake.calledWith("installed_tools")).toEqual([{ refresh: true }]);
  });
});
