// The page's one door to the native side: commands, events, the current window, store documents,
// dialogs, files, the shell's open and OS information. The native host injects
// `__QUORVEX_INTERNALS__` at document start; without it the same bundle runs as a plain browser page, where
// this module answers what a browser can (links open in a new tab, titles change, events stay in the
// page) and refuses the rest with one sentence. The planner never imports this module: it is handed what
// it needs.

import type { ByteParts, CommandArgs, CommandName, PluginCommandName } from "./commands.generated";

export type { ByteParts, CommandArgs, CommandName, PluginCommandName };

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface OsInfo {
  platform: string;
  family: string;
  arch: string;
  version: string;
  eol: string;
  exeExtension: string;
  locale?: string | null;
}

export interface DesktopEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

interface Internals {
  readonly label: string;
  readonly os?: OsInfo;
  readonly metadata?: { readonly currentWindow?: { readonly label: string } };
  // Where on the page's own origin a file's bytes are read by GET, when the host serves them that way.
  readonly readPath?: string;
  // Reads a file whole into one array, when the host has a faster way than the GET; rejects as invoke does.
  readonly readFile?: (path: string) => Promise<Uint8Array>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: DesktopEvent) => void): Unlisten;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __QUORVEX_INTERNALS__?: Internals;
  }
}

export const DESKTOP_ONLY = "This action needs the desktop app";

function internals(): Internals | undefined {
  return typeof window === "undefined" ? undefined : window.__QUORVEX_INTERNALS__;
}

function desktopOnly(): Promise<never> {
  return Promise.reject(new Error(DESKTOP_ONLY));
}

export function isDesktop(): boolean {
  return internals() !== undefined;
}

// The window's label from the page metadata; undefined in a browser.
export function windowLabel(): string | undefined {
  const bridge = internals();
  return bridge?.metadata?.currentWindow?.label ?? bridge?.label;
}

// ——— commands and events ———

// What invoke takes after the name: a table command's own argument shape (optional when it has no required
// key), or a loose record for a plugin command.
export type InvokeArgs<K extends CommandName | PluginCommandName> = K extends CommandName
  ? Record<string, never> extends CommandArgs[K]
    ? [args?: CommandArgs[K]]
    : [args: CommandArgs[K]]
  : [args?: Record<string, unknown>];

// What kind of failure a command (or the page's own work) ended with, as the native side names it.
export type FailureKind = "cancelled" | "toolMissing" | "outsideScope" | "invalidArgument" | "toolFailed" | "io" | "failed";

const FAILURE_KINDS: ReadonlySet<string> = new Set<FailureKind>(["cancelled", "toolMissing", "outsideScope", "invalidArgument", "toolFailed", "io", "failed"]);

// A failure with its kind: the message stays the sentence shown to the user, decisions read the kind.
export class CommandError extends Error {
  readonly kind: FailureKind;
  constructor(message: string, kind: FailureKind) {
    super(message);
    this.name = "CommandError";
    this.kind = kind;
  }
}

// The kind of any failure that carries one: a CommandError, or an object of the same shape.
export function failureKind(error: unknown): FailureKind | undefined {
  if (error === null || typeof error !== "object") return undefined;
  const kind = (error as { kind?: unknown }).kind;
  return typeof kind === "string" && FAILURE_KINDS.has(kind) ? (kind as FailureKind) : undefined;
}

// The bridge rejects with a frozen { message, kind }; it is thrown as a CommandError carrying both.
function commandError(failure: unknown): Error {
  if (failure instanceof Error) return failure;
  if (failure !== null && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    return new CommandError((failure as { message: string }).message, failureKind(failure) ?? "failed");
  }
  return new CommandError(String(failure), "failed");
}

// Failures arrive as one English sentence with its kind and are thrown as a CommandError carrying both.
// Names come from the native tables (commands.generated.ts), so a misspelt command does not compile.
export async function invoke<T = unknown, K extends CommandName | PluginCommandName = CommandName | PluginCommandName>(
  cmd: K,
  ...[args = {}]: InvokeArgs<K>
): Promise<T> {
  const bridge = internals();
  if (!bridge) return desktopOnly();
  try {
    return (await bridge.invoke(cmd, args)) as T;
  } catch (failure) {
    throw commandError(failure);
  }
}

