// The settings window: the converter's settings panel drawn from the converter's latest snapshot. Every
// edit goes back to the converter as an action, one after another; closing waits until the last edit and
// the pending preference writes are through, and a title-bar close takes the same way.
import { useCallback, useEffect, useRef, useState } from "react";
import { currentWindow, invoke, onCloseRequested } from "../shell/desktop";
import { LanguageProvider, useLanguage } from "../shell/i18n";
import { flushSettings } from "../shell/settings";
import { useClosingShortcuts } from "../shell/shortcuts";
import { useRemoteSettings, type SettingsAction } from "../shell/settings-relay";
import { ThemeChanger } from "../shell/theme";
import { QualitySettings, type RemoteState } from "./settings/QualitySettings";

function SettingsPage() {
  const { t, flushLanguage } = useLanguage();
  const { data, loadError } = useRemoteSettings<RemoteState>();
  useClosingShortcuts();
  const [failed, setFailed] = useState(false);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const closing = useRef(false);

  const send = useCallback((action: SettingsAction) => {
    setFailed(false);
    const link = chain.current.then(() => invoke<void>("send_settings_action", { action }));
    chain.current = link.catch(() => {});
    link.catch((failure) => {
      console.error("Could not send the settings edit:", failure);
      setFailed(true);
    });
  }, []);

  const close = useCallback(async () => {
    try {
      await chain.current;
      await flushSettings();
      await flushLanguage();
      closing.current = true;
      await currentWindow().close();
    } catch (failure) {
      console.error("Could not close the settings:", failure);
      closing.current = false;
      setFailed(true);
    }
  }, [flushLanguage]);

  // The title bar's close button waits for the same things as "Done".
  useEffect(
    () =>
      onCloseRequested((request) => {
        if (closing.current) return;
        request.preventDefault();
        void close();
      }),
    [close],
  );

  return (
    <main data-page="settings" className="flex min-h-screen flex-col gap-4 bg-base-100 p-5 text-base-content">
      {data ? (
        <>
          <QualitySettings {...(data.props ?? {})} standalone remoteState={data} onRemoteAction={send} onClose={() => void close()} />
          {failed && (
            <div role="alert" className="alert alert-error text-sm">
              {t("Couldn’t sync settings. Please try again.")}
            </div>
          )}
        </>
      ) : (
        <>
          <p role="status" className="text-sm opacity-70">
            {loadError ? t("Couldn’t load settings.") : t("Loading settings…")}
          </p>
          <ThemeChanger hidden />
        </>
      )}
    </main>
  );
}

export default function SettingsApp() {
  return (
    <LanguageProvider>
      <SettingsPage />
    </LanguageProvider>
  );
}
