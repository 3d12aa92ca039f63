// Right-click Crop and Trim keep the quality of what they cut, end to end: the program built with the
// scripted editor (build/scripted-editor) takes the edit a user would have made in the editor window, and
// the real worker page saves the result with the real ImageMagick and FFmpeg beside the source.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
process.env.MORPHELIO_EXECUTABLE ??= path.join(root, "build/scripted-editor/Morphelio.app/Contents/MacOS/Morphelio");
const { executable, ffmpeg, focusDialog, privateHome, startServers, waitFor, xdotool } = await import("./harness.mjs");

// The quantiser tables (DQT) and the components' sampling factors (SOF) of a JPEG, read from its markers.
function jpegTables(file) {
  const bytes = readFileSync(file);
  const tables = {};
  let sampling = null;
  let at = 2;
  while (at + 4 <= bytes.length && bytes[at] === 0xff) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    const body = bytes.subarray(at + 4, at + 2 + length);
    if (marker === 0xdb) {
      for (let i = 0; i < body.length;) {
        const wide = body[i] >> 4;
        const id = body[i] & 15;
        const size = wide ? 128 : 64;
        tables[id] = Array.from(wide ? { length: 64 } : body.subarray(i + 1, i + 1 + size), (v, k) => (wide ? body.readUInt16BE(i + 1 + 2 * k) : v));
        i += 1 + size;
      }
    }
    if (marker >= 0xc0 && marker <= 0xc2) {
      const count = body[5];
      sampling = Array.from({ length: count }, (_, k) => [body[6 + 3 * k + 1] >> 4, body[6 + 3 * k + 1] & 15, body[6 + 3 * k + 2]]);
    }
    if (marker === 0xda) break;
    at += 2 + length;
  }
  return { tables, sampling };
}

const probe = (file, stream, entries) =>
  execFileSync("ffprobe", ["-v", "error", "-select_streams", stream, "-show_entries", entries, "-of", "csv=p=0", file], { encoding: "utf8" }).trim();

