// What the quick editor answers a right-click crop, trim, compression or GIF job with.
import type { QuickPreview } from "./previews";

export interface QuickEditChoice {
  strength?: number;
  compressionArgs?: Record<string, string[]>;
  edits?: Record<string, unknown>;
  /** crop: the files whose chosen crop keeps the whole picture, so nothing is to be cut */
  uncut?: string[];
  previews?: Map<string, QuickPreview>;
}
