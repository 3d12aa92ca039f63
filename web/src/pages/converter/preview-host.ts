// The converter page as the host of the editor that lies over its preview area: which files it shows, the
// attach, the answers to the editor's messages, and the edits the user kept there, which the next
// conversion of those files uses. Previews render through the same session as the right-click editor's,
// with the converter's own target and arguments.
import {
  compressionArgs,
  compressionModel,
  cropAvailable,
  desktopCatalogue,
  editArgs,
  plannedRoute,
  formatOfName,
  isAudioFormat,
  isImageFormat,
  isVideoFormat,
  probeSource,
  settingsCategory,
  stripCompressionArgs,
  trimAvailable,
  type ArgList,
  type CompressionModel,
  type CropEdit,
  type Format,
  type NativeInvoke,
  type SourceProbe,
  type TrimEdit,
} from "../../planner";
import { readFfmpegToolPath } from "../../engine/ffmpeg";
import { basename, invoke, stat, type InvokeArgs } from "../../shell/desktop";
import { createPreviewSession, newEditorId, type FileEdit, type PreviewEngine, type PreviewSession } from "../quick/compression-preview";
import { createEmbeddedHost, type EmbeddedGeometry, type EmbeddedHost, type EmbeddedMessage } from "./embedded-editor";
import { converterArgs } from "./run";

export type EditorMode = "preview" | "crop" | "trim" | "compress";

/** What the user kept in the editor for one file. */
export interface KeptEdit {
  crop?: CropEdit;
  trim?: TrimEdit;
  /** 0 to 100, or 101 for the tool's own default */
  strength?: number;
  /** the compression arguments of that strength for the converter's target */
  compression?: ArgList;
  /** those arguments are an audio-only output's, so the page's video options stay */
  audioOnly?: boolean;
}

// The documents the editor's panes draw as styled text, besides PDFs.
const STYLED_DOCUMENTS: ReadonlySet<string> = new Set(["docx", "rtf"]);

/** Whether the page's preview area shows the file: a media file, a picture, a PDF or a Word or RTF document with a path. */
export function isPreviewable(path: string | null): path is string {
  if (!path) return false;
  const format = formatOfName(basename(path));
  return isVideoFormat(format) || isAudioFormat(format) || isImageFormat(format) || format === "pdf" || STYLED_DOCUMENTS.has(format);
}

/** The edits the planner allows for a file converted to the target. */
export function offeredEdits(input: Format, target: Format): { crop: boolean; trim: boolean } {
  const route = plannedRoute(input, target, desktopCatalogue.fromToMappings);
  if (!route || route.length === 0) return { crop: false, trim: false };
  const category = settingsCategory(input, target);
  return {
    crop: cropAvailable({ category, conversionPath: route, inputFormat: input, outputFormat: target }),
    trim: trimAvailable({ category, inputFormat: input, outputFormat: target }),
  };
}

/**
 * The arguments the file converts with: the page's own, the kept trim and strength; the crop goes apart. A
 * kept strength takes the place of the page's own compression options for the target, so that one strength,
 * the editor's, decides how the file is compressed.
 */
export function keptConversion(base: ArgList, kept: KeptEdit | undefined, target?: Format): { extraArgs: ArgList; crop?: CropEdit } {
  const extraArgs = kept?.compression && target ? stripCompressionArgs(base, target, kept.audioOnly === true) : [...base];
  if (kept?.trim) extraArgs.push(...editArgs("trim", { trim: kept.trim }));
  if (kept?.compression) extraArgs.push(...kept.compression);
  return { extraArgs, ...(kept?.crop ? { crop: kept.crop } : {}) };
}

/**
 * The setting the page's quick settings leave out while the editor over the preview area shows its strength
 * for the file, so that the page shows one compression control, the one Convert uses for that file. Image
 * targets carry their compression under one name in the page's settings, whatever the option the tool takes.
 */
export function shownCompressionControl(path: string, target: Format): string | null {
  const model = compressionModel(target, { inputFormat: formatOfName(basename(path)) });
  if (!model?.adjustable) return null;
  return isImageFormat(target) ? "compression" : model.key;
}

