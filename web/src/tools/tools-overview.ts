// What the pages know of the outside tools: the overview the native side answers, kept current from its
// events, with the install and cancel actions. The tool-setup page and the converter's missing-tools
// notice share it.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ToolHost } from "../planner";
import { invoke, listen, loadStore, type Json, type Unlisten } from "../shell/desktop";
import { formatSize } from "../shell/sizes";

export interface InstallProgress {
  tool: string;
  phase?: string;
  percent?: number;
  overallPercent: number;
  [key: string]: unknown;
}

export interface InstallFailure {
  tool: string;
  error: string;
}

export interface InstallState {
  running: boolean;
  queue: string[];
  overallPercent: number;
  current?: InstallProgress | null;
  completed: string[];
  failed: InstallFailure[];
}

export interface DetectedTool {
  path: string;
  version?: string | null;
  source?: string;
  [key: string]: unknown;
}

export interface ToolInfo {
  id: string;
  name?: string | null;
  installed: boolean;
  detected?: DetectedTool | null;
  bundleVersion?: string | null;
  downloadSize?: number | null;
  license?: string | null;
  homepage?: string | null;
  origin?: string | null;
  installable: boolean;
  updateAvailable: boolean;
  // The catalogue's, the platform's and detection's notes on the tool, one a line; empty without any.
  notes?: string;
  severity?: string | null;
}

export interface ToolsOverview {
  platform: string;
  bundle?: string | null;
  bundleError?: string | null;
  releaseUrl?: string | null;
  sourcesUrl?: string | null;
  tools: ToolInfo[];
  install: InstallState;
}

export interface ToolsHook {
  overview: ToolsOverview | null;
  loading: boolean;
  error: unknown;
  progress: Record<string, InstallProgress>;
  checkingTools: string[];
  finished: InstallState | null;
  installing: boolean;
  install: (tools: string[]) => Promise<void>;
  cancel: () => Promise<void>;
  refresh: (force?: boolean, options?: { silent?: boolean }) => Promise<ToolsOverview>;
}

export const TOOLS_EVENTS = {
  detection: "tools://detection-progress",
  progress: "tools://install-progress",
  finished: "tools://install-finished",
  changed: "tools://changed",
  catalogue: "tools://catalogue-changed",
} as const;

// The tools whose presence means the optional dependencies are in place.
const OPTIONAL_DEPENDENCIES = ["ffmpeg", "pandoc", "magick"];

async function noteOptionalDependencies(overview: ToolsOverview): Promise<void> {
  const installed = (id: string) => overview.tools?.some((row) => row.id === id && row.installed) ?? false;
  if (!OPTIONAL_DEPENDENCIES.every(installed)) return;
  const store = await loadStore("settings.json");
  await store.set("installed_optional_dependencies", { value: true } as Json);
  await store.save();
}

export async function installedToolIds(refresh = false, among?: readonly string[]): Promise<string[]> {
  return invoke<string[]>("installed_tools", among ? { refresh, tools: [...among] } : { refresh });
}

// The page's one way of asking which tools it has and on which platform, so the platform key is asked
// once per page however many parts of it need the answer.
export const nativeToolHost: ToolHost = {
  installedTools: (among) => installedToolIds(false, among),
  platform: () => invoke<string>("get_user_os"),
};

// Resolves with the end of the next install run, then stops listening.
export function waitForInstallFinished(): Promise<InstallState> {
  return new Promise((resolve) => {
    const unlisten = listen<InstallState>(TOOLS_EVENTS.finished, (event) => {
      unlisten();
      resolve(event.payload);
    });
  });
}

/** A download's size by the one size rule of every window; empty for none. */
export function formatDownloadSize(bytes: number | null | undefined): string {
  return bytes ? formatSize(bytes) : "";
}

export function useToolsOverview(): ToolsHook {
  const [overview, setOverview] = useState<ToolsOverview | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<unknown>(null);
  const [progress, setProgress] = useState<Record<string, InstallProgress>>({});
  const [checkingTools, setCheckingTools] = useState<string[]>([]);
  const [finished, setFinished] = useState<InstallState | null>(null);
  const loads = useRef(0);
  const mounted = useRef(true);

  const refresh = useCallback(async (force = false, { silent = false }: { silent?: boolean } = {}) => {
    const load = ++loads.current;
    const newest = () => mounted.current && load === loads.current;
    if (!silent) setLoading(true);
    setError(null);
    try {
      const answer = await invoke<ToolsOverview>("tools_overview", { refresh: force });
      if (newest()) {
        setOverview(answer);
        const current = answer.install?.current;
        if (current) setProgress((known) => ({ ...known, [current.tool]: current }));
        noteOptionalDependencies(answer).catch((failure) => console.error("Could not note the optional dependencies:", failure));
      }
      return answer;
    } catch (failure) {
      if (newest()) setError(failure);
      throw failure;
    } finally {
      if (newest()) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    const unlistens: Unlisten[] = [];
    let active = true;
    const logged = (what: string) => (failure: unknown) => console.error(what, failure);
    const registrations: Array<Promise<Unlisten> | Unlisten> = [
      listen<{ pending?: string[] }>(TOOLS_EVENTS.detection, (event) => setCheckingTools(event.payload?.pending ?? [])),
      listen<InstallProgress>(TOOLS_EVENTS.progress, (event) => {
        const report = event.payload;
        setProgress((known) => ({ ...known, [report.tool]: report }));
        setOverview((shown) => (shown ? { ...shown, install: { ...shown.install, current: report, overallPercent: report.overallPercent } } : shown));
      }),
      listen<InstallState>(TOOLS_EVENTS.finished, (event) => {
        setFinished(event.payload);
        setOverview((shown) => (shown ? { ...shown, install: event.payload } : shown));
      }),
      listen(TOOLS_EVENTS.changed, () => void refresh(false).catch(logged("Could not reload the tools:"))),
      listen(TOOLS_EVENTS.catalogue, () => void refresh(false, { silent: true }).catch(logged("Could not reload the tool catalogue:"))),
    ];
    // A listener whose registration ends after unmount goes at once; the first load waits for all of
    // them, so that no event sent during it is missed.
    Promise.all(
      registrations.map(async (registration) => {
        const unlisten = await registration;
        if (active) unlistens.push(unlisten);
        else unlisten();
      }),
    ).then(() => {
      if (active) refresh(false).catch(logged("Could not load the tools:"));
    });
    return () => {
      active = false;
      mounted.current = false;
      for (const unlisten of unlistens.splice(0)) unlisten();
    };
  }, [refresh]);

  const install = useCallback(
    async (tools: string[]) => {
      setFinished(null);
      setProgress((known) => Object.fromEntries(Object.entries(known).filter(([tool]) => !tools.includes(tool))));
      setOverview((shown) => (shown ? { ...shown, install: { running: true, queue: tools, completed: [], failed: [], overallPercent: 0 } } : shown));
      try {
        await invoke("install_tools", { tools });
      } catch (failure) {
        setOverview((shown) => (shown ? { ...shown, install: { ...shown.install, running: false } } : shown));
        await refresh(false).catch(() => undefined);
        throw failure;
      }
    },
    [refresh],
  );

  const cancel = useCallback(async () => {
    await invoke("cancel_tool_install");
  }, []);

  return {
    overview,
    loading,
    error,
    progress,
    checkingTools,
    finished,
    installing: overview?.install?.running ?? false,
    install,
    cancel,
    refresh,
  };
}
