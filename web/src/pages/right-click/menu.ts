// The menu handed to the native side until the pages build the full model from the route table: the
// texts and the user's visibility choices, with no conversions listed yet.
import type { Json } from "../../shell/desktop";

export interface RightClickVisibility {
  convert: boolean;
  compress: boolean;
  trim: boolean;
  crop: boolean;
}

export const RIGHT_CLICK_VISIBILITY_DEFAULTS: RightClickVisibility = {
  convert: true,
  compress: true,
  trim: true,
  crop: true,
};

// Every action is shown unless the stored value turns it off with a real false.
export function normaliseVisibility(stored: unknown): RightClickVisibility {
  const record = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const shown = (key: keyof RightClickVisibility) => record[key] !== false;
  return { convert: shown("convert"), compress: shown("compress"), trim: shown("trim"), crop: shown("crop") };
}

export function standInMenu(): Json {
  return {
    version: 1,
    labels: {
      convertTo: "Convert to",
      compress: "Compress",
      crop: "Crop",
      trim: "Trim",
      open: "Open in Morphelio…",
      balanced: "Balanced (recommended)",
      smallest: "Smallest file",
      adjust: "Adjust…",
      needs: "needs {tool}",
      cancel: "Cancel conversion",
    },
    popular: {},
    targets: {},
    compress: [],
    compressEnabled: true,
    crop: [],
    trim: [],
  };
}
