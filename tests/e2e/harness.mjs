// Starts the real application under WebKitWebDriver in a private home, and gives tests a driver.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { symlinkSync } from "node:fs";
import { after, before } from "node:test";
import { Builder, By, Key } from "selenium-webdriver";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
// MORPHELIO_EXECUTABLE runs another build of the application (a build folder of one's own).
export const executable = process.env.MORPHELIO_EXECUTABLE ?? path.join(root, "build/Morphelio.app/Contents/MacOS/Morphelio");

// The driver as this process's PATH finds it: a run may give the application a PATH without it.
const webDriverProgram =
  (process.env.PATH ?? "")
    .split(":")
    .map((folder) => path.join(folder, "WebKitWebDriver"))
    .find((candidate) => existsSync(candidate)) ?? "WebKitWebDriver";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.destroy();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// The running version, as the application records it once setup is done.
// A fixture file made by FFmpeg, quietly, over any file of that name: ffmpeg("-f", "lavfi", "-i", source, output).
export const ffmpeg = (...args) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
// A test picture with a tone, `seconds` long at `size` (e.g. "1920x1080"), 30 frames a second, as quick H.264.
export const clipWithTone = (output, { seconds, size }) =>
  ffmpeg(
    ...["-f", "lavfi", "-i", `testsrc2=duration=${seconds}:size=${size}:rate=30`, "-f", "lavfi", "-i", `sine=duration=${seconds}`],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest", output],
  );
export const appVersion = JSON.parse(readFileSync(path.join(root, "web/package.json"), "utf8")).version;
export const dataFolderOf = (env) => path.join(env.XDG_DATA_HOME, "io.morphelio.Morphelio");
// MORPHELIO_BUNDLE_PROGRAM names the program inside its application folder when MORPHELIO_EXECUTABLE is a
// script that starts it: the file-manager extension is the one of that folder.
const bundleProgram = process.env.MORPHELIO_BUNDLE_PROGRAM ?? executable;
const filesModule = path.resolve(bundleProgram, "../../PlugIns/MorphelioFinder.appex/Contents/MacOS/MorphelioFinder");

// A fresh home and data folders per application run, so runs never see each other's settings. The home has
// finished tool setup for this version, so the converter window does not open setup at start, unless
// `setUp` is false.
export function privateHome({ setUp = true } = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-home-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    TMPDIR: path.join(home, "tmp"),
    // The converter asks the update endpoint at every start: its https requests go to a closed loopback
    // port and fail at once, so no run reaches beyond this machine; loopback servers stay direct.
    https_proxy: "http://127.0.0.1:9",
    no_proxy: "127.0.0.1,localhost,::1",
  };
  mkdirSync(env.TMPDIR, { recursive: true });
  // The file manager's extension folder of this home, holding the link to the bundle's module that an
  // installed copy has in the system's folder; the right-click menu then connects as it would there.
  env.MORPHELIO_FILES_EXTENSION_DIR = path.join(home, "files-extensions");
  mkdirSync(env.MORPHELIO_FILES_EXTENSION_DIR);
  symlinkSync(filesModule, path.join(env.MORPHELIO_FILES_EXTENSION_DIR, "libmorphelio-finder.so"));
  if (setUp) {
    mkdirSync(dataFolderOf(env), { recursive: true });
    const settings = { tool_setup_completed_versions: { value: [appVersion] } };
    writeFileSync(path.join(dataFolderOf(env), "settings.json"), JSON.stringify(settings));
  }
  // The browser processes may still write their shader cache for a moment after the application quit, and
  // a removal that met files appearing behind it starts again.
  const remove = () => {
    for (let attempt = 1; ; attempt++) {
      try {
        return rmSync(home, { recursive: true, force: true });
      } catch (error) {
        if (attempt >= 30) throw error;
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
      }
    }
  };
  return { home, env, remove };
}