const compressionOf = (model: CompressionModel | null, strength: number | undefined): ArgList | undefined =>
  model && strength !== undefined ? compressionArgs(model, strength) : undefined;

/** The page's own controls under an overlay panel, as the editor reports pointer input on them. */
export interface PageControls {
  /** The editor's "remove" panel was clicked at this page point. */
  removeAt(x: number, y: number): void;
  /** Pointer input on the panel over the open target menu, at this page point. */
  menuInput(kind: string, x: number, y: number, delta?: { x: number; y: number; mode: number }): void;
}

export interface PreviewHostOptions {
  /** The editor's texts, read at each attach, so a language chosen meanwhile reaches the native view. */
  labels: () => Record<string, string>;
  controls: PageControls;
  /** The shown file changed (the editor's previous and next buttons), or null when the editor closed. */
  onShown(index: number | null): void;
  /** Tells the page what the editor shows, for the page's own state. */
  onState?(state: { mode: EditorMode; rendered?: { stage: string; content: boolean; path: string } }): void;
  /** The user kept an edit or a strength for a file converted to the target. */
  onKept(path: string, kept: KeptEdit, target: Format): void;
  engine?: PreviewEngine;
}

export interface AttachRequest {
  files: string[];
  index: number;
  target: Format;
  extraArgs: ArgList;
  kept: ReadonlyMap<string, KeptEdit>;
  geometry: EmbeddedGeometry;
  appearance?: string;
}

const nativeInvoke: NativeInvoke = (command, args) => invoke(command, ...([args] as InvokeArgs<typeof command>));

async function probeOf(path: string, target: Format): Promise<SourceProbe | null> {
  if (!isVideoFormat(target) && !isAudioFormat(target)) return null;
  const customPath = await readFfmpegToolPath().catch(() => "");
  return probeSource(path, { invoke: nativeInvoke, stat, customPath }).catch(() => null);
}

// Where the page's own arguments put the strength: the editor's slider starts there and follows them while
// the user has kept no strength of the editor's for the file.
const strengthOfArgs = (model: CompressionModel | null): Record<string, unknown> =>
  model && !model.usingDefault && model.strength !== null ? { strength: model.strength, usingDefault: false } : { usingDefault: true };

