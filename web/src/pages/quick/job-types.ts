// A right-click job as the worker page receives it from take_quick_jobs, with what the quick editor adds to
// its action while the job runs (never sent back).
import type { GifEdit } from "../../engine/ffmpeg";
import type { ArgList, CropEdit, Format, TrimEdit } from "../../planner";

export type QuickActionName = "convert" | "compress" | "crop" | "trim" | "open";
/** A bare crop or trim, a GIF edit, or the editor's edit of a file ({crop} or {trim}). */
export type QuickEdit = CropEdit | TrimEdit | GifEdit | { crop: CropEdit } | { trim: TrimEdit };

export interface QuickAction {
  action: QuickActionName;
  /** convert: the target format */
  format?: Format;
  /** compress: "balanced", "smallest" or "adjust" */
  preset?: string;
  /** compress "adjust": the editor's strength, 0 to 100 */
  strength?: number;
  /** per source path: the compression arguments the editor settled on */
  compressionArgs?: Record<string, ArgList>;
  /** per source path: the edit chosen in the editor */
  edits?: Record<string, QuickEdit>;
  /** the edit of a single-file plan (an editor's preview), used where edits has no entry */
  edit?: QuickEdit;
  /** convert: per source path, the tool arguments to convert with */
  extraArgs?: Record<string, ArgList>;
  /** per source path: a crop rectangle */
  crops?: Record<string, CropEdit>;
  /** crop: the source paths whose chosen crop keeps the whole picture */
  uncut?: string[];
}

export interface QuickJob {
  id: string;
  action: QuickAction;
  files: string[];
}

/** One file that will be worked on. */
export interface PlanItem {
  path: string;
  inputFormat: Format;
  target: Format;
  compress: boolean;
  /** crop and trim: no edit was chosen for the file yet */
  needsEdit: boolean;
  extraArgs: ArgList;
  /** the result is the source's own bytes: the edit changes nothing */
  keepSource?: boolean;
}

export interface SkippedFile {
  path: string;
  reason: "not-compressible" | "unsupported";
}

export interface QuickPlan {
  items: PlanItem[];
  skipped: SkippedFile[];
}

export interface ReservedOutput {
  path: string;
  folder: boolean;
}

export type Prepared = Map<PlanItem, { reserved: ReservedOutput } | { error: string }>;

export interface Sizes {
  before: number;
  after: number;
}

export type ItemResult =
  | { item: PlanItem; status: "done"; savedPaths: string[]; folder?: string; sizes?: Sizes }
  | { item: PlanItem; status: "already-small"; sizes: Sizes }
  | { item: PlanItem; status: "failed"; error: string; missingTool: string | null };

export interface RunOutcome {
  produced: boolean;
  cancelled: boolean;
  results: ItemResult[];
}

export type SummaryMessage =
  { alert: false; title: string; body: string; reveal: string | null } | { alert: true; title: string; body: string; failedFiles: string[] };

export type EarlyEnd = "file-access" | "unsupported" | "tools" | "preview" | "cancelled";

export type JobResult =
  | { job: QuickJob; outcome: RunOutcome; skipped: SkippedFile[]; message: SummaryMessage | null }
  | { job: QuickJob; reason: EarlyEnd; outcome: RunOutcome; skipped: SkippedFile[] };
