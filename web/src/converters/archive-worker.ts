// Archives the page cannot read itself (RAR comics, compressed TAR) are opened by libarchive compiled to
// WebAssembly in a worker of their own, which the page can end at any moment: on cancel, on a deadline,
// or when the archive's own listing shows it would not fit.
import * as Comlink from "comlink";
import { cancellationError, onConversionStop, throwIfCancelled } from "../engine/active-conversion";
import type { LogCallback } from "../engine/entry";

export class LibarchiveWorkerError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "LibarchiveWorkerError";
  }
}

/** Too many entries or too many expanded bytes: the same archive would fail again, so it is never retried. */
export class LibarchiveArchiveLimitError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "LibarchiveArchiveLimitError";
  }
}

export interface ArchiveEntry {
  type: string;
  fileName: string;
  path?: string;
  fileData?: Blob | File | Uint8Array | ArrayBuffer;
  size?: number;
}

export interface ExtractOptions {
  phaseTimeoutMs?: number;
  extractionTimeoutMs?: number;
  overallTimeoutMs?: number;
  attempts?: number;
  maxArchiveEntries?: number;
  maxExpandedBytes?: number;
  workerUrl?: string;
  log?: LogCallback;
  /** Starts the worker; the page's own by default. */
  createWorker?: (url: string) => Worker;
}

interface RemoteArchive {
  open(file: File, opened: () => void): Promise<void>;
  listFiles(): Promise<ArchiveEntry[]>;
  extractFiles(): Promise<ArchiveEntry[]>;
}
type RemoteClass = new (ready: () => void) => Promise<RemoteArchive>;

const MiB = 1024 * 1024;

/** The budget of an archive's size: 2 s per MiB over a 120 s base, at most 150 s. */
export function archiveTimeBudgetMs(bytes: number): number {
  return Math.min(150_000, 120_000 + 2_000 * Math.max(1, Math.ceil(bytes / MiB)));
}

const setting = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback);

export async function extractArchive(file: File, options: ExtractOptions = {}): Promise<ArchiveEntry[]> {
  const budget = archiveTimeBudgetMs(file.size);
  const phaseTimeout = setting(options.phaseTimeoutMs, 20_000);
  const extractionTimeout = setting(options.extractionTimeoutMs, budget);
  const overallTimeout = setting(options.overallTimeoutMs, budget);
  const attempts = Math.floor(setting(options.attempts, 2));
  const maxEntries = setting(options.maxArchiveEntries, 100_000);
  const maxBytes = setting(options.maxExpandedBytes, 536_870_912);
  const url = options.workerUrl ?? "/libarchive-worker-bundle.js";
  const createWorker = options.createWorker ?? ((address: string) => new Worker(address, { type: "module" }));
  const deadline = Date.now() + overallTimeout;
  let count = 0;
  let last = "";
  for (let attempt = 1; attempt <= attempts; attempt++) {
    throwIfCancelled();
    const left = deadline - Date.now();
    if (left <= 0) break;
    count = attempt;
    const attemptDeadline = Math.min(deadline, Date.now() + Math.max(1, Math.floor(left / (attempts - attempt + 1))));
    try {
      return await oneAttempt(file, url, createWorker, attemptDeadline, phaseTimeout, extractionTimeout, maxEntries, maxBytes);
    } catch (failure) {
      throwIfCancelled();
      if (failure instanceof LibarchiveArchiveLimitError) throw failure;
      last = (failure as Error)?.message ?? String(failure);
      if (attempt < attempts && deadline - Date.now() > 0)
        options.log?.(`Archive worker attempt ${attempt}/${attempts} failed; retrying with a fresh worker...`);
    }
  }
  throw new LibarchiveWorkerError(`Could not extract the archive after ${count} worker ${count === 1 ? "attempt" : "attempts"}: ${last}`);
}

async function oneAttempt(
  file: File,
  url: string,
  createWorker: (url: string) => Worker,
  deadline: number,
  phaseTimeout: number,
  extractionTimeout: number,
  maxEntries: number,
  maxBytes: number,
): Promise<ArchiveEntry[]> {
  throwIfCancelled();
  let worker: Worker;
  try {
    worker = createWorker(url);
  } catch {
    throw new LibarchiveWorkerError("Could not create the archive worker");
  }
  let failWatch: (error: Error) => void = () => {};
  const watcher = new Promise<never>((_, reject) => (failWatch = reject));
  watcher.catch(() => undefined);
  const onError = (event: ErrorEvent) => failWatch(new LibarchiveWorkerError(`The archive worker failed${event.message ? `: ${event.message}` : ""}`));
  const onMessageError = () => failWatch(new LibarchiveWorkerError("The archive worker returned an unreadable message"));
  worker.addEventListener("error", onError);
  worker.addEventListener("messageerror", onMessageError);
  const unregister = onConversionStop(() => {
    worker.terminate();
    failWatch(cancellationError());
  });
  const step = async <T>(phase: string, timeout: number, work: Promise<T>): Promise<T> => {
    const left = deadline - Date.now();
    if (left <= 0) throw new LibarchiveWorkerError("The archive worker exhausted its attempt time budget");
    const ms = Math.min(timeout, left);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const expiry = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () =>
          reject(
            new LibarchiveWorkerError(
              ms < timeout
                ? `The archive worker exhausted its attempt time budget during ${phase}`
                : `The archive worker did not finish ${phase} within ${ms}ms`,
            ),
          ),
        ms,
      );
    });
    try {
      return await Promise.race([work, watcher, expiry]);
    } finally {
      clearTimeout(timer);
    }
  };
  try {
    const Remote = Comlink.wrap<RemoteClass>(worker) as unknown as RemoteClass;
    let ready: () => void = () => {};
    const readyCall = new Promise<void>((resolve) => (ready = resolve));
    const archive = await step(
      "initialization",
      phaseTimeout,
      (async () => {
        const instance = await new Remote(Comlink.proxy(() => ready()));
        await readyCall;
        return instance;
      })(),
    );
    let opened: () => void = () => {};
    const openedCall = new Promise<void>((resolve) => (opened = resolve));
    await step(
      "archive opening",
      phaseTimeout,
      Promise.all([
        archive.open(
          file,
          Comlink.proxy(() => opened()),
        ),
        openedCall,
      ]),
    );
    const listing = await step("archive inspection", extractionTimeout, archive.listFiles());
    checkListing(listing, maxEntries, maxBytes);
    const entries = await step("archive extraction", extractionTimeout, archive.extractFiles());
    if (!Array.isArray(entries)) throw new LibarchiveWorkerError("The archive worker returned an invalid entry list");
    return entries;
  } finally {
    unregister();
    worker.removeEventListener("error", onError);
    worker.removeEventListener("messageerror", onMessageError);
    worker.terminate();
  }
}

export function checkListing(listing: unknown, maxEntries: number, maxBytes: number): void {
  if (!Array.isArray(listing)) throw new LibarchiveWorkerError("The archive worker returned an invalid metadata list");
  if (listing.length > maxEntries) throw new LibarchiveArchiveLimitError(`The archive contains too many entries (${listing.length} > ${maxEntries})`);
  let total = 0;
  for (const entry of listing as ArchiveEntry[]) {
    if (entry?.type !== "FILE") continue;
    const size = entry.size;
    if (typeof size !== "number" || !Number.isSafeInteger(size) || size < 0)
      throw new LibarchiveWorkerError("The archive contains an invalid expanded file size");
    total += size;
    if (total > maxBytes) throw new LibarchiveArchiveLimitError(`The archive exceeds the expanded size limit (${maxBytes} bytes)`);
  }
}
