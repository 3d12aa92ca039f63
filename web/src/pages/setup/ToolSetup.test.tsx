// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../shell/i18n";
import { FakeDesktop, render, settle, type Rendered } from "../../shell/testing";
import { IDLE_INSTALL, TOOL_IDS, overviewWith } from "../../tools/testing";
import { TOOLS_EVENTS } from "../../tools/tools-overview";
import SetupApp from "../SetupApp";
import { ToolSetup, type ToolSetupProps } from "./ToolSetup";

let fake: FakeDesktop;
let uninstall: () => void;
let page: Rendered | undefined;
let finished: ReturnType<typeof vi.fn<(completed: boolean) => void>>;

beforeEach(() => {
  fake = new FakeDesktop("tool-setup");
  uninstall = fake.install();
  fake.handlers.set("tools_overview", () => overviewWith([]));
  fake.handlers.set("install_tools", () => null);
  fake.handlers.set("shell_menu_status", () => ({ platform: "linux", supported: false, enabled: false, reason: "menu_unavailable" }));
  finished = vi.fn<(completed: boolean) => void>();
});

afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall();
  vi.restoreAllMocks();
});

async function open(props: Partial<ToolSetupProps> = {}) {
  page = render(
    <LanguageProvider>
      <ToolSetup firstRun autoInstall={false} complete={false} onFinish={finished} {...props} />
    </LanguageProvider>,
  );
  await settle();
}

const q = (selector: string) => page!.container.querySelector<HTMLElement>(selector);
const step = () => q("[data-step]")?.dataset.step;
const click = async (element: HTMLElement | null) => {
  act(() => element!.click());
  await settle();
};
const button = (label: string) => Array.from(page!.container.querySelectorAll("button")).find((b) => b.textContent?.trim() === label) ?? null;
const key = async (name: string, target: HTMLElement = q("[data-sheet]")!, init: KeyboardEventInit = {}) => {
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, ...init })));
  await settle();
};

