import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPreviewScheduler, type CancelHook } from "./preview-scheduler";

// A render that waits `ms` on the (fake) clock per step, publishing one interim result per step but the
// last, and stops early when its cancel hook runs.
interface Seen {
  rendered: string[];
  cancelled: string[];
  published: string[];
  disposed: string[];
}

function stage(steps = 2, ms = 100, fail?: string) {
  const seen: Seen = { rendered: [], cancelled: [], published: [], disposed: [] };
  const scheduler = createPreviewScheduler<string, string>({
    render: async (request, setCancel, publishInterim) => {
      seen.rendered.push(request);
      let stopped = false;
      const hook: CancelHook = () => {
        stopped = true;
        seen.cancelled.push(request);
      };
      setCancel(hook);
      for (let step = 1; step <= steps; step++) {
        await new Promise((resolve) => setTimeout(resolve, ms));
        if (stopped) throw new Error("Conversion cancelled");
        if (fail === request) throw new Error(`${request} failed`);
        if (step < steps) await publishInterim(`${request}:${step}`);
      }
      return `${request}:${steps}`;
    },
    publish: (request, result, error) => {
      seen.published.push(result ?? `${request}!${error instanceof Error ? error.message : String(error)}`);
    },
    dispose: (result) => void seen.disposed.push(result),
  });
  return { seen, scheduler };
}

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
afterEach(() => vi.useRealTimers());

describe("createPreviewScheduler", () => {
  it("publishes a render's interim and final results and disposes each after its attempt", async () => {
    const { seen, scheduler } = stage(3);
    scheduler.request("a");
    await vi.advanceTimersByTimeAsync(300);
    expect(seen.published).toEqual(["a:1", "a:2", "a:3"]);
    expect(seen.disposed).toEqual(["a:1", "a:2", "a:3"]);
    await scheduler.close();
  });

  it("a newer request stops the running render, replaces a waiting one and is the only one shown", async () => {
    const { seen, scheduler } = stage(2);
    scheduler.request("a");
    await vi.advanceTimersByTimeAsync(150);
    expect(seen.published).toEqual(["a:1"]);
    scheduler.request("b");
    scheduler.request("c");
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen.rendered).toEqual(["a", "c"]);
    // The first hook call stops "a"; "c" replaced "b" before any render could take it.
    expect(seen.cancelled).toEqual(["a"]);
    expect(seen.published).toEqual(["a:1", "c:1", "c:2"]);
    await scheduler.close();
  });

  it("a result that arrives while a newer request waits is disposed, not shown", async () => {
    const seen: string[] = [];
    let release!: () => void;
    const scheduler = createPreviewScheduler<string, string>({
      // This render ignores its cancel hook and finishes anyway.
      render: async (request) => {
        if (request === "a") await new Promise<void>((resolve) => (release = resolve));
        return request;
      },
      publish: (_request, result) => void seen.push(`shown ${result}`),
      dispose: (result) => void seen.push(`disposed ${result}`),
    });
    scheduler.request("a");
    await vi.advanceTimersByTimeAsync(0);
    scheduler.request("b");
    release();
    await vi.advanceTimersByTimeAsync(0);
    await scheduler.close();
    expect(seen).toEqual(["disposed a", "shown b", "disposed b"]);
  });

  it("a hook set after a newer request came, or after close, runs at once", async () => {
    const ran: string[] = [];
    let setLater!: (hook: CancelHook) => void;
    const scheduler = createPreviewScheduler<string, string>({
      render: (request, setCancel) =>
        new Promise<string | null>((resolve) => {
          setLater = (hook) => setCancel(hook);
          setTimeout(() => resolve(null), 500);
          void request;
        }),
      publish: () => {},
      dispose: () => {},
    });
    scheduler.request("a");
    await vi.advanceTimersByTimeAsync(0);
    scheduler.request("b");
    setLater(() => ran.push("a's hook"));
    expect(ran).toEqual(["a's hook"]);
    await vi.advanceTimersByTimeAsync(500);
    const closing = scheduler.close();
    setLater(() => ran.push("b's hook"));
    expect(ran).toEqual(["a's hook", "b's hook"]);
    await vi.advanceTimersByTimeAsync(500);
    await closing;
  });

  it("a failed render publishes its error unless it was superseded", async () => {
    const { seen, scheduler } = stage(1, 100, "a");
    scheduler.request("a");
    await vi.advanceTimersByTimeAsync(100);
    expect(seen.published).toEqual(["a!a failed"]);
    await scheduler.close();
  });

  it("a failed publish of a result is published as the render's failure", async () => {
    const shown: string[] = [];
    const scheduler = createPreviewScheduler<string, string>({
      render: async (request) => request,
      publish: (_request, result, error) => {
        if (result) throw new Error("Editor gone");
        shown.push((error as Error).message);
      },
      dispose: () => {},
    });
    scheduler.request("a");
    await vi.advanceTimersByTimeAsync(0);
    await scheduler.close();
    expect(shown).toEqual(["Editor gone"]);
  });

  it("close drops the waiting request, stops the running render, waits for it and ignores later requests", async () => {
    const { seen, scheduler } = stage(2);
    scheduler.request("a");
    await vi.advanceTimersByTimeAsync(50);
    scheduler.request("b");
    let closed = false;
    const closing = scheduler.close().then(() => (closed = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(closed).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    await closing;
    scheduler.request("c");
    await vi.advanceTimersByTimeAsync(500);
    expect(seen.rendered).toEqual(["a"]);
    expect(seen.cancelled).toEqual(["a"]);
    expect(seen.published).toEqual([]);
  });

  it("a dispose that fails goes to onError and the loop goes on", async () => {
    const errors: unknown[] = [];
    const shown: string[] = [];
    const scheduler = createPreviewScheduler<string, string>({
      render: async (request) => request,
      publish: (_request, result) => void shown.push(result!),
      dispose: () => {
        throw new Error("busy");
      },
      onError: (failure) => errors.push(failure),
    });
    scheduler.request("a");
    await vi.advanceTimersByTimeAsync(0);
    scheduler.request("b");
    await vi.advanceTimersByTimeAsync(0);
    await scheduler.close();
    expect(shown).toEqual(["a", "b"]);
    expect(errors).toHaveLength(2);
  });
});
