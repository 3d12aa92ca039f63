// Starts the real application under WebKitWebDriver in a private home, and gives tests a driver.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { Builder } from "selenium-webdriver";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const executable = path.join(root, "build/Morphelio.app/Contents/MacOS/Morphelio");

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

// A fresh home and data folders per application run, so runs never see each other's settings.
export function privateHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-home-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    TMPDIR: path.join(home, "tmp"),
  };
  mkdirSync(env.TMPDIR, { recursive: true });
  return { home, env, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// `home` reuses a private home from privateHome(); by default each run gets a fresh one, removed at stop.
export async function startApp({ args = [], home } = {}) {
  const { env, remove } = home ?? privateHome();
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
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
  await driver.manage().setTimeouts({ script: 20_000, pageLoad: 20_000, implicit: 0 });
  return {
    driver,
    env,
    log: () => driverLog,
    async stop() {
      try {
        await driver.quit();
      } catch {
        // the application may already be gone
      }
      driverProcess.kill("SIGTERM");
      if (!home) remove();
    },
  };
}

// Runs an async function body in the page; `done` resolves with its value or {error}.
export async function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     (async (...args) => { ${body} })(...args).then(
       (value) => done({ value: value === undefined ? null : value }),
       (error) => done({ error: error instanceof Error ? "Error: " + error.message : error }));`,
    ...args,
  );
}

export async function waitFor(check, { timeoutMs = 15_000, intervalMs = 100, what = "condition" } = {}) {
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
    { what: `window ${label}` },
  );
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
