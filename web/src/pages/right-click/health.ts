// Keeps the right-click menu connected from the converter window: the menu is sent at start and whenever
// the tools change, and a menu that does not work opens the right-click setup window, once per reason.
import { useEffect } from "react";
import { invoke, isDesktop, listen } from "../../shell/desktop";
import { TOOLS_EVENTS } from "../../tools/tools-overview";
import { ensureRightClickMenu, type ShellMenuStatus } from "./menu";
import { useMenuLabels } from "./use-right-click";

export const HEALTH_INTERVAL_MS = 60_000;

export interface HealthMonitor {
  refresh(): Promise<void>;
  stop(): void;
}

/**
 * Asks the status on each refresh (one at a time) and runs `notify` when the menu is off for a reason other
 * than the last one notified. An enabled menu forgets that reason, so the same trouble coming back notifies
 * again. Unsupported platforms never notify, unless the reason is "development_build".
 */
export function createHealthMonitor(
  check: () => Promise<ShellMenuStatus>,
  notify: (status: ShellMenuStatus) => unknown,
  onChange?: (status: ShellMenuStatus) => void,
): HealthMonitor {
  let running = false;
  let stopped = false;
  let notified: string | null = null;
  return {
    async refresh() {
      if (running || stopped) return;
      running = true;
      try {
        const status = await check();
        if (stopped) return;
        onChange?.(status);
        if (status.enabled) {
          notified = null;
          return;
        }
        if (!status.supported && status.reason !== "development_build") return;
        const reason = status.reason ?? "not_registered";
        if (reason === notified) return;
        notified = reason;
        await notify(status);
      } finally {
        running = false;
      }
    },
    stop() {
      stopped = true;
    },
  };
}

/** The converter window's check: at start, on focus, every minute and when the tools change. */
export function useMenuHealthCheck(): void {
  const labels = useMenuLabels();
  useEffect(() => {
    if (!isDesktop()) return;
    const monitor = createHealthMonitor(
      () => invoke<ShellMenuStatus>("shell_menu_status"),
      () => invoke("open_shell_menu_repair"),
    );
    const check = () => monitor.refresh().catch((failure) => console.error("Could not check the right-click menu:", failure));
    const send = () => ensureRightClickMenu(labels).catch((failure) => console.error("Could not update the right-click menu:", failure));
    // No check before the first send has settled: a focus while it runs would find the menu not yet
    // connected and open the setup window for nothing.
    const started = send().then(check);
    const refresh = () => void started.then(check);
    window.addEventListener("focus", refresh);
    const timer = window.setInterval(refresh, HEALTH_INTERVAL_MS);
    const unlisten = listen(TOOLS_EVENTS.changed, () => void send().then(check));
    return () => {
      monitor.stop();
      window.clearInterval(timer);
      window.removeEventListener("focus", refresh);
      unlisten();
    };
  }, [labels]);
}
