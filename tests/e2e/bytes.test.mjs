// File bytes from a page to native commands: whatever the page hands over arrives on disk unchanged, and
// bytes posted ahead of a message belong to the window that posted them, once.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { inPage, inPageWithKind, switchToLabel, useApp } from "./harness.mjs";

// More than one part of what the bridge posts at a time, and not a whole number of them.
const LARGE = (4 << 20) * 3 + 12345;
const pattern = (i) => (i * 7 + (i >> 16)) & 255;
const PIECES = [3, (1 << 20) + 5, 100, 2 << 20, 7];

const writes = [
  { what: "every byte value", make: `Uint8Array.from({ length: 256 }, (_, i) => i)`, expected: Buffer.from(Array.from({ length: 256 }, (_, i) => i)) },
  { what: "no bytes", make: `new Uint8Array(0)`, expected: Buffer.alloc(0) },
  {
    what: "megabytes over several parts",
    make: `(() => { const b = new Uint8Array(${LARGE}); for (let i = 0; i < b.length; i++) b[i] = (i * 7 + (i >> 16)) & 255; return b; })()`,
    expected: Buffer.from(Uint8Array.from({ length: LARGE }, (_, i) => pattern(i))),
  },
  {
    what: "a view into the middle of a larger buffer",
    make: `new Uint8Array(Uint8Array.from({ length: 300 }, (_, i) => 255 - (i & 255)).buffer, 20, 256)`,
    expected: Buffer.from(Array.from({ length: 256 }, (_, i) => 255 - ((i + 20) & 255))),
  },
  { what: "a typed array of wider values", make: `new Uint16Array([0x0100, 0xfffe])`, expected: Buffer.from([0x00, 0x01, 0xfe, 0xff]) },
  {
    // Small pieces gathered across the bridge's part boundaries, large ones cut at them.
    what: "bytes made in pieces while they cross",
    make: `(() => {
      const lengths = [${PIECES.join(", ")}];
      let next = 0;
      const pieces = lengths.map((length) => Uint8Array.from({ length }, () => { const i = next++; return (i * 7 + (i >> 10)) & 255; }));
      return { size: ${PIECES.reduce((a, b) => a + b, 0)}, parts: async function* () { yield* pieces; } };
    })()`,
    expected: Buffer.from(Uint8Array.from({ length: PIECES.reduce((a, b) => a + b, 0) }, (_, i) => (i * 7 + (i >> 10)) & 255)),
  },
];

// Sends write_temp_file the way the bridge does, naming bytes posted ahead by their token.
// A command that finds no bytes refuses, as it does for bytes that cannot be read.
const WRITE_WITH_TOKEN = `return window.webkit.messageHandlers.ipc
  .postMessage({ cmd: "write_temp_file", args: { extension: "bin" }, bytesKey: "fileBytes", bytesToken: arguments[0] })
  .catch((error) => ({ refused: JSON.parse(error.message).message }));`;
const NO_BYTES = { refused: "invalid args `fileBytes` for command `write_temp_file`: command write_temp_file missing required key fileBytes" };

const POST = `const response = await fetch(arguments[0], { method: arguments[1], body: arguments[2] ? new Uint8Array(arguments[2]) : undefined });
  return response.status;`;

// A file of LARGE bytes of the pattern, written by the page through write_temp_file; its path.
const MAKE_LARGE = `const b = new Uint8Array(${LARGE}); for (let i = 0; i < b.length; i++) b[i] = (i * 7 + (i >> 16)) & 255;
  return window.__QUORVEX_INTERNALS__.invoke("write_temp_file", { fileBytes: b, extension: "bin" });`;
// The same checksum of bytes in the page (its source goes into page scripts) and here.
const checksum = (bytes) => {
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) sum = (sum * 31 + bytes[i]) >>> 0;
  return sum;
};
const SUM = checksum.toString();

const uploadPath = (token, query) => `/__quorvex_upload__/${token}${query}`;

