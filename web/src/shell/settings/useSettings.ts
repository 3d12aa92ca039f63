// The general settings that every window shares, kept in "settings.json" as {"value": ...} per key.
// Each page writes through one chain, so its writes land in call order, each followed by a save; per-key
// change counters keep a late first read from undoing a newer value.
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktop, loadStore, type Json, type Store } from "../desktop";
import { getDefaultMaxInMemoryFileSizeMB, MAX_IN_MEMORY_STORE_KEY, SYNC_FALLBACK_MB } from "./memory";

export const SETTINGS_FILE = "settings.json";

export interface SettingsValues {
  default_export_location: string;
  use_last_opened_location: boolean;
  auto_save_on_convert: boolean;
  max_concurrent_tasks: number;
  max_in_memory_file_size_mb: number;
  check_updates_at_start: boolean;
  theme: string | null;
}

export type SettingKey = keyof SettingsValues;

export const SETTINGS_DEFAULTS: Readonly<SettingsValues> = Object.freeze({
  default_export_location: "", // none: save next to the source
  use_last_opened_location: true,
  auto_save_on_convert: true,
  max_concurrent_tasks: 3,
  max_in_memory_file_size_mb: SYNC_FALLBACK_MB, // the platform default once it is known
  check_updates_at_start: true, // the native updater reads it too
  theme: null,
});

const KEYS = Object.keys(SETTINGS_DEFAULTS) as SettingKey[];

function isSettingKey(key: string): key is SettingKey {
  return Object.prototype.hasOwnProperty.call(SETTINGS_DEFAULTS, key);
}

// {"value": v} gives v; a missing object or a missing or null value gives the default.
function unwrap(stored: unknown, fallback: unknown): unknown {
  if (stored === null || typeof stored !== "object") return fallback;
  const value = (stored as { value?: unknown }).value;
  return value === undefined || value === null ? fallback : value;
}

let writeChain: Promise<void> = Promise.resolve();

// Resolves when every write queued so far in this page has finished.
export function flushSettings(): Promise<void> {
  return writeChain;
}

export interface SettingsHook {
  values: SettingsValues;
  update<K extends SettingKey>(key: K, value: SettingsValues[K]): void;
  ready: boolean;
  error: boolean;
  memoryDefault: number;
}

export function useSettings(): SettingsHook {
  const [values, setValues] = useState<SettingsValues>(() => ({ ...SETTINGS_DEFAULTS }));
  const [ready, setReady] = useState(() => !isDesktop());
  const [error, setError] = useState(false);
  const [memoryDefault, setMemoryDefault] = useState(SYNC_FALLBACK_MB);
  const counters = useRef<Record<SettingKey, number>>(Object.fromEntries(KEYS.map((key) => [key, 0])) as Record<SettingKey, number>);
  const store = useRef<Store | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    let active = true;
    mounted.current = true;
    let unlisten: (() => void) | undefined;
    const apply = (key: SettingKey, value: unknown) => setValues((current) => ({ ...current, [key]: value }));

    (async () => {
      const platformDefault = await getDefaultMaxInMemoryFileSizeMB();
      if (!active) return;
      setMemoryDefault(platformDefault);
      const defaultOf = (key: SettingKey) => (key === MAX_IN_MEMORY_STORE_KEY ? platformDefault : SETTINGS_DEFAULTS[key]);
      if (!isDesktop()) {
        apply(MAX_IN_MEMORY_STORE_KEY, platformDefault);
        return;
      }
      try {
        const opened = await loadStore(SETTINGS_FILE);
        if (!active) return;
        store.current = opened;
        unlisten = opened.onChange((key, stored) => {
          if (!isSettingKey(key)) return;
          counters.current[key] += 1;
          apply(key, unwrap(stored, defaultOf(key)));
        });
        await Promise.all(
          KEYS.map(async (key) => {
            const before = counters.current[key];
            const stored = await opened.get(key);
            if (active && counters.current[key] === before) apply(key, unwrap(stored, defaultOf(key)));
          }),
        );
      } catch (failure) {
        if (!active) return;
        console.error("Could not load preferences:", failure);
        setError(true);
      }
      if (active) setReady(true);
    })();

    return () => {
      active = false;
      mounted.current = false;
      store.current = null;
      unlisten?.();
    };
  }, []);

  const update = useCallback(<K extends SettingKey>(key: K, value: SettingsValues[K]) => {
    counters.current[key] += 1;
    setValues((current) => ({ ...current, [key]: value }));
    setError(false);
    const opened = store.current;
    if (!opened) return;
    writeChain = writeChain.then(async () => {
      try {
        await opened.set(key, { value: value as Json });
        await opened.save();
      } catch (failure) {
        console.error("Could not save preference:", failure);
        if (mounted.current) setError(true);
      }
    });
  }, []);

  return { values, update, ready, error, memoryDefault };
}
