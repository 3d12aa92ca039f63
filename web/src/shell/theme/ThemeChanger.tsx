// Applies the appearance mode to the page and, when shown, is the button that cycles it. Every page
// mounts one (hidden where it shows no button), so each window follows the mode chosen in any window.
import { useEffect, useState } from "react";
import { useLanguage } from "../i18n";
import { useSettings } from "../settings";
import { APPEARANCE_EVENT, darkQuery, effectiveTheme, nextMode, readStoredMode, THEME_STORAGE_KEY } from "./theme";

export interface ThemeChangerProps {
  hidden?: boolean;
}

function Sun({ className }: { className: string }) {
  return (
    <svg
      className={className}
      viewBox="0 0 24 24"
      width="24"
      height="24"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
    >
      <circle cx="12" cy="12" r="4.2" />
      <path d="M12 2.5v2.2M12 19.3v2.2M2.5 12h2.2M19.3 12h2.2M5.3 5.3l1.6 1.6M17.1 17.1l1.6 1.6M5.3 18.7l1.6-1.6M17.1 6.9l1.6-1.6" />
    </svg>
  );
}

function Moon({ className }: { className: string }) {
  return (
    <svg
      className={className}
      viewBox="0 0 24 24"
      width="24"
      height="24"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinejoin="round"
    >
      <path d="M20.2 14.6A8.5 8.5 0 0 1 9.4 3.8a8.5 8.5 0 1 0 10.8 10.8z" />
    </svg>
  );
}

export function ThemeChanger({ hidden = false }: ThemeChangerProps) {
  const { t } = useLanguage();
  const { values, update } = useSettings();
  const [mode, setMode] = useState<string>(readStoredMode);
  const [systemDark, setSystemDark] = useState(() => darkQuery()?.matches ?? false);
  const [mounted, setMounted] = useState(false);

  useEffect(() => {
    setMounted(true);
    const query = darkQuery();
    const onSystem = (event: MediaQueryListEvent) => setSystemDark(event.matches);
    query?.addEventListener("change", onSystem);
    const onStorage = (event: StorageEvent) => {
      if (event.key === THEME_STORAGE_KEY) setMode(event.newValue || "system");
    };
    const onAppearance = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === "string") setMode(detail);
    };
    window.addEventListener("storage", onStorage);
    window.addEventListener(APPEARANCE_EVENT, onAppearance);
    return () => {
      query?.removeEventListener("change", onSystem);
      window.removeEventListener("storage", onStorage);
      window.removeEventListener(APPEARANCE_EVENT, onAppearance);
    };
  }, []);

  // The shared setting wins over local storage once it has been read.
  useEffect(() => {
    if (values.theme !== null && values.theme !== "") setMode(values.theme);
  }, [values.theme]);

  const theme = effectiveTheme(mode, systemDark);
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", theme);
  }, [theme]);

  if (hidden) return null;
  if (!mounted) return <span className="inline-block h-6 w-6" aria-hidden="true" />;

  const cycle = () => {
    const next = nextMode(mode);
    setMode(next);
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, next);
    } catch {
      // the shared setting still carries it
    }
    window.dispatchEvent(new CustomEvent(APPEARANCE_EVENT, { detail: next }));
    update("theme", next);
  };

  return (
    <button
      type="button"
      aria-label={t("Change appearance")}
      title={t("Change appearance")}
      data-theme-changer={mode}
      onClick={cycle}
      className={`btn btn-ghost btn-circle btn-sm swap swap-rotate relative${theme === "dark" ? " swap-active" : ""}`}
    >
      <Sun className="swap-off h-6 w-6 text-base-content" />
      <Moon className="swap-on h-6 w-6 text-base-content" />
      {mode === "system" && <span className="absolute right-0 top-0 h-3 w-3 rounded-full bg-primary" aria-hidden="true" />}
    </button>
  );
}
