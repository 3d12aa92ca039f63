// The web shell as a user meets it: every window shows the page its label picks, and a setting, the
// language or the theme changed in one window reaches the others and the store files on disk; in another
// language no window keeps an English text or lets a label outgrow its box.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { chooseInDialog, ffmpeg, inPage, startApp, switchToLabel, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.join(here, "artifacts");
const locales = path.join(here, "../../web/src/shell/i18n/locales");
const englishTexts = [...readFileSync(path.join(locales, "en.ts"), "utf8").matchAll(/^ {2}(".*"),$/gm)].map((m) => JSON.parse(m[1]));

// The English texts a language shows otherwise; null while its dictionary is still incomplete.
function translatedTexts(code) {
  const dictionary = JSON.parse(readFileSync(path.join(locales, `${code}.json`), "utf8"));
  if (!englishTexts.every((text) => typeof dictionary[text] === "string" && dictionary[text] !== "")) return null;
  return englishTexts.filter((text) => dictionary[text] !== text);
}

// In the page: the visible texts (text, labels, titles, placeholders) that are one of the given English
// texts, and the buttons, headings, labels and menu items whose text is wider than their box.
const LOOK_AT_PAGE = `
  const english = new Set(arguments[0]);
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  const leftovers = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const owner = node.parentElement;
    if (english.has(text) && owner && visible(owner) && !owner.closest("[data-i18n-verbatim], [lang=en], option")) leftovers.push(text);
  }
  for (const el of document.querySelectorAll("[aria-label], [title], [placeholder]")) {
    if (!visible(el) || el.closest("[data-i18n-verbatim]")) continue;
    for (const name of ["aria-label", "title", "placeholder"]) if (english.has(el.getAttribute(name))) leftovers.push(name + "=" + el.getAttribute(name));
  }
  const overflowing = [...document.querySelectorAll("button, h1, h2, h3, h4, label, legend, summary, [role=menuitem], [role=option]")]
    // a text that is only read aloud is clipped to a pixel on purpose; an icon has no text to outgrow
    .filter((el) => visible(el) && el.clientWidth > 1 && el.textContent.trim() !== "" && el.scrollWidth > el.clientWidth + 1)
    .map((el) => el.tagName.toLowerCase() + ": " + el.textContent.trim().slice(0, 80));
  return { english: leftovers, overflowing };`;

const UTILITY_WINDOWS = [
  // label, the command that opens it from the converter, its arguments
  ["settings", "open_settings_window", {}],
  ["log", "open_log_window", { title: "Log" }],
  ["update", "open_update_window", { manual: true }],
  ["tool-setup", "open_tool_setup", { firstRun: false, autoInstall: false }],
  ["right-click-setup", "open_shell_menu_repair", {}],
];

