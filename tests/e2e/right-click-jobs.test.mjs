// Right-click jobs done with no Morphelio window: requests from the file manager and "--mph-" launches run
// in the hidden worker, save beside the originals, show the files in the file manager and post notices.
// The desktop's notification server and file manager are fakes on the test's session bus; the tools are real.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import {
  chooseFolderInDialog,
  dataFolderOf,
  executable,
  ffmpeg,
  focusDialog,
  invokeAnswer,
  privateHome,
  startInvoke,
  startServers,
  switchToLabel,
  useApp,
  waitFor,
  xdotool,
} from "./harness.mjs";

const uri = (file) => `file://${file}`;
// The notices that tell how a job ended: a job that runs longer than two seconds first says that it is converting.
const outcomes = (desktop) => desktop.calls("Notify").filter((notice) => !/It(?:.|&apos;)ll be saved next to the original/.test(notice));
const isJpeg = (file) =>
  readFileSync(file)
    .subarray(0, 3)
    .equals(Buffer.from([0xff, 0xd8, 0xff]));

function settings(env, extra) {
  const file = path.join(dataFolderOf(env), "settings.json");
  writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, "utf8")), ...extra }));
}

// A second launch as the file manager's extension makes it; it hands its arguments to the running one.
function launch(env, args) {
  execFileSync(executable, args, { env, stdio: "ignore", timeout: 60_000 });
}

// A request from the file manager's extension, waiting in the shared folder; answers its file.
function writeRequest(env, action, files) {
  const requests = path.join(dataFolderOf(env), "FinderSync", "requests");
  mkdirSync(requests, { recursive: true, mode: 0o700 });
  const request = path.join(requests, "5f0c2a4e-8d7b-4c1e-9a63-2b8f1d4e7a90.json");
  writeFileSync(request, JSON.stringify({ createdAt: Date.now() / 1000, action, files }));
  return request;
}

// The launch the extension makes for its requests. end(ms) waits for the process to end by itself and
// answers {code, signal, at}; stop() ends it if it is still there.
function backgroundLaunch(env) {
  const child = spawn(executable, ["morphelio://convert"], { env, stdio: "ignore" });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal, at: Date.now() })));
  return {
    pid: child.pid,
    end: (timeoutMs) =>
      waitFor(() => Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), 500))]), {
        timeoutMs,
        what: "the background launch to end",
      }),
    stop: () => child.exitCode === null && child.signalCode === null && child.kill("SIGKILL"),
  };
}

// A folder nothing may be saved in, whatever the user allows: immutable when the test runs as the superuser,
// whom permissions do not stop; read-only otherwise. Answers the function that frees it again.
function lockFolder(folder) {
  const root = process.getuid() === 0;
  if (root) execFileSync("chattr", ["+i", folder]);
  else chmodSync(folder, 0o555);
  return () => (root ? execFileSync("chattr", ["-i", folder]) : chmodSync(folder, 0o755));
}

