// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../shell/i18n";
import { deferred, FakeDesktop, render, settle, type Rendered } from "../../shell/testing";
import { SetupComplete } from "./SetupComplete";

let fake: FakeDesktop;
let uninstall: () => void;
let page: Rendered | undefined;
let done: ReturnType<typeof vi.fn<(closeApp: boolean) => void>>;

const linuxStatus = { platform: "linux", supported: false, enabled: false, reason: "menu_unavailable" };

beforeEach(() => {
  fake = new FakeDesktop("tool-setup");
  uninstall = fake.install();
  fake.handlers.set("shell_menu_status", () => linuxStatus);
  fake.handlers.set("ensure_shell_menu", () => linuxStatus);
  fake.handlers.set("installed_tools", () => []);
  fake.handlers.set("get_user_os", () => "linux_x86_64");
  done = vi.fn<(closeApp: boolean) => void>();
});

afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall();
  vi.restoreAllMocks();
});

async function open() {
  page = render(
    <LanguageProvider>
      <SetupComplete onDone={done} />
    </LanguageProvider>,
  );
  await settle();
}

const q = (selector: string) => page!.container.querySelector<HTMLElement>(selector);
const checked = () => q("[role=radio][aria-checked=true]")?.dataset.preset ?? null;
const statusLine = () => q("[role=status]")!.textContent;
const doneButton = () => [...page!.container.querySelectorAll("button")].find((b) => b.textContent === "Done")!;
const tryAgain = () => [...q("[role=status]")!.querySelectorAll("button")].find((b) => b.textContent === "Try again")!;
const click = (element: HTMLElement) => act(() => element.click());
const previews = () => fake.calledWith("preview_setup_window").map((args) => args.preset);

describe("SetupComplete", () => {
  it.each([
    { stored: undefined, selected: "small-square", previewed: ["small-square"] },
    { stored: "original", selected: "original", previewed: ["original"] },
    { stored: "square-wide", selected: null, previewed: [] },
  ])("starts from the stored preset $stored", async ({ stored, selected, previewed }) => {
    if (stored) fake.document("window-state.json").set("preset", stored);
    fake.handlers.set("preview_setup_window", () => null);
    await open();
    expect(checked()).toBe(selected);
    expect(previews()).toEqual(previewed);
    expect(doneButton().disabled).toBe(false);
    expect(statusLine()).toBe("You can resize it any time. We’ll remember your choice.");
    click(doneButton());
    expect(done).toHaveBeenCalledWith(false);
  });

  it("skips a preview overtaken while another runs, and follows the last choice", async () => {
    const running = deferred();
    fake.hooks.set("preview_setup_window", (args) => (args.preset === "small-square" ? running.promise : undefined));
    fake.handlers.set("preview_setup_window", () => null);
    await open();
    expect(statusLine()).toBe("Opening your window…");
    expect(doneButton().disabled).toBe(true);
    click(q("[data-preset=original]")!);
    click(q("[data-preset=square]")!);
    await settle();
    expect(previews()).toEqual(["small-square"]);
    running.resolve();
    await settle();
    expect(previews()).toEqual(["small-square", "square"]);
    expect(checked()).toBe("square");
    expect(statusLine()).toBe("You can resize it any time. We’ll remember your choice.");
  });

  it("keeps Done off after a failed preview until a retry succeeds", async () => {
    let refuse = true;
    fake.handlers.set("preview_setup_window", () => {
      if (refuse) throw new Error("Wait for the installation to finish first");
      return null;
    });
    await open();
    expect(statusLine()).toBe("Couldn’t preview that window size. Try again");
    expect(doneButton().disabled).toBe(true);
    click(tryAgain());
    await settle();
    expect(doneButton().disabled).toBe(true);
    refuse = false;
    click(tryAgain());
    await settle();
    expect(previews()).toEqual(["small-square", "small-square", "small-square"]);
    expect(doneButton().disabled).toBe(false);
  });

  it("keeps a choice made before the stored preset was read", async () => {
    const read = deferred();
    fake.document("window-state.json").set("preset", "original");
    fake.hooks.set("plugin:store|get", (args) => (args.key === "preset" ? read.promise : undefined));
    fake.handlers.set("preview_setup_window", () => null);
    await open();
    click(q("[data-preset=square]")!);
    read.resolve();
    await settle();
    expect(checked()).toBe("square");
    expect(previews()).toEqual(["square"]);
  });

  it.each([
    { status: linuxStatus, line: "Right-click converting isn't available on this computer yet.", button: null },
    {
      status: { platform: "macos", supported: true, enabled: false, reason: "extension_disabled" },
      line: "Allow Morphelio in Finder Extensions to use the right-click menu. Open System Settings",
      button: "Open System Settings",
    },
    {
      status: { platform: "macos", supported: true, enabled: false, reason: "move_to_applications" },
      line: "Move Morphelio to your Applications folder first, then try again.",
      button: null,
    },
    { status: { platform: "linux", supported: false, enabled: false, reason: "development_build" }, line: null, button: null },
    {
      status: { platform: "linux", supported: true, enabled: false, reason: "not_registered" },
      line: "Turn on the right-click menu to use Morphelio from Files. Turn on",
      button: "Turn on",
    },
    { status: { platform: "linux", supported: true, enabled: true, reason: null }, line: null, button: null },
  ])("tells what the right-click menu needs ($status.reason)", async ({ status, line, button }) => {
    fake.handlers.set("ensure_shell_menu", () => status);
    fake.handlers.set("preview_setup_window", () => null);
    await open();
    const lines = [...page!.container.querySelectorAll("section.setup-complete > p")].map((p) => p.textContent);
    if (line) expect(lines).toContain(line);
    else expect(lines.filter((text) => text?.includes("right-click") || text?.includes("Right-click"))).toEqual([]);
    const buttons = [...page!.container.querySelectorAll("button")].map((b) => b.textContent);
    expect(buttons.includes("Open System Settings") || buttons.includes("Turn on")).toBe(button !== null);
  });

  it("offers to try the right-click menu again after a failure, without blocking Done", async () => {
    fake.handlers.set("ensure_shell_menu", (args) => {
      if (!args.interactive) throw new Error("menu broke");
      return linuxStatus;
    });
    fake.handlers.set("preview_setup_window", () => null);
    await open();
    const lines = [...page!.container.querySelectorAll("section.setup-complete > p")].map((p) => p.textContent);
    expect(lines).toContain("Couldn’t set up the right-click menu. Try again");
    expect(doneButton().disabled).toBe(false);
    const retry = [...page!.container.querySelectorAll("section.setup-complete > p button")].at(-1) as HTMLElement;
    click(retry);
    await settle();
    expect(fake.calledWith("ensure_shell_menu")).toMatchObject([{ interactive: false }, { interactive: true }]);
  });
});