describe("web shell", () => {
  let app;
  let driver;
  let dataDir;

  before(async () => {
    app = await startApp();
    driver = app.driver;
    dataDir = path.join(app.env.XDG_DATA_HOME, "io.morphelio.Morphelio");
    await switchToLabel(driver, "main");
    // The windows opened below would cover the converter window whole at its default size, and the driver's
    // screenshot of it at 500 x 500 never answers; in the corner at the wide size it stays in sight.
    await driver.manage().window().setRect({ x: 0, y: 0, width: 860, height: 340 });
  });

  after(async () => {
    await app?.stop();
  });

  const shownPage = () =>
    waitFor(() => driver.executeScript("return document.querySelector('[data-page]')?.getAttribute('data-page') ?? null"), {
      what: "a page",
    });
  const attribute = (name) => driver.executeScript(`return document.documentElement.getAttribute(${JSON.stringify(name)})`);
  const waitForAttribute = (name, value) => waitFor(async () => (await attribute(name)) === value, { what: `${name}="${value}"` });
  const storeFile = (name) => {
    try {
      return JSON.parse(readFileSync(path.join(dataDir, name), "utf8"));
    } catch {
      return null;
    }
  };
  const chooseLanguage = async (code) => {
    await driver.findElement(By.css(`select[data-language-selector] option[value="${code}"]`)).click();
  };

  it("shows the converter page in the main window", async () => {
    assert.equal(await shownPage(), "converter");
    assert.equal(await driver.findElement(By.css("main[data-page=converter]")).getAttribute("data-window-label"), "main");
  });

  for (const [label, command, args] of UTILITY_WINDOWS) {
    it(`opens the ${label} window on its own page`, async () => {
      await switchToLabel(driver, "main");
      const opened = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke(args[0], args[1]);`, command, args);
      assert.ok(!("error" in opened), `${command}: ${opened.error}`);
      await switchToLabel(driver, label);
      assert.equal(await shownPage(), label);
      // every page mounts the theme changer, so the stored appearance applies everywhere
      await waitFor(async () => ["light", "dark"].includes(await attribute("data-theme")), { what: "a theme" });
    });
  }

  it("hands a setting written in one window to the others and to the file on disk", async () => {
    await switchToLabel(driver, "settings");
    const written = await inPage(
      driver,
      `const i = window.__QUORVEX_INTERNALS__;
       const rid = await i.invoke("plugin:store|load", { path: "settings.json" });
       await i.invoke("plugin:store|set", { rid, key: "theme", value: { value: "dark" } });`,
    );
    assert.deepEqual(written, { value: null });
    await switchToLabel(driver, "main");
    await waitForAttribute("data-theme", "dark");
    assert.equal(await driver.findElement(By.css("button[data-theme-changer]")).getAttribute("data-theme-changer"), "dark");
    // no explicit save: the automatic save writes it shortly after
    await waitFor(() => storeFile("settings.json")?.theme?.value === "dark", { what: "settings.json on disk" });
  });

  it("switches the language of every window when one window changes it", async () => {
    await switchToLabel(driver, "settings");
    await chooseLanguage("de");
    await waitForAttribute("lang", "de");

    await switchToLabel(driver, "main");
    await waitForAttribute("lang", "de");
    const selector = driver.findElement(By.css("select[data-language-selector]"));
    assert.equal(await selector.getAttribute("aria-label"), "Sprache");
    assert.equal(await selector.getAttribute("value"), "de");
    await waitFor(() => storeFile("language.json")?.preference === "de", { what: "language.json on disk" });

    await chooseLanguage("system");
    await switchToLabel(driver, "settings");
    await waitFor(async () => (await attribute("lang")) !== "de", { what: "the settings window to leave German" });
  });

  // The whole screen with the window just looked at raised to the front (found by its place and size, as
  // there is no window manager to ask); the driver's own screenshot of a window behind others can hang.
  async function screenshot(name) {
    const { x, y, width, height } = await driver.manage().window().getRect();
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "."], { env: app.env, encoding: "utf8" }).stdout.split("\n");
    for (const id of found.filter(Boolean)) {
      const shape = spawnSync("xdotool", ["getwindowgeometry", "--shell", id], { env: app.env, encoding: "utf8" }).stdout;
      const at = Object.fromEntries(shape.split("\n").map((line) => line.split("=")));
      if (Number(at.X) === x && Number(at.Y) === y && Number(at.WIDTH) === width && Number(at.HEIGHT) === height) {
        spawnSync("xdotool", ["windowraise", id], { env: app.env });
        break;
      }
    }
    mkdirSync(artifacts, { recursive: true });
    execFileSync("import", ["-window", "root", path.join(artifacts, name)], { env: app.env });
  }

  it("switches the theme of every window when one window changes it, in both themes", async () => {
    mkdirSync(artifacts, { recursive: true });
    const looks = {};
    for (const theme of ["light", "dark"]) {
      await switchToLabel(driver, "main");
      const changer = () => driver.findElement(By.css("button[data-theme-changer]"));
      for (let clicks = 0; (await changer().getAttribute("data-theme-changer")) !== theme; clicks++) {
        assert.ok(clicks < 3, `the theme button never reached ${theme}`);
        await changer().click();
      }
      await waitForAttribute("data-theme", theme);
      looks[theme] = await driver.executeScript("return getComputedStyle(document.documentElement).getPropertyValue('--color-base-100').trim()");
      // painted, and the glyph's swap animation over
      await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => setTimeout(done, 600));");
      await screenshot(`converter-${theme}.png`);

      await switchToLabel(driver, "settings");
      await waitForAttribute("data-theme", theme);
    }
    // base-100 is white in the light theme and a dark slate in the dark one (the engine may convert the
    // colour space, so the lightness is compared)
    const lightness = (colour) => Number(/^(?:ok)?lab\(([\d.]+)%?/.exec(colour)?.[1] ?? NaN);
    assert.ok(lightness(looks.light) > 95, `light base-100 is ${looks.light}`);
    assert.ok(lightness(looks.dark) < 35, `dark base-100 is ${looks.dark}`);
    await waitFor(() => storeFile("settings.json")?.theme?.value === "dark", { what: "the theme on disk" });
  });

  describe("in another language", () => {
    const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-languages-"));
    const clip = path.join(work, "clip.mp4");
    after(() => rmSync(work, { recursive: true, force: true }));

    // Every window of the tour, and how to bring it to the state it is looked at in.
    const WINDOWS = ["main", "settings", "log", "update", "tool-setup"];

    it("has a file and its conversion settings open in the converter", async () => {
      ffmpeg("-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=25", "-pix_fmt", "yuv420p", clip);
      await switchToLabel(driver, "main");
      await chooseLanguage("system");
      await waitFor(async () => (await driver.findElements(By.id("choose-files"))).length > 0, { what: "the converter" });
      await driver.executeScript(`document.getElementById("choose-files").click()`);
      await chooseInDialog(app.env, clip, { title: "Choose files" });
      await waitFor(async () => (await driver.findElements(By.css('[data-file="clip.mp4"]'))).length > 0, { what: "clip.mp4 listed" });
      await (await driver.findElement(By.id("target-input"))).sendKeys("webm", Key.ENTER);
      await waitFor(() => driver.executeScript(`return document.querySelector(".target__single-value")?.textContent === "WEBM"`), { what: "WEBM chosen" });
      await driver.executeScript(`document.querySelector('button.quality-settings-button').click()`);
      await switchToLabel(driver, "settings");
      await waitFor(() => driver.executeScript(`return !!document.querySelector(".quality-settings-panel")`), { what: "the settings panel" });
    });

    for (const code of ["de", "ja"]) {
      const texts = translatedTexts(code);
      it(
        `shows every window in ${code}, with no English text left and no label outgrowing its box`,
        { skip: texts ? false : `the ${code} dictionary is incomplete` },
        async () => {
          await switchToLabel(driver, "main");
          await chooseLanguage(code);
          const found = {};
          for (const label of WINDOWS) {
            await switchToLabel(driver, label);
            await waitForAttribute("lang", code);
            // painted in the new language
            await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => setTimeout(done, 300));");
            const look = await driver.executeScript(LOOK_AT_PAGE, texts);
            await screenshot(`language-${code}-${label}.png`);
            if (label === "main") {
              // the target menu open, with its group headings
              const target = await driver.findElement(By.id("target-input"));
              await target.sendKeys(Key.ARROW_DOWN);
              await waitFor(() => driver.executeScript(`return !!document.querySelector(".target__menu")`), { what: "the target menu" });
              const menu = await driver.executeScript(LOOK_AT_PAGE, texts);
              await target.sendKeys(Key.ESCAPE);
              look.english.push(...menu.english.filter((text) => !look.english.includes(text)));
              look.overflowing.push(...menu.overflowing.filter((text) => !look.overflowing.includes(text)));
            }
            if (look.english.length > 0 || look.overflowing.length > 0) found[label] = look;
          }
          assert.deepEqual(found, {});
        },
      );
    }
  });
});
