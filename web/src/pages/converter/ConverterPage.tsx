// The converter window: files in (drop zone, file chooser, hand-overs), a target out of the formats they
// can reach, convert or cancel, the log, and the results saved where the user chose.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useDropzone } from "react-dropzone";
import Select from "react-select";
import { catalogueFor, isOwnedTempFile, pathsToFiles, SOURCE_KEPT_LINE, type ActiveConversion, type QuickPreview } from "../../engine";
import { isGifSetupJob } from "../../engine/ffmpeg";
import {
  conversionLabel,
  fileExtension,
  isAudioFormat,
  isImageFormat,
  isVideoFormat,
  missingToolsFor,
  ruleDefaults,
  type ArgList,
  type Format,
  type InputFile,
  type ToolHost,
} from "../../planner";
import {
  basename,
  shownName,
  shownText,
  invoke,
  isDesktop,
  listen,
  onDragDrop,
  openDialog,
  openInDefaultApplication,
  revealInFileManager,
  windowLabel,
} from "../../shell/desktop";
import { LanguageSelector, useLanguage } from "../../shell/i18n";
import { isConverterWindow } from "../../shell/labels";
import { useLogLines } from "../../shell/log-lines";
import { LogView } from "../../shell/log-view";
import { useLogWindow } from "../../shell/log-window";
import { nativeToolHost } from "../../tools/tools-overview";
import { useSettings } from "../../shell/settings";
import { useShortcuts } from "../../shell/shortcuts";
import { ThemeChanger } from "../../shell/theme";
import { QualitySettings } from "../settings/QualitySettings";
import { chooseQuickEditWithPreview, quickPreviewArgs } from "../quick/compression-preview";
import { quickEditorLabels } from "../quick/editor-labels";
import type { QuickJob } from "../quick/job-types";
import { planQuickJob } from "../quick/plan";
import { fitPreviewArea, measureGeometry, pageAppearance, pageControls, themeCloseStyle } from "./preview-area";
import { createPreviewHost, isPreviewable, keptConversion, shownCompressionControl, type EditorMode, type KeptEdit } from "./preview-host";
import { checkDestination, chooseDestination, converterArgs, discardOutcomes, runConversion, saveOutcome, type FileOutcome, type QueuedFile } from "./run";
import { useMenuHealthCheck } from "../right-click/health";
import { blockedTarget, TARGET_PICKER_STYLES, targetGroups, type TargetChoice } from "./targets";
import { MissingToolsNotice, useStartupToolSetup } from "./tool-setup";

// The settings panel is drawn again when its own inputs change, not with each file a run finishes.
const ConverterSettings = memo(QualitySettings);
const openToolSetup = () =>
  void invoke("open_tool_setup", { firstRun: false, autoInstall: false }).catch((failure) => console.warn("Could not open tool setup:", failure));

// The converter's file category of an input, as the settings panel groups its settings.
function fileTypeOf(format: Format | undefined): string {
  if (!format) return "";
  if (isVideoFormat(format) && format !== "gif") return "video";
  if (isAudioFormat(format)) return "audio";
  if (isImageFormat(format)) return "image";
  return "document";
}

const WARMED_DOCUMENTS = new Set<string>(["pdf", "docx", "doc"]);

let nextId = 1;
const queued = (file: File, path: string | null): QueuedFile => ({ id: `file-${nextId++}`, file, path });

const toolHost: ToolHost = nativeToolHost;

