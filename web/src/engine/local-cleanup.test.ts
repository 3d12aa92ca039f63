import { describe, expect, it } from "vitest";
import { cleanupLocalTemporaryPaths, type CleanupPlan } from "./local-cleanup";

async function run(plan: CleanupPlan, failing: string[] = []) {
  const removed: [string, boolean][] = [];
  const lines: string[] = [];
  const failures = await cleanupLocalTemporaryPaths(
    plan,
    (line) => lines.push(line),
    async (path, options) => {
      if (failing.includes(path)) throw new Error("busy");
      removed.push([path, options.recursive === true]);
    },
  );
  return { removed, lines, failures };
}

describe("cleanupLocalTemporaryPaths", () => {
  it.each([
    [
      "a failed run removes the owned input and output",
      { always: ["/t/in"], outputs: ["/t/out"], succeeded: false },
      [
        ["/t/in", false],
        ["/t/out", false],
      ],
    ],
    ["a successful run keeps its output", { always: ["/t/in"], outputs: ["/t/out"], succeeded: true }, [["/t/in", false]]],
    [
      "the source and a pre-selected output are never removed",
      { always: ["/home/u/a.png", "/t/in"], outputs: ["/home/u/out.ico"], succeeded: false, preserve: ["/home/u/a.png", "/home/u/out.ico"] },
      [["/t/in", false]],
    ],
    [
      "one path named twice goes once, recursively when either entry asks",
      { always: ["/t/set", { path: "/t/set", recursive: true }, null, ""], succeeded: true },
      [["/t/set", true]],
    ],
  ] as [string, CleanupPlan, [string, boolean][]][])("%s", async (_name, plan, expected) => {
    expect((await run(plan)).removed).toEqual(expected);
  });

  it("reports a failed removal and goes on with the rest", async () => {
    const { removed, lines, failures } = await run({ always: ["/t/a", "/t/b"], succeeded: true }, ["/t/a"]);
    expect(failures).toEqual([{ path: "/t/a", error: "busy" }]);
    expect(removed).toEqual([["/t/b", false]]);
    expect(lines).toEqual(["Warning: Could not clean up local temporary path /t/a: busy", "Cleaned up local temporary path: /t/b"]);
  });
});
