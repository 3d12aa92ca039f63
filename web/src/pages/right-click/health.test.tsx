// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../shell/i18n";
import { deferred, FakeDesktop, render, settle, type Rendered } from "../../shell/testing";
import { createHealthMonitor, HEALTH_INTERVAL_MS, useMenuHealthCheck } from "./health";
import type { ShellMenuStatus } from "./menu";

const off = (reason: string | null, supported = true): ShellMenuStatus => ({ platform: "linux", supported, enabled: false, reason });
const on: ShellMenuStatus = { platform: "linux", supported: true, enabled: true, reason: null };

describe("createHealthMonitor", () => {
  it.each([
    { name: "the same reason once", answers: [off("approval_needed"), off("approval_needed")], notified: ["approval_needed"] },
    {
      name: "again once the menu worked in between",
      answers: [off("approval_needed"), on, off("approval_needed")],
      notified: ["approval_needed", "approval_needed"],
    },
    { name: "a changed reason", answers: [off("not_registered"), off("menu_unavailable")], notified: ["not_registered", "menu_unavailable"] },
    { name: "no reason as not registered", answers: [off(null), off("not_registered")], notified: [null] },
    { name: "a development build although unsupported", answers: [off("development_build", false)], notified: ["development_build"] },
    { name: "never an unsupported platform", answers: [off("menu_unavailable", false), off(null, false)], notified: [] },
  ])("notifies $name", async ({ answers, notified }) => {
    const queue = [...answers];
    const notify = vi.fn();
    const changes = vi.fn();
    const monitor = createHealthMonitor(async () => queue.shift()!, notify, changes);
    for (let i = 0; i < answers.length; i++) await monitor.refresh();
    expect(notify.mock.calls.map(([status]) => status.reason)).toEqual(notified);
    expect(changes).toHaveBeenCalledTimes(answers.length);
  });

  it("runs one refresh at a time and nothing after stop, also for an answer still on its way", async () => {
    const answer = deferred<ShellMenuStatus>();
    const check = vi.fn(() => answer.promise);
    const notify = vi.fn();
    const changes = vi.fn();
    const monitor = createHealthMonitor(check, notify, changes);
    const first = monitor.refresh();
    await monitor.refresh();
    expect(check).toHaveBeenCalledTimes(1);
    monitor.stop();
    answer.resolve(off("not_registered"));
    await first;
    await monitor.refresh();
    expect(check).toHaveBeenCalledTimes(1);
    expect(changes).not.toHaveBeenCalled();
    expect(notify).not.toHaveBeenCalled();
  });
});

describe("useMenuHealthCheck", () => {
  let fake: FakeDesktop;
  let uninstall: () => void;
  let page: Rendered | undefined;
  let status: ShellMenuStatus;

  function Probe() {
    useMenuHealthCheck();
    return null;
  }

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    fake = new FakeDesktop();
    uninstall = fake.install();
    status = off("menu_unavailable");
    fake.handlers.set("installed_tools", () => []);
    fake.handlers.set("get_user_os", () => "linux_x86_64");
    fake.handlers.set("ensure_shell_menu", () => status);
    fake.handlers.set("shell_menu_status", () => status);
    fake.handlers.set("open_shell_menu_repair", () => null);
  });

  afterEach(() => {
    page?.unmount();
    page = undefined;
    uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const count = (cmd: string) => fake.calledWith(cmd).length;

  it("sends the menu at start and on tool changes, checks on focus and every minute, and stops with the page", async () => {
    page = render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    expect(fake.calledWith("ensure_shell_menu")).toMatchObject([{ interactive: false }]);
    expect([count("shell_menu_status"), count("open_shell_menu_repair")]).toEqual([1, 1]);

    act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    act(() => void vi.advanceTimersByTime(HEALTH_INTERVAL_MS));
    await settle();
    expect([count("shell_menu_status"), count("open_shell_menu_repair")]).toEqual([3, 1]);

    status = on;
    fake.deliver("tools://changed", null);
    await settle();
    expect([count("ensure_shell_menu"), count("shell_menu_status")]).toEqual([2, 4]);

    page.unmount();
    page = undefined;
    act(() => void window.dispatchEvent(new Event("focus")));
    act(() => void vi.advanceTimersByTime(HEALTH_INTERVAL_MS));
    fake.deliver("tools://changed", null);
    await settle();
    expect([count("ensure_shell_menu"), count("shell_menu_status")]).toEqual([2, 4]);
    expect(fake.listenerCount("tools://changed")).toBe(0);
  });

  it("checks nothing while the first send runs, so a focus then cannot open setup for nothing", async () => {
    const sent = deferred();
    fake.handlers.set("ensure_shell_menu", async () => {
      await sent.promise;
      status = on;
      return status;
    });
    page = render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(count("shell_menu_status")).toBe(0);
    sent.resolve();
    await settle();
    expect([count("shell_menu_status"), count("open_shell_menu_repair")]).toEqual([2, 0]);
  });

  it("logs a menu that cannot be sent and still checks", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handlers.set("ensure_shell_menu", () => {
      throw new Error("No home folder");
    });
    page = render(
      <LanguageProvider>
        <Probe />
      </LanguageProvider>,
    );
    await settle();
    expect(errors).toHaveBeenCalledWith("Could not update the right-click menu:", expect.objectContaining({ message: "No home folder" }));
    expect(count("open_shell_menu_repair")).toBe(1);
  });
});
