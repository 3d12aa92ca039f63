// Before a right-click job converts: the outside tools it needs and lacks, offered for download in a prompt
// (or the tool setup, when one cannot be downloaded here).
import { conversionLabel, missingToolsFor, TOOL_DISPLAY_NAMES, type InstallableTool, type ToolHost } from "../../planner";
import { invoke } from "../../shell/desktop";
import { formatDownloadSize, nativeToolHost, waitForInstallFinished, type ToolInfo, type ToolsOverview } from "../../tools/tools-overview";
import { prompt, type Notify } from "./dialogs";
import type { PlanItem, QuickJob } from "./job-types";

async function missingFor(items: readonly PlanItem[], host: ToolHost): Promise<InstallableTool[]> {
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

/** Whether the job goes on. */
export async function ensureJobTools(job: QuickJob, items: readonly PlanItem[], notify: Notify, host: ToolHost = nativeToolHost): Promise<boolean> {
  const missing = await missingFor(items, host);
  if (missing.length === 0) return true;
  const overview = await invoke<ToolsOverview>("tools_overview", { refresh: false }).catch(() => null);
  const rows = missing.map(
    (tool): ToolInfo => overview?.tools?.find((row) => row.id === tool) ?? { id: tool, installable: false, installed: false, updateAvailable: false },
  );
  const nameOf = (row: ToolInfo) => row.name || TOOL_DISPLAY_NAMES[row.id as InstallableTool] || row.id;
  const programs = rows.map(nameOf).join(" + ");
  const title = `${conversionLabel(
    items.map((item) => item.inputFormat),
    items[0].target,
  )} needs ${programs}`;

  if (rows.some((row) => !row.installable)) {
    const choice = await prompt(title, "Some tools aren't available as downloads for this computer. Open setup for manual installation options.", [
      "Open setup",
      "Try anyway",
      "Cancel",
    ]);
    if (choice === 0) {
      await invoke("open_tool_setup", { firstRun: false, autoInstall: false }).catch((failure) => console.warn("Could not open the tool setup:", failure));
      return false;
    }
    return choice === 1;
  }

  const size = formatDownloadSize(rows.reduce((sum, row) => sum + (row.downloadSize ?? 0), 0)) || "…";
  const choice = await prompt(title, `Add it now and this conversion will continue automatically. It downloads once (${size}) and needs no admin password.`, [
    `Add ${programs}`,
    "Try anyway",
    "Cancel",
  ]);
  if (choice === 1) return true;
  if (choice !== 0) return false;

  await notify(`Adding ${programs}…`, "Your conversion will continue when it's ready.");
  const finished = waitForInstallFinished();
  try {
    await invoke("install_tools", { tools: missing });
  } catch (failure) {
    await prompt(`Couldn't add ${programs}`, failure instanceof Error ? failure.message : String(failure), ["Close"]);
    return false;
  }
  const state = await finished;
  const failures = (state?.failed ?? []).filter((failure) => (missing as string[]).includes(failure.tool));
  if (failures.length === 0) return true;
  const lines = failures.map((failure) => {
    const row = rows.find((r) => r.id === failure.tool);
    return `${row ? nameOf(row) : failure.tool}: ${failure.error}`;
  });
  if ((await prompt(`Couldn't add ${programs}`, lines.join("\n"), ["Open in Morphelio", "Cancel"])) === 0) {
    await invoke("open_files_in_main_window", { files: job.files }).catch((failure) => console.warn("Could not open the files:", failure));
  }
  return false;
}
