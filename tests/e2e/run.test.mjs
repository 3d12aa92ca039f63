// The whole-application runner itself: which files it keeps apart, and what it does with a file that
// hangs or leaves processes behind.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { lanes, longestFirst } from "./run.mjs";

const here = import.meta.dirname;
const alive = (pid) => existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));

describe("the whole-application runner", () => {
  it("runs the files that refill the tool kit one after another, and the one that runs the project's scripts alone", () => {
    const files = readdirSync(here).filter((name) => name.endsWith(".test.mjs"));
    const { lanes: queue, solo } = lanes(files, (name) => readFileSync(path.join(here, name), "utf8"));
    const kit = queue[0];
    for (const name of ["install.test.mjs", "tool-setup.test.mjs", "update.test.mjs"]) assert.ok(kit.includes(name), `${name} in ${kit}`);
    for (const name of ["opener.test.mjs", "converter.test.mjs", "right-click-jobs.test.mjs"]) assert.ok(!kit.includes(name), `${name} in ${kit}`);
    // The run script installs and builds what is missing, and the package test builds the package: nothing
    // else may run meanwhile.
    assert.deepEqual(solo.sort(), ["package.test.mjs", "run-script.test.mjs"]);
    assert.deepEqual([...queue.flat(), ...solo].sort(), files.sort());
    assert.ok(queue.slice(1).every((lane) => lane.length === 1));
  });

  it("starts the longest lanes first, a file it has not timed among them", () => {
    const queue = [["kit/a.test.mjs", "kit/b.test.mjs"], ["short.test.mjs"], ["long.test.mjs"], ["new.test.mjs"], ["tie.test.mjs"]];
    const times = { "a.test.mjs": 100_000, "b.test.mjs": 50_000, "short.test.mjs": 10_000, "long.test.mjs": 400_000, "tie.test.mjs": 10_000 };
    assert.deepEqual(longestFirst(queue, times, 300_000), [
      ["long.test.mjs"],
      ["new.test.mjs"],
      ["kit/a.test.mjs", "kit/b.test.mjs"],
      ["short.test.mjs"],
      ["tie.test.mjs"],
    ]);
  });

  it("fails a stuck case alone within its limit, and ends a process that left the file's group", async () => {
    const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-runner-"));
    try {
      const probe = path.join(work, "pid");
      const runner = spawn(process.execPath, [path.join(here, "run.mjs"), path.join(here, "runner-fixtures/left-behind.mjs")], {
        env: { ...process.env, MPH_E2E_CASE_LIMIT_MS: "5000", MPH_RUNNER_PROBE: probe },
        stdio: ["ignore", "pipe", "pipe"],
      });
      let output = "";
      runner.stdout.on("data", (chunk) => (output += chunk));
      runner.stderr.on("data", (chunk) => (output += chunk));
      const code = await new Promise((resolve) => runner.once("exit", resolve));
      assert.equal(code, 1, output);
      assert.match(output, /✖ is stuck[^\n]*\n\s*'test timed out after 5000ms'/);
      assert.match(output, /✔ runs after the stuck one/);
      assert.match(output, /✔ has a bus that activates nothing and a display of its own/);
      const left = Number(readFileSync(probe, "utf8"));
      assert.ok(!alive(left), `process ${left} still runs:\n${output}`);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });
});
