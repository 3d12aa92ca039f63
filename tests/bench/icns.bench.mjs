// PNG to ICNS through the converter window against the same icon made directly: ImageMagick's convert
// resizing to each size and png2icns packing them. One case, exported for the joined benchmark run; run
// alone it starts the application itself and prints the figures.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { convertInPage, ffmpeg, privateHome, savedRun, saveInDialog, startApp, switchToLabel } from "../e2e/harness.mjs";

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
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1024x1024", "-frames:v", "1", source);
  let figures;
  for (const round of [1, 2]) {
    const answer = () => saveInDialog(app.env, path.join(work, `icon-${round}.icns`), { title: "Save converted file" });
    await convertInPage(app, source, "icns", answer, { timeoutMs: 300_000, intervalMs: 250 });
    const run = await savedRun(driver);
    const appMs = run.ms;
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