/** One editor attached over the page at a time; a new attach or a detach closes the previous one's previews. */
export function createPreviewHost(options: PreviewHostOptions) {
  type Shown = { host: EmbeddedHost; session: PreviewSession; stop: () => void; request: AttachRequest; mode: EditorMode };
  let editor: Shown | null = null;
  let attaching: Promise<void> = Promise.resolve();
  // The edit and strength the editor last reported for the shown file, kept when the user confirms them;
  // whether the user moved the strength since the file was shown.
  let reported: { crop?: CropEdit; trim?: TrimEdit; strength?: number; strengthMoved?: boolean } = {};
  // Whether the page last asked for compact tools, whose every "mode" message is a finished popout.
  let compact = false;
  let model: CompressionModel | null = null;
  let probe: SourceProbe | null = null;

  const close = async () => {
    const current = editor;
    editor = null;
    if (!current) return;
    current.stop();
    await current.host.detach().catch((failure) => console.warn("Could not detach the preview:", failure));
    await current.session.close();
  };

  const pathShown = () => (editor ? editor.request.files[editor.request.index] : undefined);

  // The reported edits the user confirmed become the file's kept edit, which the next conversion uses.
  const keep = (current: Shown, path: string, which: { crop: boolean; trim: boolean; strength: boolean }): KeptEdit => {
    const kept: KeptEdit = { ...current.request.kept.get(path) };
    if (which.crop && reported.crop) kept.crop = reported.crop;
    if (which.trim && reported.trim) kept.trim = reported.trim;
    if (which.strength && reported.strength !== undefined) {
      kept.strength = reported.strength;
      kept.compression = compressionOf(model, reported.strength);
      kept.audioOnly = model?.audioOnly === true;
    }
    current.request = { ...current.request, kept: new Map(current.request.kept).set(path, kept) };
    options.onKept(path, kept, current.request.target);
    return kept;
  };

  const handle = async (message: EmbeddedMessage) => {
    const current = editor;
    if (!current) return;
    const { request } = current;
    const path = pathShown()!;
    switch (message.action) {
      case "preview": {
        const edit = (message.edit ?? {}) as FileEdit;
        if (edit.crop) reported.crop = edit.crop;
        if (edit.trim) reported.trim = edit.trim;
        if (typeof message.strength === "number") reported.strength = message.usingDefault === true ? 101 : message.strength;
        if (message.qualityChanged === true) reported.strengthMoved = true;
        const mode = (message.mode ?? current.mode) as EditorMode;
        // Outside compact tools the strength row stands under the preview itself, with nothing to confirm it
        // by: a strength the user moves there is the file's at once, and Convert uses it.
        if (mode === "preview" && message.qualityChanged === true) keep(current, path, { crop: false, trim: false, strength: true });
        // The render takes the whole edit shown, also when the editor only reports what changed.
        const shown: FileEdit = {};
        const kept = current.request.kept.get(path);
        const crop = reported.crop ?? kept?.crop;
        const trim = reported.trim ?? kept?.trim;
        if (crop) shown.crop = crop;
        if (trim) shown.trim = trim;
        current.session.request({
          editorId: current.host.editorId,
          index: request.index,
          generation: Number(message.generation) || 0,
          // The editor's own mode: a popout shows its strength while the page still stands in preview.
          strength: mode === "compress" ? reported.strength : kept?.strength,
          edit: shown,
          position: message.position as number,
          duration: message.duration as number,
          frameRate: message.frameRate as number,
        });
        return;
      }
      case "rendered":
        options.onState?.({
          mode: current.mode,
          rendered: { stage: String(message.stage ?? ""), content: message.content === true, path: String(message.path ?? "") },
        });
        return;
      case "mode": {
        const mode = message.mode as EditorMode;
        // A finished popout: what the user did in it is confirmed, as with the primary button.
        if (compact) keep(current, path, { crop: !!reported.crop, trim: !!reported.trim, strength: !!reported.strengthMoved });
        current.mode = mode;
        const kept = current.request.kept.get(path) ?? {};
        await current.host.update({ mode, edit: { ...(kept.crop ? { crop: kept.crop } : {}), ...(kept.trim ? { trim: kept.trim } : {}) } });
        options.onState?.({ mode });
        return;
      }
      case "primary": {
        const kept = keep(current, path, { crop: current.mode === "crop", trim: current.mode === "trim", strength: current.mode === "compress" });
        current.mode = "preview";
        await current.host.update({ mode: "preview", edit: { ...(kept.crop ? { crop: kept.crop } : {}), ...(kept.trim ? { trim: kept.trim } : {}) } });
        options.onState?.({ mode: "preview" });
        return;
      }
      case "select": {
        const index = Number(message.index);
        if (!Number.isInteger(index) || index < 0 || index >= request.files.length) return;
        options.onShown(index);
        return;
      }
      case "close":
        await detach();
        options.onShown(null);
        return;
      case "overlay-input": {
        const x = Number(message.x);
        const y = Number(message.y);
        if (message.control === "remove") {
          if (message.kind === "click") options.controls.removeAt(x, y);
        } else if (message.control === "menu") {
          const delta =
            message.kind === "scroll" ? { x: Number(message.deltaX) || 0, y: Number(message.deltaY) || 0, mode: Number(message.deltaMode) || 0 } : undefined;
          options.controls.menuInput(String(message.kind), x, y, delta);
        }
        return;
      }
    }
  };

  async function attachNow(request: AttachRequest) {
    await close();
    reported = {};
    compact = request.geometry.compactTools === true;
    const path = request.files[request.index];
    const input = formatOfName(basename(path));
    const offered = offeredEdits(input, request.target);
    probe = await probeOf(path, request.target);
    model = compressionModel(request.target, { inputFormat: input, args: request.extraArgs, media: probe });
    const editorId = newEditorId();
    const host = createEmbeddedHost(editorId);
    const temporal = request.files.map((file) => {
      const format = formatOfName(basename(file));
      return isVideoFormat(format) || isAudioFormat(format);
    });
    const metadata = await invoke<Record<string, unknown>[]>("quick_editor_metadata", {
      files: request.files,
      mode: offered.crop ? "crop" : "trim",
      video: request.files.map((file) => isVideoFormat(formatOfName(basename(file)))),
      temporal,
    }).catch((failure) => {
      console.warn("Could not read the preview's metadata:", failure);
      return [] as Record<string, unknown>[];
    });
    const session = createPreviewSession({
      editorId,
      files: request.files,
      metadata: [...metadata],
      engine: options.engine,
      plan: (preview, file) => {
        // The page's arguments as they are now: a change of settings asks for a new preview.
        const base = keptConversion(
          editor?.session === session ? editor.request.extraArgs : request.extraArgs,
          { trim: preview.edit?.trim, compression: compressionOf(model, preview.strength), audioOnly: model?.audioOnly === true },
          request.target,
        );
        return {
          path: file,
          inputFormat: formatOfName(basename(file)),
          target: request.target,
          compress: false,
          needsEdit: false,
          extraArgs: base.extraArgs,
        };
      },
      argsFor: (file, item, preview) => converterArgs(file, item.target, { extraArgs: item.extraArgs, crop: preview.edit?.crop }),
    });
    const kept = request.kept.get(path);
    const stop = host.onMessage((message) => void handle(message).catch((failure) => console.warn("The preview could not answer:", failure)));
    editor = { host, session, stop, request, mode: "preview" };
    try {
      await invoke("attach_app_preview", {
        data: {
          editorId,
          files: request.files,
          index: request.index,
          mode: "preview",
          labels: options.labels(),
          metadata,
          crop: offered.crop,
          trim: offered.trim,
          canAdjustCompression: !!model?.adjustable,
          // The shown file's lossless point or range marks the strength row; the others are not shown.
          losslessIndicators: request.files.map((_, index) => (index === request.index ? (model?.lossless ?? null) : null)),
          ...(model
            ? { defaultStrength: model.defaultStrength ?? null, sourceDefault: model.sourceDefault ?? false, encoderAdjustable: model.adjustable }
            : {}),
          ...(kept?.strength === undefined ? strengthOfArgs(model) : kept.strength <= 100 ? { strength: kept.strength } : { usingDefault: true }),
          ...(kept?.crop || kept?.trim ? { edit: { ...(kept.crop ? { crop: kept.crop } : {}), ...(kept.trim ? { trim: kept.trim } : {}) } } : {}),
          outputKind: isAudioFormat(request.target) ? "audio" : isVideoFormat(request.target) ? "video" : "document",
          ...(request.appearance ? { appearance: request.appearance } : {}),
          ...request.geometry,
        },
      });
      await host.layout(request.geometry);
    } catch (failure) {
      if (editor?.host === host) {
        editor = null;
        stop();
        await session.close();
      }
      throw failure;
    }
  }

  async function detach() {
    const run = attaching.then(close);
    attaching = run.catch(() => {});
    await run;
  }

  return {
    /** Shows the file over the page: a new editor at the index, replacing the one shown. */
    attach(request: AttachRequest): Promise<void> {
      const run = attaching.then(() => attachNow(request));
      attaching = run.catch(() => {});
      return run;
    },
    detach,
    /** The page's layout moved: the rectangles and regions that changed go to the editor. */
    layout(geometry: EmbeddedGeometry): Promise<boolean> {
      if (!editor) return Promise.resolve(false);
      if (geometry.compactTools !== undefined) compact = geometry.compactTools;
      return editor.host.layout(geometry);
    },
    /** The page's arguments changed: the editor asks for a new preview with them. */
    async refresh(extraArgs: ArgList) {
      if (!editor) return;
      editor.request = { ...editor.request, extraArgs };
      const path = pathShown()!;
      const { target } = editor.request;
      model = compressionModel(target, { inputFormat: formatOfName(basename(path)), args: extraArgs, media: probe });
      // The slider follows the page's compression as long as the file has no strength of its own.
      const follow = editor.request.kept.get(path)?.strength === undefined ? strengthOfArgs(model) : {};
      await editor.host.update({ ...follow, action: "refresh" });
    },
    get editorId(): string | null {
      return editor?.host.editorId ?? null;
    },
  };
}

export type PreviewHost = ReturnType<typeof createPreviewHost>;
