// The conversion settings panel. Embedded in the converter page it owns the settings and the argument
// string, reacts to the files and target changing, shows the settings button and the quick strip, and in
// the desktop application publishes everything the settings window draws. In the settings window it holds
// nothing of its own: it draws the published snapshot and sends every edit back.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import {
  AUDIO_FORMATS,
  COMIC_FORMATS,
  CONVERSION_RULES,
  DOC_FORMATS,
  EMAIL_FORMATS,
  IMAGE_FORMATS,
  SUBTITLE_FORMAT_LIST,
  VIDEO_FORMATS,
  adaptSettings,
  capTimeSettings,
  compressionDefinition,
  compressionFromArgs,
  compressionModel,
  desktopCatalogue,
  dropInheritedArgs,
  findConversionPath,
  formatClockTime,
  isAfconvertPair,
  isAudioFormat,
  isImageFormat,
  isVideoFormat,
  joinArgs,
  ruleDefaults,
  sameAsSourceArgs,
  sameAsSourceSettings,
  settingValueLabel,
  settingsCategory,
  settingsForPair,
  sharedSettings,
  sourcePrefill,
  equalsInherited,
  splitArgs,
  trimToArgs,
  type ArgItem,
  type CompressionModel,
  type ConversionRule,
  type Format,
  type SettingDefinition,
  type SettingScalar,
  type SourceAwareDefinition,
  type SourceProbe,
} from "../../planner";
import { isDesktop } from "../../shell/desktop";
import { useLanguage } from "../../shell/i18n";
import { useShortcuts } from "../../shell/shortcuts";
import { useSettingsRelay, type SettingsAction, type SettingsEdit } from "../../shell/settings-relay";
import { ApplicationSettings, SettingsFooterTools } from "./ApplicationSettings";
import {
  EMPTY_VALUES,
  applyKey,
  changeSetting,
  cropFilter,
  mergeRuleArgs,
  withoutGifQuality,
  type EditContext,
  type PanelValues,
  type SettingsValues,
} from "./quality-edits";
import { ConversionSettingControl, defaultChoiceText, InlineSettingNumber, InlineSettingSelect, TextSettingField } from "./setting-controls";
import { useSourceProbes } from "./source-probes";

export interface CropSettings {
  width: number;
  height: number;
  x: number;
  y: number;
}
export interface TrimSettings {
  start: number;
  duration?: number | null;
}

export interface PanelProps {
  fileType?: string;
  inputFormat?: string;
  inputFormats?: string[];
  outputFormat?: string;
  cropSettings?: CropSettings | null;
  trimSettings?: TrimSettings | null;
  sourceMetadata?: SourceProbe[] | null;
}

export interface RemoteState {
  context: string;
  props?: PanelProps;
  settings: SettingsValues;
  argsString: string;
  windowTitle?: string;
}

export interface QualitySettingsProps extends PanelProps {
  sourcePaths?: string[];
  externalEdit?: { id: string; args: ArgItem[] } | null;
  visibleCompressionControl?: string | null;
  settingsButtonHost?: HTMLElement | null;
  onUpdate?: (args: string[]) => void;
  onSettingsChange?: () => void;
  onOpenToolSetup?: () => void;
  customURLs?: { wasmURL?: string };
  setCustomURLs?: (urls: { wasmURL?: string }) => void;
  isPortrait?: boolean;
  standalone?: boolean;
  remoteState?: RemoteState | null;
  onRemoteAction?: (action: SettingsAction) => void;
  onClose?: () => void;
}

export const ADVANCED_KEYS: ReadonlySet<string> = new Set(["map", "af", "vf", "filter_complex", "metadata", "metadata:s", "disposition", "movflags"]);

const lower = (f: string | undefined | null) => (f ?? "").toLowerCase();
const isEmpty = (v: unknown) => v === undefined || v === null || v === "";
const distinct = (list: readonly string[]) => [...new Set(list)];

const CATEGORY_WORDS: readonly [readonly string[], string][] = [
  [IMAGE_FORMATS, "images"],
  [VIDEO_FORMATS, "videos"],
  [AUDIO_FORMATS, "audio files"],
  [DOC_FORMATS, "documents"],
  [SUBTITLE_FORMAT_LIST, "subtitles"],
  [EMAIL_FORMATS, "emails"],
  [COMIC_FORMATS, "comics"],
];

/** The settings window's title for these inputs and target. */
export function settingsWindowTitle(
  t: (key: string, values?: Record<string, unknown>) => string,
  inputFormats: readonly string[],
  outputFormat: string,
  sourceCount = 0,
): string {
  const formats = distinct(inputFormats.map(lower).filter(Boolean));
  if (formats.length === 0 || !outputFormat) return t("Settings");
  let source = formats[0].toUpperCase();
  if (formats.length > 1) {
    const word = CATEGORY_WORDS.find(([list]) => formats.every((f) => list.includes(f)))?.[1] ?? "mixed files";
    source = t(word);
  } else if (sourceCount > 1) source = t("{format} files", { format: source });
  return t("Settings for {source} to {target}", { source, target: outputFormat.toUpperCase() });
}

