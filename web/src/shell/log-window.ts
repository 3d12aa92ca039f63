// The log window's relay on the page side. The converter page publishes its whole log text with
// `useLogWindow`; the log window reads the newest snapshot with `useLogSnapshot`. In the desktop app the
// native side keeps the text under a growing revision and forwards it as "log://snapshot"; in a plain
// browser a second browser window and a broadcast channel named after the publisher take its place.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, isDesktop, listen } from "./desktop";
import { PAGE_QUERY } from "./router";

export interface LogSnapshot {
  revision: number;
  text: string;
  // The desktop app's own log file; absent in a plain browser, empty when the app logs to standard error only.
  nativeLog?: string;
}

export const LOG_SNAPSHOT_EVENT = "log://snapshot";
export const LOG_CHANNEL_PREFIX = "mph-log-";
// At most one publication per this many milliseconds, however fast the log grows.
export const PUBLISH_DELAY_MS = 80;
export const LOG_WINDOW_BLOCKED = "Log window was blocked";

// The browser page address of the log window that reads the publisher with this source id.
export function logWindowAddress(current: string, source: string): string {
  const address = new URL(current);
  address.search = "";
  address.searchParams.set(PAGE_QUERY, "log");
  address.searchParams.set("source", source);
  return address.toString();
}

function isSnapshot(value: unknown): value is LogSnapshot {
  const candidate = value as Partial<LogSnapshot> | null;
  return typeof candidate === "object" && candidate !== null && typeof candidate.revision === "number" && typeof candidate.text === "string";
}

function isRequest(value: unknown): boolean {
  return typeof value === "object" && value !== null && (value as { request?: unknown }).request === true;
}

function newSourceId(): string {
  return crypto.randomUUID();
}

export interface LogWindowControls {
  // Never rejects: a failure goes to the console and sets `error`.
  open(title: string): Promise<void>;
  error: boolean;
}

// A log to publish: its text, or a log kept as lines, whose text is only joined when it is published
// and which tells its subscribers when it changes (the page holding it is not rendered again for that).
export type PublishedLog = string | { text(): string; subscribe(listener: () => void): () => void };

// The converter page's side: publishes the log about 80 ms after it changes and opens the log window.
export function useLogWindow(log: PublishedLog): LogWindowControls {
  const [error, setError] = useState(false);
  const [source] = useState(newSourceId);
  const desktop = isDesktop();
  const latest = useRef(log);
  latest.current = log;
  const chain = useRef<Promise<void>>(Promise.resolve());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const channel = useRef<BroadcastChannel | null>(null);
  const revision = useRef(0);
  const popup = useRef<Window | null>(null);
  const mounted = useRef(true);

  // One link per publication, each carrying the text of the moment it was asked for; a failed link
  // answers its caller and lets the next one run.
  const publish = useCallback((): Promise<void> => {
    const current = typeof latest.current === "string" ? latest.current : latest.current.text();
    const link = chain.current.then(async () => {
      if (desktop) {
        await invoke("publish_log_snapshot", { text: current });
        return;
      }
      revision.current += 1;
      channel.current?.postMessage({ revision: revision.current, text: current } satisfies LogSnapshot);
    });
    chain.current = link.catch(() => {});
    return link;
  }, [desktop]);

  const schedule = useCallback(() => {
    if (timer.current !== null) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      publish().catch((failure) => console.error(failure));
    }, PUBLISH_DELAY_MS);
  }, [publish]);

  // A text is published when it changes, a log of lines whenever it tells of new ones.
  useEffect(() => {
    schedule();
    return typeof log === "string" ? undefined : log.subscribe(schedule);
  }, [log, schedule]);

  useEffect(() => {
    mounted.current = true;
    let opened: BroadcastChannel | null = null;
    if (!desktop && typeof BroadcastChannel !== "undefined") {
      opened = new BroadcastChannel(LOG_CHANNEL_PREFIX + source);
      opened.onmessage = (message: MessageEvent) => {
        if (isRequest(message.data)) publish().catch((failure) => console.error(failure));
      };
      channel.current = opened;
    }
    return () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      opened?.close();
      if (channel.current === opened) channel.current = null;
      popup.current?.close();
      popup.current = null;
    };
  }, [desktop, source, publish]);

  const open = useCallback(
    async (title: string) => {
      setError(false);
      try {
        if (desktop) {
          await publish();
          await invoke("open_log_window", { title });
          return;
        }
        const opened = window.open(logWindowAddress(window.location.href, source), LOG_CHANNEL_PREFIX + source, "width=640,height=420");
        if (!opened) throw new Error(LOG_WINDOW_BLOCKED);
        popup.current = opened;
        opened.focus();
      } catch (failure) {
        console.error(failure);
        if (mounted.current) setError(true);
      }
    },
    [desktop, publish, source],
  );

  return { open, error };
}

export interface LogSnapshotState {
  // The newest snapshot's text; empty until one arrives.
  text: string;
  // The desktop app's own log file, from the newest snapshot; empty when there is none.
  nativeLog: string;
  error: boolean;
}

// The log window's side: the newest snapshot's text. The listener is in place before the current
// snapshot is asked for, and only a newer revision replaces what is shown.
export function useLogSnapshot(): LogSnapshotState {
  const [text, setText] = useState("");
  const [nativeLog, setNativeLog] = useState("");
  const [error, setError] = useState(false);

  useEffect(() => {
    let active = true;
    let accepted = -1;
    const accept = (snapshot: unknown) => {
      if (!active || !isSnapshot(snapshot) || snapshot.revision <= accepted) return;
      accepted = snapshot.revision;
      setText(snapshot.text);
      setNativeLog(typeof snapshot.nativeLog === "string" ? snapshot.nativeLog : "");
      setError(false);
    };
    // A snapshot already shown outranks a failure that arrives after it.
    const fail = (failure: unknown) => {
      console.error(failure);
      if (active && accepted < 0) setError(true);
    };

    if (isDesktop()) {
      const unlisten = listen<unknown>(LOG_SNAPSHOT_EVENT, ({ payload }) => accept(payload));
      invoke<unknown>("log_snapshot").then(accept, fail);
      return () => {
        active = false;
        unlisten();
      };
    }

    let channel: BroadcastChannel | null = null;
    try {
      const source = new URLSearchParams(window.location.search).get("source");
      if (!source) throw new Error("The log window has no source");
      channel = new BroadcastChannel(LOG_CHANNEL_PREFIX + source);
      channel.onmessage = (message: MessageEvent) => accept(message.data);
      channel.postMessage({ request: true });
    } catch (failure) {
      fail(failure);
    }
    return () => {
      active = false;
      channel?.close();
    };
  }, []);

  return { text, nativeLog, error };
}