// In a browser, events travel only within the page.
const pageListeners = new Map<string, Set<(event: DesktopEvent) => void>>();

function deliverInPage(event: string, payload: unknown) {
  for (const handler of Array.from(pageListeners.get(event) ?? [])) handler({ event, payload });
}

export function listen<T = unknown>(event: string, handler: (event: DesktopEvent<T>) => void): Unlisten {
  const bridge = internals();
  const typed = handler as (event: DesktopEvent) => void;
  if (bridge) return bridge.listen(event, typed);
  let set = pageListeners.get(event);
  if (!set) pageListeners.set(event, (set = new Set()));
  set.add(typed);
  return () => void pageListeners.get(event)?.delete(typed);
}

export function once<T = unknown>(event: string, handler: (event: DesktopEvent<T>) => void): Unlisten {
  const unlisten = listen<T>(event, (heard) => {
    unlisten();
    handler(heard);
  });
  return unlisten;
}

// Files dropped on this window, as the desktop application hands them over: their paths have joined the
// window's file-system scope already. A browser page has no such event; its drops carry File objects.
export const DRAG_DROP_EVENT = "quorvex://drag-drop";

export interface DragDrop {
  paths: string[];
  position: { x: number; y: number };
}

export function onDragDrop(handler: (drop: DragDrop) => void): Unlisten {
  return listen<DragDrop>(DRAG_DROP_EVENT, ({ payload }) => handler({ paths: payload?.paths ?? [], position: payload?.position ?? { x: 0, y: 0 } }));
}

// To every window, this one included.
export async function emit(event: string, payload?: unknown): Promise<void> {
  const bridge = internals();
  if (!bridge) return deliverInPage(event, payload);
  await invoke("plugin:event|emit", { event, payload });
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  if (!internals()) return; // a browser page has no other windows
  await invoke("plugin:event|emit_to", { target, event, payload });
}

// ——— the current window ———

export interface CurrentWindow {
  readonly label: string | undefined;
  close(): Promise<void>;
  setTitle(title: string): Promise<void>;
}

export function currentWindow(): CurrentWindow {
  const label = windowLabel();
  if (!isDesktop()) {
    return {
      label,
      close: async () => window.close(),
      setTitle: async (title) => void (document.title = title),
    };
  }
  return {
    label,
    close: () => invoke<void>("plugin:window|close", { label }),
    setTitle: (title) => invoke<void>("plugin:window|set_title", { label, value: title }),
  };
}

// A request to close this window (its title-bar button, or its own close): while a handler is registered
// the window stays, and unless the handler prevents the request the window is destroyed afterwards. A
// browser page has no such request.
export const CLOSE_REQUESTED_EVENT = "quorvex://close-requested";

export interface CloseRequest {
  preventDefault(): void;
}

export function onCloseRequested(handler: (request: CloseRequest) => void | Promise<void>): Unlisten {
  if (!isDesktop()) return () => {};
  const label = windowLabel();
  const unlisten = listen(CLOSE_REQUESTED_EVENT, () => {
    let prevented = false;
    void (async () => {
      await handler({ preventDefault: () => void (prevented = true) });
      if (!prevented) await invoke("plugin:window|destroy", { label });
    })().catch((failure) => console.error("Could not close the window:", failure));
  });
  invoke("plugin:event|listen", { event: CLOSE_REQUESTED_EVENT }).catch((failure) => console.error("Could not take close requests:", failure));
  return () => {
    unlisten();
    invoke("plugin:event|unlisten", { event: CLOSE_REQUESTED_EVENT }).catch(() => {});
  };
}

// ——— store documents ———

export interface StoreOptions {
  // false: only save() writes the file; a number: the automatic save's delay in milliseconds (100 by default).
  autoSave?: boolean | number;
  defaults?: { [key: string]: Json };
}

interface StoreChange {
  rid: number;
  key: string;
  value: Json;
  exists: boolean;
}

export const STORE_CHANGE_EVENT = "store://change";

