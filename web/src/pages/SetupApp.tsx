// The Tool setup window. Opened for the window size alone (from Settings), it shows only the last step;
// the steps before it come with the rest of the page.
import { useState } from "react";
import { invoke } from "../shell/desktop";
import { LanguageProvider, useLanguage } from "../shell/i18n";
import { ThemeChanger } from "../shell/theme";
import { Placeholder } from "./Placeholder";
import { SetupComplete } from "./setup/SetupComplete";

export interface SetupOptions {
  firstRun: boolean;
  autoInstall: boolean;
  complete: boolean;
}

export function setupOptions(search: string): SetupOptions {
  const query = new URLSearchParams(search);
  const on = (key: string) => query.get(key) === "true";
  return { firstRun: on("firstRun"), autoInstall: on("autoInstall"), complete: on("complete") };
}

function CompletionOnly() {
  const { t } = useLanguage();
  const [failure, setFailure] = useState<string | null>(null);
  const finish = async (closeApp: boolean) => {
    setFailure(null);
    try {
      await invoke("finish_tool_setup", { closeApp, completed: true });
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    }
  };
  return (
    <main data-page="tool-setup" className="flex min-h-screen flex-col gap-4 bg-base-100 p-6 text-base-content">
      <ThemeChanger hidden />
      <SetupComplete onDone={(closeApp) => void finish(closeApp)} />
      {failure && (
        <p className="text-sm text-error" role="alert">
          {failure}{" "}
          <button type="button" className="btn btn-link btn-sm" onClick={() => void finish(false)}>
            {t("Try again")}
          </button>
        </p>
      )}
    </main>
  );
}

export default function SetupApp() {
  if (!setupOptions(window.location.search).complete) return <Placeholder page="tool-setup" title="Tool setup" />;
  return (
    <LanguageProvider>
      <CompletionOnly />
    </LanguageProvider>
  );
}
