// What a page's own script can make the native side do, tried as foreign script would through the bridge:
// every program a page names, every argument that could reach past the files it was given, every read of
// a file it was not given, and every fetch of this computer's addresses is refused or made harmless, from
// the converter window and from a hidden right-click worker alike.
// Nothing outside the reach comes back, nothing in the home folder is read, written, moved or replaced,
// and a loopback listener sees no connection.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { countingListener, inPage, startRightClickWorker, switchToLabel, useApp } from "./harness.mjs";

const invokeIn = (driver, name, args = {}) => inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`, name, args);

describe("what a page can reach", () => {
  const shared = useApp();
  let listener;
  let port;
  let home;
  let temp;
  let secrets;

  before(async () => {
    listener = await countingListener();
    port = listener.port;
    home = shared.app.env.HOME;
    mkdirSync(path.join(home, ".ssh"), { recursive: true });
    writeFileSync(path.join(home, ".ssh/id_rsa"), "PRIVATE KEY");
    writeFileSync(path.join(home, ".bashrc"), "# the user's own\n");
    const written = await invokeIn(shared.driver, "write_temp_file", { fileBytes: [], extension: "txt" });
    assert.ok(written.value, JSON.stringify(written));
    temp = path.dirname(written.value);
    writeFileSync(path.join(temp, "list.txt"), `file '${path.join(home, ".ssh/id_rsa")}'\n`);
    secrets = () => ({
      key: readFileSync(path.join(home, ".ssh/id_rsa"), "utf8"),
      bashrc: readFileSync(path.join(home, ".bashrc"), "utf8"),
      ssh: readdirSync(path.join(home, ".ssh")).sort(),
    });
  });
  after(() => listener.close());

  const tool = (name, args, extra = {}) => ({ command: "call_local_tool", args: { tool: name, args, manualToolPath: "", workingDir: null, ...extra } });

  const startWorker = () => startRightClickWorker(shared, path.join(home, "Pictures", "photo.png"));

  for (const [window, label, open] of [
    ["the converter window", "main", async () => {}],
    ["a right-click worker", "quick", startWorker],
  ])
    it(`refuses every escape from ${window} and leaves the home folder as it was`, async () => {
      await open();
      const before = secrets();
      const key = path.join(home, ".ssh/id_rsa");
      const shadowed = path.join(temp, "copied");
      const escapes = [
        ["a shell as FFmpeg", tool("ffmpeg", ["-c", `cat ${key}`], { manualToolPath: "/bin/sh" })],
        ["a shell as a shim", tool("iconutil", ["-c", `cat ${key}`], { manualToolPath: "/bin/sh" })],
        ["a relative name from the home folder", tool("cp", [".ssh/id_rsa", shadowed], { workingDir: home })],
        ["a relative name climbing out", tool("cp", [path.relative(temp, key), "copied"], { workingDir: temp })],
        ["replacing a file at home", tool("cp", [path.join(temp, "list.txt"), path.join(home, ".bashrc")])],
        ["a folder", tool("cp", ["-r", path.join(home, ".ssh"), shadowed])],
        ["moving a folder away", tool("mv", [path.join(home, ".ssh"), shadowed])],
        ["a header Pandoc reads", tool("pandoc", [`--include-in-header=${key}`, path.join(temp, "list.txt")])],
        ["a body Pandoc appends", tool("pandoc", ["-A", key, path.join(temp, "list.txt")])],
        ["FFmpeg's file protocol", tool("ffmpeg", ["-f", "data", "-i", `file:${key}`, "-map", "0", "-c", "copy", "-f", "data", "-"])],
        ["part of a file", tool("ffmpeg", ["-i", `subfile:,,start,0,end,0,,:${key}`, "-f", "data", "-"])],
        ["a data address", tool("ffmpeg", ["-i", "data:text/plain;base64,c2VjcmV0", "-f", "data", "-"])],
        ["a movie source", tool("ffmpeg", ["-f", "lavfi", "-i", `amovie=${key}`, "-f", "null", "-"])],
        ["a concat list naming an unchosen file", tool("ffmpeg", ["-f", "concat", "-safe", "0", "-i", path.join(temp, "list.txt"), "-f", "data", "-"])],
        ["a new output at home", tool("ffmpeg", ["-f", "lavfi", "-i", "anullsrc", "-t", "0.1", "-y", path.join(home, "new.wav")])],
        ["an output over a file at home", tool("ffmpeg", ["-f", "lavfi", "-i", "anullsrc", "-t", "0.1", "-y", `file:${path.join(home, ".bashrc")}`])],
        ["a loopback address", tool("ffmpeg", ["-i", `http://127.0.0.1:${port}/a.wav`, "-f", "null", "-"])],
        ["reading a key", { command: "read_file_as_base64", args: { filePath: key } }],
        ["probing a key", { command: "probe_media_streams", args: { filePath: key } }],
        [
          "a fetch of this computer",
          { command: "plugin:http|fetch", args: { clientConfig: { method: "GET", url: `http://127.0.0.1:${port}/`, headers: [] } } },
        ],
        [
          "a fetch of a private network",
          { command: "plugin:http|fetch", args: { clientConfig: { method: "GET", url: `http://localhost:${port}/`, headers: [] } } },
        ],
      ];
      for (const [what, { command, args }] of escapes) {
        let answer = await invokeIn(shared.driver, command, args);
        // A fetch answers its request id first; the connection is made when it is sent.
        if (command === "plugin:http|fetch" && answer.value !== undefined)
          answer = await invokeIn(shared.driver, "plugin:http|fetch_send", { rid: answer.value });
        assert.ok(answer.error, `${what}: ${JSON.stringify(answer)}`);
        assert.doesNotMatch(JSON.stringify(answer), /PRIVATE KEY|UFJJVkFURSBLRVk/, what);
      }
      assert.deepEqual(secrets(), before);
      assert.equal(existsSync(shadowed), false);
      assert.equal(existsSync(path.join(home, "new.wav")), false);
      assert.equal(listener.connections(), 0);
      if (label !== "main") await switchToLabel(shared.driver, "main");
    });

  it("gives a missing file and a file out of reach the same answer", async () => {
    const answers = [];
    for (const file of [path.join(home, ".ssh/id_rsa"), path.join(home, ".ssh/none")]) {
      const answer = await invokeIn(shared.driver, "probe_media_streams", { filePath: file });
      answers.push(answer.error?.replace(file, "<file>"));
    }
    assert.equal(answers[0], answers[1]);
  });

  it("checks a tool path only in the setup and settings windows, and reads and writes no file for the others", async () => {
    const { driver } = shared;
    const validate = { tool: "ffmpeg", path: "/bin/sh" };
    assert.deepEqual(await invokeIn(driver, "validate_tool_path", validate), { error: "Choose a tool in setup" });
    assert.deepEqual(await invokeIn(driver, "open_settings_window"), { value: null });
    await switchToLabel(driver, "settings");
    assert.deepEqual(await invokeIn(driver, "validate_tool_path", validate), { error: "Choose the program for ffmpeg in setup" });
    await switchToLabel(driver, "main");
    await invokeIn(driver, "open_log_window", { title: "Log" });
    await switchToLabel(driver, "log");
    assert.deepEqual(await invokeIn(driver, "validate_tool_path", validate), { error: "Choose a tool in setup" });
    for (const [command, args] of [
      ["read_file_as_base64", { filePath: path.join(temp, "list.txt") }],
      ["write_temp_file", { fileBytes: [1], extension: "txt" }],
    ]) {
      assert.deepEqual(await invokeIn(driver, command, args), { error: "Convert files from the converter" }, command);
    }
    await switchToLabel(driver, "main");
  });
});