/** The tool named by "Arguments for …". */
export function settingsToolLabel(rules: readonly ConversionRule[], category: string | null, input: string, output: string, fileType: string): string {
  if (rules.some((r) => r.key === "raster_to_vector_vexline")) return "Vexline";
  const byCategory: Record<string, string> = {
    doc: "Pandoc",
    pdfToImage: "ImageMagick",
    pdfToPng: "PDF.js",
    "image-magick": "ImageMagick",
    ico: "ImageMagick",
    iconutil: "iconutil",
    libreoffice: "LibreOffice",
  };
  if (category && Object.hasOwn(byCategory, category)) return byCategory[category];
  if (input && output && isAfconvertPair(input, output)) return "afconvert";
  if (category === "audio" || category === "video" || category === "image") return "FFmpeg";
  return category ?? fileType;
}

/** The strip's height: the bottom of the last of its first two rows within the limit. */
export function quickStripHeight(rowBottoms: readonly number[], limit: number): number | null {
  if (rowBottoms.length === 0) return null;
  const fitting = rowBottoms.slice(0, 2).filter((bottom) => bottom <= limit);
  return fitting.length > 0 ? fitting[fitting.length - 1] : Math.min(limit, rowBottoms[0]);
}

const isDefinition = (element: unknown): element is SettingDefinition =>
  typeof element === "object" &&
  element !== null &&
  typeof (element as SettingDefinition).key === "string" &&
  typeof (element as SettingDefinition).type === "string";

function signatureOf(definitions: readonly SettingDefinition[]): string {
  return definitions
    .map((d) => JSON.stringify({ key: d.key, type: d.type, min: d.min, max: d.max, default: d.default, options: d.options }))
    .sort()
    .join("|");
}

/** The compression values of the arguments, read back over the settings. */
function effectiveSettings(output: string, args: string[], settings: SettingsValues): SettingsValues {
  const { lossless: _lossless, ...read } = compressionFromArgs(output, args, settings);
  return { ...settings, ...(read as SettingsValues) };
}

/** The sequential promise the standalone panel hands its actions to is the owner's; here only the shape. */
type Send = (edit: SettingsEdit) => void;

