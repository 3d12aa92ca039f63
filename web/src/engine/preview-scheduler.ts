// The preview loop of an open editor: one render at a time and at most one request waiting. A newer request
// replaces the waiting one and stops the running render through the cancel hook the render set; a result is
// shown only while nothing newer waits, and every result goes back to `dispose` whether it was shown or not.

export type CancelHook = () => void;

export interface PreviewSchedulerOptions<R, T> {
  /** Renders one request; may hand intermediate results to `publishInterim` before its final one. */
  render: (request: R, setCancel: (hook: CancelHook | null) => void, publishInterim: (result: T) => Promise<void>) => Promise<T | null | undefined>;
  /** Shows a result, or the failure of a render (no result, with the error). */
  publish: (request: R, result: T | undefined, error?: unknown) => Promise<void> | void;
  /** Lets a result go once its publishing was tried. */
  dispose: (result: T) => Promise<void> | void;
  onError?: (failure: unknown) => void;
}

export interface PreviewScheduler<R> {
  request(request: R): void;
  /** Stops taking requests, drops the waiting one, stops the running render and waits for the loop to end. */
  close(): Promise<void>;
}

export function createPreviewScheduler<R, T>({
  render,
  publish,
  dispose,
  onError = (failure) => console.error("Preview failed:", failure),
}: PreviewSchedulerOptions<R, T>): PreviewScheduler<R> {
  let closed = false;
  // Boxed, so that any value (even null) can wait.
  let pending: { request: R } | null = null;
  let cancel: CancelHook | null = null;
  let loop: Promise<void> | null = null;

  const stop = () => {
    const hook = cancel;
    cancel = null;
    if (!hook) return;
    try {
      hook();
    } catch (failure) {
      onError(failure);
    }
  };

  const renderOne = async (request: R) => {
    const stale = () => closed || pending !== null;
    const setCancel = (hook: CancelHook | null) => {
      cancel = hook;
      if (hook && stale()) stop();
    };
    const deliver = async (result: T) => {
      try {
        if (!stale()) await publish(request, result);
      } finally {
        try {
          await dispose(result);
        } catch (failure) {
          onError(failure);
        }
      }
    };
    try {
      const result = await render(request, setCancel, deliver);
      if (result !== null && result !== undefined) await deliver(result);
    } catch (failure) {
      if (stale()) return;
      try {
        await publish(request, undefined, failure);
      } catch (problem) {
        onError(problem);
      }
    } finally {
      cancel = null;
    }
  };

  const run = async () => {
    while (pending && !closed) {
      const { request } = pending;
      pending = null;
      await renderOne(request);
    }
  };

  const start = () => {
    loop = run().finally(() => {
      loop = null;
      // A request that came while the loop was winding down.
      if (pending && !closed) start();
    });
  };

  return {
    request(request: R) {
      if (closed) return;
      pending = { request };
      stop();
      if (!loop) start();
    },
    async close() {
      closed = true;
      pending = null;
      stop();
      while (loop) await loop;
    },
  };
}
