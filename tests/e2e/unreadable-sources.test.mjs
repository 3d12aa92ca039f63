// Sources the tools cannot read, from the converter window: each failed row says what is wrong with the
// file in a sentence the user can read whole in the row, and the log holds what the run said, not the
// tool's banner or its parts' warnings over and over.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { convertInPage, lastRun, saveInDialog, useApp } from "./harness.mjs";

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-unreadable-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");
const sh = (program, ...args) => execFileSync(program, args, { encoding: "utf8" });

before(async () => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  // A grey picture of 20000 × 20000 pixels, more than FFmpeg addresses; its rows of zeros pack into a few
  // hundred kilobytes.
  sh(
    "python3",
    "-c",
    `import struct, sys, zlib
def chunk(kind, data): return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
side = 20000
packer = zlib.compressobj(9)
rows = b"".join(packer.compress(b"\\0" * (side + 1)) for _ in range(side)) + packer.flush()
header = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
open(sys.argv[1], "wb").write(b"\\x89PNG\\r\\n\\x1a\\n" + chunk(b"IHDR", header) + chunk(b"IDAT", rows) + chunk(b"IEND", b""))`,
    path.join(inputs, "poster.png"),
  );
  // A one-page letter locked with a user password.
  const letter = await PDFDocument.create();
  letter.addPage([300, 200]).drawText("Private letter", { x: 20, y: 160, size: 12, font: await letter.embedFont(StandardFonts.Helvetica) });
  writeFileSync(path.join(work, "letter.pdf"), await letter.save());
  sh("qpdf", "--encrypt", "secret", "owner", "256", "--", path.join(work, "letter.pdf"), path.join(inputs, "letter.pdf"));
  // An Outlook message that was never written.
  writeFileSync(path.join(inputs, "empty.msg"), "");
});

after(() => rmSync(work, { recursive: true, force: true }));

describe("sources the tools cannot read", () => {
  const shared = useApp();
  const app = () => ({ driver: shared.driver, env: shared.app.env });

  for (const [source, target, sentence, unwanted] of [
    ["poster.png", "jpg", "The picture is too large to convert (20000 × 20000 pixels).", /Invalid image size|filter graph/],
    ["letter.pdf", "png", "This PDF is protected by a password, so no conversion can read it.", /CoreGraphics/],
    ["empty.msg", "pdf", "This MSG file is empty.", /out of range|typed array/i],
  ]) {
    it(`says what is wrong with ${source} in the row, readable whole`, async () => {
      const output = path.join(outputs, `${source}.${target}`);
      await convertInPage(app(), path.join(inputs, source), target, () => saveInDialog(shared.app.env, output, { title: "Save converted file" }));
      const run = await lastRun(shared.driver);
      assert.equal(run.state, "failed", run.log.slice(-3000));
      const row = await shared.driver.executeScript(
        `const row = document.querySelector("[data-result]");
         const text = row.firstElementChild;
         return { text: row.textContent, cut: text.scrollWidth > text.clientWidth + 1, rowWidth: row.clientWidth };`,
      );
      assert.ok(row.text.includes(sentence), JSON.stringify(row));
      assert.doesNotMatch(row.text, unwanted);
      assert.equal(row.cut, false, `the reason is cut off in a row ${row.rowWidth} px wide`);
      if (target === "jpg") {
        // FFmpeg's banner, build configuration and library versions stay out of the log.
        assert.doesNotMatch(run.log, /^ffmpeg version|^\s*configuration: --|^\s*libavcodec\s/m, run.log.slice(-3000));
        assert.match(run.log, /Picture size 20000x20000 is invalid/);
      }
    });
  }

  it("shows no window label under the page", async () => {
    const bottom = await shared.driver.executeScript(
      `return [document.getElementById("window-label") !== null, document.querySelector("[data-page=converter]").innerText.trim().split("\\n").at(-1)]`,
    );
    assert.deepEqual(bottom.slice(0, 1), [false]);
    assert.notEqual(bottom[1], "main");
  });
});
