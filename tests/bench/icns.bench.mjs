// PNG to ICNS through the converter window against the same icon made directly: ImageMagick's convert
// resizing to each size and png2icns packing them. One case, exported for the joined benchmark run; run
// alone it starts the application itself and prints the figures.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { chooseInDialog, privateHome, saveInDialog, startApp, switchToLabel, waitFor } from "../e2e/harness.mjs";

const SIZES = [16, 32, 64, 128, 256, 512, 1024];

function direct(source, folder) {
  const started = performance.now();
  const pngs = SIZES.map((side) => {
    const out = path.join(folder, `direct-${side}.png`);
    execFileSync("convert", [source, "-resize", `${side}x${side}!`, out], { stdio: "ignore" });
    return out;
  });
  // png2icns packs only the sizes it has types for; 64 has none.
  execFileSync("png2icns", [path.join(folder, "direct.icns"), ...pngs.filter((p) => !p.endsWith("-64.png"))], { stdio: "ignore" });
  return performance.now() - started;
}

/** The second of two rounds: the page's run time against the direct commands, and their ratio. */
export async function pngToIcnsCase(app, work) {
  const { driver } = app;
  await switchToLabel(driver, "main");
  const source = path.join(work, "icon-source.png");
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1024x1024", "-frames:v", "1", source]);
  const element = (id) => waitFor(async () => (await driver.findElements(By.id(id)))[0], { timeoutMs: 30_000, what: id });
  const script = (body, ...args) => driver.executeScript(body, ...args);
  const finishedRuns = async () => Number(await script(`return document.querySelector("[data-page=converter]")?.dataset.finishedRuns ?? 0`));
  let figures;
  for (const round of [1, 2]) {
    const clear = await driver.findElements(By.xpath("//button[normalize-space()='Clear']"));
    if (clear.length > 0) await clear[0].click();
    await element("choose-files");
    await script(`document.getElementById("choose-files").click()`);
    await chooseInDialog(app.env, source, { title: "Choose files" });
    await waitFor(async () => (await driver.findElements(By.css("[data-file]"))).length === 1, { what: "the source listed" });
    await (await element("target-input")).sendKeys("icns", Key.ENTER);
    await waitFor(
      () =>
        script(
          `return document.querySelector(".target__single-value")?.textContent === "ICNS" &&
             document.getElementById("convert")?.disabled === false && !document.querySelector(".target__menu")`,
        ),
      { what: "ICNS chosen" },
    );
    const before = await finishedRuns();
    await script(`document.getElementById("convert").click()`);
    await saveInDialog(app.env, path.join(work, `icon-${round}.icns`), { title: "Save converted file" });
    await waitFor(async () => (await finishedRuns()) > before, { timeoutMs: 300_000, intervalMs: 250, what: "the run to end" });
    const [started, ended] = await script(
      `const page = document.querySelector("[data-page=converter]").dataset; return [Number(page.runStarted), Number(page.runEnded)]`,
    );
    const appMs = ended - started;
    const directMs = direct(source, work);
    figures = { appMs: Math.round(appMs), directMs: Math.round(directMs), ratio: Number((appMs / directMs).toFixed(3)), target: 1.5 };
  }
  return figures;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const work = mkdtempSync(path.join(os.tmpdir(), "mph-bench-icns-"));
  mkdirSync(work, { recursive: true });
  const app = await startApp({ home: privateHome() });
  try {
    console.log(JSON.stringify({ pngToIcns: await pngToIcnsCase(app, work) }, null, 2));
  } finally {
    await app.stop();
    rmSync(work, { recursive: true, force: true });
  }
}
