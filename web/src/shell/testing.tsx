// Test helpers of the shell: a fake native side behind `__QUORVEX_INTERNALS__` (store documents in memory,
// change events, hooks that delay or fail a command) and a small React renderer. Only tests import this.
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { failureKind, type ByteParts, type DesktopEvent, type Json, type OsInfo } from "./desktop";
import { CONVERTER_WINDOW_LABEL } from "./labels";

// A failure as the bridge hands it to the page: a frozen sentence and kind.
const rejection = (failure: unknown) =>
  Object.freeze({ message: failure instanceof Error ? failure.message : String(failure), kind: failureKind(failure) ?? "failed" });

type Hook = (args: Record<string, unknown>) => Promise<void> | void;

// A command meets bytes a page hands over in parts as the bytes themselves, as the bridge delivers them.
async function withPartsGathered(args: Record<string, unknown>): Promise<Record<string, unknown>> {
  const out = { ...args };
  for (const [key, value] of Object.entries(args)) {
    if (value === null || typeof value !== "object" || typeof (value as ByteParts).parts !== "function") continue;
    const { size, parts } = value as ByteParts;
    const bytes = new Uint8Array(size);
    let at = 0;
    for await (const part of parts()) {
      bytes.set(part, at);
      at += part.length;
    }
    if (at !== size) throw rejection(new Error(`${key} held ${at} bytes, not the ${size} it announced`));
    out[key] = bytes;
  }
  return out;
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeDesktop {
  readonly calls: Call[] = [];
  // Per command ("plugin:store|get"): runs before the command takes effect (after a read has taken its
  // value) and may hold it; a throw fails it with that sentence.
  readonly hooks = new Map<string, Hook>();
  // Per command: answers it (after its hook); a throw fails it with that sentence.
  readonly handlers = new Map<string, (args: Record<string, unknown>) => unknown>();
  // Store documents by path, and what each save wrote.
  readonly documents = new Map<string, Map<string, Json>>();
  readonly saved = new Map<string, Record<string, Json>[]>();
  private readonly listeners = new Map<string, Set<(event: DesktopEvent) => void>>();
  private readonly rids = new Map<number, string>();

  constructor(
    readonly label = CONVERTER_WINDOW_LABEL,
    readonly os: Partial<OsInfo> | null = { platform: "linux", family: "unix", arch: "x86_64", locale: null },
  ) {}

  install(): () => void {
    const internals = {
      label: this.label,
      ...(this.os ? { os: this.os } : {}),
      metadata: {
        currentWindow: { label: this.label },
        currentWebview: { label: this.label, windowLabel: this.label },
      },
      invoke: (cmd: string, args: Record<string, unknown> = {}) => this.invoke(cmd, args),
      listen: (event: string, handler: (event: DesktopEvent) => void) => {
        let set = this.listeners.get(event);
        if (!set) this.listeners.set(event, (set = new Set()));
        set.add(handler);
        return () => void set.delete(handler);
      },
      emit: (event: string, payload: unknown) => this.invoke("plugin:event|emit", { event, payload }),
      emitTo: (target: string, event: string, payload: unknown) => this.invoke("plugin:event|emit_to", { target, event, payload }),
    };
    window.__QUORVEX_INTERNALS__ = internals as unknown as Window["__QUORVEX_INTERNALS__"];
    return () => {
      delete window.__QUORVEX_INTERNALS__;
    };
  }

  // An event as the native side sends it.
  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  deliver(event: string, payload: unknown) {
    for (const handler of Array.from(this.listeners.get(event) ?? [])) handler({ event, payload });
  }

  document(path: string): Map<string, Json> {
    let doc = this.documents.get(path);
    if (!doc) this.documents.set(path, (doc = new Map()));
    return doc;
  }

  calledWith(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  // A change made elsewhere (another window, native code): the document changes and the event arrives.
  changeElsewhere(path: string, key: string, value?: Json) {
    if (value === undefined) this.document(path).delete(key);
    else this.document(path).set(key, value);
    this.announce(path, key, value);
  }

  private announce(path: string, key: string, value: Json | undefined) {
    const rid = [...this.rids].find(([, p]) => p === path)?.[0];
    if (rid === undefined) return;
    const payload = { rid, path, key, value: value ?? null, exists: value !== undefined };
    // The real bridge delivers events after the command that caused them has answered.
    setTimeout(() => {
      for (const handler of Array.from(this.listeners.get("store://change") ?? [])) {
        handler({ event: "store://change", payload });
      }
    }, 0);
  }

  private async invoke(cmd: string, sent: Record<string, unknown>): Promise<unknown> {
    const args = await withPartsGathered(sent);
    this.calls.push({ cmd, args });
    const path = this.rids.get(args.rid as number);
    const key = args.key as string;
    // A read takes the value when the native side handles it; a held answer arrives later unchanged.
    const read = cmd === "plugin:store|get" ? this.document(path!).get(key) : undefined;
    const hook = this.hooks.get(cmd);
    try {
      await hook?.(args);
    } catch (failure) {
      throw rejection(failure);
    }
    const handler = this.handlers.get(cmd);
    if (handler) {
      try {
        return await handler(args);
      } catch (failure) {
        throw rejection(failure);
      }
    }
    switch (cmd) {
      case "plugin:store|load": {
        const existing = [...this.rids].find(([, p]) => p === args.path)?.[0];
        if (existing !== undefined) return existing;
        const rid = this.rids.size + 1;
        this.rids.set(rid, args.path as string);
        this.document(args.path as string);
        return rid;
      }
      case "plugin:store|get":
        return read === undefined ? [null, false] : [read, true];
      case "plugin:store|set":
        this.document(path!).set(key, args.value as Json);
        this.announce(path!, key, args.value as Json);
        return null;
      case "plugin:store|save": {
        const list = this.saved.get(path!) ?? [];
        list.push(Object.fromEntries(this.document(path!)));
        this.saved.set(path!, list);
        return null;
      }
      case "plugin:os|locale":
        return this.os?.locale ?? null;
      case "plugin:shell|open":
      case "plugin:event|listen":
      case "plugin:event|unlisten":
      case "plugin:event|emit":
      case "plugin:event|emit_to":
        return null;
      default:
        throw rejection(`Command ${cmd} not found`);
    }
  }
}

// A promise with its resolve and reject, for holding a command until a test lets it go.
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  rerender(element: ReactElement): void;
  unmount(): void;
}

export function render(element: ReactElement): Rendered {
  const container = document.createElement("div");
  document.body.appendChild(container);
  let root: Root;
  act(() => {
    root = createRoot(container);
    root.render(element);
  });
  return {
    container,
    rerender: (next) => act(() => root.render(next)),
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

// Lets pending promises, timers of 0 ms and the renders they cause run.
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

// Local storage as a page meets it when the engine refuses it: every access throws. Returns the undo.
export function withoutLocalStorage(): () => void {
  const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
  Object.defineProperty(window, "localStorage", {
    configurable: true,
    get() {
      throw new DOMException("The operation is insecure.", "SecurityError");
    },
  });
  return () => Object.defineProperty(window, "localStorage", original);
}
