// The right-click setup window's page, inside the utility frame that fits the window to what it shows.
import { LanguageProvider } from "../shell/i18n";
import { ThemeChanger } from "../shell/theme";
import { RightClickSetup } from "./right-click/RightClickSetup";
import { UtilityWindow } from "./utility/UtilityWindow";

export default function RightClickApp() {
  return (
    <LanguageProvider>
      <UtilityWindow data-page="right-click-setup">
        <RightClickSetup />
        <ThemeChanger hidden />
      </UtilityWindow>
    </LanguageProvider>
  );
}
