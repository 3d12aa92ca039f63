// What the quick editor answers a right-click crop, trim, compression or GIF job with.
import type { QuickPreview } from "./previews";

export interface QuickEditChoice {
  strength?: number;
  compressionArgs?: Record<string, string[]>;
  edits?: Record<string, unknown>;
  previews?: Map<string, QuickPreview>;
}
