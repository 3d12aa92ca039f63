// Two small shared pieces of the shell: the round close button and the helper that opens a path or an
// address with the system.
import type { ButtonHTMLAttributes } from "react";
import { shellOpenCommand } from "./desktop";
import { useLanguage } from "./i18n";
import "./close-button.css";

export type CloseButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type">;

export function CloseButton({ className = "", "aria-label": ariaLabel, title, ...rest }: CloseButtonProps) {
  const { t } = useLanguage();
  const label = ariaLabel || t("Close");
  return (
    <button {...rest} type="button" className={className ? `app-close-button ${className}` : "app-close-button"} aria-label={label} title={title || label}>
      <svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
        <path d="M6 6l12 12" />
        <path d="M18 6L6 18" />
      </svg>
    </button>
  );
}

// Answers when the shell plugin has; its failure sentence is passed on unchanged.
export async function shellOpen(path: string, withProgram?: string): Promise<void> {
  await shellOpenCommand(path, withProgram);
}
