// The conversion planner's door: the format catalogue, route finder, tool rules and generated tools
// table, argument helpers, output suggestions, container rules and the subtitle model. Everything here
// is synchronous and free of side effects except missingToolsFor, which asks the native side through
// the host it is given.

export * from "./catalogue";
export * from "./route";
export * from "./tools";
export * from "./conversion-table";
export * from "./args";
export * from "./suggestions";
export * from "./containers";
export * from "./subtitles";
export { isDesktopPlatform } from "./platform";
