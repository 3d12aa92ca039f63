// Font names as PDFs carry them ("ABCDEF+Helvetica-BoldOblique") turned into a family and a style, and
// the families this machine lacks replaced by close stand-ins, the original kept for the font table.
export interface FontDescription {
  family: string;
  bold: boolean;
  italic: boolean;
  symbol: boolean;
  serif: boolean;
  mono: boolean;
}

const STYLE_WORDS = new Set(
  (
    "bold italic oblique regular roman medium light book black heavy semibold demibold demi extrabold ultrabold thin " +
    "condensed narrow mt psmt ps bolditalic boldoblique semibolditalic lightitalic mediumitalic it bd bi"
  ).split(" "),
);
const SERIF = /times|georgia|garamond|roman|serif|minion|cambria|palatino|book antiqua|baskerville|caslon|didot|bodoni|century|charter|merriweather/i;
const MONO = /courier|mono|consol|menlo|inconsolata|andale|lucida console/i;

export function describeFont(name: string | null | undefined): FontDescription {
  const raw = (name ?? "").replace(/^[A-Z]{6}\+/, "");
  const lower = raw.toLowerCase();
  const bold = /bold|black|heavy|semibold|demibold|\bdemi\b|extrabold|ultrabold/.test(lower) || /[-,](bd|bi)(?=$|[-,])/.test(lower);
  const italic = /italic|oblique|kursiv/.test(lower) || /[-,](it|bi)(?=$|[-,])/.test(lower);
  let family = raw.split(",")[0];
  const dash = family.lastIndexOf("-");
  if (dash > 0) {
    const tail = family.slice(dash + 1).toLowerCase();
    const words = tail.match(/[a-z]+/g) ?? [];
    if (words.length && words.join("") === tail && (STYLE_WORDS.has(tail) || splitsIntoStyleWords(tail))) family = family.slice(0, dash);
  }
  family = family.replace(/(PSMT|PS|MT)$/, "");
  if (!/\s/.test(family)) family = family.replace(/([a-z])([A-Z])/g, "$1 $2");
  family = family.replace(/\s+/g, " ").trim() || "Calibri";
  const symbol = /symbol|wingdings|dingbats/i.test(family);
  return { family, bold, italic, symbol, serif: SERIF.test(family) && !/sans/i.test(family), mono: MONO.test(family) };
}

// "boldoblique" style tails written without separators.
function splitsIntoStyleWords(tail: string): boolean {
  if (tail === "") return true;
  for (let end = tail.length; end > 0; end--) if (STYLE_WORDS.has(tail.slice(0, end)) && splitsIntoStyleWords(tail.slice(end))) return true;
  return false;
}

const ALTERNATIVES: Record<string, string> = {
  helvetica: "Arial",
  times: "Times New Roman",
  courier: "Courier New",
  "arial unicode": "Arial",
};

export function alternativeFontName(name: string): string | null {
  const known = ALTERNATIVES[name.trim().toLowerCase()];
  if (known) return known;
  const stripped = name
    .replace(/\s+(?:(?:LT|EF|ITC)\s+)?(?:Pro|Std|Com|W\d+|OT)$/i, "")
    .replace(/\s+(?:LT|MT|PS)$/, "")
    .trim();
  return stripped && stripped !== name ? stripped : null;
}

const STAND_INS: Record<string, string[]> = {
  helvetica: ["Helvetica Neue", "Arial", "Liberation Sans", "Arimo"],
  "helvetica neue": ["Helvetica", "Arial", "Liberation Sans"],
  arial: ["Helvetica", "Liberation Sans", "Arimo"],
  times: ["Times New Roman", "Liberation Serif", "Tinos"],
  "times new roman": ["Times", "Liberation Serif", "Tinos"],
  courier: ["Courier New", "Liberation Mono", "Cousine"],
  "courier new": ["Courier", "Liberation Mono", "Cousine"],
  calibri: ["Carlito"],
  cambria: ["Caladea"],
  "arial unicode": ["Arial"],
  "segoe ui": ["Helvetica Neue", "Arial"],
};

export function standInCandidates(name: string): string[] {
  const out: string[] = [];
  for (const candidate of [alternativeFontName(name), ...(STAND_INS[name.trim().toLowerCase()] ?? [])]) {
    if (candidate && candidate !== name && !out.includes(candidate)) out.push(candidate);
  }
  return out;
}

export type FontAvailability = (family: string) => boolean;
export type FontResolver = (family: string) => string;

export function createFontResolver(isAvailable: FontAvailability): FontResolver {
  const cache = new Map<string, string>();
  return (family) => {
    let resolved = cache.get(family);
    if (resolved === undefined) {
      try {
        resolved = isAvailable(family) ? family : (standInCandidates(family).find(isAvailable) ?? family);
      } catch {
        resolved = family;
      }
      cache.set(family, resolved);
    }
    return resolved;
  };
}

const SAMPLE = "mmmmmmmmmwwwwwliIl1|@#0OQgjpqy";

// A family is there when text set in it measures differently from each generic fallback alone.
export function canvasFontDetector(): FontAvailability | null {
  if (typeof document === "undefined") return null;
  const context = document.createElement("canvas").getContext("2d");
  if (!context) return null;
  const width = (font: string) => {
    context.font = font;
    return context.measureText(SAMPLE).width;
  };
  const fallbacks = ["monospace", "serif", "sans-serif"];
  const base = fallbacks.map((fallback) => width(`72px ${fallback}`));
  return (family) => {
    const clean = family.replace(/["'\\]/g, "");
    return fallbacks.some((fallback, i) => Math.abs(width(`72px "${clean}", ${fallback}`) - base[i]) > 0.5);
  };
}
