// The conversion engine's door: the engine entry and its batch helpers, the active conversion, the
// dispatcher and the multi-step runner.
export * from "./active-conversion";
export * from "./entry";
export * from "./files";
export * from "./dispatcher";
export * from "./multi-step";
