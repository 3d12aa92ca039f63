// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SourceAwareDefinition } from "../../planner";
import type { Rendered } from "../../shell/testing";
import {
  ConversionSettingControl,
  InlineSettingNumber,
  InlineSettingSelect,
  PREVIEW_OVERLAY_EVENT,
  TextSettingField,
  dropdownChoices,
  menuRoom,
} from "./setting-controls";
import { choose, click, leave, press, renderWithLanguage, typeInto } from "./testing";

let page: Rendered | undefined;
afterEach(() => {
  page?.unmount();
  page = undefined;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("InlineSettingNumber", () => {
  // [typed, how the field is left, what the owner hears]
  it.each<[string, "blur" | "Enter" | "Escape", string]>([
    ["250", "blur", "commit 250"],
    ["9999", "Enter", "commit 512"],
    ["  ", "blur", "clear"],
    ["12abc", "blur", ""],
    ["300", "Escape", ""],
  ])("%j left by %s", (typed, how, heard) => {
    const events: string[] = [];
    page = renderWithLanguage(
      <InlineSettingNumber
        settingKey="s"
        description="Output width"
        value={100}
        min={1}
        max={512}
        onCommit={(v) => events.push(`commit ${v}`)}
        onClear={() => events.push("clear")}
      />,
    );
    const input = page.container.querySelector("input")!;
    typeInto(input, typed);
    if (how === "blur") leave(input);
    else press(input, how);
    expect(events.join()).toBe(heard);
    expect(document.activeElement).not.toBe(input);
    expect(input.value).toBe("100");
  });

  it("marks invalid text for assistive technology and names the field", () => {
    page = renderWithLanguage(<InlineSettingNumber settingKey="crf" description="Output quality" value="" onCommit={() => {}} onClear={() => {}} />);
    const input = page.container.querySelector("input")!;
    expect(input.getAttribute("aria-label")).toBe("Output quality value");
    expect(input.placeholder).toBe("Auto");
    typeInto(input, "1e");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    typeInto(input, "1e2");
    expect(input.hasAttribute("aria-invalid")).toBe(false);
  });

  it.each(["dblclick", "F2", "Enter"])("turns from a button into the field on %s and back when left", (gesture) => {
    const commits: number[] = [];
    page = renderWithLanguage(
      <InlineSettingNumber settingKey="r" description="Frame rate" value={24} doubleClickToEdit onCommit={(v) => commits.push(v)} onClear={() => {}}>
        <b>24 fps</b>
      </InlineSettingNumber>,
    );
    const button = page.container.querySelector("button")!;
    expect(button.title).toBe("Double-click to edit");
    expect(button.textContent).toBe("24 fps");
    if (gesture === "dblclick") act(() => void button.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    else press(button, gesture);
    const input = page.container.querySelector("input")!;
    expect(document.activeElement).toBe(input);
    typeInto(input, "30");
    leave(input);
    expect(commits).toEqual([30]);
    expect(page.container.querySelector("button")).not.toBeNull();
  });
});

describe("dropdown choices", () => {
  const definition: SourceAwareDefinition = {
    key: "ar",
    type: "dropdown",
    description: "Audio sampling rate (Hz)",
    options: [44100, "44100", 48000, 96000],
    optionLabels: { "96000": "Original size" },
    allowCustom: true,
    inheritedValue: 48000,
  };

  it("offers the default, each option once without the inherited one, then Custom; bare values stay untranslated", () => {
    expect(dropdownChoices(definition)).toEqual([
      { value: "", label: "Auto" },
      { value: "44100", label: "44100", verbatim: true },
      { value: "96000", label: "Original size" },
      { value: "Custom", label: "Custom" },
    ]);
    expect(dropdownChoices({ ...definition, defaultLabel: "Keep", allowCustom: false })[0].label).toBe("Keep");
    expect(dropdownChoices({ ...definition, defaultLabel: "Keep", allowCustom: false })[0].verbatim).toBe(true);
  });

  it("takes a custom value in a field below once Custom is chosen", () => {
    const changes: unknown[] = [];
    const custom: string[] = [];
    const control = (value: string) => (
      <ConversionSettingControl definition={definition} value={value} onChange={(v) => changes.push(v)} onCustomChange={(v) => custom.push(v)} />
    );
    page = renderWithLanguage(control(""));
    choose(page.container.querySelector("select")!, "Custom");
    expect(changes).toEqual(["Custom"]);
    (page as ReturnType<typeof renderWithLanguage>).rerenderWithLanguage(control("Custom"));
    const field = page.container.querySelector<HTMLInputElement>('input[aria-label="Audio sampling rate (Hz) custom value"]')!;
    expect(field.placeholder).toBe("Enter custom value");
    expect(field.getAttribute("spellcheck")).toBe("false");
    typeInto(field, "22050");
    expect(custom).toEqual(["22050"]);
  });
});

describe("InlineSettingSelect", () => {
  it.each<[number, number, number, "top" | "bottom", number, number]>([
    // field top, field bottom, window height → placement, max height, min height
    [700, 730, 800, "top", 240, 60],
    [50, 80, 800, "bottom", 240, 60],
    [90, 120, 160, "top", 74, 60],
    [30, 60, 120, "bottom", 44, 44],
    [10, 40, 70, "bottom", 24, 24],
  ])("a field at %d–%d of %d opens %s", (top, bottom, height, placement, maxHeight, minHeight) => {
    expect(menuRoom({ top, bottom }, height)).toEqual({ placement, maxHeight, minHeight });
  });

  it("opens in the page body by the measured room, tells the preview, and closes on an outside scroll", () => {
    const overlays = vi.fn();
    window.addEventListener(PREVIEW_OVERLAY_EVENT, overlays);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      top: 20,
      bottom: 50,
      left: 0,
      right: 100,
      width: 100,
      height: 30,
      x: 0,
      y: 20,
    } as DOMRect);
    Object.defineProperty(window, "innerHeight", { configurable: true, value: 200 });
    const chosen: string[] = [];
    const options = ["", "slow", "fast"].map((value) => ({ value, label: value || "Auto" }));
    page = renderWithLanguage(<InlineSettingSelect label="Preset" value="" options={options} onChange={(v) => chosen.push(v)} />);
    expect(overlays).not.toHaveBeenCalled();

    press(page.container.querySelector("input")!, "Enter");
    const menu = document.body.querySelector(".inline-setting-select__menu")!;
    expect(page.container.contains(menu)).toBe(false);
    expect(menu.classList.contains("inline-setting-select-bottom")).toBe(true);
    expect(getComputedStyle(document.body.querySelector(".inline-setting-select__menu-list")!).maxHeight).toBe("134px");
    expect(overlays).toHaveBeenCalledTimes(1);

    act(() => void document.body.querySelector(".inline-setting-select__menu-list")!.dispatchEvent(new Event("scroll", { bubbles: false })));
    expect(document.body.querySelector(".inline-setting-select__menu")).not.toBeNull();
    act(() => void document.dispatchEvent(new Event("scroll")));
    expect(document.body.querySelector(".inline-setting-select__menu")).toBeNull();
    expect(overlays).toHaveBeenCalledTimes(2);

    press(page.container.querySelector("input")!, "Enter");
    click([...document.body.querySelectorAll(".inline-setting-select__option")].find((o) => o.textContent === "fast"));
    expect(chosen).toEqual(["fast"]);
    expect(overlays).toHaveBeenCalledTimes(4);
    window.removeEventListener(PREVIEW_OVERLAY_EVENT, overlays);
  });
});

describe("TextSettingField", () => {
  it.each<[string, string, string[]]>([
    ["ss", "00:01:30", ["00:01:30", "75"]],
    ["t", "40", ["40"]],
    ["metadata", "999", ["999"]],
  ])("%s typed %j with a 75 s limit reports %j", (key, typed, heard) => {
    const reports: string[] = [];
    page = renderWithLanguage(<TextSettingField settingKey={key} shown="" max={75} onChange={(v) => reports.push(v)} />);
    const input = page.container.querySelector("input")!;
    typeInto(input, typed);
    press(input, "Enter");
    expect(reports).toEqual(heard);
    expect(input.value).toBe(heard[heard.length - 1]);
  });
});
