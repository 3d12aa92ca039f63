// The settings a right-click job reads from "settings.json", each stored as {"value": ...}.
import { loadStore } from "../../shell/desktop";
import { SETTINGS_FILE } from "../../shell/settings";

export interface QuickSettings {
  notifications: boolean;
  reveal: boolean;
  concurrency: number;
}

/** A boolean, or an object whose "value" is a boolean, is taken; anything else gives the fallback. */
export function settingFlag(stored: unknown, fallback: boolean): boolean {
  if (typeof stored === "boolean") return stored;
  if (stored && typeof stored === "object" && typeof (stored as { value?: unknown }).value === "boolean") {
    return (stored as { value: boolean }).value;
  }
  return fallback;
}

function concurrencyOf(stored: unknown): number {
  const value = stored && typeof stored === "object" ? (stored as { value?: unknown }).value : undefined;
  if (typeof value !== "number" || !Number.isFinite(value)) return 3;
  return Math.max(1, Math.trunc(value));
}

/** Read afresh for every job: the user may have changed them in the settings window meanwhile. */
export async function readQuickSettings(): Promise<QuickSettings> {
  try {
    const store = await loadStore(SETTINGS_FILE);
    const [notifications, reveal, concurrency] = await Promise.all([
      store.get("right_click_notifications"),
      store.get("right_click_reveal"),
      store.get("max_concurrent_tasks"),
    ]);
    return { notifications: settingFlag(notifications, false), reveal: settingFlag(reveal, true), concurrency: concurrencyOf(concurrency) };
  } catch (failure) {
    console.warn("Could not read the right-click settings:", failure);
    return { notifications: false, reveal: true, concurrency: 1 };
  }
}
