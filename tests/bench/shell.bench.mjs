// Reports, from one run of the real application: the median time of 1,000 sequential invokes of a trivial
// command, and the time from process start to the converter window's first page load (after one warm-up run).
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { executable, inPage, privateHome, startApp, switchToLabel, waitFor } from "../e2e/harness.mjs";

const INVOKES = 1000;
const BATCH = 20;

// Process start as milliseconds since the epoch, from the kernel's own record (clock ticks since boot;
// the boot time is taken from the uptime, which is finer than the whole seconds of btime).
function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const startTicks = Number(fields[19]);
  const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
  const bootMs = Date.now() - Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  return bootMs + (startTicks / ticksPerSecond) * 1000;
}

function appPid() {
  const pids = execFileSync("pgrep", ["-f", "-n", executable], { encoding: "utf8" }).trim().split("\n");
  return Number(pids[pids.length - 1]);
}

async function measure(home) {
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToLabel(driver, "main");
    const loadEnd = await waitFor(async () => {
      const end = await driver.executeScript("return performance.timing.loadEventEnd");
      return end > 0 ? end : null;
    });
    const firstPageMs = loadEnd - processStartMs(appPid());
    const result = await inPage(
      driver,
      `const invoke = window.__QUORVEX_INTERNALS__.invoke;
       // The page clock is coarse (about 1 ms), so calls are timed in batches and the median batch is
       // divided by its size.
       const batch = ${BATCH};
       const times = [];
       for (let i = 0; i < ${INVOKES} / batch; i++) {
         const start = performance.now();
         for (let k = 0; k < batch; k++) await invoke("quick_set_busy", { busy: false });
         times.push((performance.now() - start) / batch);
       }
       times.sort((a, b) => a - b);
       return times[Math.floor(times.length / 2)];`,
    );
    return { firstPageMs, invokeMedianMs: result.value };
  } finally {
    await app.stop();
  }
}

// The warm-up run fills the profile's caches and databases; the measured run starts on the same profile.
const home = privateHome();
let firstPageMs, invokeMedianMs;
try {
  await measure(home);
  ({ firstPageMs, invokeMedianMs } = await measure(home));
} finally {
  home.remove();
}
console.log(`invoke median over ${INVOKES} sequential calls (batches of ${BATCH}): ${invokeMedianMs.toFixed(3)} ms (target 0.5 ms)`);
console.log(`process start to first page load: ${firstPageMs.toFixed(0)} ms (target 500 ms)`);
