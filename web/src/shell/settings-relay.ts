// The settings window's relay on the page side. The converter page publishes what its settings panel
// needs with `useSettingsRelay` and applies the edits that come back; the settings window reads the newest
// snapshot with `useRemoteSettings`. The native side keeps the data under a growing revision, forwards it
// as "settings://snapshot" and carries every edit back as "settings://action".
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen, type Unlisten } from "./desktop";

export const SETTINGS_SNAPSHOT_EVENT = "settings://snapshot";
export const SETTINGS_ACTION_EVENT = "settings://action";

export type SettingsEdit = { kind: "setting"; key: string; value: unknown } | { kind: "clear" } | { kind: "install" } | { kind: "arguments"; value: string };
export type SettingsAction = { context: string } & SettingsEdit;

export interface SettingsSnapshot<D = unknown> {
  revision: number;
  data: D | null;
}

export interface SettingsRelay {
  open(): Promise<void>;
  error: boolean;
}

const contextOf = (data: unknown) => (typeof data === "object" && data !== null ? (data as { context?: unknown }).context : undefined);

/** The converter page's side: publishes the data whenever its text changes and hands on the edits made on it. */
export function useSettingsRelay(enabled: boolean, data: unknown, onAction: (action: SettingsAction) => void): SettingsRelay {
  const [error, setError] = useState(false);
  const latest = useRef(data);
  latest.current = data;
  const handler = useRef(onAction);
  handler.current = onAction;
  const chain = useRef<Promise<void>>(Promise.resolve());
  const text = JSON.stringify(data ?? null);

  // One link per publication; a failed link answers its caller and lets the next one run.
  const publish = useCallback((): Promise<void> => {
    const current = latest.current;
    const link = chain.current.then(() => invoke<void>("publish_settings_snapshot", { data: current }));
    chain.current = link.catch(() => {});
    return link;
  }, []);

  useEffect(() => {
    if (!enabled) return;
    publish().catch((failure) => {
      console.error("Could not publish settings:", failure);
      setError(true);
    });
  }, [enabled, text, publish]);

  useEffect(() => {
    if (!enabled) return;
    let active = true;
    const unlisten = listen<SettingsAction>(SETTINGS_ACTION_EVENT, ({ payload }) => {
      // An edit made on an older state of the converter's inputs no longer applies.
      if (!active || !payload || payload.context !== contextOf(latest.current)) return;
      handler.current(payload);
    });
    return () => {
      active = false;
      unlisten();
    };
  }, [enabled]);

  const open = useCallback(async () => {
    setError(false);
    try {
      await publish();
      await invoke("open_settings_window");
    } catch (failure) {
      console.error("Could not open settings:", failure);
      setError(true);
    }
  }, [publish]);

  return { open, error };
}

/** The settings window's side: the newest snapshot's data, from the event or the first fetch. */
export function useRemoteSettings<D = unknown>(): { data: D | null; loadError: boolean } {
  const [data, setData] = useState<D | null>(null);
  const [loadError, setLoadError] = useState(false);
  useEffect(() => {
    let active = true;
    let revision = -1;
    const accept = (snapshot: SettingsSnapshot<D> | null | undefined) => {
      if (!active || !snapshot || typeof snapshot.revision !== "number" || snapshot.revision <= revision) return;
      revision = snapshot.revision;
      setData(snapshot.data ?? null);
    };
    let unlisten: Unlisten | undefined;
    try {
      unlisten = listen<SettingsSnapshot<D>>(SETTINGS_SNAPSHOT_EVENT, ({ payload }) => accept(payload));
      invoke<SettingsSnapshot<D>>("settings_snapshot")
        .then(accept)
        .catch(() => active && setLoadError(true));
    } catch {
      setLoadError(true);
    }
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);
  return { data, loadError };
}
