// The frame of a page whose content is still to come: its title, the window it runs in, and the
// shell's theme and language wiring so that it already follows the user's choices.
import type { ReactNode } from "react";
import { windowLabel } from "../shell/desktop";
import { LanguageProvider, useLanguage } from "../shell/i18n";
import { ThemeChanger } from "../shell/theme";
import type { PageName } from "../shell/router";

interface PlaceholderProps {
  page: PageName;
  title: string;
  // The page's own controls; without them the theme changer is mounted hidden.
  controls?: ReactNode;
}

function Frame({ page, title, controls }: PlaceholderProps) {
  const { t } = useLanguage();
  return (
    <main data-page={page} className="flex min-h-screen flex-col gap-4 bg-base-100 p-6 text-base-content">
      <header className="flex items-center justify-between gap-3">
        <h1 className="text-xl font-semibold">{t(title)}</h1>
        <div className="flex items-center gap-2">{controls ?? <ThemeChanger hidden />}</div>
      </header>
      <p className="text-sm opacity-60" data-window-label={windowLabel() ?? ""}>
        {windowLabel() ?? "browser"}
      </p>
    </main>
  );
}

export function Placeholder(props: PlaceholderProps) {
  return (
    <LanguageProvider>
      <Frame {...props} />
    </LanguageProvider>
  );
}
