// The body of the tool-setup window: which kinds of files the user converts, the tools that takes, their
// installation with live progress, and locating or installing tools by hand.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { invoke, loadStore, openDialog, shellOpenCommand } from "../../shell/desktop";
import { LanguageSelector, useLanguage } from "../../shell/i18n";
import { formatDownloadSize, useToolsOverview, type InstallState } from "../../tools/tools-overview";
import { SetupComplete } from "./SetupComplete";
import {
  ALL_CATEGORIES,
  CATEGORIES,
  categoryFormats,
  formatLabel,
  isUpdateCandidate,
  primaryLabel,
  setupPlan,
  TOOL_TEXTS,
  toolName,
  type CategoryId,
} from "./setup-plan";

export type Step = "welcome" | "choices" | "progress" | "manual" | "locate" | "complete";

export interface ToolSetupProps {
  firstRun: boolean;
  autoInstall: boolean;
  complete: boolean;
  // Ends setup; completed says whether this version's setup is done.
  onFinish: (completed: boolean) => void;
}

const TOOL_ORDER = ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"];
const LOCATE_FAILED = "Couldn't use this tool. Choose a working executable and try again.";
const CHECK_FAILED = "Couldn't check installed tools.";
const DOWNLOAD_FAILED = "Couldn't download tools. Try again or locate installed tools.";

const DOWNLOADS: Record<string, { label: string; address: string; apt: string }> = {
  ffmpeg: { label: "FFmpeg", address: "https://ffmpeg.org/download.html#build-linux", apt: "ffmpeg" },
  magick: { label: "ImageMagick 7", address: "https://imagemagick.org/script/download.php#linux", apt: "imagemagick" },
  pandoc: { label: "Pandoc", address: "https://pandoc.org/installing.html#linux", apt: "pandoc" },
  libreoffice: { label: "LibreOffice", address: "https://www.libreoffice.org/download/download-libreoffice/", apt: "libreoffice" },
  tex: { label: "TeX Live", address: "https://tug.org/texlive/", apt: "texlive-latex-recommended" },
};

// The one command that installs the given tools from Debian's packages.
const aptCommand = (tools: readonly string[]) =>
  "sudo apt install " +
  TOOL_ORDER.filter((tool) => tools.includes(tool))
    .map((tool) => DOWNLOADS[tool].apt)
    .join(" ");

const looksAbsolute = (path: string | undefined) => !!path && (/^\//.test(path) || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\"));
const text = (failure: unknown) =>
  failure instanceof Error
    ? failure.message
    : typeof failure === "object" && failure && "message" in failure
      ? String((failure as { message: unknown }).message)
      : String(failure);

const PHASES: Record<string, string> = {
  verifying: "Checking the download…",
  installing: "Installing…",
  testing: "Testing…",
  finishing: "Finishing…",
};

// Room a popover needs below its button before it opens above instead.
const POPOVER_ROOM = 160;

// "See formats": what a category converts, on hover, keyboard focus or click; a click outside or Escape
// closes it.
function SeeFormats({ category, platform }: { category: CategoryId; platform: string }) {
  const { t } = useLanguage();
  const [open, setOpen] = useState<"hover" | "held" | null>(null);
  const [above, setAbove] = useState(false);
  const wrap = useRef<HTMLSpanElement>(null);
  const formats = useMemo(() => categoryFormats(category, platform), [category, platform]);
  const show = (how: "hover" | "held") => {
    const box = wrap.current?.getBoundingClientRect();
    if (box) {
      const below = window.innerHeight - box.bottom;
      setAbove(below < POPOVER_ROOM && box.top > below);
    }
    setOpen((current) => (current === "held" ? current : how));
  };
  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (!wrap.current?.contains(event.target as Node)) setOpen(null);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);
  return (
    <span
      ref={wrap}
      className="relative"
      onMouseEnter={() => show("hover")}
      onMouseLeave={() => setOpen((current) => (current === "hover" ? null : current))}
      onKeyDown={(event) => {
        if (event.key !== "Escape" || !open) return;
        event.stopPropagation();
        event.preventDefault();
        setOpen(null);
      }}
    >
      <button type="button" className="btn btn-link btn-xs" aria-expanded={open !== null} onFocus={() => show("held")} onClick={() => show("held")}>
        {t("See formats")}
      </button>
      {open && (
        <div
          role="tooltip"
          data-formats={category}
          data-placement={above ? "above" : "below"}
          className={`absolute z-10 max-h-40 w-56 overflow-auto rounded bg-base-200 p-2 text-xs shadow ${above ? "bottom-full" : "top-full"}`}
        >
          <ul className="flex flex-wrap gap-1">
            {formats.map((format) => {
              const { name, note } = formatLabel(format);
              return <li key={format}>{note ? `${name} (${t(note)})` : name}</li>;
            })}
          </ul>
        </div>
      )}
    </span>
  );
}

