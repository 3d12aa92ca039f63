// The converter page's side of the editor that lies over it: where the page's placeholders are, which of
// its regions the native views must leave alone (an open menu, the round remove buttons of the file list),
// and the documents that carry both to the editor. The page keeps the layout; the editor follows it.
import { invoke, listen, type Unlisten } from "../../shell/desktop";

export const EMBEDDED_EVENT = "app-preview://event";

/** A rectangle in CSS pixels from the top-left corner of the page's viewport. */
export interface PageRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Colours of a native close button by state. */
export interface CloseStyle {
  normal: string;
  hover: string;
  press: string;
  foreground: string;
}

export interface Exclusion extends PageRect {
  shape?: "circle";
  nativeClose?: boolean;
  closeStyle?: CloseStyle;
  enabled?: boolean;
  title?: string;
}

export interface EmbeddedGeometry {
  rect?: PageRect;
  afterRect?: PageRect;
  controlsRect?: PageRect | null;
  split?: boolean;
  visible?: boolean;
  exclusions?: Exclusion[];
  viewportHeight?: number;
  /** Tool buttons open the editor's popout and its inline strength and edit rows stay folded away. */
  compactTools?: boolean;
}

export interface EmbeddedMessage {
  editorId: string;
  action: string;
  [key: string]: unknown;
}

export function pageRect(element: Element): PageRect {
  const box = element.getBoundingClientRect();
  return { x: box.left, y: box.top, width: box.width, height: box.height };
}

/** An open menu of the page: cut out of the native views. */
export const menuExclusion = (menu: Element): Exclusion => pageRect(menu);

/** A round remove button of the file list, drawn by the editor as a native close button in the page's colours. */
export function removeButtonExclusion(
  button: Element,
  closeStyle: CloseStyle,
  { title, enabled = true }: { title?: string; enabled?: boolean } = {},
): Exclusion {
  return { ...pageRect(button), shape: "circle", nativeClose: true, closeStyle, enabled, ...(title ? { title } : {}) };
}

const GEOMETRY_KEYS = ["rect", "afterRect", "controlsRect", "split", "visible", "exclusions", "viewportHeight", "compactTools"] as const;

export type SendUpdate = (document: Record<string, unknown>) => Promise<unknown>;

export interface EmbeddedHost {
  readonly editorId: string;
  /** Sends the geometry keys that changed since the last layout; answers whether anything was sent. */
  layout(geometry: EmbeddedGeometry): Promise<boolean>;
  /** Any other update (mode, edit, strength, primary title, actions). */
  update(document: Record<string, unknown>): Promise<unknown>;
  /** The editor's messages for this editor only. */
  onMessage(handler: (message: EmbeddedMessage) => void): Unlisten;
  detach(): Promise<unknown>;
}

export function createEmbeddedHost(editorId: string, send: SendUpdate = (data) => invoke("update_app_preview", { data })): EmbeddedHost {
  const last = new Map<string, string>();
  return {
    editorId,
    async layout(geometry) {
      const changed: Record<string, unknown> = {};
      for (const key of GEOMETRY_KEYS) {
        if (!(key in geometry)) continue;
        const text = JSON.stringify(geometry[key] ?? null);
        if (last.get(key) === text) continue;
        changed[key] = geometry[key] ?? null;
      }
      if (Object.keys(changed).length === 0) return false;
      // The editor lays its views out again only with a rectangle, also when just the arrangement changed.
      if ("compactTools" in changed && geometry.rect && !("rect" in changed)) changed.rect = geometry.rect;
      await send({ ...changed, editorId });
      for (const key of Object.keys(changed)) last.set(key, JSON.stringify(changed[key]));
      return true;
    },
    update: (document) => send({ ...document, editorId }),
    onMessage: (handler) =>
      listen<EmbeddedMessage>(EMBEDDED_EVENT, ({ payload }) => {
        if (payload && typeof payload === "object" && payload.editorId === editorId) handler(payload);
      }),
    async detach() {
      last.clear();
      return send({ action: "detach", editorId });
    },
  };
}
