// The right-click setup window: the menu's state in words, polled while the window is open, and one button
// that connects the menu (the user's own request) or, once it works, closes the window.
import { useCallback, useEffect, useRef, useState } from "react";
import { currentWindow, invoke } from "../../shell/desktop";
import { useLanguage } from "../../shell/i18n";
import { useWindowTitle } from "../../shell/window-title";
import { guidanceFor } from "./guidance";
import { ensureRightClickMenu, type ShellMenuStatus } from "./menu";
import { failureText, useMenuLabels } from "./use-right-click";

export const SETUP_POLL_MS = 3_000;

const closeWindow = () =>
  void currentWindow()
    .close()
    .catch((failure) => console.error("Could not close the window:", failure));

export function RightClickSetup() {
  const { t } = useLanguage();
  const labels = useMenuLabels();
  const [status, setStatus] = useState<ShellMenuStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [copied, setCopied] = useState(false);
  const mounted = useRef(true);
  useWindowTitle(t("Right-click menu"));

  const take = useCallback(async (question: () => Promise<ShellMenuStatus>) => {
    try {
      const answer = await question();
      if (!mounted.current) return;
      setStatus(answer);
      setError("");
    } catch (failure) {
      if (mounted.current) setError(failureText(failure));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    const load = () => void take(() => invoke<ShellMenuStatus>("shell_menu_status"));
    load();
    window.addEventListener("focus", load);
    const timer = window.setInterval(load, SETUP_POLL_MS);
    return () => {
      mounted.current = false;
      window.removeEventListener("focus", load);
      window.clearInterval(timer);
    };
  }, [take]);

  const guidance = status ? guidanceFor(status) : null;
  const command = guidance?.command;
  const press = async () => {
    if (status?.enabled) return closeWindow();
    if (command) {
      setError("");
      return navigator.clipboard.writeText(command).then(
        () => mounted.current && setCopied(true),
        () => mounted.current && setError(t("Couldn't copy. Select the command and copy it manually.")),
      );
    }
    setBusy(true);
    setError("");
    await take(() => ensureRightClickMenu(labels, true));
    if (mounted.current) setBusy(false);
  };

  return (
    <section className="right-click-setup flex flex-col items-center gap-3 text-center" data-reason={status?.enabled ? "enabled" : (status?.reason ?? "")}>
      <img src="/app-icon.png" width={64} height={64} alt="Morphelio" />
      <h1 className="text-lg font-semibold">{guidance ? t(guidance.title) : t("Checking the right-click menu…")}</h1>
      {guidance && <p className="text-sm">{t(guidance.message)}</p>}
      {command && (
        <pre data-command className="w-full select-all whitespace-pre-wrap break-all rounded-box bg-base-200 p-2 text-left text-xs">
          {command}
        </pre>
      )}
      {error && (
        <p className="text-sm text-error" role="alert">
          {error}
        </p>
      )}
      <div className="utility-row">
        {!status?.enabled && (
          <button type="button" className="btn btn-sm" onClick={closeWindow}>
            {t("Not now")}
          </button>
        )}
        <button type="button" className="btn btn-primary btn-sm" disabled={!status || busy} onClick={() => void press()}>
          {busy ? t("Connecting…") : command && copied ? t("Copied") : guidance ? t(guidance.action) : t("Reconnect")}
        </button>
      </div>
    </section>
  );
}