export function ToolSetup({ firstRun, autoInstall, complete, onFinish }: ToolSetupProps) {
  const { t, locale } = useLanguage();
  const tools = useToolsOverview();
  const { overview, loading, error, installing, finished, progress } = tools;
  const [step, setStep] = useState<Step>(complete ? "complete" : firstRun && !autoInstall ? "welcome" : "choices");
  const [selected, setSelected] = useState<CategoryId[] | null>(null);
  const [updates, setUpdates] = useState<Set<string>>(new Set());
  const [message, setMessage] = useState<string | null>(null);
  const [locating, setLocating] = useState<string | null>(null);
  const [locateMessage, setLocateMessage] = useState<string | null>(null);
  const [manualTools, setManualTools] = useState<string[] | null>(null);
  const [manualNote, setManualNote] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const autoStarted = useRef(false);
  const sheet = useRef<HTMLDivElement>(null);

  const plan = setupPlan(selected ?? [], overview, updates);
  const busy = loading || installing || locating !== null;
  const loadFailed = error !== null && error !== undefined;

  // The first overview decides the selection once; a run already going keeps what it installs.
  useEffect(() => {
    if (!overview || selected !== null) return;
    const install = overview.install;
    if (install?.running) {
      setSelected(ALL_CATEGORIES.filter((id) => setupPlan([id], overview, new Set()).missing.every((tool) => install.queue.includes(tool))));
      setUpdates(new Set(overview.tools.filter((row) => isUpdateCandidate(row) && install.queue.includes(row.id)).map((row) => row.id)));
    } else {
      setSelected(autoInstall ? ["photos", "documents"] : [...ALL_CATEGORIES]);
      setUpdates(new Set(autoInstall ? overview.tools.filter(isUpdateCandidate).map((row) => row.id) : []));
    }
  }, [overview, selected, autoInstall]);

  useEffect(() => {
    if (installing) setStep("progress");
  }, [installing]);

  const install = useCallback(
    (queued: string[]) => {
      setMessage(null);
      setStep("progress");
      tools.install(queued).catch((failure) => setMessage(text(failure)));
    },
    [tools],
  );

  useEffect(() => {
    if (!autoInstall || autoStarted.current || selected === null || loading || loadFailed || !overview) return;
    autoStarted.current = true;
    if (!overview.install?.running && plan.queued.length > 0) install(plan.queued);
  }, [autoInstall, selected, loading, loadFailed, overview, plan.queued, install]);

  const mainAction = () => {
    if (busy || selected === null || !overview || loadFailed || plan.blocked.length > 0) return;
    if (plan.queued.length === 0) {
      if (firstRun) setStep("complete");
      else onFinish(true);
      return;
    }
    install(plan.queued);
  };

  const last: InstallState | undefined = finished ?? overview?.install;
  const failures = last?.failed ?? [];
  const cancelled = failures.length > 0 && failures.every((failure) => failure.error === "cancelled");
  const allDone = finished !== null && !busy && !loadFailed && failures.length === 0 && plan.missing.length === 0 && plan.queued.length === 0;
  const failureView = !installing && !loading && (failures.length > 0 || message !== null || loadFailed || (finished !== null && !allDone));

  useEffect(() => {
    if (!allDone || step !== "progress") return;
    if (firstRun) setStep("complete");
    else onFinish(false);
  }, [allDone, step, firstRun, onFinish]);

  // "Copy command" reads "Copied" until the manual step is left.
  useEffect(() => {
    if (step !== "manual") setCopied(false);
  }, [step]);

  // Whatever had the focus before the sheet took it gets it back when the page closes.
  useEffect(() => {
    const before = document.activeElement;
    return () => {
      if (before instanceof HTMLElement && before !== document.body && before.isConnected) before.focus();
    };
  }, []);

  // The sheet takes the focus at each step, so the keyboard starts inside it.
  useEffect(() => {
    sheet.current?.focus();
  }, [step]);

  const reload = () => void tools.refresh(true).catch(() => undefined);

  const locate = async (tool: string) => {
    const row = plan.byId.get(tool);
    const chosen = await openDialog({
      title: t("Locate {tool}…", { tool: toolName(tool, row) }),
      multiple: false,
      directory: false,
      ...(looksAbsolute(row?.detected?.path) ? { defaultPath: row!.detected!.path } : {}),
    }).catch(() => null);
    if (typeof chosen !== "string") return;
    setLocating(tool);
    setLocateMessage(null);
    try {
      const checked = await invoke<{ path: string }>("validate_tool_path", { tool, path: chosen });
      const store = await loadStore("settings.json");
      await store.set(`${tool}_install_location`, { value: checked.path });
      await store.save();
      await invoke("forget_detected_tools");
      const fresh = await tools.refresh(true);
      if (!fresh.tools.find((candidate) => candidate.id === tool)?.installed) setLocateMessage(LOCATE_FAILED);
    } catch {
      setLocateMessage(LOCATE_FAILED);
    } finally {
      setLocating(null);
    }
  };

  const openAddress = (address: string, onFailure: (failure: unknown) => void) => void shellOpenCommand(address).catch(onFailure);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Tab") {
      const controls = Array.from(sheet.current?.querySelectorAll<HTMLElement>("button, input, select, a[href], [tabindex='0']") ?? []).filter(
        (element) => !(element as HTMLButtonElement).disabled && element.offsetParent !== null,
      );
      if (controls.length === 0) return;
      const at = controls.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : at === controls.length - 1 ? 0 : at + 1;
      event.preventDefault();
      controls[next].focus();
      return;
    }
    if (event.key !== "Escape" || (event.target as HTMLElement).tagName === "SELECT") return;
    event.preventDefault();
    if (step === "progress") {
      if (installing) tools.cancel().catch((failure) => setMessage(text(failure)));
    } else if (step === "locate" || step === "manual") {
      if (!busy) setStep("choices");
    } else if (step === "choices" && firstRun && !autoInstall) {
      setStep("welcome");
    } else {
      onFinish(false);
    }
  };

  const label = primaryLabel({ plan, firstRun, failed: failures.length > 0 && !installing, installing });
  const primaryDisabled = busy || !overview || loadFailed || plan.blocked.length > 0;
  const count = overview ? new Intl.NumberFormat(locale).format(plan.total) : "—";

  const toggle = (id: CategoryId) =>
    setSelected((current) => ((current ?? []).includes(id) ? (current ?? []).filter((c) => c !== id) : [...(current ?? []), id]));

  const welcome = () => {
    const status = loading
      ? t("Checking installed tools...")
      : loadFailed
        ? t(CHECK_FAILED)
        : plan.blocked.length > 0
          ? t("Some tools need to be installed manually.")
          : plan.queued.length === 0
            ? t("No download needed")
            : t("We’ll install any conversion tools you’re missing.");
    return (
      <section data-step="welcome" className="flex flex-col items-center gap-4 text-center">
        <img src="/app-icon.png" width={96} height={96} alt="" data-app-icon />
        <h1 className="text-2xl font-semibold">{t("Welcome to Morphelio")}</h1>
        <p data-status>{status}</p>
        {loadFailed ? (
          <button type="button" className="btn btn-primary" onClick={reload}>
            {t("Try again")}
          </button>
        ) : plan.blocked.length > 0 ? (
          <button type="button" className="btn btn-primary" onClick={() => setStep("choices")}>
            {t("Choose tools")}
          </button>
        ) : (
          <button type="button" className="btn btn-primary" data-main disabled={primaryDisabled} onClick={mainAction}>
            {plan.queued.length === 0 ? t("Continue") : t("Set up")}
          </button>
        )}
        <LanguageSelector />
        <button type="button" className="btn btn-link btn-sm" onClick={() => setStep("choices")}>
          {t("Advanced setup")}
        </button>
      </section>
    );
  };

  const shownTools = TOOL_ORDER.filter(
    (tool) =>
      plan.available.includes(tool) ||
      plan.missing.includes(tool) ||
      plan.queued.includes(tool) ||
      (last?.queue ?? []).includes(tool) ||
      (plan.byId.get(tool) && isUpdateCandidate(plan.byId.get(tool)!)),
  );

  const details = () => (
    <details data-details open={failures.length > 0 || undefined}>
      <summary>{t("Installation details")}</summary>
      {shownTools.length === 0 ? (
        <p>{t("No download needed")}</p>
      ) : (
        <ul className="flex flex-col gap-1 text-sm">
          {shownTools.map((tool) => {
            const row = plan.byId.get(tool);
            const state = plan.queued.includes(tool)
              ? t("To download") + (plan.sizeKnown && row?.downloadSize ? ` · ${formatDownloadSize(row.downloadSize)}` : "")
              : row?.installed
                ? t("Already available")
                : t("Needs manual install");
            return (
              <li key={tool} data-tool={tool}>
                <strong>{toolName(tool, row)}</strong> {TOOL_TEXTS[tool] ? t(TOOL_TEXTS[tool].description) : ""} — {state}{" "}
                {row?.notes && <span className="whitespace-pre-line">{row.notes}</span>} {progressLine(tool)}
              </li>
            );
          })}
        </ul>
      )}
    </details>
  );

  const progressLine = (tool: string) => {
    const report = progress[tool];
    if (!report?.phase) return null;
    if (report.phase === "downloading") {
      const size = plan.byId.get(tool)?.downloadSize;
      const received = typeof report.received === "number" ? report.received : undefined;
      return size && received !== undefined
        ? t("Downloading… {percent}%", { percent: String(Math.min(100, Math.round((received / size) * 100))) })
        : t("Downloading…");
    }
    if (report.phase === "done") return t("Installed");
    if (report.phase === "cancelled") return t("Cancelled");
    if (report.phase === "failed") return t("Couldn't install: {error}", { error: String(report.message ?? "") });
    return PHASES[report.phase] ? t(PHASES[report.phase]) : null;
  };

  const choices = () => (
    <section data-step="choices" className="flex flex-col gap-3">
      {firstRun && !autoInstall && (
        <button
          type="button"
          className="btn btn-ghost btn-sm self-start"
          onClick={() => (setSelected([...ALL_CATEGORIES]), setUpdates(new Set()), setStep("welcome"))}
        >
          {t("Back")}
        </button>
      )}
      <h1 className="text-xl font-semibold">{t("Choose the files you need to convert")}</h1>
      {loading && (
        <p data-loading>
          {tools.checkingTools.length > 0
            ? t("Checking {tools}…", { tools: tools.checkingTools.map((tool) => toolName(tool, plan.byId.get(tool))).join(", ") })
            : t("Checking installed tools...")}
        </p>
      )}
      {loadFailed && (
        <p role="alert">
          {t(CHECK_FAILED)}{" "}
          <button type="button" className="btn btn-link btn-sm" onClick={reload}>
            {t("Try again")}
          </button>
        </p>
      )}
      {overview?.bundleError && plan.queued.length > 0 && (
        <p role="alert">
          {t(DOWNLOAD_FAILED)}{" "}
          <button type="button" className="btn btn-link btn-sm" onClick={reload}>
            {t("Try again")}
          </button>
        </p>
      )}
      {overview && overview.tools.some(isUpdateCandidate) && (
        <fieldset data-updates>
          <legend>
            {overview.tools.some((row) => isUpdateCandidate(row) && row.detected?.source === "managed") ? t("Downloads available") : t("Updates available")}
          </legend>
          {overview.tools.filter(isUpdateCandidate).map((row) => (
            <label key={row.id} className="flex gap-2">
              <input
                type="checkbox"
                checked={updates.has(row.id)}
                disabled={busy}
                aria-label={row.detected?.source === "managed" ? undefined : t("Update {tool}", { tool: toolName(row.id, row) })}
                onChange={() =>
                  setUpdates((current) => {
                    const next = new Set(current);
                    if (!next.delete(row.id)) next.add(row.id);
                    return next;
                  })
                }
              />
              {row.detected?.source === "managed" ? t("Download {tool}", { tool: toolName(row.id, row) }) : toolName(row.id, row)} {row.bundleVersion ?? ""}
            </label>
          ))}
        </fieldset>
      )}
      <fieldset data-categories>
        <legend>{t("File types")}</legend>
        {[...CATEGORIES]
          .sort((a, b) => Number(plan.states[a.id].supported) - Number(plan.states[b.id].supported))
          .map(({ id, label: name }) => {
            const supported = plan.states[id].supported;
            return (
              <div key={id} data-category={id} className="flex items-center gap-2">
                <label className="flex gap-2" title={supported ? t("Already supported") : undefined}>
                  <input
                    type="checkbox"
                    checked={supported || plan.states[id].checked}
                    disabled={supported || busy || !overview || loadFailed}
                    onChange={() => toggle(id)}
                  />
                  {t(name)} {supported && <span className="opacity-70">{t("Already available")}</span>}
                </label>
                <SeeFormats category={id} platform={overview?.platform ?? ""} />
              </div>
            );
          })}
      </fieldset>
      {details()}
      {plan.blocked.length > 0 && overview && systemPackages()}
      {message && <p role="alert">{message}</p>}
      {finished !== null && failures.length > 0 && <p role="alert">{t(DOWNLOAD_FAILED)}</p>}
      {allDone && <p role="status">{t("All set! {count} conversions are ready.", { count: new Intl.NumberFormat(locale).format(plan.baseline) })}</p>}
      <footer className="flex items-center justify-between gap-2">
        <span data-count>{t("{count} conversions", { count })}</span>
        <button type="button" className="btn btn-primary" data-main disabled={primaryDisabled} onClick={mainAction}>
          {t(label)}
          {!installing && " →"}
        </button>
      </footer>
      <nav className="flex flex-wrap gap-2 text-sm">
        <button type="button" className="btn btn-link btn-sm" onClick={() => setStep("locate")}>
          {t("Locate installed tools…")}
        </button>
        {plan.missing.length > 0 && (
          <button type="button" className="btn btn-link btn-sm" onClick={() => (setManualTools(null), setManualNote(null), setStep("manual"))}>
            {t("Install manually…")}
          </button>
        )}
        {overview?.sourcesUrl && (
          <button type="button" className="btn btn-link btn-sm" onClick={() => openAddress(overview.sourcesUrl!, (failure) => setMessage(text(failure)))}>
            {t("Source and licenses")}
          </button>
        )}
        <LanguageSelector />
      </nav>
    </section>
  );

  const progressStep = () => {
    const failedTools = failures.map((failure) => failure.tool);
    return (
      <section data-step="progress" className="flex flex-col gap-3">
        <h1 className="text-xl font-semibold">
          {!failureView ? t("Getting things ready") : cancelled ? t("Installation cancelled") : t("Setup couldn’t finish")}
        </h1>
        {!failureView ? (
          <>
            <p>{t("More formats are on the way…")}</p>
            <progress className="progress progress-primary w-full" value={Math.max(0, Math.min(100, overview?.install?.overallPercent ?? 0))} max={100} />
            <ul>
              {TOOL_ORDER.filter((tool) => progress[tool]?.phase === "done").map((tool) => (
                <li key={tool}>{t(TOOL_TEXTS[tool].done)}</li>
              ))}
            </ul>
          </>
        ) : (
          <p>{t("Try again, or use the manual installation steps for your computer.")}</p>
        )}
        <div className="flex flex-wrap gap-2">
          {installing ? (
            <button type="button" className="btn" onClick={() => void tools.cancel().catch((failure) => setMessage(text(failure)))}>
              {t("Cancel")}
            </button>
          ) : failureView ? (
            <>
              <button type="button" className="btn" onClick={() => setStep("choices")}>
                {t("Back to choices")}
              </button>
              {plan.missing.length > 0 && (
                <button
                  type="button"
                  className="btn"
                  onClick={() => (setManualTools(failedTools.length > 0 ? failedTools : null), setManualNote(null), setStep("manual"))}
                >
                  {t("Install manually…")}
                </button>
              )}
              {(loadFailed || (plan.queued.length > 0 && plan.blocked.length === 0)) && (
                <button type="button" className="btn btn-primary" onClick={loadFailed ? reload : mainAction}>
                  {t("Try again")}
                </button>
              )}
            </>
          ) : null}
        </div>
        {!cancelled && (
          <details data-details open={failures.length > 0 || undefined}>
            <summary>{t("Installation details")}</summary>
            {failureView ? (
              <ul>
                {failures.map((failure) => (
                  <li key={failure.tool}>{t("{name}: {error}", { name: toolName(failure.tool, plan.byId.get(failure.tool)), error: failure.error })}</li>
                ))}
                {message && <li>{message}</li>}
                {loadFailed && <li>{text(error)}</li>}
              </ul>
            ) : (
              <p>{currentStep()}</p>
            )}
          </details>
        )}
      </section>
    );
  };

  const currentStep = () => {
    const current = overview?.install?.current;
    if (!current?.phase) return null;
    if (current.phase === "downloading") return t("Downloading {tool}…", { tool: toolName(current.tool, plan.byId.get(current.tool)) });
    return PHASES[current.phase] ? t(PHASES[current.phase]) : null;
  };

  // Asks again which tools are there, after the user installed them outside; says which are still missing.
  const checkAgain = async (wanted: readonly string[]) => {
    setManualNote(null);
    try {
      const fresh = await tools.refresh(true);
      if (wanted.some((tool) => !fresh.tools.find((row) => row.id === tool)?.installed)) {
        setManualNote(t("Some tools are still missing. Check the installation or locate them manually."));
      }
    } catch {
      setManualNote(t(CHECK_FAILED));
    }
  };

  const copyCommand = (command: string) =>
    void navigator.clipboard.writeText(command).then(
      () => setCopied(true),
      () => setManualNote(t("Couldn't copy. Select the command and copy it manually.")),
    );

  // The tools Morphelio cannot download here come from the system's packages: the command, at once, with
  // why Continue waits and the way to go on once they are there.
  const systemPackages = () => (
    <section data-system-packages className="flex flex-col gap-2 rounded-box bg-base-200 p-3">
      <p role="status">{t("Continue is available once these tools are installed. On Debian or Ubuntu, run this in a terminal:")}</p>
      <pre data-command className="whitespace-pre-wrap break-all">
        {aptCommand(plan.blocked)}
      </pre>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="btn btn-sm" onClick={() => copyCommand(aptCommand(plan.blocked))}>
          {copied ? t("Copied") : t("Copy command")}
        </button>
        <button type="button" className="btn btn-sm" data-check-again disabled={busy} onClick={() => void checkAgain(plan.blocked)}>
          {busy ? t("Checking installed tools...") : t("Check again")}
        </button>
      </div>
      {manualNote && <p role="status">{manualNote}</p>}
    </section>
  );

  const manual = () => {
    const listed = (manualTools ?? plan.missing).filter((tool) => !plan.byId.get(tool)?.installed);
    const command = aptCommand(listed);
    const check = () => checkAgain(manualTools ?? plan.missing);
    return (
      <section data-step="manual" className="flex flex-col gap-3">
        <h1 className="text-xl font-semibold">{t("Install tools manually")}</h1>
        {listed.length === 0 ? (
          <>
            <p>{t("The selected tools are available.")}</p>
            <button type="button" className="btn btn-primary self-start" data-main disabled={primaryDisabled} onClick={mainAction}>
              {t(label)} →
            </button>
          </>
        ) : (
          <>
            <p>{t("Download the missing tools for your computer, then follow their installation instructions.")}</p>
            {TOOL_ORDER.filter((tool) => listed.includes(tool)).map((tool) => (
              <button
                key={tool}
                type="button"
                className="btn btn-sm"
                onClick={() => openAddress(DOWNLOADS[tool].address, () => setManualNote(t("Couldn't open the link.")))}
              >
                {t("Download {tool}", { tool: DOWNLOADS[tool].label })}
              </button>
            ))}
            {listed.includes("tex") && <p>{t("TeX may need additional packages for some documents.")}</p>}
            <details>
              <summary>{t("or install with your package manager")}</summary>
              <p>{t("On Debian or Ubuntu, run this in a terminal:")}</p>
              <pre data-command>{command}</pre>
              <button type="button" className="btn btn-sm" onClick={() => copyCommand(command)}>
                {copied ? t("Copied") : t("Copy command")}
              </button>
            </details>
          </>
        )}
        <button type="button" className="btn" disabled={busy || listed.length === 0} onClick={() => void check()}>
          {busy ? t("Checking installed tools...") : t("Check again")}
        </button>
        {manualNote && <p role="status">{manualNote}</p>}
        <div className="flex gap-2">
          <button type="button" className="btn" onClick={() => setStep("choices")}>
            {t("Back to choices")}
          </button>
          <button type="button" className="btn btn-link" onClick={() => setStep("locate")}>
            {t("Locate installed tools…")}
          </button>
        </div>
      </section>
    );
  };

  const locateStep = () => (
    <section data-step="locate" className="flex flex-col gap-3">
      <h1 className="text-xl font-semibold">{t("Locate installed tools")}</h1>
      <ul className="flex flex-col gap-2">
        {TOOL_ORDER.map((tool) => {
          const row = plan.byId.get(tool);
          return (
            <li key={tool} data-tool={tool} className="flex flex-wrap items-center gap-2">
              <strong>{toolName(tool, row)}</strong>
              {row?.installed && <span data-available>{t("Already available")}</span>}
              {row?.installed && (
                <button
                  type="button"
                  className="btn btn-link btn-sm"
                  onClick={() => void invoke("reveal_installed_tool", { tool }).catch(() => setLocateMessage(t("Couldn’t show the tool in its folder.")))}
                >
                  {t("Show in folder")}
                </button>
              )}
              <button type="button" className="btn btn-sm" data-locate={tool} disabled={busy} onClick={() => void locate(tool)}>
                {locating === tool ? t("Testing…") : row?.installed ? t("Change location…") : t("Locate…")}
              </button>
            </li>
          );
        })}
      </ul>
      {locateMessage && <p role="alert">{t(locateMessage)}</p>}
      <button type="button" className="btn btn-primary" onClick={() => setStep("choices")}>
        {t("Done")}
      </button>
    </section>
  );

  return (
    <div ref={sheet} tabIndex={-1} data-sheet onKeyDown={onKeyDown} className="flex flex-col gap-4 outline-none">
      {step === "welcome" && welcome()}
      {step === "choices" && choices()}
      {step === "progress" && progressStep()}
      {step === "manual" && manual()}
      {step === "locate" && locateStep()}
      {step === "complete" && <SetupComplete onDone={() => onFinish(true)} />}
    </div>
  );
}
