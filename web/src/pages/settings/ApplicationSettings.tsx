// The application-wide part of the settings panel: where results are saved, how much runs at once and
// how much is read into memory, the shortcuts to the other windows, the footer's language, appearance and
// issue link, and the notices of the software of other makers this build uses.
import { useState, type ReactNode } from "react";
import { APP_VERSION } from "../../planner";
import { RightClickMenuSettings } from "../right-click/RightClickMenuSettings";
import { invoke, openDialog, shellOpenCommand } from "../../shell/desktop";
import { LanguageSelector, useLanguage } from "../../shell/i18n";
import { ISSUES_URL, FFMPEG_WASM_URL } from "../../shell/maker";
import { useSettings } from "../../shell/settings";
import { ThemeChanger } from "../../shell/theme";
import { Notice } from "./Notice";

export interface UpdateSummary {
  updateAvailable: boolean;
  latestVersion?: string | null;
  currentVersion?: string | null;
}

/** Asks the updater whether an update is on offer. */
export async function checkUpdateSummary(force = false): Promise<UpdateSummary> {
  const snapshot = await invoke<{ phase?: string; latestVersion?: string | null; currentVersion?: string | null }>("check_for_updates", { force });
  return { updateAvailable: snapshot?.phase === "available", latestVersion: snapshot?.latestVersion ?? null, currentVersion: snapshot?.currentVersion ?? null };
}

export function openUpdateWindow(): Promise<void> {
  return invoke<void>("open_update_window", { manual: true });
}

export interface ApplicationSettingsProps {
  local: boolean;
  standalone: boolean;
  isPortrait?: boolean;
  customURLs?: { wasmURL?: string };
  setCustomURLs?: (urls: { wasmURL?: string }) => void;
  /** "Support more formats": tool setup, then the panel closes. */
  onInstall: () => void;
}

