// What a conversion starts: the FFmpeg on the application's search path is a wrapper that writes down each
// start with the priority it runs at and hands on to the real program. A WAV to MP3 and an MP4 to WebM from
// the converter window each start FFmpeg once, for the encode itself (the source is described without a
// program of its own), and that run yields to the windows: a lower CPU priority, the batch scheduling class
// and the lowest best-effort disk priority. A tool's run may write only in its temporary folder, so the
// wrapper writes its record there.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { convertInPage, ffmpeg, logText, privateHome, saveInDialog, savedRun, useApp } from "./harness.mjs";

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
});
