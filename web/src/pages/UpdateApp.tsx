// The update window: a mirror of the native updater's snapshot. It owns no update state: it reads the
// snapshot once, follows "update://state" afterwards, and keeps whichever of the two is newer by revision.
import { useCallback, useEffect, useRef, useState } from "react";
import { currentWindow, invoke, listen } from "../shell/desktop";
import { LanguageProvider, useLanguage } from "../shell/i18n";
import { formatSize } from "../shell/sizes";
import { useWindowTitle } from "../shell/window-title";
import { ThemeChanger } from "../shell/theme";
import { UtilityWindow } from "./utility/UtilityWindow";

export const UPDATE_STATE_EVENT = "update://state";

export interface UpdateSnapshot {
  revision?: number;
  phase: string;
  currentVersion?: string;
  latestVersion?: string | null;
  notes?: string | null;
  downloaded?: number;
  total?: number | null;
  error?: string | null;
}

const BUSY_PHASES = new Set(["checking", "downloading", "verifying", "installing"]);

const HEADINGS: Record<string, string> = {
  current: "You’re up to date",
  checking: "Checking for updates",
  downloading: "Downloading update",
  verifying: "Verifying update",
  installing: "Installing update",
  error: "Couldn’t check for updates",
  managed: "Updates come from your package manager",
};

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export function UpdateContent() {
  const { t } = useLanguage();
  const [snapshot, setSnapshot] = useState<UpdateSnapshot>({ phase: "checking" });
  const [localError, setLocalError] = useState("");
  const [running, setRunning] = useState(false);
  const lastRevision = useRef(-1);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const accept = (next: UpdateSnapshot) => {
      if (!mounted.current) return;
      const revision = typeof next.revision === "number" ? next.revision : -1;
      if (revision <= lastRevision.current) return;
      lastRevision.current = revision;
      setSnapshot(next);
    };
    const fail = (failure: unknown) => {
      if (mounted.current) setLocalError(failureText(failure));
    };
    let unlisten: (() => void) | undefined;
    try {
      unlisten = listen<UpdateSnapshot>(UPDATE_STATE_EVENT, (event) => accept(event.payload));
    } catch (failure) {
      fail(failure);
    }
    invoke<UpdateSnapshot>("update_snapshot", {}).then(accept, fail);
    return () => {
      mounted.current = false;
      unlisten?.();
    };
  }, []);

  const title = t("Software update");
  useWindowTitle(title);

  const run = useCallback(async (command: () => Promise<unknown>) => {
    setRunning(true);
    setLocalError("");
    try {
      await command();
    } catch (failure) {
      if (mounted.current) setLocalError(failureText(failure));
    } finally {
      if (mounted.current) setRunning(false);
    }
  }, []);

  const phase = snapshot.phase || "checking";
  const busy = running || BUSY_PHASES.has(phase);
  const heading = t(HEADINGS[phase] ?? "An update is ready");
  const version =
    phase === "current" || phase === "managed"
      ? `Morphelio ${snapshot.currentVersion ?? ""}`
      : snapshot.latestVersion
        ? t("Version {version}").replace("{version}", snapshot.latestVersion)
        : null;
  const error = localError || snapshot.error || "";
  const total = snapshot.total ?? 0;
  const downloaded = snapshot.downloaded ?? 0;
  const showProgress = phase === "downloading" || phase === "verifying";

  return (
    <UtilityWindow data-page="update" className="update-window">
      <ThemeChanger hidden />
      <img className="utility-logo" src="/app-icon.png" width={64} height={64} alt="Morphelio" />
      <h1 data-phase={phase}>{heading}</h1>
      {version && <p data-version>{version}</p>}
      {phase === "available" && <p>{t("Update now. Morphelio will install and reopen automatically.")}</p>}
      {phase === "installing" && <p>{t("Morphelio will reopen in a moment.")}</p>}
      {phase === "managed" && <p>{t("This copy of Morphelio was installed by your system’s package manager, which keeps it up to date.")}</p>}
      {phase === "available" && snapshot.notes && (
        <div className="utility-notes" data-notes>
          {snapshot.notes}
        </div>
      )}
      {showProgress ? (
        <div className="utility-progress">
          {total > 0 ? <progress aria-label={t("Download progress")} max={total} value={downloaded} /> : <progress aria-label={t("Download progress")} />}
          <p data-amount>{total > 0 ? `${formatSize(downloaded)} / ${formatSize(total)}` : formatSize(downloaded)}</p>
        </div>
      ) : (
        busy && <span className="utility-spinner" role="status" aria-label={heading} />
      )}
      {error && (
        <p className="utility-error" role="alert">
          {t(error)}
        </p>
      )}
      {!busy && (
        <div className="utility-actions">
          {phase === "available" && (
            <button type="button" className="btn btn-primary" onClick={() => void run(() => invoke("install_update", {}))}>
              {t("Update & restart")}
            </button>
          )}
          {phase === "error" && (
            <button type="button" className="btn btn-primary" onClick={() => void run(() => invoke("check_for_updates", { force: true }))}>
              {t("Try again")}
            </button>
          )}
          <button
            type="button"
            className={phase === "current" || phase === "managed" ? "btn btn-primary" : "btn btn-ghost"}
            data-close
            onClick={() =>
              void currentWindow()
                .close()
                .catch((failure) => console.error(failure))
            }
          >
            {phase === "available" ? t("Later") : t("Done")}
          </button>
        </div>
      )}
    </UtilityWindow>
  );
}

export default function UpdateApp() {
  return (
    <LanguageProvider>
      <UpdateContent />
    </LanguageProvider>
  );
}
