// The Right-click setup page; its content comes with the work that owns it. The utility frame already fits the
// window to what it shows.
import { windowLabel } from "../shell/desktop";
import { LanguageProvider, useLanguage } from "../shell/i18n";
import { ThemeChanger } from "../shell/theme";
import { UtilityWindow } from "./utility/UtilityWindow";

function Body() {
  const { t } = useLanguage();
  return (
    <UtilityWindow data-page="right-click-setup">
      <header>
        <h1>{t("Right-click setup")}</h1>
        <p data-window-label={windowLabel() ?? ""}>{windowLabel() ?? "browser"}</p>
      </header>
      <ThemeChanger hidden />
    </UtilityWindow>
  );
}

export default function RightClickApp() {
  return (
    <LanguageProvider>
      <Body />
    </LanguageProvider>
  );
}
