// The conversion planner's door: the format catalogue, route finder, tool rules and generated tools
// table, argument helpers, file names, output suggestions, container rules, the subtitle model, the settings model
// with its adaptation and application, compression presets, quick edits, the source probe and the
// argument allow-lists. Everything here is synchronous and free of side effects except missingToolsFor,
// probeSource and encoderPixelSupport, which ask the native side through the host they are given.

export * from "./catalogue";
export * from "./route";
export * from "./tools";
export * from "./conversion-table";
export * from "./args";
export * from "./file-names";
export * from "./suggestions";
export * from "./containers";
export * from "./subtitles";
export * from "./settings";
export * from "./adapt";
export * from "./compression";
export * from "./compression-model";
export * from "./edits";
export * from "./probe";
export * from "./allow-lists";
export { isDesktopPlatform } from "./platform";