describe("the tool-setup page", () => {
  it("welcomes a first run and sets up every missing tool in tool order", async () => {
    await open();
    expect(q("[data-status]")?.textContent).toBe("We’ll install any conversion tools you’re missing.");
    await click(button("Set up"));
    expect(fake.calledWith("install_tools")).toEqual([{ tools: TOOL_IDS }]);
    expect(step()).toBe("progress");
  });

  it("installs photos' and documents' tools without a click when asked to", async () => {
    await open({ firstRun: false, autoInstall: true });
    expect(fake.calledWith("install_tools")).toEqual([{ tools: ["ffmpeg", "magick", "pandoc"] }]);
  });

  it("blocks a tool without an asset and says it needs a manual install", async () => {
    fake.handlers.set("tools_overview", () => overviewWith([], { libreoffice: { installable: false, notes: "Not in this catalogue." } }));
    await open({ firstRun: false });
    expect((q("[data-main]") as HTMLButtonElement).disabled).toBe(true);
    expect(q("[data-system-packages] [role=status]")?.textContent).toBe(
      "Continue is available once these tools are installed. On Debian or Ubuntu, run this in a terminal:",
    );
    expect(q("[data-details] [data-tool=libreoffice]")?.textContent).toContain("Needs manual install Not in this catalogue.");
  });

  // Debian with FFmpeg and LibreOffice from its packages, and no download catalogue to reach.
  it("gives the package command for the tools it cannot download at once, and goes on once they are there", async () => {
    const blocked = { installable: false, notes: "" };
    let installed = ["ffmpeg", "libreoffice"];
    fake.handlers.set("tools_overview", () => ({
      ...overviewWith(installed, { magick: blocked, pandoc: blocked, tex: blocked }),
      bundleError: "Couldn't load tool downloads (offline)",
    }));
    await open({ firstRun: false, autoInstall: true });
    const text = page!.container.textContent ?? "";
    expect(text).not.toContain("Couldn't download tools");
    expect(q("[data-system-packages] [data-command]")?.textContent).toBe("sudo apt install imagemagick pandoc");
    expect((q("[data-main]") as HTMLButtonElement).disabled).toBe(true);
    expect(fake.calledWith("install_tools")).toEqual([]);

    await click(q("[data-check-again]"));
    expect(q("[data-system-packages] [role=status]:last-child")?.textContent).toBe(
      "Some tools are still missing. Check the installation or locate them manually.",
    );

    installed = ["ffmpeg", "libreoffice", "magick", "pandoc"];
    await click(q("[data-check-again]"));
    expect(q("[data-system-packages]")).toBeNull();
    const main = q("[data-main]") as HTMLButtonElement;
    expect([main.disabled, main.textContent]).toEqual([false, "Done →"]);
    await click(main);
    expect(finished).toHaveBeenCalledWith(true);
  });

  it("lists the categories without tools last, ticked and disabled, and counts 5,654 conversions", async () => {
    await open({ firstRun: false });
    const rows = Array.from(page!.container.querySelectorAll<HTMLElement>("[data-category]"));
    expect(rows.slice(-4).map((row) => [row.dataset.category, row.querySelector("input")!.checked, row.querySelector("input")!.disabled])).toEqual([
      ["pdfs", true, true],
      ["subtitles", true, true],
      ["comics", true, true],
      ["email", true, true],
    ]);
    expect(q("[data-count]")?.textContent).toBe("5,654 conversions");
    expect(button("Install recommended →")).not.toBeNull();
  });

  it("selects what a running install covers and shows its progress", async () => {
    fake.handlers.set("tools_overview", () => overviewWith([], {}, { ...IDLE_INSTALL, running: true, queue: ["ffmpeg"] }));
    await open({ firstRun: false });
    expect(step()).toBe("progress");
    await key("Escape");
    expect(fake.calledWith("cancel_tool_install")).toHaveLength(1);
  });

  it("shows a cancelled install as cancelled, and a finished one ends setup not completed", async () => {
    await open({ firstRun: false });
    await click(q("[data-main]"));
    act(() => fake.deliver(TOOLS_EVENTS.finished, { ...IDLE_INSTALL, failed: TOOL_IDS.map((tool) => ({ tool, error: "cancelled" })) }));
    await settle();
    expect(q("h1")?.textContent).toBe("Installation cancelled");

    fake.handlers.set("tools_overview", () => overviewWith(TOOL_IDS));
    await click(button("Back to choices"));
    await click(q("[data-main]"));
    act(() => fake.deliver(TOOLS_EVENTS.finished, IDLE_INSTALL));
    act(() => fake.deliver(TOOLS_EVENTS.changed, null));
    await settle();
    expect(finished).toHaveBeenCalledWith(false);
  });

  it("offers to try again in a window reopened after a run that failed", async () => {
    fake.handlers.set("tools_overview", () => overviewWith([], {}, { ...IDLE_INSTALL, failed: [{ tool: "ffmpeg", error: "The download failed." }] }));
    await open({ firstRun: false });
    expect(q("[data-main]")?.textContent).toBe("Try again →");
    await click(q("[data-main]"));
    expect(fake.calledWith("install_tools")).toHaveLength(1);
  });

  it("says so when a located file is accepted but still not found", async () => {
    fake.handlers.set("plugin:dialog|open", () => "/opt/pandoc/bin/pandoc");
    fake.handlers.set("validate_tool_path", (args) => ({ path: args.path }));
    fake.handlers.set("forget_detected_tools", () => null);
    await open({ firstRun: false });
    await click(button("Locate installed tools…"));
    await click(q("[data-locate=pandoc]"));
    expect(fake.document("settings.json").get("pandoc_install_location")).toEqual({ value: "/opt/pandoc/bin/pandoc" });
    expect(q("[role=alert]")?.textContent).toBe("Couldn't use this tool. Choose a working executable and try again.");
  });

  it("offers the package manager's command for the missing tools", async () => {
    await open({ firstRun: false });
    await click(button("Install manually…"));
    expect(q("[data-command]")?.textContent).toBe("sudo apt install ffmpeg imagemagick pandoc libreoffice texlive-latex-recommended");
  });

  it("shows a category's formats on focus, above the button when the room below is short, and Escape closes only them", async () => {
    await open({ firstRun: false });
    const photos = q("[data-category=photos] button")!;
    vi.spyOn(photos.parentElement!, "getBoundingClientRect").mockReturnValue(new DOMRect(0, window.innerHeight - 100, 80, 20));
    act(() => photos.focus());
    await settle();
    const list = q("[data-formats=photos]")!;
    expect(list.dataset.placement).toBe("above");
    const items = Array.from(list.querySelectorAll("li")).map((item) => item.textContent);
    expect(items.slice(0, 3)).toEqual(["HEIC", "JPG", "PNG"]);
    expect(items).toContain("EPS (copy only)");
    expect(items).toContain("PSD (PSD output only)");
    await key("Escape", photos);
    expect(q("[data-formats]")).toBeNull();
    expect(step()).toBe("choices");
    expect(finished).not.toHaveBeenCalled();

    // A click opens another; a click outside closes it.
    act(() => q("[data-category=email] button")!.click());
    await settle();
    expect(Array.from(q("[data-formats=email]")!.querySelectorAll("li")).map((item) => item.textContent)).toEqual(["EML", "MSG"]);
    act(() => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    await settle();
    expect(q("[data-formats]")).toBeNull();
  });

  it("cycles Tab inside the sheet and gives the focus back when the page closes", async () => {
    const outside = document.createElement("button");
    document.body.appendChild(outside);
    outside.focus();
    await open({ firstRun: false });
    const sheet = q("[data-sheet]")!;
    expect(document.activeElement).toBe(sheet);
    const controls = Array.from(sheet.querySelectorAll<HTMLElement>("button, input, select")).filter((element) => !(element as HTMLButtonElement).disabled);
    act(() => controls.at(-1)!.focus());
    await key("Tab");
    expect(document.activeElement).toBe(controls[0]);
    await key("Tab", controls[0], { shiftKey: true });
    expect(document.activeElement).toBe(controls.at(-1));

    page!.unmount();
    page = undefined;
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it("shows the application icon on the welcome step, and Copy command reads Copied once it copied", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    await open();
    expect(q("[data-app-icon]")?.getAttribute("src")).toBe("/app-icon.png");
    await click(button("Advanced setup"));
    await click(button("Install manually…"));
    await click(button("Copy command"));
    expect(writeText).toHaveBeenCalledWith("sudo apt install ffmpeg imagemagick pandoc libreoffice texlive-latex-recommended");
    expect(button("Copied")).not.toBeNull();
    expect(q("[role=status]")).toBeNull();
  });

  it.each([
    { at: "choices", firstRun: true, to: "welcome", ends: false },
    { at: "locate", firstRun: false, to: "choices", ends: false },
    { at: "choices", firstRun: false, to: "choices", ends: true },
  ])("Escape on $at (first run $firstRun) goes to $to", async ({ at, firstRun, to, ends }) => {
    await open({ firstRun });
    if (firstRun) await click(button("Advanced setup"));
    if (at === "locate") await click(button("Locate installed tools…"));
    expect(step()).toBe(at);
    await key("Escape");
    expect(step()).toBe(to);
    expect(finished).toHaveBeenCalledTimes(ends ? 1 : 0);
  });
});

describe("the setup window", () => {
  it("ends setup through the shell and retries the same call after a failure", async () => {
    let refusals = 1;
    fake.handlers.set("tools_overview", () => overviewWith(TOOL_IDS));
    fake.handlers.set("finish_tool_setup", () => {
      if (refusals-- > 0) throw new Error("Wait for the installation to finish or cancel it first");
      return null;
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    window.history.replaceState(null, "", "/index.html?firstRun=false&autoInstall=false&complete=false");
    page = render(<SetupApp />);
    await settle();
    await click(button("Done →"));
    expect(q("[data-finish-failed]")?.textContent).toContain("Setup couldn’t finish");
    await click(button("Try again"));
    expect(fake.calledWith("finish_tool_setup")).toEqual([
      { closeApp: false, completed: true },
      { closeApp: false, completed: true },
    ]);
    expect(q("[data-finish-failed]")).toBeNull();
  });
});
