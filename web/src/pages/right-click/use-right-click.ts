// The state of the file manager's right-click menu as the pages show it. On start (and after a change of
// language) the menu is sent again without asking the user; whenever the window gains focus the status is
// asked again (the user may have changed it elsewhere); `enable` sends it as the user's own request.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../../shell/desktop";
import { useLanguage } from "../../shell/i18n";
import { ensureRightClickMenu, menuLabels, type MenuLabels, type ShellMenuStatus } from "./menu";

export interface RightClickHook {
  status: ShellMenuStatus | null;
  busy: boolean;
  error: string;
  enable: () => Promise<void>;
}

/** The sentence of a failure as the pages show it. */
export function failureText(failure: unknown): string {
  if (failure && typeof failure === "object" && "message" in failure) return String((failure as { message: unknown }).message);
  return String(failure);
}

// The labels in the current language, as one value that changes only when a text does.
export function useMenuLabels(): MenuLabels {
  const { t } = useLanguage();
  const text = JSON.stringify(menuLabels(t));
  return useMemo(() => JSON.parse(text) as MenuLabels, [text]);
}

export function useRightClick(): RightClickHook {
  const labels = useMenuLabels();
  const [status, setStatus] = useState<ShellMenuStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // Moves on every restart and on unmount, so an answer to an older round is dropped.
  const round = useRef(0);
  const mounted = useRef(true);

  const settle = useCallback(async (question: () => Promise<ShellMenuStatus>) => {
    const mine = round.current;
    try {
      const answer = await question();
      if (round.current !== mine) return;
      setStatus(answer);
      setError("");
    } catch (failure) {
      if (round.current === mine) setError(failureText(failure));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    round.current += 1;
    void settle(() => ensureRightClickMenu(labels));
    const onFocus = () => void settle(() => invoke<ShellMenuStatus>("shell_menu_status"));
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      round.current += 1;
      window.removeEventListener("focus", onFocus);
    };
  }, [labels, settle]);

  const enable = useCallback(async () => {
    setBusy(true);
    setError("");
    await settle(() => ensureRightClickMenu(labels, true));
    if (mounted.current) setBusy(false);
  }, [labels, settle]);

  return { status, busy, error, enable };
}
