// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../shell/i18n";
import { FakeDesktop, render, settle, type Rendered } from "../../shell/testing";
import type { RightClickMenu } from "./menu";
import { notificationsOn, revealOn } from "./menu";
import { RightClickMenuSettings } from "./RightClickMenuSettings";

describe("the stored switches", () => {
  it.each([
    [true, true, true],
    [false, false, false],
    [{ value: true }, true, true],
    [{ value: false }, false, false],
    ["yes", false, true],
    [undefined, false, true],
    [null, false, true],
    [{ value: "true" }, false, true],
  ])("%o reads as notifications %s and reveal %s", (stored, notify, reveal) => {
    expect([notificationsOn(stored), revealOn(stored)]).toEqual([notify, reveal]);
  });
});

describe("RightClickMenuSettings", () => {
  let fake: FakeDesktop;
  let uninstall: () => void;
  let page: Rendered | undefined;

  beforeEach(() => {
    fake = new FakeDesktop("settings");
    uninstall = fake.install();
    fake.handlers.set("installed_tools", () => ["ffmpeg"]);
    fake.handlers.set("get_user_os", () => "linux_x86_64");
    fake.handlers.set("ensure_shell_menu", () => ({ platform: "linux", supported: true, enabled: true, reason: null }));
    fake.handlers.set("request_notification_permission", () => null);
  });

  afterEach(() => {
    page?.unmount();
    page = undefined;
    uninstall();
    vi.restoreAllMocks();
  });

  async function open(title?: string) {
    page = render(
      <LanguageProvider>
        <RightClickMenuSettings title={title} />
      </LanguageProvider>,
    );
    await settle();
  }

  const box = (selector: string) => page!.container.querySelector<HTMLInputElement>(selector)!;
  const action = (key: string) => box(`input[data-action=${key}]`);
  const notifications = () => box("input[data-setting=notifications]");
  const alertLine = () => page!.container.querySelector("[role=alert]")?.textContent ?? null;
  const previewRows = () => [...page!.container.querySelectorAll(".right-click-preview > ul > li")].map((li) => li.textContent);
  const click = async (input: HTMLInputElement) => {
    act(() => input.click());
    await settle();
  };

  it("reads the stored choices, follows changes made elsewhere, and shows the menu's own captions", async () => {
    fake.document("settings.json").set("right_click_visibility", { crop: false, trim: "no" });
    fake.document("settings.json").set("right_click_notifications", true);
    await open("Or just right click any file");
    expect(page!.container.querySelector("h2")!.textContent).toBe("Or just right click any file");
    expect(["convert", "compress", "trim", "crop"].map((key) => action(key).checked)).toEqual([true, true, true, false]);
    expect(action("convert").parentElement!.textContent).toBe("Convert to");
    expect(notifications().checked).toBe(true);
    expect(page!.container.querySelector("fieldset")!.disabled).toBe(false);

    fake.changeElsewhere("settings.json", "right_click_notifications", "on");
    fake.changeElsewhere("settings.json", "right_click_visibility", { convert: false });
    await settle();
    expect([notifications().checked, action("convert").checked, action("crop").checked]).toEqual([false, false, true]);
  });

  it("saves an action, sends the menu, and previews what is shown", async () => {
    await open();
    for (const key of ["convert", "compress", "trim", "crop"]) await click(action(key));
    expect(fake.document("settings.json").get("right_click_visibility")).toEqual({ convert: false, compress: false, trim: false, crop: false });
    expect(fake.saved.get("settings.json")).toHaveLength(4);
    const sent = fake.calledWith("ensure_shell_menu");
    expect(sent).toHaveLength(4);
    const last = sent.at(-1)!.menu as RightClickMenu;
    expect(Object.values(last.targets).every((list) => list.length === 0)).toBe(true);
    expect(sent.at(-1)!.interactive).toBe(false);
    expect(previewRows()).toEqual(["No menu actions selected"]);

    await click(action("convert"));
    await click(action("crop"));
    expect(previewRows()).toEqual(["Convert to›", "Crop"]);
    const convert = page!.container.querySelector<HTMLElement>(".right-click-preview li[data-action=convert]")!;
    act(() => void convert.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    const submenu = [...convert.querySelectorAll(".right-click-submenu > li")].map((li) => (li.getAttribute("role") === "separator" ? "—" : li.textContent));
    expect(submenu).toEqual(["MOV", "WEBM", "GIF", "MKV", "—", "Open in Morphelio…"]);
    expect(page!.container.querySelector(".right-click-preview > p")!.textContent).toBe("Preview · Available actions depend on the selected file.");
  });

  it("keeps a failed action change on screen with the error, and puts a failed notification change back", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await open();
    fake.hooks.set("plugin:store|save", () => {
      throw new Error("disk full");
    });
    await click(action("trim"));
    expect([action("trim").checked, alertLine()]).toEqual([false, "Couldn’t update the right-click menu. Please try again."]);
    await click(notifications());
    expect([notifications().checked, alertLine()]).toEqual([false, "Couldn’t update the right-click menu. Please try again."]);
    expect(fake.calledWith("request_notification_permission")).toEqual([]);

    fake.hooks.delete("plugin:store|save");
    fake.handlers.set("request_notification_permission", () => {
      throw new Error("unavailable");
    });
    await click(notifications());
    expect([notifications().checked, alertLine()]).toEqual([true, null]);
    expect(fake.document("settings.json").get("right_click_notifications")).toEqual({ value: true });
    expect(fake.calledWith("request_notification_permission")).toHaveLength(1);
    expect(errors).toHaveBeenCalledWith("Could not ask for notifications:", expect.anything());
  });

  it("says when the choices cannot be read and leaves the boxes off", async () => {
    fake.hooks.set("plugin:store|load", () => {
      throw new Error("unreadable");
    });
    await open();
    expect(alertLine()).toBe("Couldn’t load menu preferences.");
    expect(page!.container.querySelector("fieldset")!.disabled).toBe(true);
    expect(notifications().disabled).toBe(true);
  });
});