export function QualitySettings(props: QualitySettingsProps) {
  const { t } = useLanguage();
  const local = isDesktop();
  const standalone = props.standalone ?? false;
  const remote = props.remoteState ?? null;
  const fileType = props.fileType ?? "";
  const input = lower(props.inputFormat);
  const output = lower(props.outputFormat);
  const inputFormats = useMemo(
    () => distinct((props.inputFormats?.length ? props.inputFormats : input ? [input] : []).map(lower)),
    [props.inputFormats, input],
  );
  const batch = inputFormats.length > 1;
  const batchKey = `${inputFormats.join(",")}->${output}`;
  const sourcePaths = props.sourcePaths ?? [];

  const [own, setOwn] = useState<PanelValues>(EMPTY_VALUES);
  const ownRef = useRef(own);
  const store = useCallback((next: PanelValues) => {
    ownRef.current = next;
    setOwn(next);
  }, []);
  const values: PanelValues = standalone ? { settings: remote?.settings ?? {}, argsString: remote?.argsString ?? "" } : own;
  const args = useMemo(() => splitArgs(values.argsString), [values.argsString]);

  const probes = useSourceProbes(local && !standalone, sourcePaths);
  const media = standalone ? (props.sourceMetadata?.length ? props.sourceMetadata : null) : probes;
  const mediaText = JSON.stringify(media);
  const model = useMemo(
    () => (output ? compressionModel(output, { inputFormat: input || output, args, media: media?.[0] ?? null }) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- media by its text
    [output, input, args, mediaText],
  );
  const effective = useMemo(() => effectiveSettings(output, args, values.settings), [output, args, values.settings]);
  const activeRules = useMemo(
    () => (input && output ? CONVERSION_RULES.filter((rule) => inputFormats.every((format) => rule.matcher(format, output))) : []),
    [input, output, inputFormats],
  );
  const category = input && output ? settingsCategory(input, output) : null;
  const route = useMemo(() => (input && output ? findConversionPath(input, output, desktopCatalogue.fromToMappings, 3) : null), [input, output]);
  const signature = useMemo(() => {
    if (!input || !output) return "";
    return signatureOf(batch ? sharedSettings(inputFormats, output) : settingsForPair(input, output, { includeInline: false }));
  }, [batch, input, output, inputFormats]);

  const propsData: PanelProps = {
    fileType,
    inputFormat: props.inputFormat ?? "",
    inputFormats: props.inputFormats ?? [],
    outputFormat: props.outputFormat ?? "",
    cropSettings: props.cropSettings ?? null,
    trimSettings: props.trimSettings ?? null,
    sourceMetadata: media,
  };
  const propsText = JSON.stringify(propsData);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new context whenever the inputs change
  const ownContext = useMemo(() => crypto.randomUUID(), [propsText]);
  const context = standalone ? (remote?.context ?? "") : ownContext;

  // What the full panel shows, and what "Auto" keeps from the sources.
  const shownDefinitions = useMemo(
    () => panelDefinitions({ input, output, inputFormats, batch, fileType, args, media: media ?? [], effective, local }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- media by its text
    [input, output, inputFormats, batch, fileType, args, mediaText, effective, local],
  );
  const shownByKey = useMemo(() => new Map(shownDefinitions.map((d) => [d.key, d])), [shownDefinitions]);
  const editContext: EditContext = { inputFormat: input, outputFormat: output, model, activeRules, media, shown: shownByKey };
  const ctx = useRef(editContext);
  ctx.current = editContext;
  const callbacks = useRef(props);
  callbacks.current = props;
  const report = (list: readonly ArgItem[]) => callbacks.current.onUpdate?.(list.map(String));
  const changed = () => callbacks.current.onSettingsChange?.();

  const send: Send = (edit) => callbacks.current.onRemoteAction?.({ context, ...edit } as SettingsAction);

  // ---- edits ----
  const setSetting = (key: string, value: SettingScalar) => {
    if (standalone) return send({ kind: "setting", key, value });
    store(changeSetting(ownRef.current, key, value, ctx.current));
    changed();
  };
  const clearAll = () => {
    if (standalone) return send({ kind: "clear" });
    store(EMPTY_VALUES);
    report([]);
    changed();
  };
  const editArguments = (text: string) => {
    if (standalone) return send({ kind: "arguments", value: text });
    store({ ...ownRef.current, argsString: text });
    changed();
  };
  const install = () => {
    if (standalone) return send({ kind: "install" });
    callbacks.current.onOpenToolSetup?.();
  };

  // ---- the relay to the settings window ----
  const windowTitle = settingsWindowTitle(t, inputFormats, output, sourcePaths.length);
  const relay = useSettingsRelay(
    local && !standalone,
    { context: ownContext, props: propsData, settings: effective, argsString: own.argsString, windowTitle },
    (action) => {
      if (action.kind === "setting") setSetting(action.key, action.value as SettingScalar);
      else if (action.kind === "arguments") editArguments(action.value);
      else if (action.kind === "clear") clearAll();
      else if (action.kind === "install") callbacks.current.onOpenToolSetup?.();
    },
  );

  // ---- reactions of the embedded panel ----
  // The argument list goes out whenever its text changes; a GIF first loses any quality option.
  useEffect(() => {
    if (standalone) return;
    const list = splitArgs(own.argsString);
    if (ctx.current.outputFormat === "gif" && list.includes("-quality")) {
      store({ ...ownRef.current, argsString: joinArgs(withoutGifQuality(list)) });
      return;
    }
    report(list);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reported per text
  }, [standalone, own.argsString]);

  // The settings are those of one pair (or batch): `pair` names it, and a pair left for no pair at all (the
  // files cleared, the target gone) is `away`, so that whatever comes next is not given the old values.
  const remembered = useRef<{ category: string | null; signature: string; pair: string; away: boolean } | null>(null);
  useEffect(() => {
    if (standalone) return;
    const before = remembered.current;
    if (!input || !output) {
      if (before) remembered.current = { ...before, away: true };
      return;
    }
    const pair = batch ? batchKey : `${input}->${output}`;
    if (batch) {
      if (before?.pair !== pair) {
        store(EMPTY_VALUES);
        report([]);
      }
      remembered.current = { category: "__mixed__", signature, pair, away: false };
      return;
    }
    const defaults = ruleDefaults(input, output);
    const applyDefaults = () => {
      store({ settings: defaults.settings, argsString: joinArgs(defaults.args) });
      report(defaults.args);
    };
    if (!before) {
      if (defaults.args.length > 0) applyDefaults();
    } else if (before.category !== category || before.signature !== signature || (before.away && before.pair !== pair)) {
      if (defaults.args.length > 0) applyDefaults();
      else {
        store(EMPTY_VALUES);
        report([]);
      }
    } else {
      const merged = mergeRuleArgs(splitArgs(ownRef.current.argsString), input, output, CONVERSION_RULES);
      if (merged) {
        store({ settings: defaults.settings, argsString: joinArgs(merged) });
        report(merged);
      }
    }
    remembered.current = { category, signature, pair, away: false };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the inputs that decide the settings
  }, [standalone, input, output, category, signature, fileType, activeRules.length, batchKey]);

  // The converter's crop lives in the video filter.
  const cropText = JSON.stringify(props.cropSettings ?? null);
  const cropSeen = useRef<string | null>(null);
  useEffect(() => {
    if (standalone) return;
    const first = cropSeen.current === null;
    cropSeen.current = cropText;
    if (first && cropText === "null") return;
    if (!(fileType === "image" || fileType === "video" || category === "ico" || category === "image-magick")) return;
    const crop = props.cropSettings ?? null;
    const current = ownRef.current;
    const filter = isEmpty(current.settings.vf) ? "" : String(current.settings.vf);
    if (!crop && !filter.includes("crop=")) return;
    const next = cropFilter(filter, crop);
    const settings = { ...current.settings };
    if (next === null) delete settings.vf;
    else settings.vf = next;
    store(applyKey({ ...current, settings }, "vf", next ?? "", ctx.current));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the crop by its text
  }, [standalone, cropText, fileType, category]);

  // The converter's trim becomes the start and duration.
  const trimText = JSON.stringify(props.trimSettings ?? null);
  const trimSeen = useRef<string | null>(null);
  useEffect(() => {
    if (standalone) return;
    const first = trimSeen.current === null;
    trimSeen.current = trimText;
    if (first && trimText === "null") return;
    if (fileType !== "video" && fileType !== "audio") return;
    const trim = props.trimSettings ?? null;
    const current = ownRef.current;
    const settings = {
      ...current.settings,
      ss: trim ? formatClockTime(trim.start) : "",
      t: trim && typeof trim.duration === "number" ? formatClockTime(trim.duration) : "",
    };
    const edit = trim
      ? { start: trim.start, end: trim.start + (trim.duration ?? 0), ...(typeof trim.duration === "number" ? { duration: trim.duration } : {}) }
      : null;
    store({ settings, argsString: joinArgs(trimToArgs(splitArgs(current.argsString), edit)) });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the trim by its text
  }, [standalone, trimText, fileType]);

  // Values that only repeat the source are dropped: "Auto" keeps them anyway.
  useEffect(() => {
    if (standalone || !media) return;
    const current = ownRef.current;
    const list = splitArgs(current.argsString);
    const kept = dropInheritedArgs(list, shownDefinitions);
    if (kept.length >= list.length) return;
    const still = new Set(kept.map(String));
    const settings = Object.fromEntries(Object.entries(current.settings).filter(([key]) => !list.includes(`-${key}`) || still.has(`-${key}`)));
    store({ settings, argsString: joinArgs(kept) });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- per argument text and media
  }, [standalone, own.argsString, mediaText]);

  // An editor's choice pushed in from outside, once per id.
  const seenEdits = useRef(new Set<string>());
  const externalId = props.externalEdit?.id;
  useEffect(() => {
    const edit = callbacks.current.externalEdit;
    if (standalone || !edit || seenEdits.current.has(edit.id)) return;
    seenEdits.current.add(edit.id);
    store({ ...ownRef.current, argsString: joinArgs(edit.args) });
    changed();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per id
  }, [standalone, externalId]);

  // ---- drawing ----
  const [dialogOpen, setDialogOpen] = useState(false);
  const openSettings = () => (local ? void relay.open() : setDialogOpen(true));
  // Ctrl+comma opens the settings as the button does; the settings window's own panel has no such key.
  useShortcuts(standalone ? {} : { "open-settings": openSettings });
  const panel = (
    <FullPanel
      t={t}
      local={local}
      standalone={standalone}
      input={input}
      output={output}
      fileType={fileType}
      batch={batch}
      definitions={shownDefinitions}
      settings={values.settings}
      effective={effective}
      argsString={values.argsString}
      model={model}
      activeRules={activeRules}
      category={category}
      onSetting={setSetting}
      onArguments={editArguments}
      onClearAll={clearAll}
      onInstall={install}
      onDone={() => (standalone ? props.onClose?.() : setDialogOpen(false))}
      isPortrait={props.isPortrait ?? false}
      customURLs={props.customURLs}
      setCustomURLs={props.setCustomURLs}
    />
  );
  if (standalone) return panel;

  const button = (
    <button type="button" className="btn btn-ghost btn-sm quality-settings-button" aria-label={t("Open conversion settings")} onClick={openSettings}>
      <span aria-hidden="true">⚙</span>
    </button>
  );
  return (
    <div className="quality-settings flex flex-col gap-2">
      {props.settingsButtonHost ? createPortal(button, props.settingsButtonHost) : button}
      {relay.error && (
        <div role="alert" className="alert alert-warning text-sm">
          {t("Couldn’t open settings. Please try again.")}
        </div>
      )}
      <QuickStrip
        t={t}
        rules={activeRules}
        input={input}
        output={output}
        inputFormats={inputFormats}
        batch={batch}
        category={category}
        route={route}
        media={media ?? []}
        args={args}
        settings={values.settings}
        visibleCompressionControl={props.visibleCompressionControl ?? null}
        shared={batch ? new Set(shownDefinitions.map((d) => d.key)) : null}
        onSetting={setSetting}
      />
      {dialogOpen && (
        <dialog open className="modal modal-open" aria-label={windowTitle}>
          <div className="modal-box relative h-[95vh] max-h-none w-[95vw] max-w-none overflow-auto">
            <button
              type="button"
              className="btn btn-circle btn-ghost btn-sm absolute right-2 top-2"
              aria-label={t("Close conversion settings")}
              onClick={() => setDialogOpen(false)}
            >
              ✕
            </button>
            {panel}
          </div>
        </dialog>
      )}
    </div>
  );
}

interface DefinitionsInput {
  input: Format;
  output: Format;
  inputFormats: readonly Format[];
  batch: boolean;
  fileType: string;
  args: string[];
  media: readonly SourceProbe[];
  effective: SettingsValues;
  local: boolean;
}

function panelDefinitions({ input, output, inputFormats, batch, fileType, args, media, effective, local }: DefinitionsInput): SourceAwareDefinition[] {
  if (!input || !output) return [];
  const list = sameAsSourceArgs(args, media, output, input);
  if (batch) {
    const shared = sharedSettings(inputFormats, output, { args: list }).filter((d) => !d.showIf || String(effective[d.showIf.key]) === String(d.showIf.value));
    return sameAsSourceSettings(shared, media, output, list);
  }
  let definitions = settingsForPair(input, output, { includeInline: false, fileType, args: list });
  const compression = compressionDefinition(output);
  if (compression && !definitions.some((d) => d.key === compression.key)) {
    const inline = settingsForPair(input, output, { includeInline: true, fileType, args: list }).find((d) => d.key === compression.key);
    if (inline) definitions = [...definitions, inline];
  }
  definitions = definitions.filter((d) => (local || !d.desktopOnly) && (!d.showIf || String(effective[d.showIf.key] ?? "") === String(d.showIf.value)));
  return sameAsSourceSettings(definitions, media, output, list);
}

// ---- the full panel ----------------------------------------------------------------------------------

interface FullPanelProps {
  t: (key: string, values?: Record<string, unknown>) => string;
  local: boolean;
  standalone: boolean;
  input: string;
  output: string;
  fileType: string;
  batch: boolean;
  definitions: SourceAwareDefinition[];
  settings: SettingsValues;
  effective: SettingsValues;
  argsString: string;
  model: CompressionModel | null;
  activeRules: readonly ConversionRule[];
  category: string | null;
  onSetting: (key: string, value: SettingScalar) => void;
  onArguments: (text: string) => void;
  onClearAll: () => void;
  onInstall: () => void;
  onDone: () => void;
  isPortrait: boolean;
  customURLs?: { wasmURL?: string };
  setCustomURLs?: (urls: { wasmURL?: string }) => void;
}

function FullPanel(p: FullPanelProps) {
  const { t } = p;
  const bitrateMode = Number.parseFloat(String(p.effective["b:v"] ?? "")) > 0;
  const crfMode = !isEmpty(p.effective.crf);
  const hidden = (key: string) => (key === "crf" && p.model && p.model.key !== "crf") || ((key === "crf" || key === "b:v") && p.model && !p.model.adjustable);
  const rows = p.definitions.filter((d) => !hidden(d.key));
  const main = rows.filter((d) => !ADVANCED_KEYS.has(d.key));
  const advanced = rows.filter((d) => ADVANCED_KEYS.has(d.key));
  const heading = isAudioFormat(p.output) && !isVideoFormat(p.output) ? "Audio" : isVideoFormat(p.output) ? "Video & audio" : "Conversion";
  const row = (d: SourceAwareDefinition) => (
    <SettingRow
      key={d.key}
      t={t}
      definition={d}
      settings={p.settings}
      output={p.output}
      model={p.model}
      bitrateMode={bitrateMode}
      crfMode={crfMode}
      onSetting={p.onSetting}
    />
  );
  return (
    <div className="quality-settings-panel flex flex-col gap-4" data-standalone={p.standalone}>
      {!p.input && <p className="text-sm opacity-70">{t("Add a file to see relevant settings")}</p>}
      {p.input && p.batch && (
        <p className="text-sm opacity-70">
          {t(
            rows.length > 0
              ? "Shared settings apply to every selected file."
              : "Each file uses its own conversion defaults. There are no shared settings for this batch.",
          )}
        </p>
      )}
      {p.input && (p.fileType || p.activeRules.length > 0) && (
        <section className="flex flex-col gap-3">
          <h2 className="text-lg font-semibold">{t(heading)}</h2>
          {main.map(row)}
        </section>
      )}
      {p.input && (
        <details className="collapse-arrow collapse border border-base-300">
          <summary className="collapse-title font-medium">{t("Streams, filters & advanced arguments")}</summary>
          <div className="collapse-content flex flex-col gap-3">
            {advanced.map(row)}
            <p className="text-sm">
              {t("Arguments for {getSettingsToolLabel}", { getSettingsToolLabel: settingsToolLabel(p.activeRules, p.category, p.input, p.output, p.fileType) })}
            </p>
            <label className="flex flex-col gap-1 text-sm">
              <span>{t("Arguments string")}</span>
              <textarea
                className="textarea textarea-bordered font-mono"
                rows={4}
                value={p.argsString}
                readOnly={p.batch}
                onChange={(event) => p.onArguments(event.target.value)}
              />
            </label>
          </div>
        </details>
      )}
      <ApplicationSettings
        local={p.local}
        standalone={p.standalone}
        isPortrait={p.isPortrait}
        customURLs={p.customURLs}
        setCustomURLs={p.setCustomURLs}
        onInstall={() => {
          p.onInstall();
          p.onDone();
        }}
      />
      <footer className="flex flex-wrap items-center gap-2">
        <SettingsFooterTools />
        <span className="flex-1" />
        <button type="button" className="btn btn-outline btn-warning btn-sm" title={t("Clear all quality settings")} onClick={p.onClearAll}>
          {t("Clear All")}
        </button>
        <button type="button" className="btn btn-primary btn-sm" onClick={p.onDone}>
          {t(p.standalone ? "Done" : "Save")}
        </button>
      </footer>
    </div>
  );
}

// ---- one row -----------------------------------------------------------------------------------------

interface SettingRowProps {
  t: FullPanelProps["t"];
  definition: SourceAwareDefinition;
  settings: SettingsValues;
  output: string;
  model: CompressionModel | null;
  bitrateMode: boolean;
  crfMode: boolean;
  onSetting: (key: string, value: SettingScalar) => void;
}

const CONTROL_KEYS = new Set(["r", "s", "ss", "resize", "ar", "ac"]);
const CROP_NOTE = /crop=(\d+):(\d+):(\d+):(\d+)/;

function SettingRow({ t, definition: d, settings, output, model, bitrateMode, crfMode, onSetting }: SettingRowProps) {
  const raw = settings[d.key];
  const current = raw === "Custom" ? settings[`${d.key}_custom`] : raw;
  const shown = isEmpty(current) ? d.inheritedValue : current;
  const isModelKey = model !== null && d.key === model.key;
  const min = isModelKey ? model.min : (d.min ?? 0);
  const max = isModelKey ? model.max : (d.max ?? 100);
  const disabled = d.readonly || (d.key === "crf" && bitrateMode) || (d.key === "b:v" && crfMode);

  // The default drawn while the model uses its own.
  let shownDefault: SettingScalar | undefined = d.default;
  if (model?.usingDefault && isEmpty(current)) {
    const own = model.defaultValue;
    if (d.key === "compression" && output === "png" && own !== null) shownDefault = Math.round((own / 9) * 100);
    else if (d.key === "compression" && output === "webp" && own !== null) shownDefault = 100 - own;
    else if (isModelKey) shownDefault = own ?? undefined;
  }
  if (d.type !== "dropdown" && !isEmpty(d.inheritedValue)) shownDefault = d.inheritedValue;

  let note = "";
  if (d.key === "crf" && bitrateMode) note = t("(disabled - bitrate mode active)");
  else if (d.key === "b:v" && crfMode) note = t("(disabled - CRF mode active)");
  else if (d.key === "two_pass" && crfMode) note = t("(works best with bitrate mode instead of CRF)");
  const label = (
    <span className="text-sm">
      {t(d.description)}
      {d.warning && <span className="text-warning"> {t(d.warning)}</span>}
      {note && <span className="opacity-70"> {note}</span>}
    </span>
  );

  let control: ReactNode;
  if (d.key === "vf") {
    const crop = CROP_NOTE.exec(String(current ?? ""));
    return (
      <div className="setting-row flex flex-col gap-1" data-setting={d.key}>
        <span className="text-sm">
          {t(d.description)}
          {crop && (
            <span className="opacity-70">
              {" "}
              {t("(includes crop: {value}×{value2} at {value3},{value4})", { value: crop[1], value2: crop[2], value3: crop[3], value4: crop[4] })}
            </span>
          )}
        </span>
        <input
          type="text"
          className="input input-bordered input-sm"
          aria-label={t(d.description)}
          value={String(current ?? "")}
          onChange={(event) => onSetting("vf", event.target.value)}
        />
      </div>
    );
  }
  if (d.type === "dropdown" || CONTROL_KEYS.has(d.key)) {
    control = (
      <ConversionSettingControl
        definition={d}
        value={raw}
        customValue={settings[`${d.key}_custom`]}
        onChange={(v) => onSetting(d.key, v)}
        onCustomChange={(v) => onSetting(`${d.key}_custom`, v)}
      />
    );
  } else if (d.type === "slider") {
    const step = d.step ?? 1;
    const auto = min - step;
    const lossless = d.key === "crf" && model?.explicitLossless === true;
    const usesModelDefault = !!model?.usingDefault && isEmpty(shownDefault);
    const numberOf = (v: unknown) => {
      const n = Number.parseFloat(String(v));
      return Number.isFinite(n) ? n : auto;
    };
    const position = lossless
      ? min
      : !isEmpty(current)
        ? numberOf(current)
        : !isEmpty(d.inheritedValue)
          ? numberOf(d.inheritedValue)
          : usesModelDefault
            ? auto
            : !isEmpty(shownDefault)
              ? numberOf(shownDefault)
              : auto;
    const onAuto = position < min;
    const valueText = lossless ? t("Lossless") : onAuto ? t("Auto") : isEmpty(current) && !isEmpty(d.inheritedValue) ? t("Same as source") : String(position);
    const set = !isEmpty(current) && (d.key === "crf" || d.key === "b:v");
    control = (
      <div className="flex items-center gap-2">
        <input
          type="range"
          className="range range-sm flex-1"
          min={onAuto ? auto : min}
          max={max}
          step={step}
          value={position}
          disabled={disabled}
          aria-label={t("{description} slider", { description: t(d.description) })}
          aria-valuetext={valueText}
          onChange={(event) => {
            const n = Number(event.target.value);
            onSetting(d.key, n < min ? "" : n);
          }}
        />
        {set && (
          <button
            type="button"
            className="btn btn-ghost btn-xs"
            title={t(
              "Clear {value} to enable {value2} mode",
              d.key === "crf" ? { value: "CRF", value2: t("bitrate") } : { value: t("bitrate"), value2: "CRF" },
            )}
            onClick={() => onSetting(d.key, "")}
          >
            ✕
          </button>
        )}
        <InlineSettingNumber
          settingKey={d.key}
          description={d.description}
          value={lossless ? "" : current}
          min={min}
          max={max}
          disabled={disabled}
          className="input-sm w-24"
          placeholder={lossless ? "Lossless" : "Auto"}
          onCommit={(v) => onSetting(d.key, v)}
          onClear={() => onSetting(d.key, "")}
        />
      </div>
    );
  } else if (d.type === "text") {
    control = (
      <TextSettingField
        settingKey={d.key}
        shown={current}
        max={d.max}
        className="input-sm"
        aria-label={t(d.description)}
        placeholder={defaultChoiceText(t, d)}
        disabled={d.readonly}
        onChange={(v) => onSetting(d.key, v)}
      />
    );
  } else if (d.type === "boolean") {
    control = (
      <input
        type="checkbox"
        className="checkbox checkbox-sm"
        aria-label={t(d.description)}
        checked={current === true || current === "true" || (isEmpty(current) && d.default === true)}
        disabled={d.readonly}
        onChange={(event) => onSetting(d.key, event.target.checked)}
      />
    );
  } else {
    control = (
      <input
        type="color"
        aria-label={t(d.description)}
        value={String(current ?? d.default ?? "#FFFFFF")}
        onChange={(event) => onSetting(d.key, event.target.value)}
      />
    );
  }

  return (
    <div className={`setting-row flex flex-col gap-1 ${disabled ? "opacity-50" : ""}`} data-setting={d.key}>
      {label}
      {control}
      <SourceHint t={t} definition={d} shown={shown} onSetting={onSetting} />
    </div>
  );
}

function SourceHint({
  t,
  definition: d,
  shown,
  onSetting,
}: {
  t: FullPanelProps["t"];
  definition: SourceAwareDefinition;
  shown: SettingScalar | undefined | null;
  onSetting: SettingRowProps["onSetting"];
}) {
  if (d.sourceValue === undefined && !d.sourceVaries) return null;
  const prefill = sourcePrefill(d);
  if (prefill !== undefined && prefill !== "" && !equalsInherited(d.key, shown, d.sourceValue)) {
    return (
      <button type="button" className="btn btn-link btn-xs self-start px-0" title={t("Reset to source value")} onClick={() => onSetting(d.key, prefill)}>
        {t("Source: {value}", { value: settingValueLabel(d.key, prefill) })}
      </button>
    );
  }
  if (d.sourceVaries) return <span className="text-xs opacity-70">{t("Varies by file")}</span>;
  if (isEmpty(shown) || equalsInherited(d.key, shown, d.inheritedValue)) return <span className="text-xs opacity-70">{t("Same as source")}</span>;
  return <span className="text-xs opacity-70">{t("Source: {value}", { value: settingValueLabel(d.key, d.sourceValue ?? "") })}</span>;
}

// ---- the quick strip ---------------------------------------------------------------------------------

interface QuickStripProps {
  t: FullPanelProps["t"];
  rules: readonly ConversionRule[];
  input: string;
  output: string;
  inputFormats: readonly string[];
  batch: boolean;
  category: string | null;
  route: ReturnType<typeof findConversionPath>;
  media: readonly SourceProbe[];
  args: string[];
  settings: SettingsValues;
  visibleCompressionControl: string | null;
  shared: ReadonlySet<string> | null;
  onSetting: (key: string, value: SettingScalar) => void;
}

const COMPRESSION_SHOWN = ["compression", "quality", "q:v", "compression_level"];

/** The entries of the strip: one list of definitions per rule, after the page's own controls. */
export function quickEntries(
  p: Omit<QuickStripProps, "t" | "media" | "args" | "settings" | "onSetting"> & { media?: readonly SourceProbe[]; resize?: SettingDefinition | null },
): SettingDefinition[][] {
  const context = { inputFormat: p.input, outputFormat: p.output, category: p.category as never, conversionPath: p.route };
  let entries: SettingDefinition[][] = [];
  for (const rule of p.rules) {
    const element = rule.messageElement;
    if (element === undefined || typeof element === "string") continue;
    const list = (Array.isArray(element) ? element : [element]) as unknown[];
    if (!list.every(isDefinition)) continue;
    let definitions = adaptSettings(list as SettingDefinition[], context);
    if (p.shared) definitions = definitions.filter((d) => p.shared!.has(d.key));
    entries.push(definitions);
  }
  if (p.category === "ico" && p.resize && !entries.some((e) => e.some((d) => d.key === "resize"))) entries.push([{ ...p.resize, key: "ico_size" }]);
  const hiddenControl = p.visibleCompressionControl;
  if (hiddenControl) {
    const hide = hiddenControl === "compression" ? COMPRESSION_SHOWN : [hiddenControl];
    entries = entries.map((e) => e.filter((d) => !hide.includes(d.key)));
    if (p.inputFormats.length > 0 && p.inputFormats.every(isVideoFormat) && isImageFormat(p.output)) {
      const frame = settingsForPair(p.input, p.output).find((d) => d.key === "ss");
      entries = frame ? [[{ ...frame, description: "Frame time (seconds)", compact: true } as SettingDefinition]] : [];
    }
  }
  return entries.filter((e) => e.length > 0).map((e) => capTimeSettings(e, p.media ?? []));
}

const DEFAULT_STRIP_LIMIT = 88;

function QuickStrip(p: QuickStripProps) {
  const { t } = p;
  const strip = useRef<HTMLDivElement>(null);
  const [maxHeight, setMaxHeight] = useState<number | null>(null);
  const resize = p.category === "ico" ? (settingsForPair(p.input, p.output).find((d) => d.key === "resize") ?? null) : null;
  const entries = quickEntries({ ...p, resize });
  const rows = entries.flat();
  const rowKeys = rows.map((d) => d.key).join(",");

  useLayoutEffect(() => {
    const element = strip.current;
    if (!element) return;
    const measure = () => {
      const limit = Number.parseFloat(getComputedStyle(element).getPropertyValue("--quick-settings-limit")) || DEFAULT_STRIP_LIMIT;
      const top = element.getBoundingClientRect().top;
      const bottoms = [...element.children].map((row) => row.getBoundingClientRect().bottom - top);
      setMaxHeight(quickStripHeight(bottoms, limit));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    for (const row of element.children) observer.observe(row);
    return () => observer.disconnect();
  }, [rowKeys]);

  if (rows.length === 0) return null;
  const lastValueOf = (key: string) => {
    for (let i = p.args.length - 2; i >= 0; i--) if (p.args[i] === `-${key}`) return p.args[i + 1];
    return "";
  };
  return (
    <div ref={strip} className="quick-settings flex flex-col gap-1 overflow-auto" style={maxHeight === null ? undefined : { maxHeight }} data-quick-settings>
      {rows.map((d) => {
        const compact = (d as SettingDefinition & { compact?: boolean }).compact;
        const value = p.settings[d.key];
        const label = t((d as SettingDefinition & { inlineLabel?: string }).inlineLabel ?? d.description);
        let control: ReactNode;
        if (compact) {
          const shown = value === "Custom" ? "Custom" : lastValueOf(d.key);
          control = <ConversionSettingControl definition={d} value={shown} compact inlineMenu onChange={(v) => p.onSetting(d.key, v)} />;
        } else if (d.type === "boolean") {
          return (
            <label key={d.key} className="quick-setting flex items-center gap-2 text-xs" data-setting={d.key}>
              <input
                type="checkbox"
                className="checkbox checkbox-xs"
                checked={value === true || (isEmpty(value) && d.default === true)}
                onChange={(event) => p.onSetting(d.key, event.target.checked)}
              />
              {label}
              {d.warning && <span className="text-warning">{t(d.warning)}</span>}
            </label>
          );
        } else if (d.type === "dropdown") {
          const options = (d.options ?? []).map((o) => {
            const label = d.optionLabels?.[String(o)];
            return { value: String(o), label: label === undefined ? String(o) : t(label) };
          });
          const withDefault = p.category === "ico" && d.key === "resize" ? [{ value: "", label: t("Default") }, ...options] : options;
          control = (
            <InlineSettingSelect label={d.description} value={String(value ?? d.default ?? "")} options={withDefault} onChange={(v) => p.onSetting(d.key, v)} />
          );
        } else if (d.type === "slider") {
          const shown = isEmpty(value) ? d.default : value;
          const region = d.regions?.find((r) => Number(shown) >= r.start && Number(shown) <= r.end);
          const points = (d as SettingDefinition & { snapPoints?: number[] }).snapPoints ?? [];
          control = (
            <div className="flex items-center gap-2">
              <input
                type="range"
                className="range range-xs flex-1"
                min={d.min ?? 0}
                max={d.max ?? 100}
                step={d.step ?? 1}
                value={Number(shown ?? d.min ?? 0)}
                aria-label={t("{description} slider", { description: t(d.description) })}
                onChange={(event) => {
                  const n = Number(event.target.value);
                  const near = points.find((point) => Math.abs(point - n) <= 20);
                  p.onSetting(d.key, near ?? n);
                }}
              />
              <InlineSettingNumber
                settingKey={d.key}
                description={d.description}
                value={value}
                min={d.min}
                max={d.max}
                doubleClickToEdit
                className="input-xs w-16"
                onCommit={(v) => p.onSetting(d.key, v)}
                onClear={() => p.onSetting(d.key, "")}
              >
                {isEmpty(value) ? (
                  t("Default")
                ) : (
                  <>
                    {String(value)}
                    {region && <b style={{ color: region.color }}> {t(region.label)}</b>}
                  </>
                )}
              </InlineSettingNumber>
            </div>
          );
        } else {
          control = <ConversionSettingControl definition={d} value={value} compact onChange={(v) => p.onSetting(d.key, v)} />;
        }
        return (
          <div key={d.key} className="quick-setting flex flex-col gap-1 text-xs" data-setting={d.key}>
            <span>{label}</span>
            {control}
            {d.warning && <span className="text-warning">{t(d.warning)}</span>}
          </div>
        );
      })}
    </div>
  );
}
