// Processor time of the application's processes, read from /proc: the application itself, its web
// processes, and the children it has reaped (the tools it ran), so a benchmark can put the interface's
// share of a run beside the encoder's without tracing anything.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";

const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

// Fields of /proc/<pid>/stat after the command name, which may itself hold spaces and parentheses.
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const name = text.slice(text.indexOf("(") + 1, close);
    const fields = text.slice(close + 2).split(" ");
    return {
      pid: Number(pid),
      name,
      ppid: Number(fields[1]),
      own: (Number(fields[11]) + Number(fields[12])) / ticksPerSecond,
      reaped: (Number(fields[13]) + Number(fields[14])) / ticksPerSecond,
    };
  } catch {
    return null; // gone meanwhile
  }
}

function table() {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .map(stat)
    .filter(Boolean);
}

/** How many processes named `name` run now, counted from /proc without starting one. */
export const runningCount = (name) => table().filter((entry) => entry.name === name).length;

/** Every live process below `root`, with the processor seconds it has used itself. */
export function descendants(root) {
  const all = table();
  const found = [];
  const parents = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const entry of all) {
      if (!parents.has(entry.pid) && parents.has(entry.ppid)) {
        parents.add(entry.pid);
        found.push(entry);
        grew = true;
      }
    }
  }
  return found;
}

/**
 * Processor seconds so far of the application started below the driver process `driverPid`: the
 * application process (`app`), its web processes (`web`), and the children it has reaped (`tools`).
 */
export function applicationTimes(driverPid) {
  const below = descendants(driverPid);
  const app = below.find((entry) => entry.ppid === driverPid);
  if (!app) throw new Error("the application process was not found below its driver");
  const web = below.filter((entry) => entry.ppid === app.pid && entry.name.startsWith("WebKitWebProces"));
  return { app: app.own, web: web.reduce((sum, entry) => sum + entry.own, 0), tools: app.reaped };
}

/** Processor seconds of this process's own reaped children, for commands run directly. */
export function reapedBySelf() {
  return stat(process.pid).reaped;
}

export const difference = (after, before) => Object.fromEntries(Object.keys(after).map((key) => [key, Number((after[key] - before[key]).toFixed(2))]));
