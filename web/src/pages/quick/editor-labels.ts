// The texts the quick editor shows for a right-click crop, trim, adjustable compression or GIF job.
import { gifEditorLabels } from "../../engine/ffmpeg";
import { english, type Translator } from "../../shell/i18n/translate";
import type { QuickJob } from "./job-types";
import { progressTitle } from "./summary";

export function quickEditorLabels(job: QuickJob, gifSetup: boolean, t: Translator = english): Record<string, string> {
  const { action } = job.action;
  const edit = action === "crop" || action === "trim";
  const count = job.files.length;
  const labels: Record<string, string> = {
    compress: action === "crop" ? t("Crop") : action === "trim" ? t("Trim") : count === 1 ? t("Compress") : t("Compress {count} files", { count }),
    free: t("Free"),
    reset: t("Reset"),
    start: t("Start"),
    end: t("End"),
    cancel: t("Cancel"),
    close: t("Close"),
    compression: t("Compression"),
    higherQuality: t("Higher quality"),
    smallerFile: t("Smaller file"),
    losslessPoint: t("Lossless"),
    losslessRange: t("Lossless throughout"),
    resetQuality: t("Reset"),
    sameAsSource: t("Same as source"),
    defaultQuality: t("Default"),
    resetQualityHint: t("Restore the default compression setting."),
    losslessVideoHint: t("Preserves the original file exactly, including video, audio and metadata. Same file size."),
    losslessRangeHint: t("Compression preserves decoded pixels at every slider position. Other edits still apply."),
    previous: t("Previous file"),
    next: t("Next file"),
    before: t("Before"),
    after: t("After"),
    comparison: t("Before and after comparison"),
    comparisonHint: t("Drag to compare before and after. Use arrow keys to adjust."),
    updating: edit ? t("After · Preparing preview…") : t("After · Compressing preview…"),
    draftReady: [t("After"), t("Draft preview"), t("Updating preview…")].join(" · "),
    previewFailed: t("Preview unavailable — try another setting"),
    previewUnavailable: t("Preview unavailable"),
    previewUnavailableHint: t("You can still convert and save this file."),
    framePreview: t("Frame preview"),
    framePreviewHint: t("Frame decoded from the converted file. Seek to compare another frame."),
    sameSize: t("Same size"),
    larger: t("larger"),
    smaller: t("smaller"),
    estimated: t("estimated"),
    fullPreview: edit ? t("Full preview with the selected settings") : t("Full file compressed with the selected settings"),
    framesReady: t("After · Sample · Updating preview…"),
    clipReady: t("After · Sample · Updating preview…"),
    sampleReady: t("After · Sample preview"),
    estimating: t("After · Estimating size…"),
    samplePreview: edit ? t("Sample preview. Saving applies the selected edit.") : t("Sample preview. Compress saves the complete file."),
    // The window stays while its choice is written, with the words of the progress notice.
    saving: progressTitle(job, t),
    savingDetail: t("It'll be saved next to the original."),
  };
  return gifSetup ? { ...labels, ...gifEditorLabels(t) } : labels;
}
