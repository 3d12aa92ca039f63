// Outside tools as a page sees them: detection of the real tools with versions and live progress, the
// cache, a chosen tool path, and the older one-by-one checks.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { chooseInDialog, inPage, invokeAnswer, startInvoke, switchToLabel, useApp, waitFor } from "./harness.mjs";

const invokeIn = (driver, name, args = {}) => inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`, name, args);

describe("outside tools", () => {
  const shared = useApp();

  it("detects the system's tools with their versions and reports progress until none is pending", async () => {
    const { driver } = shared;
    await driver.executeScript(`window.__progress = []; window.__changed = 0;
      const i = window.__QUORVEX_INTERNALS__;
      i.listen("tools://detection-progress", (e) => window.__progress.push(e.payload.pending));
      i.listen("tools://changed", () => window.__changed++);`);

    const overview = await invokeIn(driver, "tools_overview", { refresh: true });
    assert.ok(overview.value, JSON.stringify(overview));
    const rows = Object.fromEntries(overview.value.tools.map((row) => [row.id, row]));
    assert.deepEqual(Object.keys(rows), ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"]);
    const expected = {
      ffmpeg: ["ffmpeg", /^ffmpeg version 5\.1/],
      magick: ["convert-im6.q16", /^Version: ImageMagick 6\.9\.11/],
      pandoc: ["pandoc", /^pandoc 2\.17/],
      libreoffice: ["/usr/lib/libreoffice/program/soffice", /^LibreOffice 7\.4/],
      tex: ["pdflatex", /^pdfTeX .*TeX Live 2022/],
    };
    for (const [id, [path, version]] of Object.entries(expected)) {
      assert.equal(rows[id].installed, true, id);
      assert.equal(rows[id].detected.path, path, id);
      assert.match(rows[id].detected.version, version);
      assert.equal(rows[id].detected.source, "system", id);
    }

    const progress = await waitFor(
      async () => {
        const heard = await driver.executeScript("return window.__progress");
        return heard.length >= 7 ? heard : null;
      },
      { what: "detection progress" },
    );
    assert.deepEqual(progress[1], ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"]);
    assert.deepEqual(progress.at(-1), []);

    // The cached answer starts no detection: whatever progress it reports has no tool pending.
    const heardBefore = (await driver.executeScript("return window.__progress")).length;
    const installed = await invokeIn(driver, "installed_tools", { refresh: false });
    assert.deepEqual(installed, { value: ["ffmpeg", "libreoffice", "magick", "pandoc", "tex"] });
    const heardAfter = (await driver.executeScript("return window.__progress")).slice(heardBefore);
    assert.deepEqual(
      heardAfter.filter((pending) => pending.length > 0),
      [],
      JSON.stringify(heardAfter),
    );

    assert.deepEqual(await invokeIn(driver, "forget_detected_tools"), { value: null });
    await waitFor(async () => (await driver.executeScript("return window.__changed")) === 1, { what: "tools://changed" });
  });

  it("validates a tool path chosen in the file chooser and runs the older checks off the main thread", async () => {
    const { driver } = shared;
    // Only the settings and setup windows check a program, and only one the user picked in the chooser.
    assert.deepEqual(await invokeIn(driver, "validate_tool_path", { tool: "pandoc", path: "/usr/bin/pandoc" }), {
      error: "Choose a tool in setup",
    });
    assert.deepEqual(await invokeIn(driver, "open_settings_window"), { value: null });
    await switchToLabel(driver, "settings");
    assert.deepEqual(await invokeIn(driver, "validate_tool_path", { tool: "pandoc", path: "/usr/bin/pandoc" }), {
      error: "Choose the program for pandoc in setup",
    });
    for (const program of ["/usr/bin/pandoc", "/usr/bin/pdflatex"]) {
      await startInvoke(driver, "plugin:dialog|open", { options: { title: "Locate" } });
      await chooseInDialog(shared.app.env, program, { title: "Locate" });
      assert.deepEqual(await invokeAnswer(driver), { value: program });
    }
    const chosen = await invokeIn(driver, "validate_tool_path", { tool: "pandoc", path: "/usr/bin/pandoc" });
    assert.equal(chosen.value?.path, "/usr/bin/pandoc", JSON.stringify(chosen));
    assert.match(chosen.value.version, /^pandoc 2\.17/);
    assert.equal(chosen.value.source, "custom");
    assert.deepEqual(await invokeIn(driver, "validate_tool_path", { tool: "sips", path: "/usr/bin/pandoc" }), {
      error: "Unknown tool",
    });
    assert.deepEqual(await invokeIn(driver, "validate_tool_path", { tool: "pandoc", path: "/usr/bin/pdflatex" }), {
      error: "The selected program is not the requested tool",
    });
    await switchToLabel(driver, "main");

    // While LibreOffice's check runs, the page's own calls still get their answers.
    const result = await inPage(
      driver,
      `
      const invoke = window.__QUORVEX_INTERNALS__.invoke;
      const office = invoke("check_libreoffice");
      const quick = await invoke("tool_install_state");
      return { quick, office: await office, tex: await invoke("check_tex"), all: await invoke("check_ffmpeg_and_pandoc") };`,
    );
    assert.equal(result.value?.quick.running, false, JSON.stringify(result));
    assert.match(result.value.office, /^Libreoffice: LibreOffice 7\.4/);
    assert.match(result.value.tex, /^TeX\/LaTeX: pdfTeX /);
    assert.match(result.value.all, /^FFmpeg: ffmpeg version 5\.1.*; Pandoc: pandoc 2\.17.*; Magick Version: ImageMagick 6/);
  });
});
