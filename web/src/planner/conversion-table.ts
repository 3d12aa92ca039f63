// The generated table of every conversion the system can perform and the tools it needs
// (conversion-tools.json, written by scripts/generate-conversion-tools.ts). Operations that enumerate all
// conversions read it; operations about one conversion compute routeTools instead. Both agree on every
// pair of the table, which a test checks.

import table from "./conversion-tools.json";
import { type Format } from "./catalogue";
import { builtInTools, INSTALLABLE_TOOLS, type InstallableTool, availableTools } from "./tools";

export interface ToolGroup {
  readonly tools: readonly string[];
  readonly soft: readonly string[];
  /** "from>to" items separated by single spaces. */
  readonly pairs: string;
}

export interface ConversionToolsTable {
  readonly schema: 1;
  readonly note: string;
  readonly routes: readonly ToolGroup[];
}

export const CONVERSION_TOOLS = table as ConversionToolsTable;

export interface ConversionRoute {
  readonly from: Format;
  readonly to: Format;
  readonly tools: readonly string[];
  readonly soft: readonly string[];
}

let expanded: readonly ConversionRoute[] | null = null;

/** The table as one record per pair, groups in table order and pairs in text order; built on first use. */
export function conversionRoutes(): readonly ConversionRoute[] {
  expanded ??= Object.freeze(
    CONVERSION_TOOLS.routes.flatMap((group) =>
      group.pairs.split(" ").map((item) => {
        const [from, to] = item.split(">");
        return Object.freeze({ from, to, tools: group.tools, soft: group.soft });
      }),
    ),
  );
  return expanded;
}

const asSet = (tools: ReadonlySet<string> | readonly string[]): ReadonlySet<string> => ("has" in tools ? tools : new Set(tools));

const allAmong = (row: ConversionRoute, tools: ReadonlySet<string>) => row.tools.every((t) => tools.has(t));

/** The number of table rows whose required tools are all among the given ones. */
export function countRoutesWith(tools: ReadonlySet<string> | readonly string[]): number {
  const set = asSet(tools);
  let count = 0;
  for (const row of conversionRoutes()) if (allAmong(row, set)) count++;
  return count;
}

export interface ConversionCoverage {
  /** Rows that need only the platform's built-in tools (or none). */
  readonly builtIn: number;
  /** Rows whose tools are all available now. */
  readonly total: number;
  /** Rows whose tools could all be had: installable or built in. */
  readonly possible: number;
  /** Per installable tool, in installable order: the possible rows that require it. */
  readonly usedBy: Readonly<Record<InstallableTool, number>>;
}

export function conversionCoverage(installed: readonly string[], platform = ""): ConversionCoverage {
  const builtIn = new Set<string>(builtInTools(platform));
  const available = availableTools(installed, platform);
  const obtainable = new Set<string>([...INSTALLABLE_TOOLS, ...builtIn]);
  const usedBy = Object.fromEntries(INSTALLABLE_TOOLS.map((t) => [t, 0])) as Record<InstallableTool, number>;
  let builtInCount = 0;
  let total = 0;
  let possible = 0;
  for (const row of conversionRoutes()) {
    if (allAmong(row, builtIn)) builtInCount++;
    if (allAmong(row, available)) total++;
    if (allAmong(row, obtainable)) {
      possible++;
      for (const t of row.tools) if (t in usedBy) usedBy[t as InstallableTool]++;
    }
  }
  return { builtIn: builtInCount, total, possible, usedBy };
}
