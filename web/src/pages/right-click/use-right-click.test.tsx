// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LanguageProvider, useLanguage } from "../../shell/i18n";
import { deferred, FakeDesktop, render, settle, type Rendered } from "../../shell/testing";
import type { ShellMenuStatus } from "./menu";
import { useRightClick, type RightClickHook } from "./use-right-click";

const status = (reason: string | null): ShellMenuStatus => ({ platform: "linux", supported: true, enabled: reason === null, reason });

let fake: FakeDesktop;
let uninstall: () => void;
let page: Rendered | undefined;
let hook: RightClickHook;
let choose: (language: string) => void;

function Probe() {
  hook = useRightClick();
  choose = useLanguage().chooseLanguage;
  return null;
}

beforeEach(() => {
  fake = new FakeDesktop("tool-setup");
  uninstall = fake.install();
  fake.handlers.set("installed_tools", () => []);
  fake.handlers.set("get_user_os", () => "linux_x86_64");
});

afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall();
});

async function mount() {
  page = render(
    <LanguageProvider>
      <Probe />
    </LanguageProvider>,
  );
  await settle();
}

const focus = () => act(() => void window.dispatchEvent(new Event("focus")));
const sent = () => fake.calledWith("ensure_shell_menu").map((args) => args.interactive);

describe("useRightClick", () => {
  it("sends the menu on start, asks the status on focus, and clears an error once an answer comes", async () => {
    fake.handlers.set("ensure_shell_menu", () => status("approval_needed"));
    let focused: () => ShellMenuStatus = () => {
      throw new Error("The status is unreadable");
    };
    fake.handlers.set("shell_menu_status", () => focused());
    await mount();
    expect(sent()).toEqual([false]);
    expect(hook).toMatchObject({ status: status("approval_needed"), error: "", busy: false });
    expect(fake.calledWith("ensure_shell_menu")[0].menu).toMatchObject({ version: 1, labels: { convertTo: "Convert to" } });

    focus();
    await settle();
    expect(hook).toMatchObject({ status: status("approval_needed"), error: "The status is unreadable" });
    focused = () => status(null);
    focus();
    await settle();
    expect(hook).toMatchObject({ status: status(null), error: "" });
    expect(fake.calledWith("shell_menu_status")).toHaveLength(2);
  });

  it("enables interactively, busy while it runs, and shows a refusal as its text", async () => {
    const answer = deferred();
    let refuse = false;
    fake.handlers.set("ensure_shell_menu", async (args) => {
      if (args.interactive) await answer.promise;
      if (refuse) throw new Error("Couldn't register the file-manager extension: no space");
      return status(args.interactive ? null : "not_registered");
    });
    await mount();
    let done!: Promise<void>;
    act(() => void (done = hook.enable()));
    expect(hook.busy).toBe(true);
    answer.resolve();
    await act(() => done);
    expect(hook).toMatchObject({ status: status(null), busy: false, error: "" });

    refuse = true;
    await act(() => hook.enable());
    expect(hook).toMatchObject({ status: status(null), busy: false, error: "Couldn't register the file-manager extension: no space" });
    expect(sent()).toEqual([false, true, true]);
  });

  it("starts over only when the labels' texts change", async () => {
    fake.handlers.set("ensure_shell_menu", () => status(null));
    await mount();
    // From the system's English to English by choice: a new translation, but the same texts.
    act(() => choose("en"));
    await settle();
    expect(sent()).toEqual([false]);
    act(() => choose("de"));
    await settle();
    expect(sent()).toEqual([false, false]);
  });

  it("ignores answers that arrive after the page went away, and stops listening for focus", async () => {
    const late = deferred<ShellMenuStatus>();
    fake.handlers.set("ensure_shell_menu", () => late.promise);
    fake.handlers.set("shell_menu_status", () => status(null));
    await mount();
    page!.unmount();
    page = undefined;
    late.resolve(status(null));
    await settle();
    expect(hook.status).toBeNull();
    focus();
    await settle();
    expect(fake.calledWith("shell_menu_status")).toEqual([]);
  });
});