// A video-to-GIF conversion first asks for its settings in the GIF editor: the arguments each video then
// converts with, and the whole-file previews of them made there, saved instead of converting again.
// undefined: the user closed the editor, so the run does not start.
async function chooseGifSettings(
  items: readonly QueuedFile[],
  extraArgs: ArgList,
  t: (text: string) => string,
): Promise<{ argsFor: (item: QueuedFile, file: InputFile) => ArgList | undefined; previews: ReadonlyMap<string, QuickPreview> } | null | undefined> {
  const files = items.map((item) => item.path).filter((path): path is string => !!path);
  const action = { action: "convert" as const, format: "gif", extraArgs: Object.fromEntries(files.map((path) => [path, [...extraArgs]])) };
  const job: QuickJob = { id: "converter-gif", action, files: files.filter((path) => isVideoFormat(fileExtension({ name: path }))) };
  if (!isGifSetupJob({ action: { ...job.action }, files: job.files })) return null;
  const choice = await chooseQuickEditWithPreview(job, quickEditorLabels(job, true, t), ruleDefaults);
  if (!choice) return undefined;
  const planned = planQuickJob({ ...job, action: { ...action, edits: (choice.edits ?? {}) as Record<string, never> } }).items;
  return {
    previews: choice.previews ?? new Map(),
    argsFor: (item, file) => {
      const plan = planned.find((entry) => entry.path === item.path);
      return plan ? quickPreviewArgs(file as File, plan, { defaultArgsFor: ruleDefaults }) : undefined;
    },
  };
}

// Previews left over by a run (not saved as a result) go from the temporary folder.
async function discardPreviews(previews: ReadonlyMap<string, QuickPreview>, outcomes: readonly FileOutcome[]) {
  const results = new Set(outcomes.map((outcome) => outcome.path));
  for (const preview of previews.values()) {
    for (const path of [preview.output, ...(preview.resources ?? [])]) {
      if (!path || results.has(path) || !isOwnedTempFile(path)) continue;
      await invoke("remove_owned_temp_file", { filePath: path }).catch(() => {});
    }
  }
}

// The page's busy state as the updater must know it: an update never installs under a running conversion.
function useUpdateActivity(busy: boolean, local: boolean) {
  useEffect(() => {
    if (!local) return;
    invoke("publish_update_activity", { busy }).catch((failure) => console.warn("Could not report activity:", failure));
  }, [busy, local]);
}

// Once at start: an available update opens the update window.
function useStartupUpdateCheck(local: boolean) {
  useEffect(() => {
    if (!local || !isConverterWindow(windowLabel())) return;
    let unlisten: (() => void) | undefined;
    (async () => {
      try {
        const snapshot = await invoke<{ phase?: string }>("check_for_updates", { force: false });
        if (snapshot?.phase !== "available") return;
        unlisten = listen("update-window://closed", () => unlisten?.());
        await invoke("open_update_window", { manual: false });
      } catch (failure) {
        console.warn("Update check failed:", failure);
      }
    })();
    return () => unlisten?.();
  }, [local]);
}

