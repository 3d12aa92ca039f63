// Updating the application itself, as a user meets it, against the loopback HTTPS kit. The installed
// application is a copy of the kit build's bundle in a temporary folder; the update package is that bundle
// plus a marker file, packed and signed by scripts/release-update with a minisign key made for this run.
// One application start: a tampered package is refused first, then the good one installs and the
// application reopens itself.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  chmodSync,
  cpSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const kitDir = path.join(root, "build/tool-kit");
const work = mkdtempSync(path.join(os.tmpdir(), "mph-update-e2e-"));
const installed = path.join(work, "Applications/Morphelio.app");
const program = path.join(installed, "Contents/MacOS/Morphelio");
const exitStatus = path.join(work, "exit-status");
const firstPid = path.join(work, "pid");

// The kit build's Resources is a link into the main build: the installed copy holds the files themselves.
mkdirSync(path.dirname(installed), { recursive: true });
cpSync(path.join(root, "build/kit/Morphelio.app"), installed, { recursive: true, dereference: true });
// The driver starts this script, which starts the installed program and writes down its exit status; a
// stop of the script is passed on to the program.
const launcher = path.join(work, "launch");
writeFileSync(
  launcher,
  `#!/bin/sh
"${program}" "$@" &
child=$!
echo $child > "${firstPid}"
trap 'kill -TERM $child' TERM INT HUP
wait $child
status=$?
while kill -0 $child 2>/dev/null; do wait $child; status=$?; done
echo $status > "${exitStatus}"
`,
);
chmodSync(launcher, 0o755);
process.env.MORPHELIO_EXECUTABLE = launcher;
process.env.MORPHELIO_BUNDLE_PROGRAM = program;
const { busOwner, inPage, startApp, switchToLabel, waitFor } = await import("./harness.mjs");

const DOWNLOAD_FAILED = "The update couldn’t be downloaded or verified. Your app hasn’t changed. Try again.";
const ENDPOINT = "/api/desktop/update";
const PACKAGE = "/releases/Morphelio-2.1.0.tar.gz";

// Every entry under a folder with its kind, mode and contents, to tell that a bundle is exactly as it was.
function treeOf(folder) {
  const lines = [];
  const walk = (at) => {
    for (const name of readdirSync(at).sort()) {
      const entry = path.join(at, name);
      const info = lstatSync(entry);
      const content = info.isSymbolicLink() ? readlinkSync(entry) : info.isFile() ? createHash("sha256").update(readFileSync(entry)).digest("hex") : "";
      lines.push(`${path.relative(folder, entry)} ${info.mode.toString(8)} ${content}`);
      if (info.isDirectory()) walk(entry);
    }
  };
  walk(folder);
  return lines.join("\n");
}

function route(routes) {
  writeFileSync(path.join(kitDir, "routes.json.tmp"), JSON.stringify(routes));
  renameSync(path.join(kitDir, "routes.json.tmp"), path.join(kitDir, "routes.json"));
}

const requestsTo = (wanted) =>
  readFileSync(path.join(kitDir, "requests.log"), "utf8")
    .split("\n")
    .filter((line) => line === wanted).length;

// What the update page shows: its heading, the amount line, the alert and the buttons.
const shown = (driver) =>
  driver.executeScript(`return {
    heading: document.querySelector("h1")?.textContent ?? null,
    amount: document.querySelector("[data-amount]")?.textContent ?? null,
    alert: document.querySelector('[role="alert"]')?.textContent ?? null,
    buttons: [...document.querySelectorAll("button")].map((b) => b.textContent),
  }`);

// How the frame's style sheet lays out what the page shows: the logo's size, the alert's colours against the
// page's, the room between the buttons, the notes' line breaks and the bar's height.
const laidOut = (driver) =>
  driver.executeScript(`const style = (selector) => {
      const element = document.querySelector(selector);
      return element ? getComputedStyle(element) : null;
    };
    const buttons = [...document.querySelectorAll("button")].map((b) => b.getBoundingClientRect());
    return {
      logo: style("img")?.width ?? null,
      pageColour: style("main").color,
      alertColour: style('[role="alert"]')?.color ?? null,
      alertBackground: style('[role="alert"]')?.backgroundColor ?? null,
      buttonGap: buttons.length > 1 ? Math.round(buttons[1].top - buttons[0].bottom) : null,
      notes: style("[data-notes]")?.whiteSpace ?? null,
      bar: style("progress")?.height ?? null,
    };`);

// Clicked from the page, so that a button that closes its window leaves no click unanswered.
async function press(driver, label) {
  await waitFor(
    () =>
      driver.executeScript(
        `const button = [...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0]);
         button?.click();
         return Boolean(button);`,
        label,
      ),
    { what: `the ${label} button` },
  );
}

