// The settings a right-click job reads from "settings.json", each stored as {"value": ...}.
import { loadStore } from "../../shell/desktop";
import { SETTINGS_FILE } from "../../shell/settings";
import { notificationsOn, revealOn, RIGHT_CLICK_NOTIFICATIONS_KEY, RIGHT_CLICK_REVEAL_KEY } from "../right-click/menu";

export interface QuickSettings {
  notifications: boolean;
  reveal: boolean;
  concurrency: number;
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
      store.get(RIGHT_CLICK_NOTIFICATIONS_KEY),
      store.get(RIGHT_CLICK_REVEAL_KEY),
      store.get("max_concurrent_tasks"),
    ]);
    return { notifications: notificationsOn(notifications), reveal: revealOn(reveal), concurrency: concurrencyOf(concurrency) };
  } catch (failure) {
    console.warn("Could not read the right-click settings:", failure);
    return { notifications: false, reveal: true, concurrency: 1 };
  }
}
