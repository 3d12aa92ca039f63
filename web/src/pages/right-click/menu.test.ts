// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { compressibleFormats, editableFormats, type ToolHost } from "../../planner";
import { invoke } from "../../shell/desktop";
import { FakeDesktop } from "../../shell/testing";
import { applyVisibility, buildRightClickMenu, ensureRightClickMenu, MENU_LABELS, menuFor, menuLabels, type MenuLabels } from "./menu";

const labels: MenuLabels = { ...MENU_LABELS };
const entry = (menu: ReturnType<typeof buildRightClickMenu>, from: string, to: string) => menu.targets[from]?.find(([target]) => target === to);

describe("buildRightClickMenu", () => {
  it.each([
    { platform: "mac_arm64", builtIns: true },
    { platform: "linux_x86_64", builtIns: true },
    { platform: "", builtIns: false },
    { platform: "windows_x86_64", builtIns: false },
  ])("offers the built-in icon and audio tools only where they exist ($platform)", ({ platform, builtIns }) => {
    const menu = buildRightClickMenu({ labels, platform });
    expect(entry(menu, "png", "icns")).toEqual(builtIns ? ["icns", ""] : undefined);
    expect(menu.targets.mp3.some(([to]) => to === "sd2")).toBe(builtIns);
    expect(entry(menu, "mov", "mp4")).toEqual(["mp4", "FFmpeg"]);
    expect(entry(menu, "docx", "jpg")).toEqual(["jpg", "FFmpeg + LibreOffice"]);
    // Same-format work needs no built-in tool, so these never depend on the platform.
    expect(menu.compress).toEqual(compressibleFormats());
    expect(menu.compress).toHaveLength(33);
    expect(menu.crop).toEqual(editableFormats("crop"));
    expect(menu.trim).toEqual(editableFormats("trim"));
  });

  it.each([
    { installed: [], text: "FFmpeg + LibreOffice" },
    { installed: ["libreoffice"], text: "FFmpeg" },
    { installed: ["ffmpeg", "libreoffice"], text: "" },
  ])("names the tools still missing, in the requirement's order ($installed)", ({ installed, text }) => {
    const menu = buildRightClickMenu({ labels, installedTools: installed, platform: "linux_x86_64" });
    expect(entry(menu, "docx", "jpg")).toEqual(["jpg", text]);
    expect(menu.compress).toEqual(compressibleFormats());
  });

  it.each([
    { from: "jpg", kept: ["png", "webp", "gif", "pdf", "ico"], left: ["asciidoc", "docbook4", "jats_publishing", "man", "zimwiki", "mp4", "webm", "html"] },
    { from: "mp4", kept: ["mov", "webm", "gif", "mkv", "mp3", "m4a"], left: ["texinfo", "html", "asciidoc", "png", "jpg", "pdf"] },
    { from: "mp3", kept: ["wav", "flac", "ogg"], left: ["mp4", "mov", "png"] },
    { from: "gif", kept: ["png", "webp", "mp4"], left: ["html", "texinfo"] },
    { from: "docx", kept: ["pdf", "odt", "md", "jpg"], left: ["mp4", "mp3", "cbz"] },
    { from: "srt", kept: ["vtt", "ass"], left: ["png", "epub", "cbz"] },
  ])("offers for $from the file's content in another form", ({ from, kept, left }) => {
    const menu = buildRightClickMenu({ labels, platform: "linux_x86_64" });
    const offered = (menu.targets[from] ?? []).map(([to]) => to);
    for (const to of kept) expect(offered, `${from} -> ${to}`).toContain(to);
    for (const to of left) expect(offered, `${from} -> ${to}`).not.toContain(to);
  });

  it("offers a photo and a sound chosen together nothing that would make a film of them", () => {
    const menu = buildRightClickMenu({ labels, platform: "linux_x86_64" });
    const common = (menu.targets.jpg ?? []).filter(([to]) => (menu.targets.mp3 ?? []).some(([other]) => other === to));
    expect(common).toEqual([]);
  });

  it("sorts each source's targets, ranks the popular ones and leaves out formats without conversions", () => {
    const menu = buildRightClickMenu({ labels, platform: "mac_arm64" });
    for (const list of Object.values(menu.targets)) {
      const names = list.map(([to]) => to);
      expect(names).toEqual([...names].sort());
    }
    expect(menu.popular.png).toEqual(["jpg", "webp", "avif", "pdf", "tiff", "gif", "ico"]);
    expect(menu.popular.mp4).toEqual(["mov", "webm", "gif", "mkv", "mp3", "m4a", "avi"]);
    expect(Object.keys(menu.popular).sort()).toEqual(Object.keys(menu.targets).sort());
    expect(menu.targets).not.toHaveProperty("icns");
    expect(menu.popular).not.toHaveProperty("icns");
    expect(menu).toMatchObject({ version: 1, labels, compressEnabled: true });
    expect(buildRightClickMenu({ labels, compressEnabled: false }).compressEnabled).toBe(false);
  });
});

