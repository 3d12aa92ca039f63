// What pages hand to the desktop: addresses opened by the system's handler for their scheme, a file shown
// in the file manager on the session bus (its folder opened when none answers), and the OS information. The
// application runs on a session bus of its own with stand-in desktop servers, in a home whose default
// handler for addresses and folders records what it is given.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { executable, inPage, privateHome, startApp, switchToLabel, waitFor } from "./harness.mjs";
import { privateBus } from "./session.mjs";

const desktopServers = path.join(path.dirname(executable), "../../../tests/tools/mph_desktop_servers");
const SCHEMES = ["http", "https", "mailto", "tel"];

// A handler for web, mail and telephone addresses and for folders that appends each to `log`.
function recordingHandler(env, log) {
  const recorder = path.join(env.HOME, "recorder.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(recorder, 0o755);
  const types = [...SCHEMES.map((scheme) => `x-scheme-handler/${scheme}`), "inode/directory"];
  const applications = path.join(env.XDG_DATA_HOME, "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    path.join(applications, "mph-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nNoDisplay=true\nMimeType=${types.join(";")};\n`,
  );
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(path.join(env.XDG_CONFIG_HOME, "mimeapps.list"), `[Default Applications]\n${types.map((type) => `${type}=mph-recorder.desktop`).join("\n")}\n`);
}

describe("the desktop's doors for pages", () => {
  const home = privateHome();
  const opened = path.join(home.home, "opened.log");
  const calls = [];
  let bus;
  let servers;
  let app;
  let driver;
  const invoke = (command, args = {}) => inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1])`, command, args);
  const openedLines = () => (existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n") : []);

  before(async () => {
    // A bus of this file's own that activates nothing: an installed file manager must not answer for the
    // stand-in once it is gone.
    bus = await privateBus();
    home.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    home.env.LANGUAGE = "de_AT";
    recordingHandler(home.env, opened);
    servers = spawn(desktopServers, [], { env: home.env, stdio: ["pipe", "pipe", "inherit"] });
    createInterface({ input: servers.stdout }).on("line", (line) => calls.push(line));
    await waitFor(() => calls.includes("ready"), { what: "the stand-in desktop servers" });
    app = await startApp({ home });
    driver = app.driver;
    await switchToLabel(driver, "main");
  });
  after(async () => {
    await app?.stop();
    servers?.stdin.end();
    await bus?.stop();
    home.remove();
  });

  it("opens web and mail addresses through the opener, and telephone ones too through the shell", async () => {
    assert.deepEqual(await invoke("plugin:opener|open_url", { url: "https://morphelio.io/help?from=app" }), { value: null });
    assert.deepEqual(await invoke("plugin:opener|open_url", { url: "mailto:help@morphelio.io" }), { value: null });
    assert.deepEqual(await invoke("plugin:opener|open_url", { url: "tel:+4930123456" }), { error: "Only web and mail addresses can be opened" });
    assert.deepEqual(await invoke("plugin:shell|open", { path: "tel:+4930123456" }), { value: null });
    await waitFor(() => openedLines().length === 3, { what: "three addresses opened" });
    assert.deepEqual(openedLines().sort(), ["https://morphelio.io/help?from=app", "mailto:help@morphelio.io", "tel:+4930123456"]);
  });

  it("shows a file in the file manager on the bus, and opens its folder once none answers", async () => {
    // The application's private temporary folder is what a page may reach without a dialog.
    const scratch = path.join(home.env.TMPDIR, `morphelio-${process.geteuid()}`);
    mkdirSync(scratch, { recursive: true, mode: 0o700 });
    const file = path.join(scratch, "shown file.png");
    writeFileSync(file, "x");
    assert.deepEqual(await invoke("plugin:opener|reveal_item_in_dir", { path: file }), { value: null });
    const shown = await waitFor(() => calls.filter((line) => line.startsWith("ShowItems")).at(0), { what: "ShowItems called" });
    assert.equal(shown, `ShowItems (['file://${scratch}/shown%20file.png'], '')`);
    assert.deepEqual(await invoke("plugin:opener|reveal_item_in_dir", { path: "/etc/passwd" }), { error: "forbidden path: /etc/passwd" });

    servers.stdin.end();
    await new Promise((resolve) => servers.once("exit", resolve));
    const before = openedLines().length;
    assert.deepEqual(await invoke("plugin:opener|reveal_item_in_dir", { path: file }), { value: null });
    await waitFor(() => openedLines().length === before + 1, { what: "the folder opened" });
    // The handler is given the local folder's path for its "%u".
    assert.equal(openedLines().at(-1), scratch);
  });

  it("answers the OS plugin's platform, version, processor and locale", async () => {
    const uname = (flag) => execFileSync("uname", [flag], { encoding: "utf8" }).trim();
    assert.deepEqual(await invoke("plugin:os|platform"), { value: "linux" });
    assert.deepEqual(await invoke("plugin:os|version"), { value: uname("-r") });
    assert.deepEqual(await invoke("plugin:os|arch"), { value: uname("-m") });
    assert.deepEqual(await invoke("plugin:os|locale"), { value: "de-AT" });
  });
});
