// The page's door to the native side. The native host injects `__QUORVEX_INTERNALS__` at document start;
// without it the bundle runs as a plain browser page.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

interface Internals {
  readonly label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __QUORVEX_INTERNALS__?: Internals;
  }
}

function internals(): Internals | undefined {
  return typeof window === "undefined" ? undefined : window.__QUORVEX_INTERNALS__;
}

export function isDesktop(): boolean {
  return internals() !== undefined;
}

export function currentLabel(): string | undefined {
  return internals()?.label;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = internals();
  if (!bridge) throw new Error("This action needs the desktop app");
  return (await bridge.invoke(cmd, args)) as T;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const bridge = internals();
  if (!bridge) return () => {};
  return bridge.listen(event, handler as (payload: unknown) => void);
}
