// The Tool setup window: the setup page on its own, which ends setup through the shell and offers a retry
// when that fails.
import { useCallback, useRef, useState } from "react";
import { invoke } from "../shell/desktop";
import { LanguageProvider, useLanguage } from "../shell/i18n";
import { ThemeChanger } from "../shell/theme";
import { useWindowTitle } from "../shell/window-title";
import { ToolSetup } from "./setup/ToolSetup";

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

function SetupWindow({ options }: { options: SetupOptions }) {
  const { t } = useLanguage();
  const [failed, setFailed] = useState<boolean | null>(null);
  const pending = useRef(false);
  useWindowTitle(t("Set up Morphelio"));

  const finish = useCallback(async (completed: boolean) => {
    if (pending.current) return;
    pending.current = true;
    setFailed(null);
    try {
      await invoke("finish_tool_setup", { closeApp: false, completed });
    } catch (error) {
      console.error("Could not finish tool setup:", error);
      setFailed(completed);
    } finally {
      pending.current = false;
    }
  }, []);

  return (
    <main data-page="tool-setup" className="flex min-h-screen flex-col gap-4 bg-base-100 p-6 text-base-content">
      <ThemeChanger hidden />
      <ToolSetup {...options} onFinish={(completed) => void finish(completed)} />
      {failed !== null && (
        <p data-finish-failed className="text-sm text-error" role="alert">
          {t("Setup couldn’t finish")}{" "}
          <button type="button" className="btn btn-link btn-sm" onClick={() => void finish(failed)}>
            {t("Try again")}
          </button>
        </p>
      )}
    </main>
  );
}

export default function SetupApp() {
  return (
    <LanguageProvider>
      <SetupWindow options={setupOptions(window.location.search)} />
    </LanguageProvider>
  );
}
