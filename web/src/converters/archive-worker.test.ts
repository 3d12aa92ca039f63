import * as Comlink from "comlink";
import { afterEach, describe, expect, it, vi } from "vitest";
import { beginActiveConversion } from "../engine/active-conversion";
import { archiveTimeBudgetMs, extractArchive, LibarchiveArchiveLimitError, type ArchiveEntry } from "./archive-worker";

// A stand-in for the libarchive worker speaking its protocol over a message channel: the page's side
// is what the converter talks to, the other side answers like the worker would.
function fakeWorkers(behaviour: { ready?: boolean; listing?: ArchiveEntry[]; entries?: ArchiveEntry[]; silentListing?: boolean }) {
  const started: { terminated: boolean; listing?: boolean }[] = [];
  const createWorker = () => {
    const { port1, port2 } = new MessageChannel();
    const record: { terminated: boolean; listing?: boolean } = { terminated: false };
    class Archive {
      constructor(ready: () => void) {
        if (behaviour.ready !== false) void Promise.resolve().then(ready);
      }
      open(_file: File, opened: () => void) {
        opened();
      }
      listFiles() {
        record.listing = true;
        if (behaviour.silentListing) return new Promise(() => {});
        return behaviour.listing ?? [];
      }
      extractFiles() {
        return behaviour.entries ?? [];
      }
    }
    Comlink.expose(Archive, port2);
    started.push(record);
    return Object.assign(port1, {
      terminate() {
        record.terminated = true;
        port1.close();
        port2.close();
      },
    }) as unknown as Worker;
  };
  return { started, createWorker };
}

const file = new File([new Uint8Array(10)], "book.cbr");

describe("archive worker", () => {
  it.each([
    [30 * 1024 * 1024, 150_000],
    [5 * 1024 * 1024, 130_000],
    [1, 122_000],
  ])("gives %d bytes a budget of %d ms", (bytes, ms) => expect(archiveTimeBudgetMs(bytes)).toBe(ms));

  describe("with the clock in the test's hands", () => {
    afterEach(() => vi.useRealTimers());
    // The worker's messages travel on real turns of the event loop; only timers and the date are faked.
    const turnsUntil = async (check: () => boolean) => {
      for (let turn = 0; turn < 1000 && !check(); turn++) await new Promise((resolve) => setImmediate(resolve));
      expect(check()).toBe(true);
    };

    it.each([
      [30, 150_000],
      [5, 130_000],
    ])("a %d MiB archive whose listing never comes spends %d ms over two attempts, half each", async (mib, budget) => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
      const sized = new File([], "book.cbr");
      Object.defineProperty(sized, "size", { value: mib * 1024 * 1024 });
      const workers = fakeWorkers({ silentListing: true });
      const lines: string[] = [];
      const start = Date.now();
      let endedAt = 0;
      const running = extractArchive(sized, { createWorker: workers.createWorker, log: (line) => lines.push(line) }).finally(() => (endedAt = Date.now()));
      running.catch(() => {});
      await turnsUntil(() => workers.started[0]?.listing === true);
      await vi.advanceTimersByTimeAsync(budget / 2 - 1);
      expect(workers.started).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      await turnsUntil(() => workers.started[1]?.listing === true);
      expect(lines).toEqual(["Archive worker attempt 1/2 failed; retrying with a fresh worker..."]);
      await vi.advanceTimersByTimeAsync(budget / 2);
      await expect(running).rejects.toThrow(
        "Could not extract the archive after 2 worker attempts: The archive worker exhausted its attempt time budget during archive inspection",
      );
      expect(endedAt - start).toBe(budget);
      expect(workers.started.map((w) => w.terminated)).toEqual([true, true]);
    });
  });

  it("hands back the extracted entries and ends the worker", async () => {
    const entries = [{ type: "FILE", fileName: "p1.jpg", path: "p1.jpg", fileData: new Uint8Array([1]) }];
    const workers = fakeWorkers({ listing: [{ type: "FILE", fileName: "p1.jpg", size: 1 }], entries });
    const got = await extractArchive(file, { createWorker: workers.createWorker });
    expect(got.map((e) => e.fileName)).toEqual(["p1.jpg"]);
    expect(workers.started.map((w) => w.terminated)).toEqual([true]);
  });

  it("fails an archive of too many entries once, without a second worker", async () => {
    const listing = Array.from({ length: 100_001 }, (_, i) => ({ type: "FILE", fileName: `p${i}.jpg`, size: 1 }));
    const workers = fakeWorkers({ listing });
    const lines: string[] = [];
    const failure = extractArchive(file, { createWorker: workers.createWorker, log: (line) => lines.push(line) });
    await expect(failure).rejects.toThrow(new LibarchiveArchiveLimitError("The archive contains too many entries (100001 > 100000)"));
    expect(workers.started).toHaveLength(1);
    expect(lines).toEqual([]);
  });

  it("retries a worker that never gets ready, then names the phase", async () => {
    const workers = fakeWorkers({ ready: false });
    const lines: string[] = [];
    await expect(extractArchive(file, { createWorker: workers.createWorker, phaseTimeoutMs: 50, log: (line) => lines.push(line) })).rejects.toThrow(
      "Could not extract the archive after 2 worker attempts: The archive worker did not finish initialization within 50ms",
    );
    expect(lines).toEqual(["Archive worker attempt 1/2 failed; retrying with a fresh worker..."]);
    expect(workers.started.map((w) => w.terminated)).toEqual([true, true]);
  });

  it("terminates the worker when the conversion is cancelled", async () => {
    const workers = fakeWorkers({ ready: false });
    const conversion = await beginActiveConversion(false);
    try {
      const running = extractArchive(file, { createWorker: workers.createWorker });
      await new Promise((resolve) => setTimeout(resolve, 20));
      await conversion.cancel();
      await expect(running).rejects.toThrow("Conversion cancelled");
      expect(workers.started.map((w) => w.terminated)).toEqual([true]);
    } finally {
      await conversion.finish();
    }
  });
});
