// A whole-application file gone wrong, for the runner's own test: it starts a process that leaves its
// process group, has a case that never ends, and looks at the bus and display it was given.
import { it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";

it("starts a process that leaves its group", () => {
  const pid = execFileSync("sh", ["-c", "setsid sleep 600 >/dev/null 2>&1 </dev/null & echo $!"], { encoding: "utf8" }).trim();
  writeFileSync(process.env.MPH_RUNNER_PROBE, pid);
});

it("is stuck", () => new Promise((resolve) => setTimeout(resolve, 600_000)));

it("runs after the stuck one", () => {});

it("has a bus that activates nothing and a display of its own", () => {
  const names = execFileSync(
    "gdbus",
    ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListActivatableNames"],
    { encoding: "utf8" },
  );
  assert.equal(names.trim(), "(['org.freedesktop.DBus'],)");
  assert.match(execFileSync("xdpyinfo", { encoding: "utf8" }), /dimensions: +1600x1000 pixels/);
});
