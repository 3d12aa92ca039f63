// The compression window's two panes on a PDF, read from the screen: each page is one strong colour, so the
// colour that covers most of a pane says which page it shows. The real window under Xvfb and the hidden
// worker's real PDF previews.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { PDFDocument } from "pdf-lib";
import { launchWindow, privateHome, waitFor, xdotool } from "./harness.mjs";

const PAGES = { red: "#d01010", green: "#10d010", blue: "#1010d0" };

// Which page colour covers most of each half of the window (the before and after panes side by side).
function paneColours(env, id) {
  const ppm = execFileSync("import", ["-window", id, "-depth", "8", "ppm:-"], { env, maxBuffer: 64 << 20 });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString("latin1"));
  const [all, w, h] = header;
  const width = Number(w);
  const height = Number(h);
  const rgb = ppm.subarray(all.length);
  const halves = [
    { red: 0, green: 0, blue: 0 },
    { red: 0, green: 0, blue: 0 },
  ];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = 3 * (y * width + x);
      const [r, g, b] = [rgb[at], rgb[at + 1], rgb[at + 2]];
      const half = halves[x < width / 2 ? 0 : 1];
      if (r > 150 && g < 80 && b < 80) half.red += 1;
      else if (g > 150 && r < 80 && b < 80) half.green += 1;
      else if (b > 150 && r < 80 && g < 80) half.blue += 1;
    }
  }
  return halves.map((counts) => {
    const [colour, count] = Object.entries(counts).sort((a, b) => b[1] - a[1])[0];
    return count > 2000 ? colour : "none";
  });
}

describe("the compression window on a PDF", () => {
  it("scrolls the result's pages with the source's", async () => {
    const { env, home, remove } = privateHome();
    const folder = path.join(home, "Documents");
    mkdirSync(folder);
    const pdf = path.join(folder, "pages.pdf");
    // Each page is one photo-like JPEG, the kind of page compression changes.
    const document = await PDFDocument.create();
    for (const colour of Object.values(PAGES)) {
      const jpeg = execFileSync("convert", ["-size", "600x800", `xc:${colour}`, "-attenuate", "0.2", "+noise", "Uniform", "-quality", "97", "jpg:-"], {
        maxBuffer: 16 << 20,
      });
      const image = await document.embedJpg(jpeg);
      document.addPage([600, 800]).drawImage(image, { x: 0, y: 0, width: 600, height: 800 });
    }
    writeFileSync(pdf, await document.save());
    const { id, stop, stderr } = await launchWindow(env, ["--mph-compress", "adjust", "--", pdf], "pages.pdf", { what: "the compression window" });
    try {
      let shown = [];
      await waitFor(() => (shown = paneColours(env, id)).every((colour) => colour === "red"), {
        what: "the first page in both panes",
        timeoutMs: 180_000,
        intervalMs: 500,
      }).catch((error) => {
        throw new Error(`${error.message}; the panes show ${shown.join(" and ")}`);
      });
      const geometry = Object.fromEntries(
        xdotool(env, "getwindowgeometry", "--shell", id)
          .split("\n")
          .map((line) => line.split("=")),
      );
      // The wheel over the source's pane, until that pane shows the second page.
      xdotool(env, "mousemove", "--window", id, String(Math.round(Number(geometry.WIDTH) / 4)), String(Math.round(Number(geometry.HEIGHT) / 2)));
      await waitFor(
        () => {
          shown = paneColours(env, id);
          if (shown[0] === "green") return true;
          xdotool(env, "click", "5");
          return false;
        },
        { what: "the source's second page", timeoutMs: 60_000, intervalMs: 200 },
      );
      await waitFor(() => (shown = paneColours(env, id))[1] === "green", { what: "the result's second page", timeoutMs: 10_000, intervalMs: 200 }).catch(
        (error) => {
          throw new Error(`${error.message}; the panes show ${shown.join(" and ")}`);
        },
      );
      assert.equal(shown[0], "green");
    } catch (error) {
      error.message += `\n${stderr().slice(-1500)}`;
      throw error;
    } finally {
      await stop();
      remove();
    }
  });
});
