// scripts/run on a machine without a display, in a private home: it says where Morphelio is, that it runs on
// a virtual display and how to stop it, and stopping it either way it says ends Morphelio and the display.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { privateHome, waitFor } from "./harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const application = path.join(root, "build/Morphelio.app/Contents/MacOS/Morphelio");

const alive = (pid) => {
  try {
    // A process that has ended but is not yet reaped still has its folder; it counts as gone.
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};
const command = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

describe("scripts/run without a display", () => {
  for (const [how, stop] of [
    // As the script says: "kill <pid>" from elsewhere.
    ["kill <pid>", (said) => process.kill(Number(said.match(/\bkill (\d+)$/m)[1]), "SIGTERM")],
    // Ctrl+C in its terminal: an interrupt to the whole foreground process group.
    ["Ctrl+C", (said, script) => process.kill(-script.pid, "SIGINT")],
  ]) {
    it(`starts Morphelio on a virtual display, says so, and ${how} stops both`, async () => {
      const { home, env, remove } = privateHome();
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      delete env.XAUTHORITY;
      // A process group of its own, as a terminal gives the command it runs.
      const script = spawn(path.join(root, "scripts/run"), [], { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
      let said = "";
      let errors = "";
      script.stdout.on("data", (chunk) => (said += chunk));
      script.stderr.on("data", (chunk) => (errors += chunk));
      const ended = new Promise((resolve) => script.on("exit", resolve));
      try {
        const running = await waitFor(() => said.match(/^Morphelio is running \(process (\d+)\) on the virtual display (:\d+), as there is no display\.$/m), {
          timeoutMs: 150_000,
          what: `the running line in:\n${said}\n${errors}`,
        });
        const [pid, display] = [Number(running[1]), running[2]];
        const lines = said.split("\n");
        assert.ok(lines.includes(`Application: ${application}`), said);
        const entry = path.join(home, ".local/share/applications/io.morphelio.Morphelio.desktop");
        assert.ok(lines.includes(`Desktop entry: ${entry}`), said);
        // A plain path stands unquoted, as the desktop's generic launchers read it; the icon comes from this home's theme.
        const written = readFileSync(entry, "utf8").split("\n");
        assert.ok(written.includes(`Exec=${application} %U`), written.join("\n"));
        assert.ok(written.includes("Icon=io.morphelio.Morphelio") && written.includes("StartupWMClass=io.morphelio.Morphelio"), written.join("\n"));
        assert.ok(existsSync(path.join(home, ".local/share/icons/hicolor/128x128/apps/io.morphelio.Morphelio.png")));
        assert.ok(lines.includes(`To stop it and the virtual display: Ctrl+C here, or kill ${pid}`), said);
        assert.match(said, /^setup: everything needed is already installed$/m);

        assert.ok(alive(pid), "Morphelio runs");
        assert.equal(command(pid), "Morphelio");
        const environment = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
        assert.ok(environment.includes(`DISPLAY=${display}`), environment.filter((v) => v.startsWith("DISPLAY")).join());
        const lock = `/tmp/.X${display.slice(1)}-lock`;
        const server = Number(readFileSync(lock, "utf8").trim());
        assert.ok(alive(server), "the virtual display runs");
        assert.equal(command(server), "Xvfb");

        stop(said, script);
        await ended;
        await waitFor(() => !alive(pid), { what: "Morphelio to end" });
        await waitFor(() => !alive(server) && !existsSync(lock), { what: `the virtual display ${display} to end` });
      } finally {
        // Whatever is left of this run's process group, after a failure.
        try {
          process.kill(-script.pid, "SIGTERM");
        } catch {
          // the group is gone
        }
        await ended;
        remove();
      }
    });
  }
});