describe("file bytes to native commands", () => {
  const shared = useApp();
  const written = (file) => {
    const bytes = readFileSync(file);
    rmSync(file);
    return bytes;
  };

  for (const { what, make, expected } of writes) {
    it(`writes ${what} unchanged`, async () => {
      const { driver } = shared;
      await switchToLabel(driver, "main");
      const answer = await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("write_temp_file", { fileBytes: ${make}, extension: "bin" });`);
      assert.equal(typeof answer.value, "string", JSON.stringify(answer));
      const bytes = written(answer.value);
      assert.equal(bytes.length, expected.length);
      assert.ok(bytes.equals(expected), `the bytes of ${what} differ`);
    });
  }

  it("refuses bytes that are more or fewer than their size, and takes the next ones whole", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "main");
    const lying = (size, count) => `return window.__QUORVEX_INTERNALS__.invoke("write_temp_file", {
      extension: "bin",
      fileBytes: { size: ${size}, parts: async function* () { yield new Uint8Array(${count}).fill(5); } },
    });`;
    for (const [size, count, sentence] of [
      [10, 12, "The file's bytes are more than its size"],
      [10, 8, "The file's bytes are fewer than its size"],
    ]) {
      assert.deepEqual(await inPageWithKind(driver, lying(size, count)), { error: sentence, kind: "failed" }, `${count} bytes for ${size}`);
    }
    const answer = await inPage(driver, lying(10, 10));
    assert.deepEqual([...written(answer.value)], Array(10).fill(5));
  });

  it("hands posted bytes only to the window that posted them, once", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "main");
    assert.deepEqual(await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("open_log_window", { title: "Log" });`), { value: null });
    await switchToLabel(driver, "main");
    const token = (await inPage(driver, `return crypto.randomUUID();`)).value;
    assert.deepEqual(await inPage(driver, POST, uploadPath(token, "?offset=0&total=3"), "POST", [7, 8, 9]), { value: 204 });

    const steps = [
      { what: "another window's token", label: "log", token, answer: NO_BYTES },
      { what: "its own token", label: "main", token, bytes: [7, 8, 9] },
      { what: "a token used before", label: "main", token, answer: NO_BYTES },
      { what: "a token nobody posted", label: "main", token: "0f8e2c4a-1b3d-4e5f-9a7b-6c5d4e3f2a1b", answer: NO_BYTES },
      { what: "no token", label: "main", token: 42, answer: NO_BYTES },
    ];
    for (const step of steps) {
      await switchToLabel(driver, step.label);
      const { value } = await inPage(driver, WRITE_WITH_TOKEN, step.token);
      if (step.answer) {
        assert.deepEqual(value, step.answer, step.what);
      } else {
        assert.equal(typeof value, "string", `${step.what}: ${JSON.stringify(value)}`);
        assert.deepEqual([...written(value)], step.bytes, step.what);
      }
    }
  });

  it("reads files by GET on the page's own origin as read_file reads them", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "main");
    const file = (await inPage(driver, MAKE_LARGE)).value;
    const READ = `const [path, marked] = arguments;
      const response = await fetch(window.__QUORVEX_INTERNALS__.readPath + "?path=" + encodeURIComponent(path),
        { headers: marked ? { "X-Quorvex-Read": "1" } : {} });
      const bytes = new Uint8Array(await response.arrayBuffer());
      const sum = (${SUM})(bytes);
      const text = response.ok ? null : new TextDecoder().decode(bytes);
      return { status: response.status, length: bytes.length, sum, text };`;
    const expected = readFileSync(file);
    const sum = checksum(expected);
    const missing = file.replace(/\.bin$/, ".none");
    const cases = [
      { what: "a file in scope", path: file, marked: true, status: 200, length: expected.length, sum },
      { what: "a plain load, not a script's", path: file, marked: false, status: 403 },
      {
        what: "a file outside every scope",
        path: "/etc/hostname",
        marked: true,
        status: 403,
        failure: { message: "forbidden path: /etc/hostname", kind: "outsideScope" },
      },
      {
        what: "a missing file",
        path: missing,
        marked: true,
        status: 404,
        failure: { message: `failed to open file at path: ${missing} with error: No such file or directory (os error 2)`, kind: "io" },
      },
    ];
    try {
      for (const { what, path, marked, status, length, sum, failure } of cases) {
        const { value } = await inPage(driver, READ, path, marked);
        assert.equal(value.status, status, what);
        if (length !== undefined) assert.deepEqual([value.length, value.sum], [length, sum], what);
        if (failure) assert.deepEqual(JSON.parse(value.text), failure, what);
      }
    } finally {
      rmSync(file, { force: true });
    }
  });

  it("reads files whole through the web process as the GET reads them, refusing what it refuses", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "main");
    const file = (await inPage(driver, MAKE_LARGE)).value;
    const empty = (await inPage(driver, `return window.__QUORVEX_INTERNALS__.invoke("write_temp_file", { fileBytes: new Uint8Array(0), extension: "bin" });`))
      .value;
    const READ = `try {
        const bytes = await window.__QUORVEX_INTERNALS__.readFile(arguments[0]);
        const sum = (${SUM})(bytes);
        return { array: bytes instanceof Uint8Array, length: bytes.length, sum };
      } catch (failure) {
        return { failure: { message: failure.message, kind: failure.kind } };
      }`;
    const expected = readFileSync(file);
    const sum = checksum(expected);
    const missing = file.replace(/\.bin$/, ".none");
    const cases = [
      { what: "a file in scope", path: file, read: { array: true, length: expected.length, sum } },
      { what: "an empty file", path: empty, read: { array: true, length: 0, sum: 0 } },
      { what: "a file outside every scope", path: "/etc/hostname", read: { failure: { message: "forbidden path: /etc/hostname", kind: "outsideScope" } } },
      {
        what: "a missing file",
        path: missing,
        read: { failure: { message: `failed to open file at path: ${missing} with error: No such file or directory (os error 2)`, kind: "io" } },
      },
    ];
    try {
      // The module's object went to the bridge alone.
      assert.deepEqual(await inPage(driver, `return typeof window.__QUORVEX_PAGE_FILES__;`), { value: "undefined" });
      for (const { what, path, read } of cases) assert.deepEqual((await inPage(driver, READ, path)).value, read, what);
    } finally {
      rmSync(file, { force: true });
      rmSync(empty, { force: true });
    }
  });

  it("answers on the upload path only the parts of an upload", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "main");
    const token = (await inPage(driver, `return crypto.randomUUID();`)).value;
    const requests = [
      { what: "another method", path: uploadPath(token, "?offset=0&total=1"), method: "PUT", body: [1], status: 405 },
      { what: "a post elsewhere", path: "/index.html", method: "POST", body: [1], status: 405 },
      { what: "no total", path: uploadPath(token, "?offset=0"), method: "POST", body: [1], status: 400 },
      { what: "a token of another shape", path: uploadPath("not-a-token", "?offset=0&total=1"), method: "POST", body: [1], status: 400 },
      { what: "more than its total", path: uploadPath(token, "?offset=0&total=1"), method: "POST", body: [1, 2], status: 413 },
      { what: "a part not at the end", path: uploadPath(token, "?offset=1&total=2"), method: "POST", body: [1], status: 409 },
      { what: "an asset", path: "/index.html", method: "GET", body: null, status: 200 },
    ];
    for (const { what, path, method, body, status } of requests) {
      assert.deepEqual(await inPage(driver, POST, path, method, body), { value: status }, what);
    }
  });
});
