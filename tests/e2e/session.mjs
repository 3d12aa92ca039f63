// What a whole-application file runs inside: a session bus that activates only the services the test
// provides, a display of its own, and a way to end every process the file started.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

const escapeXml = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// The bus configuration: the ordinary session rules, but the only service folders are `serviceDirs`, so a
// program installed on the machine (a file manager, a notification daemon) never answers by activation.
export function busConfig(serviceDirs) {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=${escapeXml(os.tmpdir())}</listen>
  <auth>EXTERNAL</auth>
${serviceDirs.map((dir) => `  <servicedir>${escapeXml(dir)}</servicedir>`).join("\n")}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

// A private session bus. Without `serviceDirs` it gets one empty service folder of its own. Answers its
// address and stop(), which ends the daemon and removes its configuration.
export async function privateBus({ serviceDirs } = {}) {
  const folder = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-bus-"));
  const dirs = serviceDirs ?? [path.join(folder, "services")];
  for (const dir of dirs) mkdirSync(dir, { recursive: true });
  const config = path.join(folder, "bus.conf");
  writeFileSync(config, busConfig(dirs));
  // Its complaints (it may not raise its descriptor limit as an ordinary user) say nothing about the tests.
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--nopidfile", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const address = await new Promise((resolve, reject) => {
    daemon.once("error", reject);
    daemon.once("exit", (code) => reject(new Error(`dbus-daemon ended (${code}) before it gave its address`)));
    createInterface({ input: daemon.stdout }).once("line", resolve);
  });
  return {
    address,
    daemon,
    async stop() {
      await endChild(daemon);
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// An X display of its own: Xvfb picks a free number itself and writes it to the descriptor it is given.
export async function privateDisplay(screen = "1600x1000x24") {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let log = "";
  server.stderr.on("data", (chunk) => (log += chunk));
  const display = await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.once("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it chose a display: ${log}`)));
    createInterface({ input: server.stdio[3] }).once("line", (line) => resolve(`:${line.trim()}`));
  });
  return { display, stop: () => endChild(server) };
}

const exited = (child) => (child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((resolve) => child.once("exit", resolve)));

// Ends one child: TERM, and KILL if it is still there after `graceMs`.
export async function endChild(child, graceMs = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
  await exited(child);
  clearTimeout(timer);
}

// The processes whose environment carries `name=value`: every process a file started inherits the mark,
// also those that left its process group.
export function markedProcesses(name, value) {
  const wanted = `${name}=${value}`;
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(wanted)) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

const signal = (pid, name) => {
  try {
    process.kill(pid, name);
    return true;
  } catch {
    return false;
  }
};

// Ends the process group `group` and every process marked `name=value`: TERM first, then KILL for what is
// left after `graceMs`. Answers the ids that were still running when it began.
export async function endAll({ group, name, value, graceMs = 5000 }) {
  const left = () => markedProcesses(name, value);
  const found = left();
  if (group) signal(-group, "SIGTERM");
  for (const pid of found) signal(pid, "SIGTERM");
  for (let waited = 0; waited < graceMs && left().length > 0; waited += 100) await new Promise((resolve) => setTimeout(resolve, 100));
  if (group) signal(-group, "SIGKILL");
  for (const pid of left()) signal(pid, "SIGKILL");
  return found;
}
