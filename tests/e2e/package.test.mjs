// The Debian package as a user installs it: scripts/package builds it (scripts/test does so before these
// files run), it is unpacked into a scratch root, never onto this system, and the unpacked copy must lay
// everything where the desktop looks (the launcher, the desktop entry, AppStream record, session bus
// service, icons and the Files extension link, all pointing into the application folder), pass the
// desktop's validators, start, convert a file with the real ffmpeg, and leave its updates to the package
// manager.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const version = JSON.parse(readFileSync(path.join(root, "web/package.json"), "utf8")).version;
const arch = execFileSync("dpkg", ["--print-architecture"], { encoding: "utf8" }).trim();
const deb = path.join(root, `build/morphelio_${version}_${arch}.deb`);
if (!existsSync(deb)) execFileSync(path.join(root, "scripts/package"), { stdio: ["ignore", "ignore", "inherit"] });

const scratch = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-package-"));
execFileSync("dpkg", ["-x", deb, scratch]);
const usr = path.join(scratch, "usr");
const bundle = path.join(usr, "lib/morphelio/Morphelio.app");
const program = path.join(bundle, "Contents/MacOS/Morphelio");
const extensions = execFileSync("pkg-config", ["--variable=extensiondir", "libnautilus-extension-4"], { encoding: "utf8" }).trim();
// The unpacked launcher, as the desktop entry's Exec names it under the scratch root.
process.env.MORPHELIO_EXECUTABLE = path.join(usr, "bin/morphelio");
process.env.MORPHELIO_BUNDLE_PROGRAM = program;
const { By } = await import("selenium-webdriver");
const { ffmpeg, inPage, saveInDialog, switchToLabel, useApp, waitFor, chooseInPage } = await import("./harness.mjs");

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-package-work-"));
const source = path.join(work, "tone.wav");
const output = path.join(work, "tone.mp3");
before(() => ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", source));
after(() => {
  rmSync(work, { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });
});

const inRoot = (file) => path.join(scratch, file);

describe("the Debian package", () => {
  it("declares what it needs and lays every file where the desktop looks, linked into the application folder", () => {
    const fields = execFileSync("dpkg-deb", ["-f", deb, "Package", "Version", "Depends", "Recommends"], { encoding: "utf8" });
    assert.match(fields, /^Package: morphelio$/m);
    assert.match(fields, new RegExp(`^Version: ${version.replace(/\./g, "\\.")}$`, "m"));
    // The libraries its programs link, found by the system's own tool, and the outside tools it runs.
    for (const library of ["libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6"]) assert.match(fields, new RegExp(`^Depends: .*\\b${library}\\b`, "m"));
    for (const tool of ["ffmpeg", "imagemagick", "pandoc"]) assert.match(fields, new RegExp(`^Recommends: .*\\b${tool}\\b`, "m"));

    const links = [
      ["usr/bin/morphelio", program],
      [path.join(extensions, "libmorphelio-finder.so").slice(1), path.join(bundle, "Contents/PlugIns/MorphelioFinder.appex/Contents/MacOS/MorphelioFinder")],
    ];
    for (const [link, target] of links) assert.equal(realpathSync(inRoot(link)), target, link);
    for (const file of [
      "usr/share/applications/io.morphelio.Morphelio.desktop",
      "usr/share/metainfo/io.morphelio.Morphelio.metainfo.xml",
      "usr/share/dbus-1/services/io.morphelio.Morphelio.service",
      "usr/lib/morphelio/Morphelio.app/Contents/Frameworks/MorphelioDecoders.so",
      "usr/lib/morphelio/Morphelio.app/Contents/Resources/updates-from-package-manager",
      ...["16x16", "32x32", "48x48", "128x128", "256x256", "512x512"].map((size) => `usr/share/icons/hicolor/${size}/apps/io.morphelio.Morphelio.png`),
    ]) {
      assert.ok(statSync(inRoot(file)).isFile(), file);
    }
    // Nothing lands outside /usr, and nothing carries the build tree's debugging sections.
    assert.deepEqual(readdirSync(scratch), ["usr"]);
    assert.doesNotMatch(execFileSync("readelf", ["-S", program], { encoding: "utf8" }), /\.debug_info/);

    const entry = readFileSync(inRoot("usr/share/applications/io.morphelio.Morphelio.desktop"), "utf8");
    assert.match(entry, /^Exec=\/usr\/bin\/morphelio %U$/m);
    assert.match(readFileSync(inRoot("usr/share/dbus-1/services/io.morphelio.Morphelio.service"), "utf8"), /^Exec=\/usr\/bin\/morphelio$/m);
    assert.match(readFileSync(inRoot("usr/share/metainfo/io.morphelio.Morphelio.metainfo.xml"), "utf8"), new RegExp(`<release version="${version}"`));
  });

  it("passes the desktop entry and AppStream validators without an error or a warning", () => {
    const entry = spawnSync("desktop-file-validate", [inRoot("usr/share/applications/io.morphelio.Morphelio.desktop")], { encoding: "utf8" });
    assert.equal(entry.status, 0, entry.stdout + entry.stderr);
    assert.equal((entry.stdout + entry.stderr).trim(), "");
    const metainfo = spawnSync("appstreamcli", ["validate", "--no-net", inRoot("usr/share/metainfo/io.morphelio.Morphelio.metainfo.xml")], {
      encoding: "utf8",
    });
    assert.equal(metainfo.status, 0, metainfo.stdout + metainfo.stderr);
    assert.doesNotMatch(metainfo.stdout, /^[EW]: /m);
  });

  describe("the unpacked copy", () => {
    const shared = useApp();

    it("converts a file with the system's ffmpeg", async () => {
      const { app, driver } = shared;
      await chooseInPage(app, [source], "mp3");
      await driver.executeScript(`document.getElementById("convert").click()`);
      await saveInDialog(app.env, output, { title: "Save converted file" });
      await waitFor(() => existsSync(output) && statSync(output).size > 0, { what: "the converted file", timeoutMs: 120_000 });
      await waitFor(() => driver.executeScript(`return document.querySelector("[data-result]")?.dataset.state === "saved"`), {
        what: "the saved result",
        timeoutMs: 60_000,
      });
      const probe = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", output], { encoding: "utf8" });
      assert.equal(probe.trim(), "mp3");
    });

    it("says the package manager updates it, and asks no update endpoint", async () => {
      const { driver } = shared;
      await switchToLabel(driver, "main");
      const checked = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("check_for_updates", { force: true });`);
      assert.equal(checked.value?.phase, "managed", JSON.stringify(checked));
      await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("open_update_window", { manual: true });`);
      await switchToLabel(driver, "update");
      const heading = await waitFor(async () => (await driver.findElements(By.css("h1[data-phase=managed]")))[0], { what: "the update window" });
      assert.equal(await heading.getText(), "Updates come from your package manager");
      const refused = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("install_update", {});`);
      assert.match(JSON.stringify(refused), /package manager keeps Morphelio up to date/);
    });
  });
});