// A right-click launch whose editor follows the script; answers the application and its end.
function launchEditor(args, answers) {
  const { env, remove } = privateHome();
  const script = path.join(env.HOME, "script.json");
  writeFileSync(script, JSON.stringify(answers));
  env.MORPHELIO_EDITOR_SCRIPT = script;
  const app = spawn(executable, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  const ended = new Promise((resolve) => app.once("exit", resolve));
  return { env, app, stop: async () => (app.kill("SIGTERM"), await ended, remove()) };
}

// One right-click launch whose editor answers with the edit; answers the file saved beside the source.
// `bin` goes in front of the search path. With `desktop`, fake desktop servers run on the bus, and the
// launch goes on after saving until `desktop` (given them) answers true.
async function runEdit(action, source, edit, { bin, desktop } = {}) {
  const { env, remove } = privateHome();
  if (bin) env.PATH = `${bin}:${env.PATH}`;
  const script = path.join(env.HOME, "script.json");
  writeFileSync(script, JSON.stringify({ reply: { edits: { [source]: { [action]: edit } } } }));
  env.MORPHELIO_EDITOR_SCRIPT = script;
  env.MORPHELIO_EDITOR_LOG = path.join(env.HOME, "editor.log");
  const folder = path.dirname(source);
  const before = new Set(readdirSync(folder));
  const servers = desktop ? await startServers(env) : null;
  const app = spawn(executable, [`--mph-${action}`, "--", source], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  app.stderr.on("data", (chunk) => (stderr += chunk));
  const ended = new Promise((resolve) => app.once("exit", resolve));
  try {
    const saved = await waitFor(
      () => {
        const made = readdirSync(folder).filter((name) => !before.has(name) && !name.startsWith("."));
        const file = made.length === 1 ? path.join(folder, made[0]) : null;
        if (file && statSync(file).size > 0) return file;
        if (app.exitCode !== null)
          throw new Error(
            `the launch ended without saving: ${stderr.slice(-2000)} ${existsSync(env.MORPHELIO_EDITOR_LOG) ? readFileSync(env.MORPHELIO_EDITOR_LOG, "utf8") : ""}`,
          );
        return null;
      },
      { what: `the ${action} saved beside ${path.basename(source)}`, timeoutMs: 240_000, intervalMs: 200 },
    );
    if (servers) await waitFor(() => desktop(servers), { what: "the desktop's calls after saving", timeoutMs: 120_000, intervalMs: 200 });
    return saved;
  } finally {
    app.kill("SIGTERM");
    await ended;
    servers?.stop();
    remove();
  }
}

describe("right-click edits keep the source's quality", () => {
  const { home, remove } = privateHome();
  const folder = path.join(home, "Pictures");
  mkdirSync(folder);

  it("crops a JPEG with the source's quantiser tables and chroma subsampling", async (t) => {
    const cases = [
      { name: "full.jpg", quality: 100, sampling: "1x1" },
      { name: "camera.jpg", quality: 92, sampling: "2x2" },
    ];
    try {
      for (const { name, quality, sampling } of cases) {
        await t.test(name, async () => {
          const source = path.join(folder, name);
          execFileSync("convert", ["-size", "640x480", "plasma:fractal", "-quality", String(quality), "-sampling-factor", sampling, source]);
          const saved = await runEdit("crop", source, { x: 17, y: 9, width: 301, height: 203 });
          assert.equal(execFileSync("identify", ["-format", "%wx%h", saved], { encoding: "utf8" }), "301x203");
          const want = jpegTables(source);
          const got = jpegTables(saved);
          assert.deepEqual(got.sampling, want.sampling, "chroma subsampling");
          assert.deepEqual(got.tables, want.tables, "quantiser tables");
        });
      }
    } finally {
      remove();
    }
  });

  it("saves a crop that cuts nothing as the picture itself, byte for byte", async (t) => {
    const { home, remove } = privateHome();
    const pictures = path.join(home, "Pictures");
    mkdirSync(pictures);
    try {
      for (const name of ["whole.jpg", "whole.png"]) {
        await t.test(name, async () => {
          const source = path.join(pictures, name);
          execFileSync("convert", ["-size", "320x200", "plasma:fractal", "-quality", "85", source]);
          const saved = await runEdit("crop", source, { x: 0, y: 0, width: 320, height: 200 });
          assert.deepEqual(readFileSync(saved), readFileSync(source));
        });
      }
    } finally {
      remove();
    }
  });
});

describe("the crop window before any crop", () => {
  // The editor asks for the preview of the whole picture, as the crop window does when it opens, and then
  // closes; the After pane shows the file the answer names, the source itself for a source preview.
  it("shows the picture at the source's own size in its After pane", async () => {
    const { home, env, remove } = privateHome();
    try {
      for (const [name, make] of [
        ["photo.jpg", ["-size", "640x480", "plasma:fractal", "-quality", "85", "-sampling-factor", "2x2"]],
        ["drawing.png", ["-size", "640x480", "plasma:fractal", "-colors", "64"]],
      ]) {
        const source = path.join(home, name);
        execFileSync("convert", [...make, source]);
        const script = path.join(home, "script.json");
        const log = path.join(home, `${name}.log`);
        const whole = { x: 0, y: 0, width: 640, height: 480 };
        writeFileSync(script, JSON.stringify({ request: { index: 0, generation: 1, position: 0, edit: { crop: whole } }, reply: null }));
        const app = spawn(executable, ["--mph-crop", "--", source], {
          env: { ...env, MORPHELIO_EDITOR_SCRIPT: script, MORPHELIO_EDITOR_LOG: log },
          stdio: ["ignore", "ignore", "pipe"],
        });
        const ended = new Promise((resolve) => app.once("exit", resolve));
        try {
          const answer = await waitFor(
            () =>
              existsSync(log) &&
              readFileSync(log, "utf8")
                .split("\n")
                .filter(Boolean)
                .map((line) => JSON.parse(line))
                .find((entry) => entry.call === "update_compression_preview")?.document,
            { what: `the preview of ${name}`, timeoutMs: 120_000 },
          );
          const shown = answer.sourcePreview ? source : answer.path;
          assert.ok(shown, JSON.stringify(answer));
          assert.equal(statSync(shown).size, statSync(source).size, `${name}: After shows ${JSON.stringify(answer)}`);
        } finally {
          app.kill("SIGTERM");
          await ended;
        }
      }
    } finally {
      remove();
    }
  });
});

describe("a right-click edit of a photo", () => {
  // Looking for a tool starts it, and LibreOffice alone takes seconds to start: a photo needs no
  // document tool, so none is looked for while its window opens. The search path's document tools write
  // down each start and hand on to the real program, or say a version where there is none.
  it("starts no document tool", async () => {
    const { home, remove } = privateHome();
    try {
      const bin = path.join(home, "bin");
      const folder = path.join(home, "Pictures");
      mkdirSync(bin);
      mkdirSync(folder);
      const starts = path.join(home, "starts");
      writeFileSync(starts, "");
      for (const [tool, version] of [
        ["soffice", "LibreOffice 7.4.7.2 40(Build:2)"],
        ["pandoc", "pandoc 2.17.1.1"],
        ["pdflatex", "pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)"],
      ]) {
        const real = spawnSync("sh", ["-c", `command -v ${tool}`], { encoding: "utf8" }).stdout.trim();
        const file = path.join(bin, tool);
        writeFileSync(
          file,
          `#!/bin/sh
echo "${tool} $*" >> '${starts}'
${real ? `exec '${real}' "$@"` : `echo '${version}'`}
`,
        );
        chmodSync(file, 0o755);
      }
      const source = path.join(folder, "photo.jpg");
      execFileSync("convert", ["-size", "320x240", "plasma:fractal", "-quality", "90", source]);
      const saved = await runEdit("crop", source, { x: 10, y: 10, width: 200, height: 100 }, { bin });
      assert.equal(execFileSync("identify", ["-format", "%wx%h", saved], { encoding: "utf8" }), "200x100");
      assert.equal(readFileSync(starts, "utf8"), "");
    } finally {
      remove();
    }
  });
});

describe("right-click trims keep the source's quality", () => {
  it("keeps the source's video bitrate and stays close to its pictures", async () => {
    const { home, remove } = privateHome();
    try {
      const folder = path.join(home, "Videos");
      mkdirSync(folder);
      const clip = path.join(folder, "clip.mp4");
      ffmpeg(
        ..."-f lavfi -i testsrc2=s=960x540:r=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8".split(" "),
        ..."-c:v libx264 -preset veryfast -b:v 6M -maxrate 6M -bufsize 6M -pix_fmt yuv420p -c:a aac -b:a 192k".split(" "),
        clip,
      );
      const sourceRate = Number(probe(clip, "v:0", "stream=bit_rate"));
      const saved = await runEdit("trim", clip, { start: 2, end: 6 });
      const duration = Number(probe(saved, "v:0", "stream=duration"));
      assert.ok(Math.abs(duration - 4) < 0.2, `trimmed to ${duration} s`);
      const rate = Number(probe(saved, "v:0", "stream=bit_rate"));
      assert.ok(rate > 0.75 * sourceRate, `video at ${rate} b/s against the source's ${sourceRate}`);
      const audioRate = Number(probe(saved, "a:0", "stream=bit_rate"));
      const sourceAudioRate = Number(probe(clip, "a:0", "stream=bit_rate"));
      assert.ok(audioRate > 0.75 * sourceAudioRate, `audio at ${audioRate} b/s against the source's ${sourceAudioRate}`);
      // The same instants of the source, side by side with the trim's pictures.
      const graph = "[1:v]trim=start=2:end=6,setpts=PTS-STARTPTS[ref];[0:v]setpts=PTS-STARTPTS[cut];[cut][ref]psnr";
      const { stderr } = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-i", saved, "-i", clip, "-lavfi", graph, "-f", "null", "-"], { encoding: "utf8" });
      const psnr = Number(/PSNR .*average:([\d.]+|inf)/.exec(stderr)?.[1].replace("inf", "99"));
      assert.ok(psnr >= 38, `PSNR ${psnr} dB against the source`);
    } finally {
      remove();
    }
  });
});

describe("a right-click trim that takes a while", () => {
  // The file manager draws nothing on the file being written: the desktop's notice is where the user sees the
  // trim going on and how long it will take, even with the notifications setting at its default (off).
  it("shows its progress with the time left while it writes", async () => {
    const { home, remove } = privateHome();
    try {
      const folder = path.join(home, "Videos");
      mkdirSync(folder);
      const clip = path.join(folder, "long.mp4");
      // Reordered pictures and a cut inside: the trim encodes again, for many seconds.
      ffmpeg(..."-f lavfi -i testsrc2=s=1280x720:r=25 -t 30 -c:v libx264 -preset ultrafast -bf 3 -b:v 6M -pix_fmt yuv420p".split(" "), clip);
      let notices = [];
      await runEdit(
        "trim",
        clip,
        { start: 2, end: 28 },
        {
          desktop: (servers) => {
            notices = servers.calls("Notify");
            return notices.some((notice) => notice.includes("'Trimmed'"));
          },
        },
      );
      const progress = notices.filter((notice) => notice.includes("Trimming long.mp4…"));
      assert.ok(progress.length > 0, `no progress notice among ${notices.join("\n")}`);
      assert.ok(
        progress.some((notice) => /About \d+ (?:s|min) left/.test(notice)),
        `no time left in ${progress.join("\n")}`,
      );
    } finally {
      remove();
    }
  });
});

// The decoded pictures of a video, one MD5 digest per frame, in showing order.
const pictureDigests = (file) =>
  execFileSync("ffmpeg", ["-v", "error", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"], { encoding: "utf8" })
    .split("\n")
    .filter((line) => line && !line.startsWith("#"))
    .map((line) => line.split(",").at(-1).trim());

describe("right-click trims whose cut points allow it take the source's pictures as they are", () => {
  // Key frames every second at 25 fps. With reordered pictures only a cut that runs to the end can be a copy:
  // a copy of a cut that ends inside such a clip would hold pictures from after its end.
  const cases = [
    { name: "in order, cut inside", bframes: "0", start: 2, end: 6, copied: true },
    { name: "reordered, cut to the end", bframes: "3", start: 3, end: 8, copied: true },
    { name: "reordered, cut inside", bframes: "3", start: 2, end: 6, copied: false },
  ];
  for (const { name, bframes, start, end, copied } of cases) {
    it(name, async () => {
      const { home, remove } = privateHome();
      try {
        const folder = path.join(home, "Videos");
        mkdirSync(folder);
        const clip = path.join(folder, "keyed.mp4");
        ffmpeg(
          ..."-f lavfi -i testsrc2=s=640x360:r=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8".split(" "),
          ..."-c:v libx264 -preset veryfast -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p -c:a aac".split(" "),
          "-bf",
          bframes,
          clip,
        );
        const saved = await runEdit("trim", clip, { start, end });
        const got = pictureDigests(saved);
        const span = pictureDigests(clip).slice(start * 25, end * 25);
        assert.equal(got.length, span.length, "the trim holds the frames of its span, no more");
        if (copied) assert.deepEqual(got, span, "the source's own pictures");
      } finally {
        remove();
      }
    });
  }
});

describe("right-click compressions that save nothing say so", () => {
  const cases = [
    // A recording has no compression of its own: no window opens, and the prompt says why.
    ["recording.wav", (file) => ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", file)],
    // White with soft transparency, already stored as small as it gets: the compression comes out larger.
    ["soft.png", (file) => execFileSync("convert", ["-size", "200x200", "radial-gradient:white-none", "-define", "png:compression-level=9", file])],
  ];
  for (const [name, make] of cases) {
    it(`in a prompt, for ${name}`, async () => {
      const { home, remove } = privateHome();
      const folder = path.join(home, "Files");
      mkdirSync(folder);
      const source = path.join(folder, name);
      make(source);
      const run = launchEditor(["--mph-compress", "adjust", "--", source], { strength: 60 });
      try {
        await waitFor(
          () => {
            if (run.app.exitCode !== null) throw new Error("the launch ended without a word");
            try {
              return xdotool(run.env, "search", "--onlyvisible", "--name", "^Nothing to compress$");
            } catch {
              return null; // no such window yet
            }
          },
          { what: "the prompt saying nothing was compressed", timeoutMs: 180_000 },
        );
        await focusDialog(run.env, "Nothing to compress");
        xdotool(run.env, "key", "Return"); // "Close"
        assert.deepEqual(readdirSync(folder), [name]);
      } finally {
        await run.stop();
        remove();
      }
    });
  }
});
