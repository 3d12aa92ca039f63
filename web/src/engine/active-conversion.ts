// The one active conversion of a page. Its identifier keys the native job, so one cancel kills every tool
// and removes every temporary output of the batch; inside the page the same record carries the cancelled
// flag, an abort signal and the stop callbacks of work in progress.
import { timed } from "./timing";
import { CommandError, failureKind, invoke, type CommandArgs, type CommandName, type InvokeArgs } from "../shell/desktop";

export const CANCELLED_MESSAGE = "Conversion cancelled";

export interface ActiveConversion {
  readonly id: string;
  cancelled: boolean;
  readonly stoppers: Set<() => unknown>;
  stopping: Promise<void> | null;
  readonly controller: AbortController;
  readonly local: boolean;
  /** Answers read once for the whole conversion (see `oncePerConversion`). */
  readonly kept: Map<string, Promise<unknown>>;
  cancel(): Promise<void>;
  finish(): Promise<void>;
}

let active: ActiveConversion | null = null;

// The page's own cancel carries the kind of the native one, so one check covers both.
export function cancellationError(): Error {
  const error = new CommandError(CANCELLED_MESSAGE, "cancelled");
  error.name = "AbortError";
  return error;
}

export function isCancellationError(failure: unknown): boolean {
  return failureKind(failure) === "cancelled";
}

export function currentConversion(): ActiveConversion | null {
  return active;
}

function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// Settles when every promise has; then fails with the first failure in the given order.
async function settleInOrder(promises: Promise<unknown>[]): Promise<void> {
  const outcomes = await Promise.allSettled(promises);
  const failed = outcomes.find((outcome) => outcome.status === "rejected");
  if (failed) throw (failed as PromiseRejectedResult).reason;
}

export async function beginActiveConversion(local: boolean): Promise<ActiveConversion> {
  if (active) throw new Error("A conversion is already running");
  const record: ActiveConversion = {
    id: newId(),
    cancelled: false,
    stoppers: new Set(),
    stopping: null,
    controller: new AbortController(),
    local,
    kept: new Map(),
    cancel() {
      if (record.stopping) return record.stopping;
      record.cancelled = true;
      record.controller.abort(cancellationError());
      const stops = Array.from(record.stoppers, (stop) => Promise.resolve().then(stop));
      if (local) stops.push(invoke("cancel_conversion", { conversionId: record.id }));
      record.stopping = settleInOrder(stops);
      return record.stopping;
    },
    async finish() {
      try {
        // A cancel that failed still ends the job: a job left registered would refuse every
        // application update for the rest of the run. The cancel's failure is reported afterwards.
        let cancelFailure: { reason: unknown } | null = null;
        if (record.stopping) await record.stopping.catch((reason) => (cancelFailure = { reason }));
        if (local) await timed("finish_conversion", () => invoke("finish_conversion", { conversionId: record.id }));
        if (cancelFailure) throw (cancelFailure as { reason: unknown }).reason;
      } finally {
        if (active === record) active = null;
        record.stoppers.clear();
      }
    },
  };
  active = record;
  if (local) {
    try {
      await timed("begin_conversion", () => invoke("begin_conversion", { conversionId: record.id }));
    } catch (failure) {
      if (active === record) active = null;
      throw failure;
    }
  }
  return record;
}

/**
 * Reads `key` once for the active conversion and hands every later caller of the same conversion that answer,
 * so a batch of files does not ask the native side the same question once per file. Without an active
 * conversion, or after a failed read, it reads afresh.
 */
export function oncePerConversion<T>(key: string, read: () => Promise<T>): Promise<T> {
  const record = active;
  if (!record) return read();
  const kept = record.kept.get(key) as Promise<T> | undefined;
  if (kept) return kept;
  const answer = read();
  record.kept.set(key, answer);
  answer.catch(() => {
    if (record.kept.get(key) === answer) record.kept.delete(key);
  });
  return answer;
}

export function throwIfCancelled(): void {
  if (active?.cancelled) throw cancellationError();
}

