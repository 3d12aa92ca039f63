// Tool setup on a Debian machine with some tools from its packages and no tool downloads to reach (the
// catalogue's address does not resolve), in German: setup gives the package command for the missing tools
// at once, says why Continue waits, and goes on once "Check again" finds them installed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, symlinkSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { privateHome, startApp, switchToLabel, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const german = JSON.parse(readFileSync(path.join(here, "../../web/src/shell/i18n/locales/de.json"), "utf8"));

// A PATH with FFmpeg and the commands LibreOffice's start script calls, without Pandoc and TeX (ImageMagick
// is also looked for in /usr/local/bin, where a machine may have it).
function debianPath(home) {
  const folder = path.join(home, "bin");
  mkdirSync(folder, { recursive: true });
  for (const name of ["basename", "cat", "dirname", "grep", "readlink", "sed", "uname", "ffmpeg", "ffprobe"]) {
    symlinkSync(`/usr/bin/${name}`, path.join(folder, name));
  }
  return folder;
}

describe("tool setup with the system's packages", () => {
  const home = privateHome({ setUp: false });
  const bin = debianPath(home.home);
  home.env.PATH = bin;
  home.env.LANGUAGE = "de_DE";
  let app;
  let driver;
  const page = (body, ...args) => driver.executeScript(body, ...args);

  before(async () => {
    app = await startApp({ home });
    driver = app.driver;
    await waitFor(
      async () => {
        try {
          await switchToLabel(driver, "tool-setup");
          return true;
        } catch {
          return false;
        }
      },
      { timeoutMs: 60_000, what: "the setup window" },
    );
  });
  after(async () => {
    await app?.stop();
    home.remove();
  });

  it("gives the package command for the missing tools at once and says why Continue waits", async () => {
    // The page speaks the system's language once it has asked for it, and its status once the tools are checked.
    const welcome = await waitFor(
      () =>
        page(
          `const status = document.querySelector("[data-step=welcome] [data-status]")?.textContent;
              return status === arguments[0] ? status : null;`,
          german["Some tools need to be installed manually."],
        ),
      { timeoutMs: 60_000, what: "the tools checked, in German" },
    ).catch(async (failure) => {
      throw new Error(`${failure.message}: ${await page("return document.body.innerText")}`);
    });
    assert.ok(welcome);
    // The title follows the language in the same render or the next one.
    await waitFor(async () => (await driver.getTitle()) === "Morphelio einrichten", { what: "the German title" }).catch(async (failure) => {
      throw new Error(`${failure.message}: ${await driver.getTitle()}`);
    });
    await page(`document.querySelector("[data-step=welcome] .btn-primary").click()`);
    const shown = await waitFor(
      () =>
        page(`const box = document.querySelector("[data-step=choices] [data-system-packages]");
              return box && { command: box.querySelector("[data-command]").textContent, status: box.querySelector("[role=status]").textContent,
                              main: document.querySelector("[data-main]").disabled, text: document.body.innerText }`),
      { what: "the package command" },
    );
    assert.match(shown.command, /^sudo apt install (imagemagick )?pandoc texlive-latex-recommended$/);
    assert.equal(shown.status, german["Continue is available once these tools are installed. On Debian or Ubuntu, run this in a terminal:"]);
    assert.equal(shown.main, true);
    assert.ok(!shown.text.includes(german["Couldn't download tools. Try again or locate installed tools."]), shown.text);
  });

  it("finds the tools once they are installed and offers the way forward", async () => {
    // The packages' programs, as apt would have put them on the PATH.
    for (const name of ["convert", "pandoc", "pdflatex"]) symlinkSync(`/usr/bin/${name}`, path.join(bin, name));
    await page(`document.querySelector("[data-check-again]").click()`);
    const ready = await waitFor(
      () =>
        page(`return !document.querySelector("[data-system-packages]") && document.querySelector("[data-main]")?.disabled === false
                    ? document.querySelector("[data-main]").textContent : null`),
      { timeoutMs: 60_000, what: "Continue enabled" },
    );
    assert.match(ready, new RegExp(`^(${german["Continue"]}|${german["Install selected"]}|${german["Done"]})`));
  });
});
