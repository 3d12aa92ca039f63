// The quick editor of right-click crop, trim, compression and GIF jobs. This version has no editor window
// yet: the user is told so, and the job ends as if the editor had been cancelled.
import { invoke } from "../shell/desktop";
import { english, type Translator } from "../shell/i18n/translate";
import type { QuickPreview } from "./previews";

export const EDITOR_UNAVAILABLE = "The editor is not available in this version yet.";

export interface QuickEditRequest {
  files: string[];
  mode: "crop" | "trim" | "compress" | "gif";
  labels: Record<string, string>;
  /** The language of what the page says itself (the editor's own texts are the labels). */
  t?: Translator;
}

export interface QuickEditChoice {
  strength?: number;
  compressionArgs?: Record<string, string[]>;
  edits?: Record<string, unknown>;
  previews?: Map<string, QuickPreview>;
}

/** The user's choice, or null when the editor was cancelled or could not open. */
export async function chooseQuickEditWithPreview(request: QuickEditRequest): Promise<QuickEditChoice | null> {
  const t = request.t ?? english;
  await invoke("quick_prompt", { title: "Morphelio", message: t(EDITOR_UNAVAILABLE), buttons: [t("Close")] }).catch((failure) =>
    console.warn("Could not tell that the editor is missing:", failure),
  );
  return null;
}
