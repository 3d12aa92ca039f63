// The language select box. A selector shown inside a dialog hides the page's own while the dialog is open.
import { useEffect, useId } from "react";
import { LANGUAGES } from "./languages";
import { useLanguage } from "./LanguageProvider";

export interface LanguageSelectorProps {
  inDialog?: boolean;
  bordered?: boolean;
}

function LanguageGlyph() {
  return (
    <svg
      viewBox="0 0 24 24"
      width="16"
      height="16"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d="M4 5h9M8.5 3v2M6 5c.8 3.4 3 6 6 7.5M11 5c-.7 3.8-3 6.7-6.5 8.5" />
      <path d="M12.5 21l4-9 4 9M14 17.5h5" />
    </svg>
  );
}

export function LanguageSelector({ inDialog = false, bordered = false }: LanguageSelectorProps) {
  const { t, preference, chooseLanguage, ready, saveError, registerDialogSelector, dialogSelectorCount } = useLanguage();
  const id = useId();

  useEffect(() => (inDialog ? registerDialogSelector() : undefined), [inDialog, registerDialogSelector]);

  if (!inDialog && dialogSelectorCount > 0) return null;

  const select = (
    <select
      id={id}
      data-language-selector=""
      aria-label={t("Language")}
      disabled={!ready}
      value={preference}
      onChange={(event) => chooseLanguage(event.target.value)}
      className={bordered ? "select select-bordered w-full" : "select select-sm select-ghost rounded-full"}
    >
      <option value="system">{t("System default")}</option>
      {LANGUAGES.map(({ code, name }) => (
        <option key={code} value={code} lang={code}>
          {name}
        </option>
      ))}
    </select>
  );

  return (
    <div className="flex flex-col gap-1">
      <div
        className={
          bordered
            ? "flex w-full items-center gap-2 rounded-box border border-base-300 px-3 py-2"
            : "inline-flex items-center gap-1 rounded-full bg-base-100 pl-3 shadow"
        }
      >
        <LanguageGlyph />
        <label htmlFor={id} className="sr-only">
          {t("Language")}
        </label>
        {select}
      </div>
      {saveError && (
        <p role="status" className="text-sm text-error">
          {t("Language changed. Your preference could not be saved.")}
        </p>
      )}
    </div>
  );
}
