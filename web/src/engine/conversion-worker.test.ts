import { afterEach, describe, expect, it, vi } from "vitest";
import { beginActiveConversion } from "./active-conversion";
import { runConversionWorker, setConversionWorkerFactory, type WorkerLike } from "./conversion-worker";

// A worker whose script is played by the test: `script` runs when it starts and on each posted message.
class ScriptedWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  posted: unknown[] = [];
  terminated = false;
  constructor(private readonly script: (worker: ScriptedWorker, posted?: unknown) => void) {
    queueMicrotask(() => script(this));
  }
  send(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
  fail(fields: Partial<ErrorEvent>) {
    this.onerror?.({ preventDefault() {}, ...fields } as ErrorEvent);
  }
  postMessage(message: unknown) {
    this.posted.push(message);
    queueMicrotask(() => this.script(this, message));
  }
  terminate() {
    this.terminated = true;
  }
}

function install(script: (worker: ScriptedWorker, posted?: unknown) => void) {
  const workers: ScriptedWorker[] = [];
  const starts: number[] = [];
  setConversionWorkerFactory(() => {
    starts.push(Date.now());
    const worker = new ScriptedWorker(script);
    workers.push(worker);
    return worker;
  });
  return { workers, starts };
}

afterEach(() => {
  setConversionWorkerFactory();
  vi.useRealTimers();
});

describe("runConversionWorker", () => {
  it("posts the operation once the worker is ready, forwards its log lines and answers its result", async () => {
    const { workers } = install((worker, posted) => {
      if (!posted) return worker.send({ ready: true });
      worker.send({ log: "" });
      worker.send({ log: "halfway" });
      worker.send({ result: 42 });
    });
    const lines: string[] = [];
    await expect(runConversionWorker("compressPdf", { level: 2 }, (line) => lines.push(line))).resolves.toBe(42);
    expect(workers[0].posted).toEqual([{ operation: "compressPdf", payload: { level: 2 } }]);
    expect(lines).toEqual(["", "halfway"]);
    expect(workers[0].terminated).toBe(true);
  });

  it("starts three times, 50 and 150 ms apart, when the worker dies before it is ready", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "Date"] });
    const { workers, starts } = install((worker) => worker.fail({ message: "boom", filename: "/assets/w.js", lineno: 3 }));
    const lines: string[] = [];
    const run = runConversionWorker("pdfMarkdown", {}, (line) => lines.push(line));
    const settled = run.catch((failure: unknown) => failure as Error);
    await vi.runAllTimersAsync();
    const failure = (await settled) as Error;
    expect(failure.message).toBe("Conversion worker failed (pdfMarkdown, initializing): boom; /assets/w.js:3");
    expect(workers.length).toBe(3);
    expect([starts[1] - starts[0], starts[2] - starts[1]]).toEqual([50, 150]);
    expect(lines.filter((line) => line.startsWith("Conversion worker could not start"))).toEqual([
      "Conversion worker could not start (pdfMarkdown); trying a fresh worker.",
      "Conversion worker could not start (pdfMarkdown); trying a fresh worker.",
    ]);
    expect(workers.every((worker) => worker.terminated)).toBe(true);
  });

  it.each([
    ["an error event after ready", (w: ScriptedWorker) => w.fail({}), "Conversion worker failed (compressPdf, running)"],
    ["an error message", (w: ScriptedWorker) => w.send({ error: "Invalid compression level: 10" }), "Invalid compression level: 10"],
  ])("does not try again after %s", async (_name, afterReady, message) => {
    const { workers } = install((worker, posted) => (posted ? afterReady(worker) : worker.send({ ready: true })));
    await expect(runConversionWorker("compressPdf", {}, () => {})).rejects.toThrow(message);
    expect(workers.length).toBe(1);
  });

  it("terminates the worker and fails with the cancellation when the conversion is cancelled", async () => {
    const { workers } = install((worker, posted) => {
      if (!posted) worker.send({ ready: true });
    });
    const conversion = await beginActiveConversion(false);
    try {
      const run = runConversionWorker("compressPdf", {}, () => {});
      await new Promise((resolve) => setTimeout(resolve, 0));
      await conversion.cancel();
      await expect(run).rejects.toMatchObject({ name: "AbortError", message: "Conversion cancelled" });
      expect(workers.length).toBe(1);
      expect(workers[0].terminated).toBe(true);
    } finally {
      await conversion.finish();
    }
  });
});
