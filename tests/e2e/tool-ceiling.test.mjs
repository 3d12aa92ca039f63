// A tool that grows past the memory one conversion may use is ended by the application, and its row says so
// in words, not as a signal number with whatever the tool printed last. The ceiling is set low here, as the
// owner of a machine may set it, so an ordinary picture meets it.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { convertInPage, ffmpeg, privateHome, saveInDialog, useApp } from "./harness.mjs";

const home = privateHome();
home.env.MORPHELIO_TOOL_MEMORY_CEILING = "150000000";
const work = path.join(home.home, "Pictures");
const picture = path.join(work, "wide.png");

before(() => {
  mkdirSync(work, { recursive: true });
  // 9000 × 9000 pixels: hundreds of megabytes once a tool has it decoded.
  ffmpeg("-f", "lavfi", "-i", "testsrc2=s=9000x9000", "-frames:v", "1", picture);
});

after(() => home.remove());

describe("the memory ceiling of a tool run", () => {
  const shared = useApp({ home });

  it("ends the run that outgrows it and says so in the row", async () => {
    const output = path.join(work, "wide.jpg");
    await convertInPage(
      { driver: shared.driver, env: shared.app.env },
      picture,
      "jpg",
      () => saveInDialog(shared.app.env, output, { title: "Save converted file" }),
      { timeoutMs: 300_000 },
    );
    const row = await shared.driver.executeScript(
      `const row = document.querySelector("[data-result]"); return { state: row?.dataset.state, text: row?.textContent ?? "" }`,
    );
    assert.equal(row.state, "failed", row.text);
    assert.match(row.text, /was stopped by the system: it needed more than 150\.0 MB of memory, the most one conversion may use on this computer/);
    assert.doesNotMatch(row.text, /signal/);
    assert.equal(existsSync(output), false, "nothing was saved");
  });
});
