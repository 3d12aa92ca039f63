// The converter page; its content comes with the conversion work. Until then it is the frame that shows
// the window's label with the shell's language and theme controls.
import { windowLabel } from "./shell/desktop";
import { LanguageProvider, LanguageSelector, useLanguage } from "./shell/i18n";
import { ThemeChanger } from "./shell/theme";

function Converter() {
  const { t } = useLanguage();
  const label = windowLabel();
  return (
    <main
      data-page="converter"
      data-window-label={label ?? ""}
      className="flex min-h-screen flex-col gap-6 bg-base-100 p-6 text-base-content"
    >
      <header className="flex items-center justify-between gap-3">
        <h1 className="text-2xl font-bold">Morphelio</h1>
        <div className="flex items-center gap-2">
          <LanguageSelector />
          <ThemeChanger />
        </div>
      </header>
      <section className="flex flex-1 flex-col items-center justify-center gap-3 rounded-box border-2 border-dashed border-base-300 bg-base-200 p-10 text-center">
        <p className="text-lg font-medium">{t("Drop files here")}</p>
        <button type="button" className="btn btn-primary" disabled>
          {t("Choose files")}
        </button>
      </section>
      <footer className="text-sm opacity-60">
        <span id="window-label">{label ?? "browser"}</span>
      </footer>
    </main>
  );
}

export default function App() {
  return (
    <LanguageProvider>
      <Converter />
    </LanguageProvider>
  );
}