function visibleWindows(env) {
  try {
    return xdotool(env, "search", "--onlyvisible", "--name", ".").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

describe("a right-click request with no window", () => {
  it("turns photo.png into photo.jpg beside it, shows it, announces it and ends by itself, never loading the decoders", async () => {
    const { env, home, remove } = privateHome();
    const desktop = await startServers(env);
    let app;
    try {
      settings(env, { right_click_notifications: { value: true } });
      const folder = path.join(home, "Pictures");
      mkdirSync(folder);
      const photo = path.join(folder, "photo.png");
      ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", photo);
      writeRequest(env, { action: "convert", format: "jpg" }, [photo]);

      const started = Date.now();
      app = backgroundLaunch(env);
      const result = path.join(folder, "photo.jpg");
      await waitFor(() => existsSync(result) && statSync(result).size > 0 && desktop.calls("Notify").some((notice) => notice.includes("'Converted to JPG'")), {
        timeoutMs: 90_000,
        what: "photo.jpg and its notice",
      });
      const done = Date.now();
      assert.ok(isJpeg(result));
      assert.deepEqual(visibleWindows(env), []);
      // A picture's job needs none of the decoders' libraries, whose loading would take the processor from
      // the worker's page and its tool.
      const decoders = realpathSync(path.join(path.dirname(path.dirname(executable)), "Frameworks", "MorphelioDecoders.so"));
      assert.ok(!readFileSync(`/proc/${app.pid}/maps`, "utf8").includes(decoders), "the decoders are loaded");

      const notices = outcomes(desktop);
      assert.equal(notices.length, 1, notices.join("\n"));
      assert.match(notices[0], /'Converted to JPG', 'Saved photo.jpg next to the original', \['default', 'Show'\]/);
      // The reservation while it converts, the result once saved, and again when the notice is clicked.
      const shown = `(['${uri(result)}'], '')`;
      await waitFor(() => desktop.calls("ShowItems").length >= 3, { what: "the notice's reveal" });
      assert.deepEqual(desktop.calls("ShowItems"), [shown, shown, shown]);
      assert.deepEqual(readdirSync(folder).sort(), ["photo.jpg", "photo.png"]);

      const end = await app.end(150_000);
      assert.deepEqual([end.code, end.signal], [0, null]);
      // It waits a minute after its last work before it goes.
      assert.ok(end.at - done >= 50_000, `ended ${end.at - done} ms after the job (${end.at - started} ms after launch)`);
    } finally {
      app?.stop();
      desktop.stop();
      remove();
    }
  });

  it("ends by itself when its home vanished under the job, once its unanswered prompt has waited", { timeout: 10 * 60_000 }, async () => {
    const { env, home, remove } = privateHome();
    const desktop = await startServers(env);
    let app;
    try {
      const folder = path.join(home, "Pictures");
      mkdirSync(folder);
      const photo = path.join(folder, "photo.png");
      ffmpeg("-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", photo);
      const request = writeRequest(env, { action: "convert", format: "jpg" }, [photo]);
      app = backgroundLaunch(env);
      // Claimed at launch, long before the worker's page reads the file: the job finds its file gone.
      await waitFor(() => !existsSync(request), { timeoutMs: 60_000, what: "the request claimed" });
      remove();
      await waitFor(() => visibleWindows(env).some((id) => xdotool(env, "getwindowname", id) === "Couldn't convert this file"), {
        timeoutMs: 120_000,
        what: "the prompt about the vanished file",
      });
      const asked = Date.now();
      // Nobody answers: five minutes for the prompt, then the minute after the last work.
      const end = await app.end(7 * 60_000);
      assert.deepEqual([end.code, end.signal], [0, null]);
      assert.ok(end.at - asked >= 300_000, `ended ${end.at - asked} ms after the prompt`);
    } finally {
      app?.stop();
      desktop.stop();
      remove();
    }
  });
});

describe("right-click launches beside the converter window", () => {
  const home = privateHome();
  let desktop;
  before(async () => {
    desktop = await startServers(home.env);
    settings(home.env, { right_click_notifications: { value: true } });
  });
  after(() => {
    desktop?.stop();
    home.remove();
  });
  const shared = useApp({ home });
  const folder = path.join(home.home, "Videos");
  mkdirSync(folder, { recursive: true });
  // The notice titled so (a job's summary rather than its progress notice).
  const notice = (title) =>
    waitFor(() => desktop.calls("Notify").find((call) => call.includes(`'${title}'`)), { timeoutMs: 120_000, what: `the notice ${title}` });

  it("compresses a high-bitrate clip smaller and leaves an already tiny one alone", async () => {
    const clip = path.join(folder, "clip.mp4");
    const tiny = path.join(folder, "tiny.mp4");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20M", "-pix_fmt", "yuv420p", clip);
    ffmpeg("-f", "lavfi", "-i", "color=black:s=64x64:r=1", "-t", "1", "-c:v", "libx264", "-crf", "51", "-pix_fmt", "yuv420p", tiny);
    launch(home.env, ["--mph-compress", "balanced", "--", clip, tiny]);
    const summary = await notice("Compressed");
    const compressed = path.join(folder, "clip (compressed).mp4");
    assert.ok(statSync(compressed).size < statSync(clip).size);
    const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-of", "json", compressed], { encoding: "utf8" }));
    assert.equal(probe.streams[0].codec_type, "video");
    assert.ok(!existsSync(path.join(folder, "tiny (compressed).mp4")));
    assert.match(summary, /'Compressed', 'clip \(compressed\)\.mp4: [\d.]+ MB → [\d.]+ [kM]B\\nAlready as small as it can get, so it was left as it is'/);
  });

  it("asks about a broken file of two and opens it in the converter window from the keyboard", async () => {
    const { driver, app } = shared;
    const broken = path.join(folder, "broken.png");
    const good = path.join(folder, "good.png");
    writeFileSync(broken, "this is no picture");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=160x120", "-frames:v", "1", good);
    launch(app.env, ["--mph-convert", "jpg", "--", broken, good]);
    await focusDialog(app.env, "Couldn't convert this file");
    xdotool(app.env, "key", "Return"); // the first button, "Open in Morphelio"
    await switchToLabel(driver, "main");
    await waitFor(async () => (await driver.findElements(By.css('[data-file="broken.png"]'))).length > 0, { timeoutMs: 30_000, what: "broken.png listed" });
    assert.ok(isJpeg(path.join(folder, "good.jpg")));
    assert.ok(!existsSync(path.join(folder, "broken.jpg")));
  });

  it("says it has no permission when the folder the user allowed still refuses the conversion", async () => {
    const { driver } = shared;
    const locked = path.join(home.home, "Locked");
    mkdirSync(locked);
    const photo = path.join(locked, "photo.png");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=160x120", "-frames:v", "1", photo);
    const unlock = lockFolder(locked);
    try {
      // The job asks for the folder, the user allows exactly that folder, and the job says why it stops.
      launch(home.env, ["--mph-convert", "jpg", "--", photo]);
      await chooseFolderInDialog(home.env, locked, { title: "Allow Folder Access" });
      await focusDialog(home.env, "Couldn't convert this file");
      xdotool(home.env, "key", "Return");
      assert.deepEqual(readdirSync(locked), ["photo.png"]);

      // The sentence itself, from the worker that asked.
      await switchToLabel(driver, "quick");
      await startInvoke(driver, "quick_prepare_file_access", { files: [photo] });
      await chooseFolderInDialog(home.env, locked, { title: "Allow Folder Access" });
      assert.deepEqual(await invokeAnswer(driver), {
        error: `Morphelio doesn't have permission to read files and save conversions in “${photo}”.`,
      });
    } finally {
      unlock();
    }
  });

  it("turns a picture into PCX, reading its first frame from the picture it was given", async () => {
    const pictures = path.join(home.home, "Pictures");
    mkdirSync(pictures, { recursive: true });
    const poster = path.join(pictures, "poster.png");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=160x120", "-frames:v", "1", poster);
    launch(home.env, ["--mph-convert", "pcx", "--", poster]);
    await notice("Converted to PCX");
    assert.equal(execFileSync("identify", ["-format", "%m %h", path.join(pictures, "poster.pcx")], { encoding: "utf8" }), "PCX 120");
  });

  it("saves a Word document as Markdown into a folder of its own, with its picture", async () => {
    const documents = path.join(home.home, "Documents");
    mkdirSync(documents, { recursive: true });
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=160x120", "-frames:v", "1", path.join(documents, "chart.png"));
    writeFileSync(path.join(documents, "report.md"), "# Report\n\nSee the chart.\n\n![chart](chart.png)\n");
    execFileSync("pandoc", ["report.md", "-o", "report.docx"], { cwd: documents, timeout: 120_000 });
    const docx = path.join(documents, "report.docx");
    launch(home.env, ["--mph-convert", "md", "--", docx]);
    await notice("Converted to MD");
    const saved = readdirSync(path.join(documents, "report"), { recursive: true }).map(String).sort();
    assert.ok(saved.includes("report.md"), saved.join(", "));
    const picture = saved.find((name) => /\.(png|jpe?g)$/.test(name));
    assert.ok(picture, saved.join(", "));
    assert.match(readFileSync(path.join(documents, "report", "report.md"), "utf8"), new RegExp(path.basename(picture)));
  });

  it("a cancel on the output's progress leaves no placeholder, temporary file, FFmpeg or notice", async () => {
    const long = path.join(folder, "long.mp4");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-t", "40", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", long);
    launch(home.env, ["--mph-convert", "webm", "--", long]);
    const bus = ["--session", "--dest", "io.morphelio.Morphelio"];
    const object = await waitFor(
      () => {
        const managed = execFileSync(
          "gdbus",
          ["call", ...bus, "--object-path", "/io/morphelio/Morphelio/FileProgress", "--method", "org.freedesktop.DBus.ObjectManager.GetManagedObjects"],
          {
            env: home.env,
            encoding: "utf8",
          },
        );
        return managed.includes("long.webm") && /objectpath '([^']+)'/.exec(managed)?.[1];
      },
      { timeoutMs: 60_000, what: "the output's progress object" },
    );
    const transcoding = () => {
      try {
        return execFileSync("pgrep", ["-f", `ffmpeg.*${long}`], { encoding: "utf8" }).trim() !== "";
      } catch {
        return false;
      }
    };
    await waitFor(transcoding, { timeoutMs: 60_000, what: "FFmpeg at work" });
    const before = outcomes(desktop).length;
    execFileSync("gdbus", ["call", ...bus, "--object-path", object, "--method", "io.morphelio.Morphelio.FileProgress1.Cancel"], { env: home.env });
    await waitFor(() => !existsSync(path.join(folder, "long.webm")) && !transcoding(), { timeoutMs: 30_000, what: "the cancel to take" });
    const temporary = () => readdirSync(home.env.TMPDIR, { recursive: true }).filter((name) => String(name).includes("quorvex-temp-"));
    await waitFor(() => temporary().length === 0, { what: "the temporary files to go" });
    // Whatever the worker still does ends without a word.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.equal(outcomes(desktop).length, before);
    assert.deepEqual(
      readdirSync(folder).filter((name) => name.startsWith("long")),
      ["long.mp4"],
    );
  });
});