describe("applyVisibility", () => {
  const full = buildRightClickMenu({ labels, platform: "linux_x86_64" });
  const sizes = (menu: typeof full) => ({
    targets: Object.values(menu.targets).reduce((n, list) => n + list.length, 0),
    popular: Object.keys(menu.popular).length,
    compress: menu.compress.length,
    crop: menu.crop.length,
    trim: menu.trim.length,
  });
  const whole = sizes(full);

  it.each([
    { stored: { convert: false }, hidden: ["targets", "popular"], compressEnabled: true },
    { stored: { compress: false }, hidden: ["compress"], compressEnabled: false },
    { stored: { trim: false, crop: false }, hidden: ["trim", "crop"], compressEnabled: true },
    { stored: { compress: "no", convert: 0, crop: null }, hidden: [], compressEnabled: true },
    { stored: "hidden", hidden: [], compressEnabled: true },
    { stored: null, hidden: [], compressEnabled: true },
    {
      stored: { convert: false, compress: false, trim: false, crop: false },
      hidden: ["targets", "popular", "compress", "crop", "trim"],
      compressEnabled: false,
    },
  ])("hides only what a real false hides ($stored)", ({ stored, hidden, compressEnabled }) => {
    const shown = applyVisibility(full, stored);
    const hides = new Set<string>(hidden);
    const expected = Object.fromEntries(Object.entries(whole).map(([key, n]) => [key, hides.has(key) ? 0 : n]));
    expect(sizes(shown)).toEqual(expected);
    // Hidden conversions keep their sources, so the manifest stays one the extension can use.
    expect(Object.keys(shown.targets)).toEqual(Object.keys(full.targets));
    expect(shown).toMatchObject({ version: 1, labels, compressEnabled });
    expect(sizes(full)).toEqual(whole);
  });
});

describe("menuFor", () => {
  let fake: FakeDesktop;
  let uninstall: () => void;
  let platformAnswers: Array<string | Error>;
  let host: ToolHost;

  beforeEach(() => {
    fake = new FakeDesktop();
    uninstall = fake.install();
    fake.handlers.set("installed_tools", () => ["ffmpeg"]);
    platformAnswers = [];
    fake.handlers.set("get_user_os", () => {
      const answer = platformAnswers.shift() ?? "linux_x86_64";
      if (answer instanceof Error) throw answer;
      return answer;
    });
    // A host of its own per test, as each page load has.
    host = { installedTools: () => invoke<string[]>("installed_tools", { refresh: false }), platform: () => invoke<string>("get_user_os") };
  });
  afterEach(() => uninstall());

  it("keeps the platform only after an answer: a failed query counts as none for that call", async () => {
    platformAnswers.push(new Error("no answer"));
    expect(entry(await menuFor(labels, true, host), "png", "icns")).toBeUndefined();
    expect(entry(await menuFor(labels, true, host), "png", "icns")).toEqual(["icns", ""]);
    await menuFor(labels, true, host);
    expect(fake.calledWith("get_user_os")).toHaveLength(2);
  });

  it("asks the installed tools without a refresh and applies the stored visibility unless unfiltered", async () => {
    fake.document("settings.json").set("right_click_visibility", { convert: false });
    const filtered = await menuFor(labels);
    expect(filtered.popular).toEqual({});
    expect(filtered.compress.length).toBeGreaterThan(0);
    const unfiltered = await menuFor(labels, true);
    expect(entry(unfiltered, "mov", "mp4")).toEqual(["mp4", ""]);
    expect(fake.calledWith("installed_tools")).toEqual([{ refresh: false }, { refresh: false }]);
  });

  it("fails when the tools or the settings cannot be read", async () => {
    fake.handlers.set("installed_tools", () => {
      throw new Error("tools unreadable");
    });
    await expect(menuFor(labels)).rejects.toMatchObject({ message: "tools unreadable" });
    fake.handlers.set("installed_tools", () => []);
    fake.hooks.set("plugin:store|load", () => {
      throw new Error("settings unreadable");
    });
    await expect(ensureRightClickMenu(labels)).rejects.toMatchObject({ message: "settings unreadable" });
    expect(fake.calledWith("ensure_shell_menu")).toEqual([]);
  });

  it("sends the filtered menu with the caller's interactive flag", async () => {
    fake.document("settings.json").set("right_click_visibility", { compress: false });
    fake.handlers.set("ensure_shell_menu", () => ({ platform: "linux", supported: true, enabled: true, reason: null }));
    await expect(ensureRightClickMenu(labels, true)).resolves.toMatchObject({ enabled: true });
    const [sent] = fake.calledWith("ensure_shell_menu");
    expect(sent.interactive).toBe(true);
    expect(sent.menu).toMatchObject({ compress: [], compressEnabled: false, labels });
  });

  it("translates every label but leaves the placeholder for the extension", () => {
    const translated = menuLabels((key) => `«${key}»`);
    expect(Object.keys(translated)).toEqual(Object.keys(MENU_LABELS));
    expect(translated.needs).toBe("«needs {tool}»");
    expect(MENU_LABELS.cancel).toBe("Cancel conversion");
    expect(MENU_LABELS.open).toBe("Open in Morphelio\u2026");
  });
});
