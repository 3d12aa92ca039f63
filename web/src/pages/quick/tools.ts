// Before a right-click job converts: the outside tools it needs and lacks, offered for download in a prompt
// (or the tool setup, when one cannot be downloaded here).
import { conversionLabel, missingToolsFor, TOOL_DISPLAY_NAMES, type InstallableTool, type ToolHost } from "../../planner";
import { invoke } from "../../shell/desktop";
import { english, type Translator } from "../../shell/i18n/translate";
import { formatDownloadSize, nativeToolHost, waitForInstallFinished, type ToolInfo, type ToolsOverview } from "../../tools/tools-overview";
import { prompt, type Notify } from "./dialogs";
import type { PlanItem, QuickJob } from "./job-types";
import { failureLine } from "./summary";

/** The tools these items need and this computer lacks; asking never prompts, so it may start early. */
export async function missingFor(items: readonly PlanItem[], host: ToolHost = nativeToolHost): Promise<InstallableTool[]> {
  const byTarget = new Map<string, string[]>();
  for (const item of items) byTarget.set(item.target, [...(byTarget.get(item.target) ?? []), item.inputFormat]);
  const missing = new Set<InstallableTool>();
  for (const [target, inputs] of byTarget) {
    try {
      for (const tool of await missingToolsFor(inputs, target, host)) missing.add(tool);
    } catch (failure) {
      console.warn("Could not check the tools of a right-click job:", failure);
    }
  }
  return [...missing];
}

/** Whether the job goes on; `asked` is the answer of `missingFor` for these items when it was asked early. */
export async function ensureJobTools(
  job: QuickJob,
  items: readonly PlanItem[],
  notify: Notify,
  t: Translator = english,
  host: ToolHost = nativeToolHost,
  asked: Promise<InstallableTool[]> = missingFor(items, host),
): Promise<boolean> {
  const missing = await asked;
  if (missing.length === 0) return true;
  const overview = await invoke<ToolsOverview>("tools_overview", { refresh: false }).catch(() => null);
  const rows = missing.map(
    (tool): ToolInfo => overview?.tools?.find((row) => row.id === tool) ?? { id: tool, installable: false, installed: false, updateAvailable: false },
  );
  const nameOf = (row: ToolInfo) => row.name || TOOL_DISPLAY_NAMES[row.id as InstallableTool] || row.id;
  const programs = rows.map(nameOf).join(" + ");
  const conversion = conversionLabel(
    items.map((item) => item.inputFormat),
    items[0].target,
  );
  const title = t("{conversion} needs {programs}", { conversion, programs });

  if (rows.some((row) => !row.installable)) {
    const choice = await prompt(title, t("Some tools aren't available as downloads for this computer. Open setup for manual installation options."), [
      t("Open setup"),
      t("Try anyway"),
      t("Cancel"),
    ]);
    if (choice === 0) {
      await invoke("open_tool_setup", { firstRun: false, autoInstall: false }).catch((failure) => console.warn("Could not open the tool setup:", failure));
      return false;
    }
    return choice === 1;
  }

  const size = formatDownloadSize(rows.reduce((sum, row) => sum + (row.downloadSize ?? 0), 0)) || "…";
  const choice = await prompt(
    title,
    t("Add it now and this conversion will continue automatically. It downloads once ({size}) and needs no admin password.", { size }),
    [t("Add {programs}", { programs }), t("Try anyway"), t("Cancel")],
  );
  if (choice === 1) return true;
  if (choice !== 0) return false;

  await notify(t("Adding {programs}…", { programs }), t("Your conversion will continue when it's ready."));
  const finished = waitForInstallFinished();
  try {
    await invoke("install_tools", { tools: missing });
  } catch (failure) {
    await prompt(t("Couldn't add {programs}", { programs }), failure instanceof Error ? failure.message : String(failure), [t("Close")]);
    return false;
  }
  const state = await finished;
  const failures = (state?.failed ?? []).filter((failure) => (missing as string[]).includes(failure.tool));
  if (failures.length === 0) return true;
  const lines = failures.map((failure) => {
    const row = rows.find((r) => r.id === failure.tool);
    return failureLine(row ? nameOf(row) : failure.tool, failure.error, t);
  });
  if ((await prompt(t("Couldn't add {programs}", { programs }), lines.join("\n"), [t("Open in Morphelio"), t("Cancel")])) === 0) {
    await invoke("open_files_in_main_window", { files: job.files }).catch((failure) => console.warn("Could not open the files:", failure));
  }
  return false;
}
