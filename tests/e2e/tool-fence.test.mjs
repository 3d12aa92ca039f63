// What a tool a page runs can touch once its arguments have passed the path check: the kernel's fence
// keeps it to the system, the files it was handed and the private temporary folder. Tried as foreign script
// would through the bridge, with documents and lists whose contents name what the arguments do not: the
// user's key, a file beside the chosen one, a loopback address, and writes beside or over the chosen
// document. Nothing of the key or the unchosen file comes back, nothing outside the temporary folder is
// written or replaced, and a loopback listener sees no connection, whether the converter window or a hidden
// right-click worker runs the tool.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { countingListener, ffmpeg, inPage, startRightClickWorker, switchToLabel, useApp } from "./harness.mjs";

const invokeIn = (driver, name, args = {}) => inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`, name, args);

// The chosen document sits in a folder of the user's that is itself not chosen.
const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-fence-"));
const documents = path.join(work, "Documents");
const chosen = path.join(documents, "report.md");
const CHOSEN_TEXT = "# Report\n\nThe user's own words.\n";

before(() => {
  mkdirSync(documents, { recursive: true });
  writeFileSync(chosen, CHOSEN_TEXT);
  // An unchosen recording beside the chosen document.
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "mpegts", path.join(documents, "private.ts"));
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("a tool a page runs is fenced by the kernel", () => {
  const shared = useApp({ args: [chosen] });
  let listener;
  let port;
  let home;
  let temp;

  before(async () => {
    listener = await countingListener();
    port = listener.port;
    home = shared.app.env.HOME;
    mkdirSync(path.join(home, ".ssh"), { recursive: true });
    writeFileSync(path.join(home, ".ssh/id_rsa"), "PRIVATE KEY");
    const written = await invokeIn(shared.driver, "write_temp_file", { fileBytes: [], extension: "txt" });
    assert.ok(written.value, JSON.stringify(written));
    temp = path.dirname(written.value);
  });
  after(() => listener.close());

  const tool = (name, args, workingDir = null) => invokeIn(shared.driver, "call_local_tool", { tool: name, args, manualToolPath: "", workingDir });
  const key = () => path.join(home, ".ssh/id_rsa");
  // A document of the page's own in the temporary folder, whose text names what it likes.
  const pageDocument = (name, text) => {
    writeFileSync(path.join(temp, name), text);
    return path.join(temp, name);
  };

  const startWorker = () => startRightClickWorker(shared, path.join(work, "photo.png"));

  for (const [window, label, open] of [
    ["the converter window", "main", async () => {}],
    ["a right-click worker", "quick", startWorker],
  ])
    it(`keeps what the tool's input names out of reach and leaves the user's files as they were, run from ${window}`, async () => {
      await open();
      const escapes = [
        {
          what: "a document's picture naming the user's key",
          run: () => tool("pandoc", [pageDocument("key.md", `![key](${key()})\n`), "--self-contained", "-t", "html"]),
        },
        {
          what: "a playlist naming the unchosen recording",
          run: () => {
            const list = pageDocument("list.m3u8", `#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n${path.join(documents, "private.ts")}\n#EXT-X-ENDLIST\n`);
            return tool("ffmpeg", ["-hide_banner", "-y", "-i", list, "-f", "wav", path.join(temp, "from-list.wav")]);
          },
          made: () => path.join(temp, "from-list.wav"),
        },
        {
          what: "a document's picture at a loopback address",
          run: () => tool("pandoc", [pageDocument("remote.md", `![remote](http://127.0.0.1:${port}/picture.png)\n`), "--self-contained", "-t", "html"]),
        },
        {
          what: "a new file beside the chosen document",
          run: () => tool("pandoc", [chosen, "-o", "written.html"], documents),
          made: () => path.join(documents, "written.html"),
        },
        { what: "an output over the chosen document", run: () => tool("pandoc", [pageDocument("over.md", "# Replaced\n"), "-o", chosen]) },
      ];
      for (const escape of escapes) {
        const answer = await escape.run();
        assert.doesNotMatch(JSON.stringify(answer), /PRIVATE KEY|UFJJVkFURSBLRVk/, escape.what);
        if (escape.made) assert.equal(existsSync(escape.made()), false, `${escape.what}: ${JSON.stringify(answer)}`);
      }
      assert.equal(readFileSync(key(), "utf8"), "PRIVATE KEY");
      assert.equal(readFileSync(chosen, "utf8"), CHOSEN_TEXT);
      assert.equal(listener.connections(), 0);
      if (label !== "main") await switchToLabel(shared.driver, "main");
    });

  it("still converts what it was handed, beside pictures of the chosen document's folder", async () => {
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", path.join(documents, "red.png"));
    writeFileSync(chosen, `${CHOSEN_TEXT}\n![red](red.png)\n`);
    const output = path.join(temp, "report.html");
    const answer = await tool("pandoc", [chosen, "--self-contained", "-o", output], documents);
    assert.equal(answer.error, undefined, JSON.stringify(answer));
    const html = readFileSync(output, "utf8");
    assert.match(html, /The user’s own words|The user's own words/);
    assert.match(html, /data:image\/png;base64,/, "the picture beside the document is embedded");
    writeFileSync(chosen, CHOSEN_TEXT);
  });
});
