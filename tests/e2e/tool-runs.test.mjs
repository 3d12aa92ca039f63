// What a conversion starts: the FFmpeg on the application's search path is a wrapper that writes down each
// start with the priority it runs at and hands on to the real program. A WAV to MP3 and an MP4 to WebM from
// the converter window each start FFmpeg once, for the encode itself (the source is described without a
// program of its own), and that run yields to the windows: a lower CPU priority, the batch scheduling class
// and the lowest best-effort disk priority. A tool's run may write only in its temporary folder, so the
// wrapper writes its record there. A drawing is rendered by the small helper program beside the
// application, never by a second copy of the whole application.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { convertInPage, executable, ffmpeg, logText, privateHome, saveInDialog, savedRun, useApp } from "./harness.mjs";

const home = privateHome();
const bin = path.join(home.home, "bin");
const inputs = path.join(home.home, "in");
const outputs = path.join(home.home, "out");
const starts = path.join(home.env.TMPDIR, `morphelio-${process.getuid()}`, "ffmpeg-starts");
const real = execFileSync("sh", ["-c", "command -v ffmpeg"], { encoding: "utf8" }).trim();

// One line per start: nice value, scheduling policy (3 is the batch class), the disk priority as ionice
// reads it, then the arguments.
before(() => {
  for (const folder of [bin, inputs, outputs]) mkdirSync(folder, { recursive: true });
  writeFileSync(
    path.join(bin, "ffmpeg"),
    `#!/bin/sh
printf '%s %s|%s|%s\\n' "$(cut -d' ' -f19 /proc/$$/stat)" "$(cut -d' ' -f41 /proc/$$/stat)" "$(ionice -p $$)" "$*" >> "$TMPDIR/ffmpeg-starts"
exec '${real}' "$@"
`,
  );
  chmodSync(path.join(bin, "ffmpeg"), 0o755);
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2", path.join(inputs, "tone.wav"));
  // A drawing whose blur takes the renderer a while, so that its helper can be seen running.
  writeFileSync(
    path.join(inputs, "blurred.svg"),
    `<svg xmlns="http://www.w3.org/2000/svg" width="3000" height="3000"><filter id="b"><feGaussianBlur stdDeviation="60"/></filter>` +
      Array.from({ length: 12 }, (_, i) => `<circle cx="${250 * i}" cy="${250 * i}" r="400" fill="hsl(${i * 30},80%,50%)" filter="url(#b)"/>`).join("") +
      `</svg>`,
  );
  ffmpeg("-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-f", "lavfi", "-i", "sine=duration=1", "-shortest", path.join(inputs, "clip.mp4"));
  home.env.PATH = `${bin}:${process.env.PATH}`;
});

after(() => home.remove());

// The starts written down since `from` that read or encode the given source.
const startsText = () => (existsSync(starts) ? readFileSync(starts, "utf8") : "");

function startsFor(source, from) {
  return startsText()
    .slice(from)
    .split("\n")
    .filter((line) => line.includes(`-i ${source}`))
    .map((line) => {
      const [priority, io, args] = line.split("|");
      const [nice, policy] = priority.split(" ").map(Number);
      return { nice, policy, io, args };
    });
}

describe("tool runs of a conversion", () => {
  const shared = useApp({ home });

  for (const [source, target] of [
    ["tone.wav", "mp3"],
    ["clip.mp4", "webm"],
  ]) {
    it(`${source} to ${target.toUpperCase()} starts FFmpeg once, below the windows' priority`, async () => {
      const from = startsText().length;
      const input = path.join(inputs, source);
      const output = path.join(outputs, `${path.parse(source).name}.${target}`);
      await convertInPage({ driver: shared.driver, env: shared.app.env }, input, target, () =>
        saveInDialog(shared.app.env, output, { title: "Save converted file" }),
      );
      await savedRun(shared.driver, `${source} to ${target}`);
      const runs = startsFor(input, from);
      assert.equal(runs.length, 1, `${runs.map((run) => run.args).join("\n")}\n${await logText(shared.driver, "#conversion-log")}`);
      const [run] = runs;
      assert.match(run.args, new RegExp(`\\.${target}$`));
      assert.equal(run.nice, 10);
      assert.equal(run.policy, 3);
      assert.equal(run.io, "best-effort: prio 7");
    });
  }

  it("renders a drawing in the helper program beside the application", async () => {
    const input = path.join(inputs, "blurred.svg");
    const output = path.join(outputs, "blurred.png");
    // The programs of the helper starts of this build seen while the conversion runs, read from /proc.
    const folder = path.dirname(realpathSync(executable));
    const seen = new Set();
    const look = () => {
      for (const entry of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
        try {
          if (!readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").includes("--conversion-helper")) continue;
          const program = readlinkSync(`/proc/${entry}/exe`);
          if (path.dirname(program) === folder) seen.add(program);
        } catch {
          // gone meanwhile
        }
      }
    };
    const watcher = setInterval(look, 10);
    try {
      await convertInPage(
        { driver: shared.driver, env: shared.app.env },
        input,
        "png",
        () => saveInDialog(shared.app.env, output, { title: "Save converted file" }),
        {
          during: async () => look(),
        },
      );
      await savedRun(shared.driver, "blurred.svg to png");
    } finally {
      clearInterval(watcher);
    }
    assert.ok(seen.size > 0, "no helper was seen running");
    assert.deepEqual(
      [...seen].map((program) => path.basename(program)),
      ["MorphelioHelper"],
    );
  });
});