export function ApplicationSettings({ local, isPortrait = false, customURLs, setCustomURLs, onInstall }: ApplicationSettingsProps) {
  const { t } = useLanguage();
  const { values, update, ready, error, memoryDefault } = useSettings();
  const [checking, setChecking] = useState(false);
  const [setupFailed, setSetupFailed] = useState(false);
  const [noticeOpen, setNoticeOpen] = useState(false);

  const browse = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false, title: t("Select default export location") });
      const folder = Array.isArray(chosen) ? chosen[0] : chosen;
      if (folder) update("default_export_location", folder);
    } catch (failure) {
      console.error("Error selecting directory:", failure);
    }
  };
  const checkForUpdates = async () => {
    setChecking(true);
    try {
      await openUpdateWindow();
    } catch (failure) {
      console.error("Could not open software update:", failure);
    } finally {
      setChecking(false);
    }
  };
  const openSetup = (command: "open_window_sizes" | "open_shell_menu_repair") => {
    setSetupFailed(false);
    invoke(command).catch((failure) => {
      console.error(`Could not run ${command}:`, failure);
      setSetupFailed(true);
    });
  };
  const lastOpened = values.use_last_opened_location;

  return (
    <div className="application-settings flex flex-col gap-3">
      {error && (
        <div role="alert" className="alert alert-error text-sm">
          {t("Couldn’t save preferences. Please try again.")}
        </div>
      )}
      {local && (
        <details className="collapse-arrow collapse border border-base-300" data-group="files">
          <summary className="collapse-title font-medium">{t("Files and savings")}</summary>
          <div className="collapse-content flex flex-col gap-2 text-sm">
            <span className="font-medium">{t("Default export location")}</span>
            <div className={`flex gap-2 ${isPortrait ? "flex-col" : "flex-row items-center"}`}>
              <label className="flex items-center gap-2">
                <input
                  type="checkbox"
                  className="checkbox checkbox-sm"
                  checked={lastOpened}
                  disabled={!ready}
                  onChange={(event) => update("use_last_opened_location", event.target.checked)}
                />
                {t("Use last opened location")}
              </label>
              <input
                type="text"
                className="input input-bordered input-sm flex-1"
                aria-label={t("Default export location")}
                placeholder={t("Leave empty to use Documents folder")}
                value={values.default_export_location}
                disabled={!ready || lastOpened}
                onChange={(event) => update("default_export_location", event.target.value)}
              />
              <button type="button" className="btn btn-sm" disabled={!ready || lastOpened} onClick={() => void browse()}>
                {t("Browse")}
              </button>
            </div>
            <label className="flex items-center gap-2">
              <input
                type="checkbox"
                className="checkbox checkbox-sm"
                checked={values.auto_save_on_convert}
                disabled={!ready}
                onChange={(event) => update("auto_save_on_convert", event.target.checked)}
              />
              {t("Choose save location before conversion starts")}
            </label>
          </div>
        </details>
      )}
      {local && (
        <details className="collapse-arrow collapse border border-base-300" data-group="performance">
          <summary className="collapse-title font-medium">{t("Performance")}</summary>
          <div className="collapse-content flex flex-col gap-2 text-sm">
            <PreferenceSlider
              label={t("Max parallel conversions")}
              help={t("Number of files to convert simultaneously (1-20)")}
              range={[1, 20, 1]}
              value={values.max_concurrent_tasks}
              disabled={!ready}
              onChange={(n) => update("max_concurrent_tasks", n)}
            />
            <PreferenceSlider
              label={t("Max in-memory file size")}
              help={t(
                "Files up to this size are loaded into memory so preview, crop, and trim work. Larger files are processed directly from disk. Lower this if the app crashes on big files; raise it on machines with plenty of RAM. Default for your platform: {maxInMemoryDefault} MB.",
                { maxInMemoryDefault: memoryDefault },
              )}
              range={[50, 2000, 50]}
              unit=" MB"
              value={values.max_in_memory_file_size_mb}
              disabled={!ready}
              onChange={(n) => update("max_in_memory_file_size_mb", n)}
            >
              <button
                type="button"
                className="btn btn-xs"
                disabled={!ready || values.max_in_memory_file_size_mb === memoryDefault}
                onClick={() => update("max_in_memory_file_size_mb", memoryDefault)}
              >
                {t("Reset")}
              </button>
            </PreferenceSlider>
          </div>
        </details>
      )}
      <details className="collapse-arrow collapse border border-base-300" data-group="application">
        <summary className="collapse-title font-medium">{t("Application")}</summary>
        <div className="collapse-content flex flex-col gap-2">
          {setupFailed && (
            <div role="alert" className="alert alert-warning text-sm">
              {t("Couldn't open setup.")}
            </div>
          )}
          <div className="grid grid-cols-2 gap-2">
            {local && (
              <>
                <button type="button" className="btn btn-sm" disabled={checking} onClick={() => void checkForUpdates()}>
                  {checking && <span className="loading loading-spinner loading-xs" />}
                  {t("Check for Updates")}
                </button>
                <button type="button" className="btn btn-sm" onClick={() => openSetup("open_window_sizes")}>
                  {t("Window size")}
                </button>
                <button type="button" className="btn btn-sm" onClick={() => openSetup("open_shell_menu_repair")}>
                  {t("Reconnect right-click menu")}
                </button>
                <button type="button" className="btn btn-sm" onClick={onInstall}>
                  {t("Support more formats")}
                </button>
              </>
            )}
            <button type="button" className="btn btn-sm" onClick={() => setNoticeOpen(true)}>
              {t("About")}
            </button>
          </div>
          {local && (
            <label className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                className="checkbox checkbox-sm"
                checked={values.check_updates_at_start}
                disabled={!ready}
                onChange={(event) => update("check_updates_at_start", event.target.checked)}
              />
              {t("Check for updates at start")}
            </label>
          )}
          <p className="text-sm opacity-70" data-version>
            Morphelio · {t("Version {version}", { version: APP_VERSION })}
          </p>
          {local && <RightClickMenuSettings />}
        </div>
      </details>
      {!local && (
        <details className="collapse-arrow collapse border border-base-300" data-group="advanced">
          <summary className="collapse-title font-medium">{t("Advanced")}</summary>
          <div className="collapse-content flex flex-col gap-2 text-sm">
            <span>{t("Change FFmpeg WASM download location")}</span>
            <span>
              <a className="link" href={FFMPEG_WASM_URL} target="_blank" rel="noreferrer">
                {t("See ffmpeg.wasm")}
              </a>{" "}
              {t("For more info")}
            </span>
            <input
              type="text"
              className="input input-bordered input-sm"
              aria-label={t("Change FFmpeg WASM download location")}
              value={customURLs?.wasmURL ?? ""}
              onChange={(event) => setCustomURLs?.({ ...customURLs, wasmURL: event.target.value })}
            />
          </div>
        </details>
      )}
      {noticeOpen && <Notice local={local} onClose={() => setNoticeOpen(false)} />}
    </div>
  );
}

function PreferenceSlider(props: {
  label: string;
  help: string;
  range: [min: number, max: number, step: number];
  unit?: string;
  value: number;
  disabled: boolean;
  onChange: (value: number) => void;
  children?: ReactNode;
}) {
  const [min, max, step] = props.range;
  return (
    <label className="flex flex-col gap-1">
      <span>{props.label}</span>
      <span className="flex items-center gap-2">
        <input
          type="range"
          className="range range-sm flex-1"
          min={min}
          max={max}
          step={step}
          value={props.value}
          disabled={props.disabled}
          onChange={(event) => props.onChange(Number(event.target.value))}
        />
        <span>
          {props.value}
          {props.unit}
        </span>
        {props.children}
      </span>
      <span className="text-xs opacity-70">{props.help}</span>
    </label>
  );
}

/** The footer's language and appearance choosers and the issue link. */
export function SettingsFooterTools() {
  const { t } = useLanguage();
  return (
    <>
      <LanguageSelector inDialog bordered />
      <ThemeChanger />
      <button
        type="button"
        className="btn btn-link btn-sm"
        onClick={() => void shellOpenCommand(ISSUES_URL).catch((failure) => console.error("Could not open the issue page:", failure))}
      >
        {t("Report an issue")}
      </button>
    </>
  );
}
