// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../shell/i18n";
import { deferred, FakeDesktop, render, settle, type Rendered } from "../../shell/testing";
import { guidanceFor } from "./guidance";
import type { ShellMenuStatus } from "./menu";
import { RightClickSetup, SETUP_POLL_MS } from "./RightClickSetup";

const status = (reason: string | null, platform = "linux", supported = true): ShellMenuStatus => ({
  platform,
  supported,
  enabled: reason === null && supported,
  reason,
});

describe("guidanceFor", () => {
  it.each([
    [status(null), "Right-click menu connected", "Done"],
    [status("approval_needed"), "Enable the right-click menu", "Turn on"],
    [status("approval_needed", "macos"), "Enable the right-click menu", "Open System Settings"],
    [status("move_to_applications", "macos"), "Move Morphelio to Applications", "Check again"],
    [status("extension_missing"), "Right-click menu is missing", "Check again"],
    [status("development_build", "linux", false), "Right-click menu is missing", "Check again"],
    [status("wrong_application"), "Reconnect the right-click menu", "Reconnect"],
    [status("menu_unavailable"), "Repair the right-click menu", "Reconnect"],
    [status("not_registered"), "Reconnect the right-click menu", "Reconnect"],
    [{ ...status(null), enabled: false }, "Reconnect the right-click menu", "Reconnect"],
    [status("constructor"), "Reconnect the right-click menu", "Reconnect"],
  ])("%o", (given, title, action) => {
    expect(guidanceFor(given)).toMatchObject({ title, action });
  });

  // The copy has its module, but Files' folder does not hold it: the command that puts it there, and who
  // may run it; never the advice to reinstall a copy that is whole.
  it.each([
    [false, "Files loads extensions only from its own folder. Run this command in a terminal, then close every Files window:"],
    [
      true,
      "Files loads extensions only from a system folder, which takes an administrator. Run this command in a terminal with an administrator’s password, or ask whoever looks after this computer to run it, then close every Files window:",
    ],
  ])("a module Files does not load, with an administrator needed: %s", (administrator, message) => {
    const command = `${administrator ? "sudo " : ""}ln -sf '/opt/M.app/m' '/usr/lib/nautilus/extensions-4/libmorphelio-finder.so'`;
    expect(guidanceFor({ ...status("not_in_files"), command, administrator })).toEqual({
      title: "Connect the right-click menu to Files",
      message,
      action: "Copy command",
      command,
    });
  });

  it("names Files on Linux and the Finder on a Mac", () => {
    expect(guidanceFor(status("extension_missing")).message).toBe("This copy is missing its file-manager extension. Reinstall Morphelio, then open it again.");
    expect(guidanceFor(status("extension_missing", "macos")).message).toBe(
      "This copy is missing its Finder extension. Reinstall Morphelio, then open it again.",
    );
    expect(guidanceFor(status(null)).message).toBe(
      "Right-click a supported file to convert, compress, crop or trim it. If Files was already open, close all its windows and open it again.",
    );
    expect(guidanceFor(status("approval_needed")).message).toBe(
      "The right-click menu is turned off for Files. Turn it on to use Morphelio from your file manager.",
    );
  });
});

