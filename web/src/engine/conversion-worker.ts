// The runner of the conversion worker: the one worker script that does PDF compression, PDF to
// Markdown and the writing of a rebuilt Word file off the page's thread. Every operation gets a fresh
// worker; a worker that dies before it says it is ready is tried again twice, since a module worker can
// fail to start for reasons that pass.
import { cancellableDelay, cancellationError, onConversionStop, throwIfCancelled } from "./active-conversion";
import type { LogCallback } from "./entry";

export type ConversionOperation = "compressPdf" | "pdfMarkdown" | "writeWordDocument";

export const WORKER_INITIALIZATION_FAILED = "WORKER_INITIALIZATION_FAILED";

export class ConversionWorkerError extends Error {
  constructor(
    message: string,
    readonly code?: string,
  ) {
    super(message);
  }
}

// What the runner needs of a worker; the page's Worker, or a stand-in in tests.
export interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

const defaultStart = (): WorkerLike => new Worker(new URL("../converters/conversion.worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike;

let startWorker: () => WorkerLike = defaultStart;

// Tests put a stand-in in place of the module worker; undefined puts the real one back.
export function setConversionWorkerFactory(factory?: () => WorkerLike): void {
  startWorker = factory ?? defaultStart;
}

const RETRY_WAITS_MS = [50, 150];

export async function runConversionWorker<T = unknown>(operation: ConversionOperation, payload: unknown, log: LogCallback): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await runOnce<T>(operation, payload, log);
    } catch (failure) {
      throwIfCancelled();
      const startUp = failure instanceof ConversionWorkerError && failure.code === WORKER_INITIALIZATION_FAILED;
      if (attempt >= 3 || !startUp) throw failure;
      log(`Conversion worker could not start (${operation}); trying a fresh worker.`);
      await cancellableDelay(RETRY_WAITS_MS[attempt - 1]);
    }
  }
}

function errorDetail(event: ErrorEvent): string {
  const parts: string[] = [];
  if (event.message) parts.push(event.message);
  if (event.filename) parts.push(`${event.filename}:${event.lineno ?? 0}`);
  const stack = (event.error as { stack?: unknown } | undefined)?.stack;
  if (typeof stack === "string" && stack) parts.push(stack);
  return parts.join("; ");
}

function runOnce<T>(operation: ConversionOperation, payload: unknown, log: LogCallback): Promise<T> {
  throwIfCancelled();
  const worker = startWorker();
  let unregister = () => {};
  return new Promise<T>((resolve, reject) => {
    let ready = false;
    try {
      unregister = onConversionStop(() => {
        worker.terminate();
        reject(cancellationError());
      });
    } catch (failure) {
      reject(failure);
      return;
    }
    worker.onmessage = (event: MessageEvent) => {
      const data = (event.data ?? {}) as { ready?: unknown; log?: unknown; error?: unknown; result?: unknown };
      if (data.ready === true) {
        ready = true;
        worker.postMessage({ operation, payload });
      } else if ("log" in data) {
        log(String(data.log ?? ""));
      } else if ("error" in data) {
        reject(new ConversionWorkerError(String(data.error)));
      } else if ("result" in data) {
        resolve(data.result as T);
      }
      // Anything else is not ours: pdf.js, run inside the worker without a worker of its own, speaks on
      // the same channel.
    };
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      const detail = errorDetail(event);
      const text = `Conversion worker failed (${operation}, ${ready ? "running" : "initializing"})${detail ? `: ${detail}` : ""}`;
      log(text);
      reject(new ConversionWorkerError(text, ready ? undefined : WORKER_INITIALIZATION_FAILED));
    };
  }).finally(() => {
    unregister();
    worker.terminate();
  });
}

// The worker's own operations run on this thread, for tests of the converters above it. Messages are
// copied both ways, as between a page and a real worker, so what cannot cross fails here too.
export function inProcessConversionWorker(run: (request: unknown, log: (line: string) => void) => Promise<unknown>): () => WorkerLike {
  return () => {
    const worker: WorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage(message) {
        const send = (data: unknown) => worker.onmessage?.({ data: structuredClone(data) } as MessageEvent);
        run(structuredClone(message), (line) => send({ log: line })).then(
          (result) => send({ result }),
          (failure: unknown) => send({ error: failure instanceof Error ? failure.message : String(failure) }),
        );
      },
      terminate() {},
    };
    queueMicrotask(() => worker.onmessage?.({ data: { ready: true } } as MessageEvent));
    return worker;
  };
}
