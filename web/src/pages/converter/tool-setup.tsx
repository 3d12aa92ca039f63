// The converter window's side of tool setup: setup opens at start until this version finished it, and the
// missing-tools notice keeps to what the tools overview says, so it clears once the tools are there.
import { useEffect } from "react";
import { TOOL_DISPLAY_NAMES } from "../../planner";
import { invoke, windowLabel } from "../../shell/desktop";
import { useLanguage } from "../../shell/i18n";
import { isConverterWindow } from "../../shell/labels";
import { useToolsOverview } from "../../tools/tools-overview";

export function useStartupToolSetup(local: boolean) {
  useEffect(() => {
    if (!local || !isConverterWindow(windowLabel())) return;
    (async () => {
      try {
        if (await invoke<boolean>("tool_setup_required")) await invoke("open_tool_setup", { firstRun: true, autoInstall: false });
      } catch (failure) {
        console.warn("Could not open tool setup:", failure);
      }
    })();
  }, [local]);
}

// Shown only while a conversion found tools missing; a tool the overview reports installed drops out.
export function MissingToolsNotice({ tools }: { tools: string[] }) {
  const { t } = useLanguage();
  const { overview } = useToolsOverview();
  const installed = new Set(overview?.tools.filter((tool) => tool.installed).map((tool) => tool.id) ?? []);
  const still = tools.filter((tool) => !installed.has(tool));
  if (still.length === 0) return null;
  return (
    <div id="missing-tools" className="alert alert-warning flex flex-wrap items-center justify-between text-sm">
      <span>
        {t("This conversion needs {tools}.", { tools: still.map((tool) => (TOOL_DISPLAY_NAMES as Record<string, string>)[tool] ?? tool).join(", ") })}
      </span>
      <button type="button" className="btn btn-sm" onClick={() => void invoke("open_tool_setup", { firstRun: false, autoInstall: true }).catch(() => {})}>
        {t("Set up tools")}
      </button>
    </div>
  );
}