describe("RightClickSetup", () => {
  let fake: FakeDesktop;
  let uninstall: () => void;
  let page: Rendered | undefined;
  let current: () => ShellMenuStatus;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    fake = new FakeDesktop("right-click-setup");
    uninstall = fake.install();
    current = () => status("approval_needed");
    fake.handlers.set("shell_menu_status", () => current());
    fake.handlers.set("installed_tools", () => []);
    fake.handlers.set("get_user_os", () => "linux_x86_64");
    fake.handlers.set("plugin:window|close", () => null);
    fake.handlers.set("plugin:window|set_title", () => null);
  });

  afterEach(() => {
    page?.unmount();
    page = undefined;
    uninstall();
    vi.useRealTimers();
  });

  async function open() {
    page = render(
      <LanguageProvider>
        <RightClickSetup />
      </LanguageProvider>,
    );
    await settle();
  }

  const heading = () => page!.container.querySelector("h1")!.textContent;
  const buttons = () => [...page!.container.querySelectorAll("button")];
  const primary = () => page!.container.querySelector<HTMLButtonElement>("button.btn-primary")!;
  const alertLine = () => page!.container.querySelector("[role=alert]")?.textContent ?? null;
  const closes = () => fake.calledWith("plugin:window|close").length;

  it("checks before the first answer, then polls every 3 seconds and on focus", async () => {
    const first = deferred<ShellMenuStatus>();
    fake.handlers.set("shell_menu_status", () => first.promise);
    await open();
    expect(heading()).toBe("Checking the right-click menu…");
    expect(primary().disabled).toBe(true);
    first.resolve(status("approval_needed"));
    await settle();
    fake.handlers.set("shell_menu_status", () => current());
    expect(heading()).toBe("Enable the right-click menu");
    expect(buttons().map((b) => b.textContent)).toEqual(["Not now", "Turn on"]);

    current = () => {
      throw new Error("The status is unreadable");
    };
    act(() => void vi.advanceTimersByTime(SETUP_POLL_MS));
    await settle();
    expect(alertLine()).toBe("The status is unreadable");
    current = () => status(null);
    act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect([heading(), alertLine()]).toEqual(["Right-click menu connected", null]);
    expect(fake.calledWith("shell_menu_status")).toHaveLength(3);
  });

  it("connects on the user's request, showing Connecting… meanwhile and a refusal as its text", async () => {
    const answer = deferred();
    let refuse = true;
    fake.handlers.set("ensure_shell_menu", async () => {
      await answer.promise;
      if (refuse) throw new Error("Couldn't register the file-manager extension: Permission denied (os error 13)");
      return status(null);
    });
    await open();
    act(() => primary().click());
    await settle();
    expect([primary().textContent, primary().disabled]).toEqual(["Connecting…", true]);
    answer.resolve();
    await settle();
    expect(alertLine()).toBe("Couldn't register the file-manager extension: Permission denied (os error 13)");
    expect([primary().textContent, primary().disabled]).toEqual(["Turn on", false]);

    refuse = false;
    act(() => primary().click());
    await settle();
    expect(fake.calledWith("ensure_shell_menu")).toMatchObject([{ interactive: true }, { interactive: true }]);
    expect([heading(), alertLine(), primary().textContent]).toEqual(["Right-click menu connected", null, "Done"]);
    expect(buttons()).toHaveLength(1);
  });

  it("shows the command that puts the module where Files loads it, and copies it instead of connecting", async () => {
    const command = "sudo ln -sf '/opt/M.app/m' '/usr/lib/nautilus/extensions-4/libmorphelio-finder.so'";
    current = () => ({ ...status("not_in_files"), command, administrator: true });
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (text: string) => void written.push(text) } });
    await open();
    expect(heading()).toBe("Connect the right-click menu to Files");
    expect(page!.container.querySelector("[data-command]")?.textContent).toBe(command);
    expect(buttons().map((b) => b.textContent)).toEqual(["Not now", "Copy command"]);
    act(() => primary().click());
    await settle();
    expect(written).toEqual([command]);
    expect(primary().textContent).toBe("Copied");
    expect(fake.calledWith("ensure_shell_menu")).toHaveLength(0);
  });

  it("closes with Not now, and with Done once connected without another command", async () => {
    await open();
    act(() => buttons()[0].click());
    await settle();
    expect(closes()).toBe(1);
    current = () => status(null);
    act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    const before = fake.calls.length;
    act(() => primary().click());
    await settle();
    expect(closes()).toBe(2);
    expect(fake.calls.slice(before).map((call) => call.cmd)).toEqual(["plugin:window|close"]);
  });
});
