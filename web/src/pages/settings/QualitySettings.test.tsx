// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CONVERSION_RULES } from "../../planner";
import { translate } from "../../shell/i18n";
import { SETTINGS_ACTION_EVENT, type SettingsEdit } from "../../shell/settings-relay";
import { FakeDesktop, settle, type Rendered } from "../../shell/testing";
import { QualitySettings, quickEntries, quickStripHeight, settingsWindowTitle, type QualitySettingsProps, type RemoteState } from "./QualitySettings";
import { renderWithLanguage, typeInto } from "./testing";

let page: (Rendered & { rerenderWithLanguage(next: React.ReactElement): void }) | undefined;
let fake: FakeDesktop | undefined;
let uninstall: (() => void) | undefined;
beforeEach(() => {
  window.localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall?.();
  uninstall = fake = undefined;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const DIAGNOSTIC = [
  "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/media/clip.mp4':",
  "  Duration: 00:00:20.00, start: 0.000000, bitrate: 900 kb/s",
  "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 640x480 [SAR 1:1 DAR 4:3], 800 kb/s, 25 fps, 25 tbr, 12800 tbn (default)",
  "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 128 kb/s (default)",
].join("\n");

/** The converter's panel on a fake desktop: what it reports, and edits arriving from the settings window. */
async function converterPanel(initial: QualitySettingsProps) {
  fake = new FakeDesktop("main");
  const published: { context: string; windowTitle: string; settings: Record<string, unknown> }[] = [];
  fake.handlers.set("publish_settings_snapshot", ({ data }) => void published.push(data as (typeof published)[number]));
  fake.handlers.set("plugin:fs|stat", () => ({ size: 10, mtime: 1, isFile: true, isDirectory: false }));
  fake.handlers.set("video_encoder_pixel_formats", () => ({}));
  fake.handlers.set("compression_source_headers", () => DIAGNOSTIC);
  uninstall = fake.install();
  const reports: string[][] = [];
  const changes = vi.fn();
  let props = initial;
  const element = () => <QualitySettings {...props} onUpdate={(list) => reports.push(list)} onSettingsChange={changes} />;
  page = renderWithLanguage(element());
  await settle(8);
  return {
    reports,
    published,
    changes,
    async apply(edit: Step) {
      if ("props" in edit) {
        props = { ...props, ...edit.props };
        page!.rerenderWithLanguage(element());
      } else {
        const context = published[published.length - 1].context;
        act(() => fake!.deliver(SETTINGS_ACTION_EVENT, { context, ...edit }));
      }
      await settle(8);
    },
  };
}

type Step = { props: Partial<QualitySettingsProps> } | SettingsEdit;
const video = (input: string, output: string): QualitySettingsProps => ({ fileType: "video", inputFormat: input, inputFormats: [input], outputFormat: output });
const args = (value: string): SettingsEdit => ({ kind: "arguments", value });
const setting = (key: string, value: unknown): SettingsEdit => ({ kind: "setting", key, value });
const crop = { width: 100, height: 50, x: 10, y: 20 };

describe("the embedded panel's argument list", () => {
  // [case, first inputs, edits, the last list reported]
  it.each<[string, QualitySettingsProps, Step[], string[]]>([
    ["applies the pair's rule arguments at first", video("mp4", "jpg"), [], ["-ss", "0", "-frames:v", "1"]],
    [
      "keeps the user's arguments for a pair with the same settings, dropping other rules' options",
      { fileType: "image", inputFormat: "jpg", outputFormat: "png" },
      [args("-vf scale=100:-1 -r 10 -strict -2"), { props: { outputFormat: "bmp" } }],
      ["-vf", "scale=100:-1", "-strict", "-2"],
    ],
    [
      "resets them for a pair of another category, with its rule arguments",
      video("mp4", "webm"),
      [setting("crf", 30), { props: { outputFormat: "jpg" } }],
      ["-ss", "0", "-frames:v", "1"],
    ],
    [
      "starts the pair after a cleared list from that pair's own arguments",
      { fileType: "image", inputFormat: "gif", inputFormats: ["gif"], outputFormat: "png" },
      [{ props: { inputFormat: "", inputFormats: [], outputFormat: "" } }, { props: video("mov", "mp4") }],
      [],
    ],
    [
      "keeps the user's arguments when the same pair comes back after a cleared list",
      video("mp4", "mkv"),
      [setting("crf", 28), { props: { inputFormat: "", inputFormats: [], outputFormat: "" } }, { props: video("mp4", "mkv") }],
      ["-crf", "28"],
    ],
    ["resets them to nothing where the new pair has no rule arguments", video("mp4", "webm"), [setting("crf", 30), { props: { outputFormat: "mp3" } }], []],
    ["lets CRF replace a bitrate", video("mp4", "mkv"), [setting("b:v", 2000), setting("crf", 28)], ["-crf", "28"]],
    ["lets a bitrate replace CRF", video("mp4", "mkv"), [setting("crf", 28), setting("b:v", 2000)], ["-b:v", "2000k"]],
    [
      "writes CRF 0 as the encoder's lossless form",
      video("mp4", "webm"),
      [setting("c:v", "libvpx-vp9"), setting("crf", 0)],
      ["-c:v", "libvpx-vp9", "-lossless", "1"],
    ],
    ["writes CRF 0 for x264 as itself", video("mov", "mp4"), [setting("crf", 0)], ["-crf", "0"]],
    ["drops a quality option and its value from a GIF", video("mp4", "gif"), [args("-r 15 -quality 80 -strict -2")], ["-r", "15", "-strict", "-2"]],
    [
      "writes a crop into an existing scale filter and takes it out again",
      video("mp4", "mkv"),
      [setting("vf", "scale=320:-1"), { props: { cropSettings: crop } }],
      ["-vf", "scale=320:-1,crop=100:50:10:20"],
    ],
    [
      "leaves the scale filter alone once the crop goes",
      video("mp4", "mkv"),
      [setting("vf", "scale=320:-1"), { props: { cropSettings: crop } }, { props: { cropSettings: null } }],
      ["-vf", "scale=320:-1"],
    ],
    [
      "removes a filter that held only the crop",
      { fileType: "image", inputFormat: "jpg", outputFormat: "png" },
      [{ props: { cropSettings: crop } }, { props: { cropSettings: null } }],
      [],
    ],
    ["writes the trim as start and duration", video("mp4", "mkv"), [{ props: { trimSettings: { start: 5, duration: 10 } } }], ["-ss", "5", "-t", "10"]],
    ["drops values the source already has", { ...video("mp4", "mkv"), sourcePaths: ["/media/clip.mp4"] }, [args("-r 25 -crf 20")], ["-crf", "20"]],
    [
      "takes an external edit once per id",
      video("mp4", "mkv"),
      [{ props: { externalEdit: { id: "a", args: ["-crf", "20"] } } }, args("-crf 25"), { props: { externalEdit: { id: "a", args: ["-crf", "20"] } } }],
      ["-crf", "25"],
    ],
    [
      "takes a new external edit",
      video("mp4", "mkv"),
      [{ props: { externalEdit: { id: "a", args: ["-crf", "20"] } } }, { props: { externalEdit: { id: "b", args: ["-crf", "18"] } } }],
      ["-crf", "18"],
    ],
    ["clears everything", video("mp4", "mkv"), [setting("crf", 20), { kind: "clear" }], []],
  ])("%s", async (_name, initial, steps, expected) => {
    const panel = await converterPanel(initial);
    for (const step of steps) await panel.apply(step);
    expect(panel.reports[panel.reports.length - 1] ?? []).toEqual(expected);
  });

  it("drops an edit made on an earlier context and publishes the title", async () => {
    const panel = await converterPanel(video("mp4", "mkv"));
    const old = panel.published[panel.published.length - 1].context;
    expect(panel.published[panel.published.length - 1].windowTitle).toBe("Settings for MP4 to MKV");
    await panel.apply({ props: { outputFormat: "mov" } });
    expect(panel.published[panel.published.length - 1].context).not.toBe(old);
    const before = panel.reports.length;
    act(() => fake!.deliver(SETTINGS_ACTION_EVENT, { context: old, kind: "setting", key: "crf", value: 30 }));
    await settle();
    expect(panel.reports.length).toBe(before);
    expect(panel.changes).not.toHaveBeenCalled();
  });
  it("takes a size typed over the source's one in the settings window, keystroke by keystroke", async () => {
    const panel = await converterPanel({ ...video("mp4", "webm"), sourcePaths: ["/media/clip.mp4"] });
    const snapshot = () => panel.published[panel.published.length - 1] as unknown as RemoteState;
    const window = () => (
      <QualitySettings
        {...snapshot().props}
        standalone
        remoteState={snapshot()}
        onRemoteAction={(action) => act(() => fake!.deliver(SETTINGS_ACTION_EVENT, action))}
      />
    );
    const settings = renderWithLanguage(window());
    const size = () => settings.container.querySelector<HTMLInputElement>('[data-setting="s"] input')!;
    expect(size().value).toBe("640x480");
    for (let typed = 1; typed <= "320x240".length; typed++) {
      typeInto(size(), "320x240".slice(0, typed));
      await settle(8);
      settings.rerenderWithLanguage(window());
    }
    expect(size().value).toBe("320x240");
    expect(snapshot().argsString).toBe("-s 320x240");
    expect(panel.reports[panel.reports.length - 1]).toEqual(["-s", "320x240"]);
    settings.unmount();
  });
});

describe("a message's render settings", () => {
  const mail = (input: string, output: string): QualitySettingsProps => ({
    fileType: "document",
    inputFormat: input,
    inputFormats: [input],
    outputFormat: output,
  });
  const strip = () => page!.container.querySelector("[data-quick-settings]");

  it("offers remote pictures on the strip with its warning, and the box becomes the converter's option", async () => {
    const panel = await converterPanel(mail("eml", "png"));
    const row = strip()!.querySelector<HTMLElement>('[data-setting="downloadImages"]')!;
    expect(row.textContent).toBe("Download external images⚠️ Only enable if you trust the email source");
    const box = row.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(box.checked).toBe(false);
    act(() => box.click());
    await settle(8);
    expect(panel.reports.at(-1)).toEqual(["-downloadImages"]);
    expect(strip()!.querySelector<HTMLInputElement>('[data-setting="downloadImages"] input')!.checked).toBe(true);
    act(() => strip()!.querySelector<HTMLInputElement>('[data-setting="downloadImages"] input')!.click());
    await settle(8);
    expect(panel.reports.at(-1)).toEqual([]);
  });

  it.each<[string, string, string[]]>([
    ["eml", "png", ["downloadImages", "width", "scale"]],
    ["eml", "pdf", ["downloadImages", "scale"]],
    ["msg", "jpg", ["width", "scale"]],
  ])("the settings window for %s to %s shows %j", (input, output, keys) => {
    page = renderWithLanguage(<QualitySettings {...mail(input, output)} standalone remoteState={{ context: "c", settings: {}, argsString: "" }} />);
    const shown = [...page.container.querySelectorAll<HTMLElement>(".quality-settings-panel [data-setting]")].map((row) => row.dataset.setting);
    expect(shown).toEqual(keys);
  });
});

describe("the settings window's title", () => {
  const t = (key: string, values?: Record<string, unknown>) => translate(undefined, key, values);
  it.each<[string[], string, number, string]>([
    [["png", "jpg"], "png", 2, "Settings for images to PNG"],
    [["jpg"], "png", 1, "Settings for JPG to PNG"],
    [["jpg"], "png", 3, "Settings for JPG files to PNG"],
    [["mp4", "mp3"], "wav", 2, "Settings for mixed files to WAV"],
    [[], "png", 0, "Settings"],
    [["jpg"], "", 1, "Settings"],
  ])("%j to %s", (inputs, output, count, title) => {
    expect(settingsWindowTitle(t, inputs, output, count)).toBe(title);
  });
});

describe("the quick strip", () => {
  const base = {
    rules: [],
    input: "mp4",
    output: "webm",
    inputFormats: ["mp4"],
    batch: false,
    category: "video",
    route: null,
    visibleCompressionControl: null,
    shared: null,
  };
  const keys = (options: Partial<Parameters<typeof quickEntries>[0]>) => {
    const input = options.input ?? base.input;
    const output = options.output ?? base.output;
    const rules = CONVERSION_RULES.filter((rule) => rule.matcher(input, output));
    return quickEntries({ ...base, rules, ...options }).map((entry) => entry.map((d) => d.key));
  };

  it("shows the rules' settings, hides the page's own compression control, and keeps only the frame time for a video to an image", () => {
    expect(keys({})).toEqual([["crf"]]);
    expect(keys({ visibleCompressionControl: "crf" })).toEqual([]);
    expect(keys({ input: "png", output: "webp", inputFormats: ["png"], category: "image" })).toEqual([["compression"]]);
    expect(keys({ input: "png", output: "webp", inputFormats: ["png"], category: "image", visibleCompressionControl: "compression" })).toEqual([]);
    const frame = quickEntries({ ...base, output: "jpg", rules: [], visibleCompressionControl: "compression" });
    expect(frame.map((e) => e.map((d) => [d.key, d.description]))).toEqual([[["ss", "Frame time (seconds)"]]]);
  });

  it.each<[number[], number, number | null]>([
    [[30, 60, 90], 88, 60],
    [[30, 95], 88, 30],
    [[100, 130], 88, 88],
    [[40], 76, 40],
    [[], 88, null],
  ])("rows ending at %j under a limit of %d show up to %s pixels", (bottoms, limit, height) => {
    expect(quickStripHeight(bottoms, limit)).toBe(height);
  });
});

describe("the full panel", () => {
  const standalone = (props: QualitySettingsProps, remote: Partial<RemoteState>) => {
    page = renderWithLanguage(
      <QualitySettings {...props} standalone remoteState={{ context: "c1", settings: {}, argsString: "", ...remote }} onRemoteAction={() => {}} />,
    );
    return page.container;
  };
  const row = (container: HTMLElement, key: string) => container.querySelector<HTMLElement>(`[data-setting="${key}"]`)!;
  const slider = (container: HTMLElement, key: string) => row(container, key).querySelector<HTMLInputElement>('input[type="range"]')!;

  it("heads the video settings, keeps the advanced ones apart and names the tool", () => {
    const container = standalone(video("mp4", "mkv"), { settings: { "b:v": "2000k" }, argsString: "-b:v 2000k" });
    expect(container.querySelector("h2")?.textContent).toBe("Video & audio");
    const advanced = container.querySelector("details")!;
    expect(advanced.open).toBe(false);
    expect(advanced.querySelector("summary")?.textContent).toBe("Streams, filters & advanced arguments");
    expect(advanced.querySelector('[data-setting="vf"]')).not.toBeNull();
    expect(advanced.textContent).toContain("Arguments for FFmpeg");
    expect(advanced.querySelector("textarea")?.value).toBe("-b:v 2000k");
    expect(row(container, "crf").textContent).toContain("(disabled - bitrate mode active)");
    expect(slider(container, "crf").disabled).toBe(true);
    expect(row(container, "b:v").querySelector("button")?.title).toBe("Clear bitrate to enable CRF mode");
  });

  it("words the clear button's title whole in the chosen language, the mode's name too", () => {
    window.localStorage.setItem("morphelio.language", "ja");
    const container = standalone(video("mp4", "mkv"), { settings: { "b:v": "2000k" }, argsString: "-b:v 2000k" });
    expect(row(container, "b:v").querySelector("button")?.title).toBe("CRF モードを有効にするには ビットレート をクリアしてください");
  });

  it.each<[QualitySettingsProps, string]>([
    [video("mp4", "mp3"), "Audio"],
    [{ fileType: "image", inputFormat: "jpg", inputFormats: ["jpg"], outputFormat: "png" }, "Conversion"],
  ])("heads %j with %s", (props, heading) => {
    expect(standalone(props, {}).querySelector("h2")?.textContent).toBe(heading);
  });

  it.each<[string, QualitySettingsProps, Partial<RemoteState>, string, string]>([
    ["Auto for an encoder without a default", video("mp4", "webm"), { argsString: "-c:v libvpx" }, "crf", "Auto"],
    ["Lossless for an explicit lossless request", video("mov", "mp4"), { argsString: "-c:v libx265 -x265-params lossless=1" }, "crf", "Lossless"],
  ])("%s", (_name, props, remote, key, text) => {
    const container = standalone(props, remote);
    expect(slider(container, key).getAttribute("aria-valuetext")).toBe(text);
  });

  it("says what the source keeps and what it had", () => {
    const source = {
      codec: "h264",
      audioCodec: "aac",
      values: { "c:v": "libx264", s: "640x480", r: 25 },
      audioPrecision: null,
      diagnostic: "",
      encoderPixels: null,
    };
    const container = standalone({ ...video("mp4", "mkv"), sourceMetadata: [source] }, { settings: { s: "320x240" }, argsString: "-s 320x240" });
    expect(row(container, "r").textContent).toContain("Same as source");
    expect(row(container, "s").textContent).toContain("Source: 640 × 480");
  });

  it("hints at adding a file and sends every edit back as an action", () => {
    const actions: unknown[] = [];
    page = renderWithLanguage(
      <QualitySettings standalone remoteState={{ context: "c9", settings: {}, argsString: "" }} onRemoteAction={(a) => actions.push(a)} />,
    );
    expect(page.container.textContent).toContain("Add a file to see relevant settings");
    act(() => [...page!.container.querySelectorAll("button")].find((b) => b.textContent === "Clear All")!.click());
    expect(actions).toEqual([{ context: "c9", kind: "clear" }]);
  });
});