// A page yields by posting a message to its own window: that message is one task of the page's own event loop.
// A MessagePort's messages are not: WebKit carries each through another process, a round trip of milliseconds
// under load, paid by every item of every batch. Outside a window (a worker, tests under Node) one kept channel
// serves instead (a new channel per item cost more still, since WebKit entangles its ports through another
// process). Messages arrive in order either way, so the oldest waiting turn is the one each message ends.
const TURN_MESSAGE = "morphelio:next-turn";
let turns: MessageChannel | null = null;
let windowTurns = false;
const waitingTurns: Array<() => void> = [];

function windowTurn(): Promise<void> | null {
  if (typeof window === "undefined" || typeof window.postMessage !== "function" || typeof window.addEventListener !== "function") return null;
  if (!windowTurns) {
    window.addEventListener("message", (event) => {
      if (event.data !== TURN_MESSAGE) return;
      event.stopImmediatePropagation();
      waitingTurns.shift()?.();
    });
    windowTurns = true;
  }
  return new Promise<void>((resolve) => {
    waitingTurns.push(resolve);
    window.postMessage(TURN_MESSAGE, "*");
  });
}

function nextTurn(): Promise<void> {
  const inWindow = windowTurn();
  if (inWindow) return inWindow;
  if (typeof MessageChannel === "undefined") return new Promise<void>((resolve) => setTimeout(resolve, 0));
  if (!turns) {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => waitingTurns.shift()?.();
    // Outside a page (tests under Node) an open port would keep the process alive.
    for (const port of [channel.port1, channel.port2] as Array<MessagePort & { unref?: () => void }>) port.unref?.();
    turns = channel;
  }
  const port = turns.port2;
  return new Promise<void>((resolve) => {
    waitingTurns.push(resolve);
    port.postMessage(null);
  });
}

export async function yieldToEventLoop(): Promise<void> {
  if (!active) return;
  await nextTurn();
  throwIfCancelled();
}

export function onConversionStop(stop: () => unknown): () => void {
  const record = active;
  if (!record) return () => {};
  throwIfCancelled();
  record.stoppers.add(stop);
  return () => void record.stoppers.delete(stop);
}

export function activeConversionSignal(): AbortSignal | undefined {
  return active?.controller.signal;
}

// The commands that run under a conversion job: their rows take a `conversionId`.
export type ConversionCommand = {
  [K in CommandName]: "conversionId" extends keyof CommandArgs[K] ? K : never;
}[CommandName];

export async function invokeForConversion<T = unknown, K extends ConversionCommand = ConversionCommand>(
  cmd: K,
  args: Omit<CommandArgs[K], "conversionId">,
  conversionId?: string,
): Promise<T> {
  const send = (sent: Record<string, unknown>) => invoke<T, K>(cmd, ...([sent] as InvokeArgs<K>));
  if (conversionId !== undefined) return send({ ...args, conversionId });
  const record = active;
  throwIfCancelled();
  const result = await send(record ? { ...args, conversionId: record.id } : args);
  if (record?.cancelled) throw cancellationError();
  return result;
}

// A wait of at most `ms` that a cancel ends early with the cancellation error. `begin` may settle it
// sooner; when the time is up `onTimeout` settles it. Either way the timer and the cancel hook go.
export function stoppableWait<T>(
  ms: number,
  onTimeout: (resolve: (value: T) => void, reject: (failure: unknown) => void) => void,
  begin?: (resolve: (value: T) => void) => void,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let unregister = () => {};
    const settle = (finish: () => void) => {
      clearTimeout(timer);
      unregister();
      finish();
    };
    const timer = setTimeout(
      () =>
        onTimeout(
          (value) => settle(() => resolve(value)),
          (failure) => settle(() => reject(failure)),
        ),
      ms,
    );
    try {
      unregister = onConversionStop(() => settle(() => reject(cancellationError())));
    } catch (failure) {
      settle(() => reject(failure));
      return;
    }
    begin?.((value) => settle(() => resolve(value)));
  });
}

// A wait that a cancel ends early with the cancellation error.
export function cancellableDelay(ms: number): Promise<void> {
  return stoppableWait<void>(ms, (resolve) => resolve());
}
