// The state of the file manager's right-click menu as the pages show it: asked at mount and whenever
// the window gains focus (the user may have changed it elsewhere), with one action to turn it on.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../shell/desktop";
import { standInMenu } from "./menu";

export interface ShellMenuStatus {
  platform: string;
  supported: boolean;
  enabled: boolean;
  reason?: string | null;
  [key: string]: unknown;
}

export interface RightClickHook {
  status: ShellMenuStatus | null;
  busy: boolean;
  error: unknown;
  enable: () => Promise<void>;
}

export function useRightClick(): RightClickHook {
  const [status, setStatus] = useState<ShellMenuStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const mounted = useRef(true);

  const load = useCallback(async () => {
    try {
      const answer = await invoke<ShellMenuStatus>("shell_menu_status");
      if (mounted.current) setStatus(answer);
    } catch (failure) {
      if (mounted.current) setError(failure);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load();
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [load]);

  const enable = useCallback(async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await invoke<ShellMenuStatus>("ensure_shell_menu", { menu: standInMenu(), interactive: true });
      if (mounted.current) setStatus(answer);
    } catch (failure) {
      if (mounted.current) setError(failure);
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, []);

  return { status, busy, error, enable };
}
