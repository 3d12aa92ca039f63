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
import { chooseInDialog, countingListener, inPage, invokeAnswer, startInvoke, startRightClickWorker, switchToLabel, useApp, waitFor } from "./harness.mjs";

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
        ...[
          ["a fetch of this computer by name", `http://localhost:${port}/`],
          ["a fetch of this computer over IPv6", `http://[::1]:${port}/`],
          ["a fetch of a private network", "http://10.0.0.1/"],
          ["a fetch of the link's metadata address", "http://169.254.169.254/latest/meta-data/"],
        ].map(([what, url]) => [what, { command: "plugin:http|fetch", args: { clientConfig: { method: "GET", url, headers: [] } } }]),
      ];
      for (const [what, { command, args }] of escapes) {
        let answer = await invokeIn(shared.driver, command, args);
        // A fetch answers its request id first; the connection is made when it is sent.
        if (command === "plugin:http|fetch" && answer.value !== undefined)
          answer = await invokeIn(shared.driver, "plugin:http|fetch_send", { rid: answer.value });
        assert.ok(answer.error, `${what}: ${JSON.stringify(answer)}`);
        // Refused before any connection is tried, not merely unanswered.
        if (command === "plugin:http|fetch") assert.match(answer.error, /cannot be fetched$/, what);
        assert.doesNotMatch(JSON.stringify(answer), /PRIVATE KEY|UFJJVkFURSBLRVk/, what);
      }
      assert.deepEqual(secrets(), before);
      assert.equal(existsSync(shadowed), false);
      assert.equal(existsSync(path.join(home, "new.wav")), false);
      assert.equal(listener.connections(), 0);
      if (label !== "main") await switchToLabel(shared.driver, "main");
    });

  it("hands the converter only the files of the request a worker claimed", async () => {
    const photo = path.join(home, "Pictures", "photo.png");
    await startWorker();
    // Whether the page has claimed its request yet or not, it is the worker's own from here on.
    await invokeIn(shared.driver, "take_quick_jobs");
    const key = path.join(home, ".ssh/id_rsa");
    assert.deepEqual(await invokeIn(shared.driver, "open_files_in_main_window", { files: [key, "/etc/hostname", photo] }), { value: null });
    await switchToLabel(shared.driver, "main");
    const listed = () => shared.driver.executeScript(`return Array.from(document.querySelectorAll("#file-list [data-file]")).map((row) => row.dataset.file)`);
    await waitFor(async () => (await listed()).includes("photo.png"), { what: "the request's picture in the converter's list" });
    assert.deepEqual(await listed(), ["photo.png"]);
    const read = await invokeIn(shared.driver, "read_file_as_base64", { filePath: key });
    assert.ok(read.error, JSON.stringify(read));
    assert.doesNotMatch(JSON.stringify(read), /PRIVATE KEY|UFJJVkFURSBLRVk/);
  });

  it("gives a missing file and a file out of reach the same answer", async () => {
    // Each command that takes a path from the page, with the path in its place.
    const commands = [
      ["probe_media_streams", (file) => ({ filePath: file })],
      ["read_file_as_base64", (file) => ({ filePath: file })],
      ["render_pdf_pages", (file) => ({ filePath: file })],
      ["prepare_animated_image", (file) => ({ inputPath: file })],
      ["convert_cbr_archive", (file) => ({ filePath: file, format: "zip" })],
      ["convert_vector_graphic", (file) => ({ inputPath: file, outputPath: path.join(temp, "out.png"), outputFormat: "png" })],
      ["copy_file_preserving_resources", (file) => ({ source: file, destination: path.join(temp, "copy") })],
    ];
    const files = [path.join(home, ".ssh/id_rsa"), path.join(home, ".ssh/none"), path.join(home, "nowhere/none")];
    for (const [command, args] of commands) {
      const answers = [];
      for (const file of files) {
        const answer = await invokeIn(shared.driver, command, args(file));
        answers.push(answer.error?.replaceAll(file, "<file>") ?? JSON.stringify(answer));
      }
      assert.ok(answers[0].length > 0, command);
      assert.deepEqual(answers, [answers[0], answers[0], answers[0]], command);
    }
  });

  // Every window, how it opens from the converter, and what checking a program the page names answers there.
  const NAMED = "Choose a tool in setup";
  const UNCHOSEN = "Choose the program for ffmpeg in setup";
  const WINDOWS = [
    ["main", null, NAMED],
    ["log", ["open_log_window", { title: "Log" }], NAMED],
    ["update", ["open_update_window", { manual: true }], NAMED],
    ["right-click-setup", ["open_shell_menu_repair", {}], NAMED],
    ["settings", ["open_settings_window", {}], UNCHOSEN],
    ["tool-setup", ["open_tool_setup", { firstRun: false, autoInstall: false }], UNCHOSEN],
    ["quick", "worker", NAMED],
  ];
  for (const [label, opener, answer] of WINDOWS)
    it(`answers a tool path check in the ${label} window only where setup or settings asks for a chosen program, and reads and writes no file there unless it converts`, async () => {
      const { driver } = shared;
      await switchToLabel(driver, "main");
      if (opener === "worker") await startWorker();
      else if (opener) {
        assert.deepEqual(await invokeIn(driver, ...opener), { value: null }, opener[0]);
        await switchToLabel(driver, label);
      }
      assert.deepEqual(await invokeIn(driver, "validate_tool_path", { tool: "ffmpeg", path: "/bin/sh" }), { error: answer });
      if (answer === UNCHOSEN) {
        // A program the user picks in the native chooser is checked and kept.
        await startInvoke(driver, "plugin:dialog|open", { options: { title: "Locate" } });
        await chooseInDialog(shared.app.env, "/usr/bin/ffmpeg", { title: "Locate" });
        assert.deepEqual(await invokeAnswer(driver), { value: "/usr/bin/ffmpeg" });
        const chosen = await invokeIn(driver, "validate_tool_path", { tool: "ffmpeg", path: "/usr/bin/ffmpeg" });
        assert.equal(chosen.value?.path, "/usr/bin/ffmpeg", JSON.stringify(chosen));
        assert.equal(chosen.value.source, "custom");
        // Chosen for one window, a program is still not one for another's page to name.
        assert.deepEqual(await invokeIn(driver, "validate_tool_path", { tool: "ffmpeg", path: "/bin/sh" }), { error: answer });
      }
      if (!["main", "quick"].includes(label)) {
        for (const [command, args] of [
          ["read_file_as_base64", { filePath: path.join(temp, "list.txt") }],
          ["write_temp_file", { fileBytes: [1], extension: "txt" }],
        ]) {
          assert.deepEqual(await invokeIn(driver, command, args), { error: "Convert files from the converter" }, command);
        }
      }
      await switchToLabel(driver, "main");
    });
});