export function ConverterPage() {
  const { t, locale } = useLanguage();
  const local = isDesktop();
  const { values: settings } = useSettings();
  const [items, setItems] = useState<QueuedFile[]>([]);
  const [target, setTarget] = useState<Format | null>(null);
  const [running, setRunning] = useState(false);
  const log = useLogLines();
  const [outcomes, setOutcomes] = useState<FileOutcome[]>([]);
  const [missing, setMissing] = useState<string[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [finishedRuns, setFinishedRuns] = useState(0);
  // When the last run started and ended (ms since the epoch), for anyone timing the page from outside.
  const [runTimes, setRunTimes] = useState<{ started?: number; ended?: number }>({});
  const conversion = useRef<ActiveConversion | null>(null);
  // What the Convert action is doing before the run starts: checking tools, asking for the destination.
  const [phase, setPhase] = useState<"idle" | "tools" | "destination">("idle");
  const logWindow = useLogWindow(log.lines);
  // The arguments the settings panel reports, for every file of the next run.
  const [conversionArgs, setConversionArgs] = useState<string[]>([]);
  const [settingsHost, setSettingsHost] = useState<HTMLElement | null>(null);
  // The file the preview area shows with the editor over it, and what the user kept there per target and
  // source path: an edit or a strength chosen for one target is no part of a conversion to another.
  const [shownId, setShownId] = useState<string | null>(null);
  const [kept, setKept] = useState<ReadonlyMap<Format, ReadonlyMap<string, KeptEdit>>>(new Map());
  const [previewState, setPreviewState] = useState<{ mode: EditorMode; rendered?: { stage: string; content: boolean } }>({ mode: "preview" });
  const pageRef = useRef<HTMLElement | null>(null);
  const [previewArea, setPreviewArea] = useState<HTMLElement | null>(null);

  useUpdateActivity(running, local);
  useStartupUpdateCheck(local);
  useMenuHealthCheck();
  useStartupToolSetup(local);

  const appendLog = log.append;

  const addPaths = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) return;
      const files = await pathsToFiles(paths, settings.max_in_memory_file_size_mb);
      setItems((current) => [...current, ...files.map((file, i) => queued(file, paths[i]))]);
    },
    [settings.max_in_memory_file_size_mb],
  );

  // Files handed over by the right-click menu or another launch.
  useEffect(() => {
    if (!local) return;
    const take = () =>
      invoke<string[]>("take_open_files")
        .then((paths) => addPaths(paths ?? []))
        .catch((failure) => console.warn("Could not take opened files:", failure));
    void take();
    return listen("main://open-files", () => void take());
  }, [local, addPaths]);

  const inputs = useMemo(() => items.map((item) => fileExtension(item.file)), [items]);
  const inputFormats = useMemo(() => [...new Set(inputs)], [inputs]);
  // A PDF or Word document in the list: its readers get ready while the user picks a target.
  const hasDocument = inputFormats.some((format) => WARMED_DOCUMENTS.has(format));
  useEffect(() => {
    if (!hasDocument) return;
    void import("../../converters/pdf-helpers")
      .then(({ warmDocumentPreviews }) => warmDocumentPreviews())
      .catch((failure) => console.warn("Could not prepare the document readers:", failure));
  }, [hasDocument]);
  const sourcePaths = useMemo(() => items.map((item) => item.path).filter((path): path is string => !!path), [items]);
  const groups = useMemo(() => targetGroups(inputs, catalogueFor(local).fromToMappings, { browser: !local }), [inputs, local]);
  const offered = useMemo(() => groups.flatMap((group) => group.options.map((option) => option.value)), [groups]);
  // Files of several formats with no target in common: the ones that keep the others from the target they share.
  const blocked = useMemo(() => {
    const found = offered.length === 0 ? blockedTarget(inputs, catalogueFor(local).fromToMappings) : null;
    if (!found) return null;
    const files = items.filter((item) => found.blocking.includes(fileExtension(item.file))).map((item) => item.file.name);
    return t("{files} can’t be converted to {format} like the other files", { files: files.join(", "), format: found.target.toUpperCase() });
  }, [offered, inputs, items, local, t]);

  useEffect(() => {
    if (target && !offered.includes(target)) setTarget(null);
  }, [offered, target]);

  // The preview area: the media file, picture or PDF chosen in the list, converted to the target as Convert would.
  const previewItems = useMemo(() => (local ? items.filter((item) => isPreviewable(item.path)) : []), [items, local]);
  const shown = previewItems.find((item) => item.id === shownId);
  const showPreview = !!shown && !!target && !running && phase === "idle";
  const previewFiles = useMemo(() => previewItems.map((item) => item.path!), [previewItems]);
  // While a file is shown with the editor over it, the editor's strength row is the page's compression
  // control, and the quick settings leave theirs out: one slider, the one Convert uses for that file.
  const shownCompression = useMemo(() => (local && shown?.path && target ? shownCompressionControl(shown.path, target) : null), [local, shown, target]);
  const shownIndex = shown ? previewItems.indexOf(shown) : -1;
  const translatorRef = useRef(t);
  translatorRef.current = t;
  const previewHost = useMemo(
    () =>
      createPreviewHost({
        labels: () => quickEditorLabels({ id: "converter", action: { action: "convert" }, files: [] }, false, translatorRef.current),
        controls: pageControls(document),
        onShown: (index) => {
          setShownId(index === null ? null : (previewItemsRef.current[index]?.id ?? null));
        },
        onState: (state) => setPreviewState((current) => ({ ...current, ...state })),
        onKept: (path, edit, keptTarget) => setKept((current) => new Map(current).set(keptTarget, new Map(current.get(keptTarget)).set(path, edit))),
      }),
    // The host lives as long as the page; it reads the texts of the language chosen when it shows a file.
    [],
  );
  const previewItemsRef = useRef(previewItems);
  previewItemsRef.current = previewItems;
  const geometry = useCallback(() => {
    if (previewArea && pageRef.current) fitPreviewArea(previewArea, pageRef.current);
    return measureGeometry(document, previewArea, themeCloseStyle());
  }, [previewArea]);

  const argsRef = useRef(conversionArgs);
  argsRef.current = conversionArgs;
  const keptRef = useRef(kept);
  keptRef.current = kept;
  useEffect(() => {
    if (!showPreview || !previewArea) return;
    setPreviewState({ mode: "preview" });
    previewHost
      .attach({
        files: previewFiles,
        index: shownIndex,
        target: target!,
        extraArgs: argsRef.current,
        kept: keptRef.current.get(target!) ?? new Map(),
        geometry: geometry(),
        appearance: pageAppearance(),
      })
      .catch((failure) => setNotice(failure instanceof Error ? failure.message : String(failure)));
    return () => void previewHost.detach();
    // A language chosen meanwhile shows the file again with the native view's texts in it.
  }, [showPreview, previewArea, previewFiles, shownIndex, target, previewHost, geometry, locale]);

  useEffect(() => void previewHost.refresh(conversionArgs), [conversionArgs, previewHost]);
  useEffect(() => () => void previewHost.detach(), [previewHost]);

  // Layout changes move the editor: the page's size, its scrolling, an opened menu, a changed file list.
  useEffect(() => {
    if (!showPreview || !previewArea || !pageRef.current) return;
    const page = pageRef.current;
    let frame = 0;
    const send = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => void previewHost.layout(geometry()).catch((failure) => console.warn("Could not place the preview:", failure)));
    };
    const resized = new ResizeObserver(send);
    resized.observe(page);
    resized.observe(previewArea);
    const changed = new MutationObserver(send);
    changed.observe(page, { childList: true, subtree: true });
    changed.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    page.addEventListener("scroll", send, { passive: true });
    window.addEventListener("resize", send);
    return () => {
      cancelAnimationFrame(frame);
      resized.disconnect();
      changed.disconnect();
      page.removeEventListener("scroll", send);
      window.removeEventListener("resize", send);
    };
  }, [showPreview, previewArea, previewHost, geometry]);

  // Dropped files: the desktop application hands over their paths (path-backed, like chosen files), so
  // the browser's File objects of the same drop are left alone there.
  useEffect(() => {
    if (!local || running) return;
    return onDragDrop(({ paths }) => void addPaths(paths).catch((failure) => setNotice(failure instanceof Error ? failure.message : String(failure))));
  }, [local, running, addPaths]);

  const onDrop = useCallback(
    (accepted: File[]) => {
      if (local) return;
      setItems((current) => [...current, ...accepted.map((file) => queued(file, null))]);
    },
    [local],
  );
  const {
    getRootProps,
    getInputProps,
    isDragActive,
    open: openBrowserChooser,
  } = useDropzone({
    onDrop,
    noClick: true,
    noKeyboard: true,
    disabled: running,
  });

  const chooseFiles = async () => {
    if (!local) return openBrowserChooser();
    try {
      const answer = await openDialog({ title: t("Choose files"), multiple: true });
      const paths = answer === null ? [] : Array.isArray(answer) ? answer : [answer];
      await addPaths(paths);
    } catch (failure) {
      setNotice(failure instanceof Error ? failure.message : String(failure));
    }
  };
  // Ctrl+O does what the "Choose files" button does, while the button can be pressed.
  useShortcuts({ "choose-files": () => void (!running && chooseFiles()) });

  const convert = async () => {
    if (!target || items.length === 0 || running) return;
    // The preview's renders hold the page's one conversion until its editor is gone.
    await previewHost.detach();
    setNotice(null);
    setMissing([]);
    if (local) {
      setPhase("tools");
      try {
        const needed = await missingToolsFor(inputs, target, toolHost);
        if (needed.length > 0) {
          setMissing(needed);
          setPhase("idle");
          return;
        }
      } catch (failure) {
        console.warn("Could not check the tools:", failure);
      }
    }
    let gif: Awaited<ReturnType<typeof chooseGifSettings>> = null;
    if (local && target === "gif") {
      await previewHost.detach();
      try {
        gif = await chooseGifSettings(items, conversionArgs, t);
      } catch (failure) {
        setNotice(failure instanceof Error ? failure.message : String(failure));
        setPhase("idle");
        return;
      }
      if (gif === undefined) {
        setPhase("idle");
        return;
      }
    }
    setPhase("destination");
    const destination = await chooseDestination(items, target, local, settings, t)
      .then(async (chosen) => {
        // A folder that cannot take the results is refused now, before any tool runs.
        if (chosen !== undefined) await checkDestination(chosen);
        return chosen;
      })
      .catch((failure) => {
        setNotice(failure instanceof Error ? failure.message : String(failure));
        return undefined;
      });
    setPhase("idle");
    if (destination === undefined) {
      if (gif) await discardPreviews(gif.previews, []);
      return;
    }
    setRunTimes({ started: Date.now() });
    setRunning(true);
    void discardOutcomes(outcomes);
    setOutcomes([]);
    appendLog(`Converting ${items.length} file(s): ${conversionLabel(inputs, target)}`);
    try {
      const summary = await runConversion({
        items,
        target,
        extraArgs: conversionArgs,
        local,
        concurrency: settings.max_concurrent_tasks,
        destination,
        onLog: appendLog,
        onStarted: (started) => (conversion.current = started),
        onOutcome: (outcome) => setOutcomes((current) => [...current, outcome]),
        previews: gif?.previews,
        argsFor: (item, file) => {
          const own = gif?.argsFor(item, file);
          if (own) return own;
          const edit = item.path ? kept.get(target)?.get(item.path) : undefined;
          return edit ? converterArgs(file, target, keptConversion(conversionArgs, edit, target)) : undefined;
        },
      });
      if (gif) await discardPreviews(gif.previews, summary.outcomes);
      if (summary.cancelled) appendLog("Conversion cancelled");
      const tools = [...new Set(summary.outcomes.map((o) => o.missingTool?.tool).filter((x): x is string => !!x))];
      if (tools.length > 0) setMissing(tools);
    } catch (failure) {
      const text = failure instanceof Error ? failure.message : String(failure);
      appendLog(text);
      setNotice(text);
    } finally {
      conversion.current = null;
      // The run's last lines show as it ends, with its outcome, not a flush later.
      log.lines.flush();
      setRunning(false);
      setRunTimes((times) => ({ ...times, ended: Date.now() }));
      setFinishedRuns((count) => count + 1);
    }
  };

  const cancel = () => {
    conversion.current?.cancel().catch((failure) => appendLog(`Cancel failed: ${failure?.message ?? failure}`));
  };

  const save = async (outcome: FileOutcome) => {
    try {
      const saved = await saveOutcome(outcome, settings, t);
      if (saved) {
        const done = (o: FileOutcome) => ({ ...o, path: saved, saved: true, outputs: undefined, error: undefined, summary: undefined });
        setOutcomes((current) => current.map((o) => (o.id === outcome.id ? done(o) : o)));
      }
    } catch (failure) {
      setNotice(failure instanceof Error ? failure.message : String(failure));
    }
  };

  // A result opened in its application or shown in its folder; a refusal shows as the page's notice.
  const handOver = (hand: (path: string) => Promise<void>, path: string) =>
    void hand(path).catch((failure) => setNotice(failure instanceof Error ? failure.message : String(failure)));

  const selected = groups.flatMap((g) => g.options).find((option) => option.value === target) ?? null;

  return (
    <main
      data-page="converter"
      data-window-label={windowLabel() ?? "browser"}
      data-running={running}
      data-phase={phase}
      data-finished-runs={finishedRuns}
      data-conversion-args={JSON.stringify(conversionArgs)}
      data-preview-mode={showPreview ? previewState.mode : undefined}
      data-preview-rendered={previewState.rendered && showPreview ? `${previewState.rendered.stage}:${previewState.rendered.content}` : undefined}
      ref={pageRef}
      data-run-started={runTimes.started}
      data-run-ended={runTimes.ended}
      className="flex h-screen flex-col gap-4 overflow-auto bg-base-100 p-5 text-base-content short:gap-2 short:p-3"
    >
      <header className="flex flex-wrap items-center justify-between gap-3">
        <h1 className="text-2xl font-bold">Morphelio</h1>
        <div className="flex items-center gap-2">
          <button type="button" className="btn btn-ghost btn-sm" id="open-log" onClick={() => void logWindow.open(t("Log"))}>
            {t("Log")}
          </button>
          <span ref={setSettingsHost} id="settings-button-host" className="contents" />
          <LanguageSelector />
          <ThemeChanger />
        </div>
      </header>
      {logWindow.error && <div className="alert alert-warning text-sm">{t("Couldn’t open log.")}</div>}

      <section
        {...getRootProps()}
        id="drop-zone"
        className={`flex flex-col items-center justify-center gap-3 rounded-box border-2 border-dashed p-6 text-center short:flex-row short:flex-wrap short:p-2 ${isDragActive ? "border-primary bg-base-300" : "border-base-300 bg-base-200"}`}
      >
        <input {...getInputProps()} id="file-input" />
        <p className="text-lg font-medium short:text-base">{t("Drop files here")}</p>
        <button type="button" id="choose-files" className="btn btn-primary" onClick={() => void chooseFiles()} disabled={running}>
          {t("Choose files")}
        </button>
        {items.length > 0 && (
          <ul id="file-list" className="w-full max-w-xl text-left text-sm">
            {items.map((item) => (
              <li key={item.id} className="flex items-center justify-between gap-2 border-b border-base-300 py-1" data-file={item.file.name}>
                <button
                  type="button"
                  className={`truncate text-left ${item.id === shown?.id && showPreview ? "font-semibold" : ""}`}
                  data-show
                  disabled={running || !isPreviewable(item.path)}
                  onClick={() => setShownId(item.id)}
                >
                  {shownName(item.file.name)}
                </button>
                <button
                  type="button"
                  className="btn btn-circle btn-ghost btn-xs"
                  data-remove
                  aria-label={t("Remove")}
                  disabled={running}
                  onClick={() => setItems((current) => current.filter((other) => other.id !== item.id))}
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="flex flex-wrap items-center gap-3">
        <div className="min-w-56 flex-1" id="target-select">
          <Select<TargetChoice>
            inputId="target-input"
            classNamePrefix="target"
            styles={TARGET_PICKER_STYLES}
            options={groups}
            formatGroupLabel={(group) => (group.label ? t(group.label) : "")}
            value={selected}
            onChange={(choice) => setTarget(choice?.value ?? null)}
            placeholder={t("Convert to…")}
            isDisabled={running || items.length === 0}
            noOptionsMessage={() => (blocked ? `${t("No conversion for these files")}: ${blocked}` : t("No conversion for these files"))}
            menuPlacement="auto"
          />
        </div>
        {running ? (
          <button type="button" id="cancel" className="btn btn-warning" onClick={cancel}>
            {t("Cancel")}
          </button>
        ) : (
          <button type="button" id="convert" className="btn btn-primary" disabled={!target || items.length === 0} onClick={() => void convert()}>
            {t("Convert")}
          </button>
        )}
        {items.length > 0 && !running && (
          <button type="button" className="btn btn-ghost" onClick={() => (setItems([]), void discardOutcomes(outcomes), setOutcomes([]))}>
            {t("Clear")}
          </button>
        )}
      </section>

      {blocked && (
        <p id="blocked-target" className="text-sm opacity-80">
          {t("No conversion for these files")}: {blocked}
        </p>
      )}

      {/* Its height follows the window (fitPreviewArea). */}
      {showPreview && <section id="preview-area" ref={setPreviewArea} className="h-80 shrink-0 rounded-box bg-base-200" data-preview-file={shown.file.name} />}

      <ConverterSettings
        fileType={fileTypeOf(inputs[0])}
        inputFormat={inputs[0] ?? ""}
        inputFormats={inputFormats}
        outputFormat={target ?? ""}
        sourcePaths={sourcePaths}
        settingsButtonHost={settingsHost}
        visibleCompressionControl={shownCompression}
        onUpdate={setConversionArgs}
        onOpenToolSetup={openToolSetup}
      />

      {notice && (
        <div id="notice" className="alert alert-error text-sm">
          {notice}
        </div>
      )}
      {missing.length > 0 && <MissingToolsNotice tools={missing} />}

      {outcomes.length > 0 && (
        <ul id="results" className="flex flex-col gap-1 text-sm">
          {outcomes.map((outcome) => (
            <li
              key={outcome.id}
              data-result={outcome.source}
              data-state={outcome.cancelled ? "cancelled" : outcome.error ? "failed" : outcome.saved ? "saved" : "ready"}
              className="flex items-center justify-between gap-2"
            >
              {/* A reason wraps in the narrow row rather than being cut off; a path is cut, and its
                  whole text is the tooltip. */}
              <span
                className={outcome.error ? "min-w-0 break-words" : "truncate"}
                title={
                  outcome.error
                    ? undefined
                    : [shownName(outcome.path ?? outcome.filename ?? ""), outcome.sourceKept ? t(SOURCE_KEPT_LINE) : ""].filter(Boolean).join("\n")
                }
              >
                {shownName(outcome.source)} →{" "}
                {outcome.cancelled ? (
                  <span className="opacity-70">{t("Cancelled")}</span>
                ) : outcome.error ? (
                  <span className="text-error" title={shownText(outcome.error)}>
                    {shownText(outcome.summary ?? outcome.error)}
                  </span>
                ) : (
                  <>
                    {/* A result not saved yet lives in the converter's temporary folder: the row names it, not its place there. */}
                    {shownName(outcome.saved ? (outcome.path ?? outcome.filename ?? "") : (outcome.filename ?? basename(outcome.path ?? "")))}
                    {outcome.last && ` … ${shownName(basename(outcome.last))}`}
                    {outcome.sourceKept && (
                      <span className="opacity-70" data-source-kept>
                        {" · "}
                        {t(SOURCE_KEPT_LINE)}
                      </span>
                    )}
                  </>
                )}
              </span>
              {!outcome.error && !outcome.saved && (outcome.path || outcome.outputs) && (
                <button type="button" className="btn btn-xs" data-save onClick={() => void save(outcome)}>
                  {t("Save")}
                </button>
              )}
              {local && !outcome.error && !outcome.cancelled && outcome.path && (
                <span className="flex shrink-0 gap-1">
                  <button type="button" className="btn btn-ghost btn-xs" data-open onClick={() => handOver(openInDefaultApplication, outcome.path!)}>
                    {t("Open")}
                  </button>
                  <button type="button" className="btn btn-ghost btn-xs" data-show-in-folder onClick={() => handOver(revealInFileManager, outcome.path!)}>
                    {t("Show in folder")}
                  </button>
                </span>
              )}
              {outcome.error && outcome.path && (
                <button type="button" className="btn btn-xs shrink-0" data-save-as onClick={() => void save(outcome)}>
                  {t("Save as…")}
                </button>
              )}
              {!outcome.error && outcome.url && (
                <a className="btn btn-xs" href={outcome.url} download={outcome.filename}>
                  {t("Download")}
                </a>
              )}
            </li>
          ))}
        </ul>
      )}

      {/* The page is as tall as the window and the log takes the room left, so a long log scrolls in its
          own panel, which can then keep its newest lines in view. */}
      <LogView
        lines={log.lines}
        id="conversion-log"
        className="min-h-24 flex-1 overflow-auto rounded-box bg-base-200 p-3 font-mono text-xs short:min-h-12 short:p-2"
        aria-label={t("Log")}
      />
    </main>
  );
}
