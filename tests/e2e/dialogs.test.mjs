// The toolkit's dialogs from a page, answered from the keyboard, and the files they open to the page.
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  chooseFolderInDialog,
  chooseInDialog,
  closeMessage,
  focusDialog,
  inPage,
  invokeAnswer,
  privateHome,
  saveInDialog,
  startApp,
  startInvoke,
  switchToLabel,
  typeLocation,
  useApp,
  waitFor,
  xdotool,
} from "./harness.mjs";

const invokeIn = (driver, name, args = {}) =>
  inPage(
    driver,
    // File bytes arrive as a Uint8Array; as a plain list they compare and serialise simply.
    `const value = await window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);
     return value instanceof Uint8Array ? Array.from(value) : value;`,
    name,
    args,
  );

const forbidden = (file) => ({ error: `forbidden path: ${file}` });

describe("dialogs", () => {
  const shared = useApp();
  // Outside the private temporary folder ($HOME/tmp/morphelio-<uid>): only a choice opens these.
  const files = (...parts) => path.join(shared.app.env.HOME, "files", ...parts);
  const make = (file, text) => {
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
  };

  it("opens the chosen file to the page and nothing beside it", async () => {
    const { app, driver } = shared;
    make(files("one", "photo.png"), "P");
    make(files("one", "beside.png"), "B");
    assert.deepEqual(await invokeIn(driver, "plugin:fs|read_file", { path: files("one", "photo.png") }), forbidden(files("one", "photo.png")));

    await startInvoke(driver, "plugin:dialog|open", { options: { filters: [{ name: "Images", extensions: ["png"] }] } });
    await chooseInDialog(app.env, files("one", "photo.png"));
    assert.deepEqual(await invokeAnswer(driver), { value: files("one", "photo.png") });
    assert.deepEqual(await invokeIn(driver, "plugin:fs|read_file", { path: files("one", "photo.png") }), { value: [80] });
    assert.deepEqual(await invokeIn(driver, "plugin:fs|read_file", { path: files("one", "beside.png") }), forbidden(files("one", "beside.png")));
  });

  it("opens several files of one folder as a list", async () => {
    const { app, driver } = shared;
    const chosen = ["a.gif", "b.gif", "c.gif"].map((name) => files("several", name));
    chosen.forEach((file, i) => make(file, String(i)));
    await startInvoke(driver, "plugin:dialog|open", { options: { multiple: true } });
    await chooseInDialog(app.env, chosen);
    assert.deepEqual(await invokeAnswer(driver), { value: chosen });
    assert.deepEqual(await invokeIn(driver, "plugin:fs|read_text_file", { path: chosen[2] }), { value: "2" });
  });

  it("opens a chosen folder with everything below it", async () => {
    const { app, driver } = shared;
    make(files("folder", "deep", "x.txt"), "x");
    make(files("folder-next", "y.txt"), "y");
    await startInvoke(driver, "plugin:dialog|open", { options: { directory: true } });
    await chooseFolderInDialog(app.env, files("folder"));
    assert.deepEqual(await invokeAnswer(driver), { value: files("folder") });
    assert.deepEqual(await invokeIn(driver, "plugin:fs|read_text_file", { path: files("folder", "deep", "x.txt") }), { value: "x" });
    assert.deepEqual(await invokeIn(driver, "plugin:fs|read_text_file", { path: files("folder-next", "y.txt") }), forbidden(files("folder-next", "y.txt")));
  });

  it("saves under a typed path, which the page may then write and no other", async () => {
    const { app, driver } = shared;
    mkdirSync(files("out"), { recursive: true });
    await startInvoke(driver, "plugin:dialog|save", { options: { defaultPath: files("out", "suggested.webp") } });
    await saveInDialog(app.env, files("out", "result.webp"));
    assert.deepEqual(await invokeAnswer(driver), { value: files("out", "result.webp") });
    assert.deepEqual(await invokeIn(driver, "plugin:fs|write_file", { path: files("out", "result.webp"), data: [0, 255] }), { value: null });
    assert.deepEqual([...readFileSync(files("out", "result.webp"))], [0, 255]);
    assert.deepEqual(
      await invokeIn(driver, "plugin:fs|write_text_file", { path: files("out", "other.webp"), data: "x" }),
      forbidden(files("out", "other.webp")),
    );
  });

  it("answers a message box once it is closed", async () => {
    const { app, driver } = shared;
    await startInvoke(driver, "plugin:dialog|message", { message: "All files converted", kind: "info" });
    await closeMessage(app.env);
    assert.deepEqual(await invokeAnswer(driver), { value: null });
  });

  it("carries tens of megabytes between page and disk unchanged", async () => {
    const { app, driver } = shared;
    const big = path.join(app.env.TMPDIR, `morphelio-${process.getuid()}`, "big.bin");
    const result = await inPage(
      driver,
      `
      const invoke = window.__QUORVEX_INTERNALS__.invoke;
      const size = 24 * 1024 * 1024;
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 13)) & 255;
      await invoke("plugin:fs|write_file", { path: arguments[0], data: Array.from(bytes) });
      const back = await invoke("plugin:fs|read_file", { path: arguments[0] });
      let same = back instanceof Uint8Array && back.length === size;
      for (let i = 0; same && i < size; i++) same = back[i] === bytes[i];
      const refused = await invoke("plugin:fs|write_file", { path: arguments[0], data: [1, 300] }).catch((e) => e.message);
      return { same, refused };`,
      big,
    );
    assert.equal(result.value?.same, true, JSON.stringify(result));
    assert.equal(result.value.refused, "invalid args `data` for command `write_file`: missing or not an array of byte values");
    const onDisk = readFileSync(big);
    assert.equal(onDisk.length, 24 * 1024 * 1024);
    assert.equal(onDisk[12345], (12345 * 31 + (12345 >> 13)) & 255);
  });
});

