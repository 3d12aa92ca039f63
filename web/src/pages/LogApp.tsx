// The log window: the converter's log as it grows, following the tail while the reader is at the
// bottom, with a button that copies the whole text.
import { useCallback, useEffect, useRef, useState } from "react";
import { LanguageProvider, useLanguage } from "../shell/i18n";
import { useWindowTitle } from "../shell/window-title";
import { useLogLinesOf } from "../shell/log-lines";
import { LogView } from "../shell/log-view";
import { useLogSnapshot } from "../shell/log-window";
import { useClosingShortcuts } from "../shell/shortcuts";
import { ThemeChanger } from "../shell/theme";
import "./LogApp.css";

export const COPIED_MS = 1800;

function CopyIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.4">
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 3.5v-.5a1.5 1.5 0 0 0-1.5-1.5H4A1.5 1.5 0 0 0 2.5 3v5A1.5 1.5 0 0 0 4 9.5h.5" />
    </svg>
  );
}

function CheckIcon() {
  return (
    <svg
      viewBox="0 0 16 16"
      width="14"
      height="14"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      data-check
    >
      <path d="M3 8.5l3.2 3L13 4.5" />
    </svg>
  );
}

function useCopy(text: string) {
  const [copied, setCopied] = useState(false);
  const [failed, setFailed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  const copy = useCallback(async () => {
    try {
      await navigator.clipboard.writeText(text);
      if (!mounted.current) return;
      setFailed(false);
      setCopied(true);
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        setCopied(false);
      }, COPIED_MS);
    } catch (failure) {
      console.error(failure);
      if (!mounted.current) return;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      setCopied(false);
      setFailed(true);
    }
  }, [text]);

  return { copy, copied, failed };
}

function LogWindow() {
  const { t } = useLanguage();
  const { text, nativeLog, error } = useLogSnapshot();
  const { copy, copied, failed } = useCopy(text);
  const log = useLogLinesOf(error ? "" : text);
  useClosingShortcuts();

  const title = t("Log");
  useWindowTitle(title);

  return (
    <main data-page="log" className="log-window">
      <ThemeChanger hidden />
      <LogView
        lines={log.lines}
        placeholder={error ? t("Couldn’t load log.") : t("No log data available.")}
        className="log-window-text"
        aria-label={title}
        data-state={error ? "error" : text ? "text" : "empty"}
      />
      <footer className="log-window-footer">
        {nativeLog && (
          <code className="log-window-file" title={nativeLog}>
            {nativeLog}
          </code>
        )}
        {failed && (
          <p role="alert" className="log-window-alert">
            {t("Couldn’t copy log.")}
          </p>
        )}
        <button type="button" className="log-window-copy" disabled={text === ""} onClick={() => void copy()} data-copied={copied ? "true" : undefined}>
          {copied ? <CheckIcon /> : <CopyIcon />}
          <span>{copied ? t("Copied") : t("Copy")}</span>
        </button>
      </footer>
    </main>
  );
}

export default function LogApp() {
  return (
    <LanguageProvider>
      <LogWindow />
    </LanguageProvider>
  );
}
