// The conversion engine's door: the engine entry and its batch helpers, the active conversion, the
// dispatcher, the multi-step runner, the Pandoc bundles, and how a failed FFmpeg run is told in a row.
export * from "./active-conversion";
export * from "./entry";
export * from "./files";
export * from "./dispatcher";
export * from "./multi-step";
export * from "./pandoc";
export * from "./previews";
export * from "./image-draft";
export * from "./preview-outputs";
export * from "./preview-scheduler";
export * from "./preview-stages";
export * from "./quick-edit";
export { ffmpegFailureReason } from "./ffmpeg";