// A German user's system: the chooser's buttons carry the toolkit's own German labels, so their mnemonics are
// the German ones ("Ö_ffnen", "_Speichern", "Aus_wählen", "_Abbrechen"); an English label would leave the key
// without effect and the dialog open.
describe("dialogs under a German system locale", () => {
  const home = privateHome();
  for (const name of ["LC_ALL", "LC_MESSAGES", "LANGUAGE"]) delete home.env[name];
  home.env.LANG = "de_DE.UTF-8";
  let app;
  const files = (...parts) => path.join(home.home, "Dateien", ...parts);

  before(async () => {
    const generated = execFileSync("locale", ["-a"], { encoding: "utf8" }).split("\n");
    assert.ok(generated.includes("de_DE.utf8"), "the de_DE.UTF-8 locale is not generated on this machine: the project's setup script generates it");
    mkdirSync(files("Ordner"), { recursive: true });
    writeFileSync(files("brief.txt"), "Hallo");
    app = await startApp({ home });
    await switchToLabel(app.driver, "main");
  });
  after(async () => {
    await app?.stop();
    home.remove();
  });

  const cases = [
    { button: "Öffnen", command: "plugin:dialog|open", options: {}, typed: () => files("brief.txt"), key: "alt+f", answer: () => files("brief.txt") },
    { button: "Speichern", command: "plugin:dialog|save", options: {}, typed: () => files("neu.txt"), key: "alt+s", answer: () => files("neu.txt") },
    {
      button: "Auswählen",
      command: "plugin:dialog|open",
      options: { directory: true },
      typed: () => files("Ordner"),
      key: "alt+w",
      answer: () => files("Ordner"),
    },
    { button: "Abbrechen", command: "plugin:dialog|open", options: {}, typed: () => files("brief.txt"), key: "alt+a", answer: () => null },
  ];
  for (const { button, command, options, typed, key, answer } of cases) {
    it(`answers the chooser's "${button}" button by its German mnemonic`, async () => {
      await startInvoke(app.driver, command, { options });
      const id = await focusDialog(app.env);
      if (command.endsWith("save")) {
        xdotool(app.env, "key", "ctrl+a");
        xdotool(app.env, "type", "--delay", "10", typed());
      } else {
        await typeLocation(app.env, typed());
      }
      // The location entry's completion settles before the button is pressed.
      await new Promise((resolve) => setTimeout(resolve, 700));
      xdotool(app.env, "windowfocus", "--sync", id);
      xdotool(app.env, "key", key);
      assert.deepEqual(await invokeAnswer(app.driver), { value: answer() });
    });
  }

  // Window titles are the pages' own texts, so they follow the language too.
  it("titles the setup, right-click and update windows in German", async () => {
    const titled = (title) => {
      try {
        return xdotool(app.env, "search", "--name", `^${title}$`).trim() !== "";
      } catch {
        return false; // xdotool fails while no window matches
      }
    };
    const windowNames = () =>
      xdotool(app.env, "search", "--name", ".")
        .split("\n")
        .filter(Boolean)
        .map((id) => xdotool(app.env, "getwindowname", id).trim());
    for (const [command, args, title] of [
      ["open_tool_setup", { firstRun: false, autoInstall: false }, "Morphelio einrichten"],
      ["open_shell_menu_repair", {}, "Kontextmenü"],
      ["open_update_window", { manual: false }, "Softwareaktualisierung"],
    ]) {
      await switchToLabel(app.driver, "main");
      await startInvoke(app.driver, command, args);
      assert.deepEqual(await invokeAnswer(app.driver), { value: null }, command);
      await waitFor(() => titled(title), { what: `a window titled "${title}"`, timeoutMs: 60_000 }).catch((error) => {
        throw new Error(`${error.message}; the windows are titled ${JSON.stringify(windowNames())}`);
      });
    }
  });
});
