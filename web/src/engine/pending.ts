import { ToolMissingError } from "./failures";

// Converters that this version does not have yet. A tool runner that is not there answers like a missing
// tool, so the page offers the tool's setup instead of failing; an in-page converter says what is missing.
export function runnerMissing(tool: "Pandoc" | "Magick" | "LibreOffice"): never {
  throw new ToolMissingError(`${tool} is required for this conversion, please install it in the settings of the app.`, tool.toLowerCase());
}

export function notYetAvailable(kind: string): never {
  throw new Error(`${kind} conversions are not available in this version yet.`);
}