// The processes below `pid`, read from the kernel's process table.
export function descendantsOf(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The name in parentheses may hold spaces: the parent's id is the second field after it.
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  for (let at = [pid]; at.length > 0;) {
    at = [...parents].filter(([, parent]) => at.includes(parent)).map(([child]) => child);
    found.push(...at);
  }
  return found;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Gives the processes `ms` to end by themselves, then ends those still there.
async function endWithin(pids, ms) {
  for (const deadline = Date.now() + ms; pids.some(alive) && Date.now() < deadline;) await new Promise((r) => setTimeout(r, 200));
  for (const pid of pids.filter(alive)) {
    console.error(`process ${pid} was still running after its session ended: ended`);
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
  }
}

// `home` reuses a private home from privateHome(); by default each run gets a fresh one, removed at stop.
export async function startApp({ args = [], home } = {}) {
  const { env, remove } = home ?? privateHome();
  const port = await freePort();
  const driverProcess = spawn(webDriverProgram, [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  let driverLog = "";
  driverProcess.stderr.on("data", (chunk) => (driverLog += chunk));
  await waitForPort(port, 10_000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: "Morphelio",
      "webkitgtk:browserOptions": { binary: executable, args: ["--automation", ...args] },
    })
    .build();
  await driver.manage().setTimeouts({ script: 60_000, pageLoad: 30_000, implicit: 0 });
  return {
    driver,
    env,
    // The driver's process id; the application runs as its child.
    driverPid: driverProcess.pid,
    log: () => driverLog,
    async stop() {
      const unknown = await unknownTexts(driver);
      const application = descendantsOf(driverProcess.pid);
      try {
        await driver.quit();
      } catch {
        // the application may already be gone
      }
      driverProcess.kill("SIGTERM");
      // A window that asks before closing (conversions still running) keeps the application after the
      // session: it would outlive the test and take the next test's launches as its own.
      await endWithin(application, 30_000);
      if (!home) remove();
      if (unknown.length > 0) {
        throw new Error(
          `Pages showed texts missing from ENGLISH_TEXTS:\n${unknown.map(({ label, text }) => `  ${JSON.stringify(text)} (window ${label})`).join("\n")}`,
        );
      }
    },
  };
}

// The web build as a plain browser meets it: WebKitGTK's own test browser under WebKitWebDriver, in a private
// home, opened at `url`. The pages run outside the application there, as they do on any web server.
export const testBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
export async function startBrowser(url) {
  const { env, remove } = privateHome({ setUp: false });
  const port = await freePort();
  const driverProcess = spawn(webDriverProgram, [`--port=${port}`], { env, stdio: ["ignore", "ignore", "ignore"] });
  await waitForPort(port, 10_000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: "MiniBrowser", "webkitgtk:browserOptions": { binary: testBrowser, args: ["--automation"] } })
    .build();
  await driver.manage().setTimeouts({ script: 120_000, pageLoad: 30_000, implicit: 0 });
  await driver.get(url);
  return {
    driver,
    async stop() {
      try {
        await driver.quit();
      } catch {
        // the browser may already be gone
      }
      driverProcess.kill("SIGTERM");
      remove();
    },
  };
}

// The texts each open page asked to translate that the English list lacks, by window label; a window that
// is gone or cannot answer adds nothing.
async function unknownTexts(driver) {
  const found = [];
  let handles = [];
  try {
    handles = await driver.getAllWindowHandles();
  } catch {
    return found;
  }
  for (const handle of handles) {
    try {
      await driver.switchTo().window(handle);
      const { label, texts } = await driver.executeScript(
        "return { label: window.__QUORVEX_INTERNALS__?.label ?? location.href, texts: globalThis.morphelioUnknownTexts?.() ?? [] }",
      );
      for (const text of texts) found.push({ label, text });
    } catch {
      // the window closed meanwhile
    }
  }
  return found;
}

// How a page script reads a rejection: the bridge's {message, kind} as its sentence (with its kind when
// asked), an Error as "Error: " and its message, anything else as it is.
const answerOfFailure = (withKind) => `(error) => {
       if (error && typeof error === "object" && !(error instanceof Error) && typeof error.kind === "string") {
         return ${withKind} ? { error: error.message, kind: error.kind } : { error: error.message };
       }
       return { error: error instanceof Error ? "Error: " + error.message : error };
     }`;

function runInPage(driver, withKind, body, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     const failure = ${answerOfFailure(withKind)};
     (async (...args) => { ${body} })(...args).then(
       (value) => done({ value: value === undefined ? null : value }),
       (error) => done(failure(error)));`,
    ...args,
  );
}

// Runs an async function body in the page; `done` resolves with its value or {error}.
export async function inPage(driver, body, ...args) {
  return runInPage(driver, false, body, args);
}

// As inPage, with a failure's kind beside its sentence: {error, kind}.
export async function inPageWithKind(driver, body, ...args) {
  return runInPage(driver, true, body, args);
}

// The whole text of a log panel ("#conversion-log", ".log-window-text"): it draws only the lines in view,
// so its DOM text is not the log.
export async function logText(driver, selector) {
  return driver.executeScript(`return document.querySelector(arguments[0])?.logText?.() ?? ""`, selector);
}

// The default limit is generous: a loaded machine (the suite runs several files at once, beside other work)
// can take many seconds for what a quiet one does at once; a limit only bounds how long a real fault waits.
export async function waitFor(check, { timeoutMs = 60_000, intervalMs = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}: ${last}`);
}

