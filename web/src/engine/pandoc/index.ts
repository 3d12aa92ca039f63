// The Pandoc runner and the resource bundles its Word conversions make.
export * from "./bundle";
export { PANDOC_MISSING_MESSAGE, PANDOC_TOOL_PATH_KEY, externalisePandocMedia, pandocFailureReason, pandoc_local } from "./local";