describe("software update", () => {
  let server;
  let app;
  let reopened = null;
  let packageSize = 0;
  let bundleBefore;
  let answer;

  before(async () => {
    rmSync(kitDir, { recursive: true, force: true });
    mkdirSync(path.join(kitDir, "files"), { recursive: true });
    server = spawn("/usr/bin/python3", [path.join(root, "tests/kit/server.py"), "--dir", kitDir, "--lifetime", "900"], {
      stdio: ["pipe", "ignore", "inherit"],
    });
    await waitFor(() => existsSync(path.join(kitDir, "port")), { timeoutMs: 60_000, what: "the kit server" });
    const base = `https://127.0.0.1:${readFileSync(path.join(kitDir, "port"), "utf8").trim()}`;

    const keys = path.join(work, "keys");
    mkdirSync(keys);
    execFileSync("minisign", ["-G", "-W", "-p", path.join(keys, "key.pub"), "-s", path.join(keys, "key.sec")], { stdio: "ignore" });
    const release = path.join(work, "release/Morphelio.app");
    cpSync(installed, release, { recursive: true });
    writeFileSync(path.join(release, "Contents/update-marker"), "2.1.0\n");
    writeFileSync(path.join(work, "notes.txt"), "Faster start.\nSmaller downloads.");
    // The release script writes the package into its working folder and prints the endpoint's answer.
    answer = execFileSync(
      path.join(root, "scripts/release-update"),
      [release, "2.1.0", path.join(keys, "key.sec"), `${base}${PACKAGE}`, path.join(work, "notes.txt")],
      {
        cwd: path.join(kitDir, "files"),
        encoding: "utf8",
      },
    ).trim();
    const good = readFileSync(path.join(kitDir, "files/Morphelio-2.1.0.tar.gz"));
    packageSize = good.length;
    const tampered = Buffer.from(good);
    tampered[tampered.length >> 1] ^= 1;
    writeFileSync(path.join(kitDir, "files/tampered.tar.gz"), tampered);
    route({ [ENDPOINT]: { body: answer }, [PACKAGE]: { file: "tampered.tar.gz", gate: "tampered-rest" } });
    writeFileSync(
      path.join(kitDir, "update.json"),
      JSON.stringify({
        endpoint: `${base}${ENDPOINT}?target={{target}}&arch={{arch}}&current={{current_version}}`,
        pubkey: Buffer.from(readFileSync(path.join(keys, "key.pub"))).toString("base64"),
      }),
    );
    bundleBefore = treeOf(installed);
    app = await startApp();
  });

  after(async () => {
    await app?.stop();
    // A reopened program holds the driver's output open: the run cannot end while it lives.
    const owner = reopened ?? busOwner();
    if (owner && existsSync(`/proc/${owner}`) && readlinkSync(`/proc/${owner}/exe`) === program) {
      process.kill(owner, "SIGTERM");
      await waitFor(() => !existsSync(`/proc/${owner}`), { timeoutMs: 60_000, what: "the reopened application's end" });
    }
    server?.stdin.end();
    rmSync(work, { recursive: true, force: true });
  });

  it("opens by itself after one check, refuses a tampered package, installs the signed one and reopens", async () => {
    const { driver } = app;
    await switchToLabel(driver, "main");
    await driver.executeScript(`window.__updateWindowClosed = 0;
      window.__QUORVEX_INTERNALS__.listen("update-window://closed", () => window.__updateWindowClosed++);`);

    // The converter's check at start found the update and opened the window.
    await waitFor(() => switchToLabel(driver, "update"), { timeoutMs: 60_000, what: "the update window" });
    await waitFor(async () => (await shown(driver)).heading === "An update is ready", { timeoutMs: 60_000, what: "the offered update" });
    assert.match(await driver.findElement(By.css("[data-version]")).getText(), /^Version 2\.1\.0$/);
    assert.equal(requestsTo(ENDPOINT), 1);
    const query = JSON.parse(readFileSync(path.join(kitDir, "queries.log"), "utf8").split("\n")[0]);
    assert.equal(query.path, `${ENDPOINT}?target=linux&arch=${os.machine()}&current=2.0.1`);

    // The tampered package: half of it arrives, and the window may not close meanwhile.
    await press(driver, "Update & restart");
    await waitFor(() => requestsTo(PACKAGE) === 1 && shown(driver).then((page) => page.heading === "Downloading update"), {
      timeoutMs: 60_000,
      what: "the download",
    });
    assert.deepEqual(await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("plugin:window|close", { label: "update" })`), { value: null });
    assert.equal((await driver.getAllWindowHandles()).length, 2);
    assert.equal((await shown(driver)).heading, "Downloading update");
    writeFileSync(path.join(kitDir, "tampered-rest"), "");
    // The alert and the offer's buttons may come in two renders: the page is read once it has both.
    let refused;
    await waitFor(
      async () => {
        refused = await shown(driver);
        return refused.alert && refused.buttons.length > 0;
      },
      { timeoutMs: 60_000, what: "the refusal" },
    ).catch((failure) => assert.fail(`${failure.message}: ${JSON.stringify(refused)}`));
    assert.deepEqual(refused, { heading: "An update is ready", amount: null, alert: DOWNLOAD_FAILED, buttons: ["Update & restart", "Later"] });
    const offered = await laidOut(driver);
    assert.equal(offered.logo, "64px");
    assert.notEqual(offered.alertColour, offered.pageColour, "the alert has the error colour");
    assert.notEqual(offered.alertBackground, "rgba(0, 0, 0, 0)", "the alert has its tinted background");
    assert.ok(offered.buttonGap >= 8, `the buttons stand ${offered.buttonGap} px apart`);
    assert.equal(offered.notes, "pre-wrap");
    assert.equal(treeOf(installed), bundleBefore);

    // "Later" closes the window, and the converter hears of it.
    await press(driver, "Later");
    await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, { what: "the update window to close" });
    await switchToLabel(driver, "main");
    await waitFor(() => driver.executeScript("return window.__updateWindowClosed === 1"), { what: "update-window://closed" });

    // The signed package, held at its middle so the page's progress can be read.
    route({ [ENDPOINT]: { body: answer }, [PACKAGE]: { file: "Morphelio-2.1.0.tar.gz", gate: "good-rest" } });
    assert.deepEqual(await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("open_update_window", { manual: false })`), { value: null });
    await switchToLabel(driver, "update");
    await waitFor(async () => (await shown(driver)).heading === "An update is ready", { what: "the update offered again" });
    await driver.executeScript(`window.__phases = [];
      window.__QUORVEX_INTERNALS__.listen("update://state", (event) => {
        if (window.__phases.at(-1) !== event.payload.phase) window.__phases.push(event.payload.phase);
      });`);
    await press(driver, "Update & restart");
    // The package's size as the desktop shows sizes: powers of 1000, one decimal.
    const units = ["kB", "MB", "GB"];
    let unit = 0;
    let value = packageSize / 1000;
    for (; value >= 1000 && unit + 1 < units.length; unit++) value /= 1000;
    const total = packageSize <= 999 ? `${packageSize} bytes` : `${value.toFixed(1)} ${units[unit]}`;
    const held = await waitFor(
      async () => {
        const page = await shown(driver);
        return page.heading === "Downloading update" && page.amount?.endsWith(`/ ${total}`) ? page : null;
      },
      { timeoutMs: 60_000, what: "the download's progress" },
    );
    assert.deepEqual(held.buttons, []);
    assert.equal((await laidOut(driver)).bar, "6px");
    // The rest of the package, then verification and installation: the page's last words before the exit.
    const lastWords = driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      // The spinner shown while installing turns: its animation is the style sheet's.
      const spinner = () => {
        const element = document.querySelector('[role="status"]');
        return element ? getComputedStyle(element).animationName : null;
      };
      const check = () =>
        window.__phases.includes("installing") && document.querySelector("h1")?.textContent === "Installing update"
          ? done({ phases: window.__phases, spinner: spinner() })
          : setTimeout(check, 5);
      check();`);
    writeFileSync(path.join(kitDir, "good-rest"), "");
    const { phases, spinner } = await lastWords;
    assert.deepEqual(phases, ["downloading", "verifying", "installing"]);
    assert.ok(spinner && spinner !== "none", `the installing spinner's animation: ${spinner}`);

    await waitFor(() => existsSync(exitStatus), { timeoutMs: 60_000, what: "the application's exit" });
    assert.equal(readFileSync(exitStatus, "utf8").trim(), "0");
    assert.equal(readFileSync(path.join(installed, "Contents/update-marker"), "utf8"), "2.1.0\n");
    assert.deepEqual(readdirSync(path.dirname(installed)), ["Morphelio.app"], "no staging folder is left");
    assert.equal(requestsTo(ENDPOINT), 1, "reopening the window asked nothing");

    // The installed program takes the application's name again, as a process of its own.
    const before = Number(readFileSync(firstPid, "utf8"));
    reopened = await waitFor(
      () => {
        const owner = busOwner();
        return owner && owner !== before ? owner : null;
      },
      { timeoutMs: 60_000, what: "a new owner of io.morphelio.Morphelio" },
    );
    assert.equal(readlinkSync(`/proc/${reopened}/exe`), program);
  });
});