// Switches the driver to the window showing the given label.
export async function switchToLabel(driver, label) {
  return waitFor(
    async () => {
      for (const handle of await driver.getAllWindowHandles()) {
        await driver.switchTo().window(handle);
        const found = await driver.executeScript("return window.__QUORVEX_INTERNALS__?.label ?? null");
        if (found === label) return handle;
      }
      return null;
    },
    // A window opened by a command shows only once its page loaded, which takes a while on a loaded machine.
    { what: `window ${label}`, timeoutMs: 60_000 },
  );
}

// The process owning the application's name on the session bus, or null.
export function busOwner() {
  try {
    const reply = execFileSync(
      "gdbus",
      [
        "call",
        "--session",
        "--dest",
        "org.freedesktop.DBus",
        "--object-path",
        "/org/freedesktop/DBus",
        "--method",
        "org.freedesktop.DBus.GetConnectionUnixProcessID",
        "io.morphelio.Morphelio",
      ],
      { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
    );
    return Number(/uint32 (\d+)/.exec(reply)[1]);
  } catch {
    return null;
  }
}

// A file begins on a bus where no earlier application holds the name: one left running by another run would
// take this file's requests and fail it for reasons that say nothing about it.
before(() => {
  const owner = busOwner();
  if (owner !== null) {
    throw new Error(
      `An earlier Morphelio (process ${owner}) still holds io.morphelio.Morphelio on this session bus, so this file cannot run here: end that process, or run the file through tests/e2e/run.mjs, which gives it a bus of its own.`,
    );
  }
});

// The fake desktop servers (notifications, file manager) of the build the executable is from, or of the
// main build for a build folder that has none: every call they answer, as "Method (parameters)".
export async function startServers(env) {
  const beside = path.join(path.dirname(executable), "../../../tests/tools/mph_desktop_servers");
  const servers = existsSync(beside) ? beside : path.join(root, "build/tests/tools/mph_desktop_servers");
  const child = spawn(servers, [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const calls = [];
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    child.once("error", reject);
    lines.on("line", (line) => (line === "ready" ? resolve() : calls.push(line)));
  });
  return {
    calls: (method) => calls.filter((line) => line.startsWith(`${method} `)).map((line) => line.slice(method.length + 1)),
    stop: () => child.kill("SIGTERM"),
  };
}

export function xdotool(env, ...args) {
  return execFileSync("xdotool", args, { env, encoding: "utf8" }).trim();
}

// One application for the enclosing suite: started before its tests with the converter window current,
// stopped after them. The returned object's `app` and `driver` are set once the suite runs.
export function useApp(options) {
  const shared = { app: undefined, driver: undefined };
  before(async () => {
    shared.app = await startApp(options);
    shared.driver = shared.app.driver;
    await switchToLabel(shared.driver, "main");
  });
  after(async () => {
    await shared.app?.stop();
  });
  return shared;
}

// A launch of the application with `args` whose editor window is named `windowName`: answers the launch and
// the window's id once the editor is shown in that window (it stands on screen empty before), or fails with
// the launch's last words if it ended first. `stop` ends the launch and waits for it.
// The application's log line as an editor window is filled.
export const EDITOR_SHOWN = /\[editor\] The \w+ editor is shown/;

export async function launchWindow(env, args, windowName, { timeoutMs = 120_000, what = `the window ${windowName}` } = {}) {
  const app = spawn(executable, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  app.stderr.on("data", (chunk) => (stderr += chunk));
  const ended = new Promise((resolve) => app.once("exit", resolve));
  const stop = async () => {
    app.kill("SIGTERM");
    await ended;
  };
  const named = `^${windowName.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
  try {
    const id = await waitFor(
      () => {
        if (app.exitCode !== null) throw new Error(`the launch ended: ${stderr.slice(-2000)}`);
        if (!EDITOR_SHOWN.test(stderr)) return null;
        try {
          return xdotool(env, "search", "--onlyvisible", "--name", named).split("\n").at(-1);
        } catch {
          return null; // no such window yet
        }
      },
      { what, timeoutMs },
    );
    return { app, id, stop, stderr: () => stderr };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Takes the settings the GIF editor starts with: a video going to GIF first opens that editor, a window named
// after the file, whose primary button is the header's last control 8 points in from the right.
export async function confirmGifEditor(env, fileName) {
  const id = await waitFor(
    () => {
      try {
        return xdotool(env, "search", "--onlyvisible", "--name", `^${fileName.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`)
          .split("\n")
          .at(-1);
      } catch {
        return null; // no such window yet
      }
    },
    { what: "the GIF editor", timeoutMs: 60_000 },
  );
  const geometry = Object.fromEntries(
    xdotool(env, "getwindowgeometry", "--shell", id)
      .split("\n")
      .map((line) => line.split("=")),
  );
  xdotool(env, "windowfocus", "--sync", id);
  xdotool(env, "mousemove", "--window", id, String(Number(geometry.WIDTH) - 20), "19", "click", "1");
}

// ——— the toolkit's dialogs, answered from the keyboard ———
// A page command that opens a dialog answers only once the dialog closes: start it with startInvoke, answer
// the dialog with the helpers below, then read the page's answer with invokeAnswer.

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const FILE_CHOOSER_TITLES = "Open File|Open Files|Open Folder|Open Folders|Save File";
const titlePattern = (title) => (title ? title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") : FILE_CHOOSER_TITLES);

export async function startInvoke(driver, command, args = {}) {
  await driver.executeScript(
    `window.__dialogAnswer = undefined;
     window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]).then(
       (value) => (window.__dialogAnswer = { value: value === undefined ? null : value }),
       (error) => (window.__dialogAnswer = { error: typeof error?.kind === "string" ? error.message : String(error) }));`,
    command,
    args,
  );
}

// {value} or {error}, as inPage answers.
export function invokeAnswer(driver) {
  return waitFor(() => driver.executeScript("return window.__dialogAnswer"), { what: "the command's answer" });
}

// Waits for the visible dialog with this title (by default any file chooser) and gives it the keyboard.
export async function focusDialog(env, title) {
  const pattern = `^(${titlePattern(title)})$`;
  const id = await waitFor(
    () => {
      try {
        // Stacking order, bottom to top: a dialog sharing its title with a window lies above it.
        return xdotool(env, "search", "--onlyvisible", "--name", pattern).split("\n").at(-1);
      } catch {
        return null; // xdotool fails while nothing matches
      }
    },
    { what: `a dialog titled ${pattern}` },
  );
  await pause(300); // the chooser settles its own focus once shown
  xdotool(env, "windowfocus", "--sync", id);
  return id;
}

// "/" opens the chooser's location entry (holding "/"); ctrl+a makes the typed path replace it, and Delete
// drops an inline completion the entry may have added after the last character.
export async function typeLocation(env, where) {
  xdotool(env, "type", "/");
  await pause(400);
  xdotool(env, "key", "ctrl+a");
  xdotool(env, "type", "--delay", "10", where);
  xdotool(env, "key", "Delete");
}

// Chooses absolute file paths in an open dialog. Several files must be all the visible entries of one folder:
// the dialog goes into the folder and selects everything in it (ctrl+a).
export async function chooseInDialog(env, paths, { title } = {}) {
  const list = Array.isArray(paths) ? paths : [paths];
  const id = await focusDialog(env, title);
  if (list.length === 1) {
    // A chooser that is still settling when it first opens can drop the "/" that opens its location entry,
    // and the typed path with it: while the dialog stays open, the path is typed again.
    for (let attempt = 0; attempt < 4; attempt++) {
      await typeLocation(env, list[0]);
      xdotool(env, "key", "Return");
      if (await closesWithin(env, id, title, 3000)) return;
      refocus(env, id);
    }
    return;
  }
  const folder = path.dirname(list[0]);
  const visible = readdirSync(folder)
    .filter((name) => !name.startsWith("."))
    .sort();
  const wanted = list.map((file) => path.basename(file)).sort();
  if (list.some((file) => path.dirname(file) !== folder) || visible.join("\n") !== wanted.join("\n")) {
    throw new Error(`chooseInDialog: ${list.join(", ")} are not exactly the visible entries of ${folder}`);
  }
  await chooseAllInDialog(env, folder, { title, id });
}

// Chooses every visible entry of `folder` in an open dialog: the way to a file whose name cannot be typed.
export async function chooseAllInDialog(env, folder, { title, id } = {}) {
  id ??= await focusDialog(env, title);
  // The folder's name without a closing "/": after a "/" the location entry completes the folder's own
  // entries in the background, and a completion that lands before Return is taken as the choice.
  await typeLocation(env, folder);
  xdotool(env, "key", "Return");
  // The chooser lists the folder in the background: a ctrl+a that comes before the listing selects nothing,
  // or only what is listed so far, so the listing is given time first, and ctrl+a is pressed again until
  // the dialog takes the selection.
  await pause(1500);
  await pressUntilClosed(env, id, title, ["ctrl+a", "Return"], 10);
}

function dialogOpen(env, id, title) {
  try {
    return xdotool(env, "search", "--onlyvisible", "--name", `^(${titlePattern(title)})$`)
      .split("\n")
      .includes(id);
  } catch {
    return false;
  }
}

// Gives a dialog that is still open the keyboard again; one that closed meanwhile is left alone.
function refocus(env, id) {
  try {
    xdotool(env, "windowfocus", "--sync", id);
  } catch {
    // the window went away between the check and the focus
  }
}

async function closesWithin(env, id, title, ms) {
  for (let waited = 0; waited < ms; waited += 250) {
    await pause(250);
    if (!dialogOpen(env, id, title)) return true;
  }
  return false;
}

export async function pressUntilClosed(env, id, title, keys, attempts) {
  for (let attempt = 0; attempt < attempts; attempt++) {
    await pause(500);
    for (const key of keys) xdotool(env, "key", key);
    await pause(700);
    if (!dialogOpen(env, id, title)) return;
    refocus(env, id);
  }
}

// Saves under an absolute path typed into the name field (a path there names folder and file at once).
// The name field's completion list can still be open when Return arrives (a typed name that begins like
// an existing file's): that Return only picks the completion, so Return again while the dialog stays.
export async function saveInDialog(env, target, { title } = {}) {
  const id = await focusDialog(env, title);
  xdotool(env, "key", "ctrl+a");
  xdotool(env, "type", "--delay", "10", target);
  await pressUntilClosed(env, id, title, ["Return"], 3);
}

// Saves under the name the dialog suggests, in `folder`: the folder is typed in front of the name, which
// stays as the dialog shows it (a name that is not text cannot be typed: the keyboard tool drops characters
// outside the keyboard's map when the machine is busy).
export async function saveUnderSuggestedName(env, folder, { title } = {}) {
  const id = await focusDialog(env, title);
  xdotool(env, "key", "Home");
  xdotool(env, "type", "--delay", "10", `${folder}/`);
  await pressUntilClosed(env, id, title, ["Return"], 3);
}

export async function chooseFolderInDialog(env, folder, { title } = {}) {
  await focusDialog(env, title);
  await typeLocation(env, folder);
  xdotool(env, "key", "Return");
}

// Clears the converter page's list, chooses the files in the real file chooser and picks the target, if one is given.
export async function chooseInPage({ driver, env }, files, target) {
  const script = (body, ...args) => driver.executeScript(body, ...args);
  const element = (id) => waitFor(async () => (await driver.findElements(By.id(id)))[0], { what: `#${id}`, timeoutMs: 30_000 });
  const list = Array.isArray(files) ? files : [files];
  const clear = await driver.findElements(By.xpath("//button[normalize-space()='Clear']"));
  if (clear.length > 0) await clear[0].click();
  await element("choose-files");
  await script(`document.getElementById("choose-files").click()`);
  await chooseInDialog(env, list, { title: "Choose files" });
  for (const file of list) {
    const name = path.basename(file);
    await waitFor(async () => (await driver.findElements(By.css(`[data-file="${name}"]`))).length > 0, { what: `${name} listed` });
  }
  if (target === undefined) return;
  await (await element("target-input")).sendKeys(target, Key.ENTER);
  await targetChosen(driver, target);
}

// The target picker's options for what is typed into it, read as the user sees them; Escape closes the menu
// and the typed text is taken back.
export async function offeredTargets(driver, typed) {
  const input = await waitFor(async () => (await driver.findElements(By.id("target-input")))[0], { what: "#target-input", timeoutMs: 30_000 });
  await input.sendKeys(typed);
  const options = await waitFor(
    () =>
      driver.executeScript(
        `const menu = document.querySelector(".target__menu");
         return menu ? Array.from(menu.querySelectorAll(".target__option")).map((option) => option.textContent) : null`,
      ),
    { what: `the menu for ${typed}` },
  );
  await input.sendKeys(Key.ESCAPE);
  await input.sendKeys(...Array.from(typed, () => Key.BACK_SPACE));
  return options;
}

// Waits until the converter page shows `target` as its choice, with its menu closed and Convert enabled.
export async function targetChosen(driver, target) {
  await waitFor(
    () =>
      driver
        .executeScript(
          `return document.querySelector(".target__single-value")?.textContent === arguments[0] &&
           document.getElementById("convert")?.disabled === false && !document.querySelector(".target__menu") ||
           JSON.stringify({ value: document.querySelector(".target__single-value")?.textContent ?? null,
                            input: document.getElementById("target-input")?.value, focus: document.activeElement?.id,
                            convert: document.getElementById("convert")?.disabled, menu: document.querySelector(".target__menu")?.textContent ?? null,
                            files: Array.from(document.querySelectorAll("#file-list li"), (item) => item.dataset.file) })`,
          target.toUpperCase(),
        )
        .then((state) => {
          // A timeout says what the page shows instead.
          if (state !== true) throw new Error(state);
          return true;
        }),
    { what: `${target} chosen` },
  );
}

// One batch through the converter page: chooses the files and the target (chooseInPage), presses
// Convert, answers the destination dialog with `answer`, runs `during` (the run is under way), and waits for
// the run to end, asking the page every `intervalMs` (benchmarks ask slowly, not to compete with the tool).
// `prepare` runs once the target is chosen, before Convert is pressed (to change the conversion's settings).
export async function convertInPage(
  { driver, env },
  files,
  target,
  answer,
  { timeoutMs = 120_000, intervalMs = 100, prepare = async () => {}, during = async () => {} } = {},
) {
  const script = (body, ...args) => driver.executeScript(body, ...args);
  const element = (id) => waitFor(async () => (await driver.findElements(By.id(id)))[0], { what: `#${id}`, timeoutMs: 30_000 });
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  await chooseInPage({ driver, env }, files, target);
  await prepare();
  const before = await finishedRuns();
  await element("convert");
  await script(`document.getElementById("convert").click()`);
  await answer();
  await during();
  await waitFor(async () => (await finishedRuns()) > before, { timeoutMs, intervalMs, what: "the conversion to end" });
}

// The converter page's last run: milliseconds from its start (the destination answered) to its end as the
// page records them, the state of its result and the whole log.
export async function lastRun(driver) {
  const [started, ended, state, log] = await driver.executeScript(
    `const page = document.querySelector("[data-page=converter]").dataset;
     return [Number(page.runStarted), Number(page.runEnded), document.querySelector("[data-result]")?.dataset.state,
             document.getElementById("conversion-log")?.logText?.() ?? ""]`,
  );
  return { ms: ended - started, state, log };
}

// The last run, which must have saved its result: a benchmark that timed a failure would time nothing.
export async function savedRun(driver, what = "the conversion") {
  const run = await lastRun(driver);
  if (run.state !== "saved") throw new Error(`${what} ended ${run.state}: ${run.log.slice(-2000)}`);
  return run;
}

// Closes a message box by its default button; without a title the box has the product's name.
export async function closeMessage(env, title = "Morphelio") {
  await focusDialog(env, title);
  xdotool(env, "key", "Return");
}

// A loopback listener that counts the connections made to it and closes each at once: what a run must
// never reach. `connections()` is the count so far.
export async function countingListener() {
  let connections = 0;
  const server = net.createServer((socket) => {
    connections++;
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { port: server.address().port, connections: () => connections, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Brings up the hidden right-click worker of the suite's application with a job on a picture of its own,
// made at `photo`, and makes it the driver's window.
export async function startRightClickWorker(shared, photo) {
  mkdirSync(path.dirname(photo), { recursive: true });
  ffmpeg("-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1", photo);
  execFileSync(executable, ["--mph-convert", "JPG", "--", photo], { env: shared.app.env, stdio: "ignore", timeout: 60_000 });
  await switchToLabel(shared.driver, "quick");
}

// The application is the driver's child.
export function applicationOf(app) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === app.driverPid) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error("the application's process was not found");
}

// Kills the application outright the moment it calls on the system to rename anything onto `destination`,
// before the rename is done: a debugger stops it at that call (a plain rename, or one that exchanges or
// refuses to replace), on whichever thread makes it. Answers the debugger's process once it watches;
// its script is written in `folder`.
export async function killAtRename(pid, folder, destination) {
  const script = path.join(folder, `at-the-rename-${path.basename(destination)}.gdb`);
  writeFileSync(
    script,
    [
      "set pagination off",
      "set confirm off",
      "set debuginfod enabled off",
      // The application's own signals pass on as if nobody were watching.
      "handle all nostop noprint pass",
      `break -qualified rename if $_streq((const char*)$rsi, "${destination}")`,
      "commands",
      `shell kill -9 ${pid}`,
      "quit",
      "end",
      `break -qualified renameat2 if $_streq((const char*)$rcx, "${destination}")`,
      "commands",
      `shell kill -9 ${pid}`,
      "quit",
      "end",
      "continue",
    ].join("\n"),
  );
  const debuggerRun = spawn("gdb", ["-q", "-batch", "-p", String(pid), "-x", script], { stdio: "ignore", env: { ...process.env, DEBUGINFOD_URLS: "" } });
  const attached = () => {
    try {
      return readFileSync(`/proc/${pid}/status`, "utf8").match(/^TracerPid:\s*(\d+)/m)?.[1] !== "0";
    } catch {
      return false;
    }
  };
  await waitFor(attached, { timeoutMs: 120_000, what: "the debugger to watch the application" });
  return debuggerRun;
}

// Whether the process has ended (or waits only to be reaped).
export const ended = (pid) => !existsSync(`/proc/${pid}/stat`) || readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