// One shared document of the data folder ("settings.json"); native code and every window see the same
// one. get answers undefined for a missing key and null for a stored null.
type StoreCommand = PluginCommandName extends infer P ? (P extends `plugin:store|${infer C}` ? C : never) : never;

export class Store {
  constructor(
    readonly rid: number,
    readonly path: string,
  ) {}

  private call<T>(name: StoreCommand, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:store|${name}` as const, { rid: this.rid, ...args });
  }

  async get<T = Json>(key: string): Promise<T | undefined> {
    const [value, exists] = await this.call<[Json, boolean]>("get", { key });
    return exists ? (value as T) : undefined;
  }
  set(key: string, value: Json): Promise<void> {
    return this.call("set", { key, value });
  }
  has(key: string): Promise<boolean> {
    return this.call("has", { key });
  }
  delete(key: string): Promise<boolean> {
    return this.call("delete", { key });
  }
  clear(): Promise<void> {
    return this.call("clear");
  }
  reset(): Promise<void> {
    return this.call("reset");
  }
  keys(): Promise<string[]> {
    return this.call("keys");
  }
  values(): Promise<Json[]> {
    return this.call("values");
  }
  entries(): Promise<[string, Json][]> {
    return this.call("entries");
  }
  length(): Promise<number> {
    return this.call("length");
  }
  reload(): Promise<void> {
    return this.call("reload");
  }
  save(): Promise<void> {
    return this.call("save");
  }

  // Every change of the document from any window or from native code; value undefined when removed.
  onChange(handler: (key: string, value: Json | undefined) => void): Unlisten {
    return listen<StoreChange>(STORE_CHANGE_EVENT, ({ payload }) => {
      if (payload?.rid === this.rid) handler(payload.key, payload.exists ? payload.value : undefined);
    });
  }

  onKeyChange<T = Json>(key: string, handler: (value: T | undefined) => void): Unlisten {
    return this.onChange((changed, value) => {
      if (changed === key) handler(value as T | undefined);
    });
  }
}

export async function loadStore(path: string, options: StoreOptions = {}): Promise<Store> {
  if (!isDesktop()) return desktopOnly();
  const rid = await invoke<number>("plugin:store|load", { path, options });
  return new Store(rid, path);
}

// Documents a page opened with the default options, by the bridge they were opened through: the application
// keeps a document's handle for as long as it runs, so a page that reads a document often (each
// conversion reads the tools' settings) opens it once, and spares each read a request that waits for a turn
// of the page's event loop. A failed open is tried again next time.
const openedStores = new WeakMap<Internals, Map<string, Promise<Store>>>();

/** The document at `path`, opened once for this page. */
export function openedStore(path: string): Promise<Store> {
  const bridge = internals();
  if (!bridge) return desktopOnly();
  let opened = openedStores.get(bridge);
  if (!opened) openedStores.set(bridge, (opened = new Map()));
  const kept = opened.get(path);
  if (kept) return kept;
  const loading = loadStore(path);
  opened.set(path, loading);
  loading.catch(() => {
    if (opened.get(path) === loading) opened.delete(path);
  });
  return loading;
}

// ——— dialogs ———

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
}

// The chosen path(s), or null when the user cancelled.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  if (!isDesktop()) return window.alert(text);
  await invoke("plugin:dialog|message", { message: text, ...options });
}

// ——— files and paths ———

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null;
}

export function stat(path: string): Promise<FileInfo> {
  return invoke("plugin:fs|stat", { path });
}

export function exists(path: string): Promise<boolean> {
  return invoke("plugin:fs|exists", { path });
}

// The host's web process reads the file whole into the page where it can; else the host streams it as the
// body of a GET on the page's own origin, checked as the command is, a refusal's body being the command's
// failure. Without either door the command answers, its bytes carried as text of one character per byte (a
// Uint8Array from the bridge, or a plain array of byte values).
export async function readFile(path: string): Promise<Uint8Array> {
  const whole = internals()?.readFile;
  if (whole) {
    try {
      return await whole(path);
    } catch (failure) {
      throw commandError(failure);
    }
  }
  const readPath = internals()?.readPath;
  if (readPath) return readOverGet(readPath, path);
  const bytes = await invoke<Uint8Array | number[]>("plugin:fs|read_file", { path });
  return bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
}

const getFile = (readPath: string, path: string) =>
  fetch(`${readPath}?path=${encodeURIComponent(path)}`, { headers: { "X-Quorvex-Read": "1" }, cache: "no-store" });

// A refused read answers with the command's failure as its body.
async function readRefusal(response: Response): Promise<Error> {
  let failure: unknown;
  try {
    failure = JSON.parse(await response.text());
  } catch {
    failure = `The file could not be read (${response.status})`;
  }
  return commandError(failure);
}

async function readOverGet(readPath: string, path: string): Promise<Uint8Array> {
  const response = await getFile(readPath, path);
  if (!response.ok) throw await readRefusal(response);
  return bodyBytes(response);
}

// The body, copied piece by piece into one buffer of the size the host announces: arrayBuffer() keeps every
// piece until the end and then copies them all, twice the file at once.
async function bodyBytes(response: Response): Promise<Uint8Array> {
  const size = Number(response.headers.get("Content-Length") ?? NaN);
  if (!response.body || !Number.isSafeInteger(size) || size < 0) return new Uint8Array(await response.arrayBuffer());
  const bytes = new Uint8Array(size);
  const reader = response.body.getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > size) {
      await reader.cancel().catch(() => {});
      throw new CommandError("The file grew while it was read", "io");
    }
    bytes.set(value, at);
    at += value.length;
  }
  return at === size ? bytes : bytes.subarray(0, at);
}

/**
 * The start of a file, read until `enough` holds for the bytes arrived so far or `limit` bytes have come;
 * the rest is never read. `ended` says the file ended within them. Null where the host does not stream a
 * file to the page: the caller reads it whole.
 */
export async function readFileHead(path: string, enough: (head: Uint8Array) => boolean, limit: number): Promise<{ bytes: Uint8Array; ended: boolean } | null> {
  const readPath = internals()?.readPath;
  if (!readPath) return null;
  const response = await getFile(readPath, path);
  if (!response.ok) throw await readRefusal(response);
  if (!response.body) return { bytes: new Uint8Array(await response.arrayBuffer()), ended: true };
  const reader = response.body.getReader();
  let head = new Uint8Array(0);
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return { bytes: head, ended: true };
      const joined = new Uint8Array(head.length + value.length);
      joined.set(head);
      joined.set(value, head.length);
      head = joined;
      if (head.length >= limit || enough(head)) return { bytes: head, ended: false };
    }
  } finally {
    await reader.cancel().catch(() => {});
  }
}

export function readTextFile(path: string): Promise<string> {
  return invoke("plugin:fs|read_text_file", { path });
}

// The bridge carries a Uint8Array argument as bytes beside the message, not as an array of numbers.
// createNew: make the file only where none stands, never replacing one that appeared meanwhile.
export async function writeFile(path: string, data: Uint8Array, options: { createNew?: boolean } = {}): Promise<void> {
  await invoke("plugin:fs|write_file", options.createNew ? { path, data, options } : { path, data });
}

export async function writeTextFile(path: string, text: string): Promise<void> {
  await invoke("plugin:fs|write_text_file", { path, data: text });
}

export async function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke("plugin:fs|remove", { path, options });
}

// Without recursive, a folder that already stands is a failure: the caller has made the folder its own.
export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke("plugin:fs|mkdir", { path, options });
}

// ——— HTTP ———

export interface HttpAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  bytes: Uint8Array;
}

// A GET through the native HTTP plugin, which holds it to a size cap and a time limit. An abort stops the
// request under way on the native side and fails with the signal's reason.
export async function httpFetch(url: string, { signal }: { signal?: AbortSignal } = {}): Promise<HttpAnswer> {
  signal?.throwIfAborted();
  const rid = await invoke<number>("plugin:http|fetch", { clientConfig: { method: "GET", url, headers: [] } });
  const stop = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
  signal?.addEventListener("abort", stop, { once: true });
  try {
    const head = await invoke<Omit<HttpAnswer, "bytes">>("plugin:http|fetch_send", { rid });
    signal?.throwIfAborted();
    const bytes = await invoke<Uint8Array | number[]>("plugin:http|fetch_read_body", { rid });
    return { ...head, bytes: bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes) };
  } catch (failure) {
    signal?.throwIfAborted();
    throw failure;
  } finally {
    signal?.removeEventListener("abort", stop);
  }
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export function readDir(path: string): Promise<DirEntry[]> {
  return invoke("plugin:fs|read_dir", { path });
}

export function joinPath(...parts: string[]): string {
  const joined = parts.filter((part) => part !== "").join("/");
  return joined.replace(/\/{2,}/g, "/");
}

export function dirname(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const at = trimmed.lastIndexOf("/");
  if (at < 0) return ".";
  return at === 0 ? "/" : trimmed.slice(0, at);
}

// A file name's bytes that are not UTF-8 reach the page each as one code point of U+10FE80..U+10FEFF, so that
// the name goes back to the application exactly; control characters (a line feed) are the name's own too.
const MARKED_BYTE = /[\u{10FE80}-\u{10FEFF}]/gu;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/g;

/** A sentence as the user reads it: a byte of a name that is no character is the replacement character. */
export function shownText(text: string): string {
  return text.replace(MARKED_BYTE, "\uFFFD");
}

/** A name or path as the user reads it: shownText, and a control character as its visible picture
 * ("two␊lines.wav"). What the page sends back stays the name itself. */
export function shownName(name: string): string {
  return shownText(name).replace(CONTROL, (c) => String.fromCharCode(c === "\u007f" ? 0x2421 : 0x2400 + c.charCodeAt(0)));
}

export function basename(path: string, extension?: string): string {
  const name = path.replace(/\/+$/, "").split("/").pop() ?? "";
  return extension && name.endsWith(extension) && name !== extension ? name.slice(0, -extension.length) : name;
}

// ——— opener and shell ———

const SYSTEM_ADDRESS = /^(https?:|mailto:|tel:)/i;

function openInBrowser(address: string): void {
  if (!SYSTEM_ADDRESS.test(address)) throw new Error(DESKTOP_ONLY);
  window.open(address, "_blank", "noopener,noreferrer");
}

// The shell plugin's open: an address or a path, optionally with a named program.
export async function shellOpenCommand(path: string, withProgram?: string): Promise<void> {
  if (!isDesktop()) return openInBrowser(path);
  await invoke("plugin:shell|open", { path, with: withProgram });
}

/** A file the window may reach, opened in the desktop's default application for its type. */
export async function openInDefaultApplication(path: string): Promise<void> {
  await invoke("plugin:opener|open_path", { path });
}

/** A file the window may reach, shown selected in the file manager. */
export async function revealInFileManager(path: string): Promise<void> {
  await invoke("plugin:opener|reveal_item_in_dir", { path });
}

// Links to http, https, mailto and tel addresses that open in a new window go to the system instead.
export function installExternalLinkHandler(root: HTMLElement = document.body): Unlisten {
  if (!isDesktop()) return () => {};
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const anchor = (event.target as Element | null)?.closest?.("a");
    const href = anchor?.getAttribute("href");
    if (!anchor || !href || anchor.target !== "_blank" || !SYSTEM_ADDRESS.test(href)) return;
    event.preventDefault();
    shellOpenCommand(href).catch((failure) => console.error(failure));
  };
  root.addEventListener("click", onClick);
  return () => root.removeEventListener("click", onClick);
}

// ——— operating system ———

// The OS plugin's platform name ("linux"); "browser" outside the desktop app.
export function platform(): string {
  if (!isDesktop()) return "browser";
  const name = internals()?.os?.platform;
  if (typeof name !== "string" || name === "") throw new Error("The page has no OS information");
  return name;
}

export function osInfo(): OsInfo | undefined {
  return internals()?.os;
}

// The system's language tag, as the OS plugin answers it now, or null when the system names none.
export async function osLocale(): Promise<string | null> {
  if (!isDesktop()) return typeof navigator === "undefined" ? null : (navigator.language ?? null);
  const locale = await invoke<unknown>("plugin:os|locale");
  return typeof locale === "string" && locale !== "" ? locale : null;
}
