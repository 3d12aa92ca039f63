// The FFmpeg runners' door: the local runner and its building blocks, the container and codec rules,
// the PCX reader, the in-page engine and the GIF clip edit.
export {
  ffmpeg_local,
  fitRealMediaFrameLimit,
  planSourceRelativeBudget,
  preserveAlacLayout,
  readFfmpegToolPath,
  supportsMovFaststart,
  clearBudgetMeasurements,
} from "./local";
export type { FfmpegSource, LocalFfmpegResult, SourceRelativeBudget } from "./local";
export { buildGifPaletteCommandArgs, buildGifPaletteFilters, buildGifPaletteUseFilter, parseGifSeekSeconds, planOptimizedGifPipeline } from "./gif-palette";
export type { GifPipelinePlan } from "./gif-palette";
export {
  buildTwoPassControl,
  normalizeTwoPassRateControl,
  removeTwoPassSentinel,
  resolveTwoPassInputSizeBytes,
  selectTwoPassDefaultVideoBitrate,
} from "./two-pass";
export {
  cleanupFfmpegTemporaryFiles,
  FFMPEG_MISSING_MESSAGE,
  ffmpegFailureReason,
  formatFfmpegCommandArguments,
  isFfmpegMissingExecutableError,
  isFfmpegMissingExecutableResult,
} from "./tool-output";
export {
  addAdditionalArgs,
  FLATTEN_BACKGROUND_OPTION,
  flattenOntoBackgroundArgs,
  forceAudioOnlyOutputArgs,
  forceFlvAudioOutputArgs,
  forceLegacyVideoOutputArgs,
  forceM2tsAudioOutputArgs,
  forceMpegAudioOutputArgs,
  forceRealAudioOutputArgs,
  normalizeGifVpxAlphaArgs,
  normalizeImageHevcIsoBmffArgs,
  normalizeLowRateInputAudioBitrateArgs,
  normalizeRealMediaInputTimestampArgs,
  normalizeTimedAsfInputTimestampArgs,
  normalizeTimedAudioOnlyOutputTimestampArgs,
} from "./normalizers";
export { decodePcx, fixPcxPaletteInfo, readPcxStructure } from "./pcx";
export type { DecodedPcx, PcxStructure } from "./pcx";
export { convertFileWithFFmpeg, encodeJpegInPage, prepareImageForFfmpeg, releaseCachedEngine, setInPageEngineFactory } from "./in-page";
export type { InPageEngine, InPageEngineFactory, InPageOptions, InPageResult } from "./in-page";
export { gifEditArgs, gifEditorLabels, gifEditorMetadata, initialGifEdit, isGifSetupJob, isVideoToGif } from "./gif-edit";
export type { GifEdit, GifEditorMetadata } from "./gif-edit";
