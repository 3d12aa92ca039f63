import { ToolMissingError } from "./failures";

// A tool runner that is not there answers like a missing tool, so the page offers the tool's setup instead
// of failing.
export function runnerMissing(tool: "Pandoc" | "Magick" | "LibreOffice"): never {
  throw new ToolMissingError(`${tool} is required for this conversion, please install it in the settings of the app.`, tool.toLowerCase());
}
