// The web shell as a user meets it: every window shows the page its label picks, and a setting, the
// language or the theme changed in one window reaches the others and the store files on disk.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { inPage, startApp, switchToLabel, waitFor } from "./harness.mjs";

const artifacts = path.join(path.dirname(fileURLToPath(import.meta.url)), "artifacts");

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
    assert.equal(await driver.findElement(By.id("window-label")).getText(), "main");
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
      const screenshot = await driver.takeScreenshot();
      writeFileSync(path.join(artifacts, `converter-${theme}.png`), Buffer.from(screenshot, "base64"));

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
});
