// The settings window; the settings panel itself comes with the work that owns it.
import { CloseButton } from "../shell/close-button";
import { currentWindow } from "../shell/desktop";
import { LanguageSelector, useLanguage } from "../shell/i18n";
import { flushSettings } from "../shell/settings";
import { ThemeChanger } from "../shell/theme";
import { Placeholder } from "./Placeholder";

function Controls() {
  const { flushLanguage } = useLanguage();
  const close = async () => {
    await Promise.all([flushSettings(), flushLanguage()]);
    await currentWindow().close();
  };
  return (
    <>
      <LanguageSelector />
      <ThemeChanger />
      <CloseButton onClick={() => void close().catch((failure) => console.error(failure))} />
    </>
  );
}

export default function SettingsApp() {
  return <Placeholder page="settings" title="Settings" controls={<Controls />} />;
}
