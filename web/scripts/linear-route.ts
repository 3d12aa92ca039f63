// A literal, unindexed reading of the route rules: every "does the pair exist" question and every
// breadth-first expansion scans the whole concatenated pair list. It is the yardstick of the planner
// benchmark and the oracle that the indexed route finder is compared with in its tests.

import {
  allPairs,
  type Format,
  type FormatPair,
  type FromToMappings,
  isAudioFormat,
  isComicFormat,
  isDocFormat,
  isEmailFormat,
  isImageFormat,
  isSubtitleFormat,
  isVideoFormat,
} from "../src/planner/catalogue";
import type { Route, Step } from "../src/planner/route";

export function findConversionPathLinear(from: Format, to: Format, mappings: FromToMappings, maxSteps = 3): Route | null {
  const list: FormatPair[] = allPairs(mappings);
  const has = (a: Format, b: Format) => list.some((p) => p.from === a && p.to === b);

  if (has(from, to)) return [{ from, to }];
  if (from === to || isSubtitleFormat(to)) return null;

  if (isSubtitleFormat(from)) {
    const image = isImageFormat(to);
    const comic = to === "cbz" || to === "cbt";
    const document = list.some((p) => p.to === to) && mappings.doc.some((p) => p.to === to) && !["bib", "biblatex", "csljson", "ris", "opml"].includes(to);
    if ((!image && !comic && !document) || maxSteps < 2) return null;
    const via = image ? "png" : comic ? "pdf" : "html";
    if (!has(from, via)) return null;
    const rest = findConversionPathLinear(via, to, mappings, maxSteps - 1);
    return rest ? [{ from, to: via }, ...rest] : null;
  }

  const srcComic = isComicFormat(from);
  const srcAudio = isAudioFormat(from);
  const srcVideo = isVideoFormat(from);
  const srcImage = isImageFormat(from);
  const srcEmail = isEmailFormat(from);
  const srcDoc = isDocFormat(from);
  const audioOnly = srcAudio && !srcVideo;
  const videoOnly = srcVideo && !srcAudio && !srcImage;
  const tgtAudio = isAudioFormat(to);
  const tgtVideo = isVideoFormat(to);
  const tgtImage = isImageFormat(to);
  const tgtComic = isComicFormat(to);
  const tgtEmail = isEmailFormat(to);
  const tgtDocument = isDocFormat(to) && to !== "pptx";

  if (
    (srcComic && (tgtAudio || tgtVideo)) ||
    ((srcAudio || srcVideo) && tgtComic) ||
    (srcEmail && tgtComic) ||
    (srcComic && tgtEmail) ||
    (srcEmail && (tgtImage || tgtVideo || tgtAudio)) ||
    (srcDoc && tgtComic) ||
    (srcComic && tgtDocument) ||
    (audioOnly && tgtDocument) ||
    (videoOnly && tgtDocument)
  ) {
    return null;
  }

  if (srcImage && !srcVideo && tgtVideo && to !== "gif") {
    if (maxSteps < 2) return null;
    if (has(from, "png") && has("png", to))
      return [
        { from, to: "png" },
        { from: "png", to },
      ];
    if (maxSteps >= 3 && has("png", to)) {
      for (const via of ["tiff", "bmp"]) {
        if (has(from, via) && has(via, "png")) {
          return [
            { from, to: via },
            { from: via, to: "png" },
            { from: "png", to },
          ];
        }
      }
    }
    return null;
  }

  const rejected = (path: Step[]): boolean => {
    if (path.length < 2) return false;
    const inner = path.slice(0, -1).map((s) => s.to);
    return (
      ((srcEmail || srcDoc) && tgtAudio && inner.some((f) => isImageFormat(f) || isVideoFormat(f))) ||
      (srcImage && tgtAudio && inner.some((f) => isVideoFormat(f))) ||
      (audioOnly && tgtImage) ||
      (audioOnly && (path.some((s) => s.to === "gif") || to === "gif")) ||
      ((srcImage || srcVideo) && ["txt", "plain", "opml"].includes(to))
    );
  };

  const queue: { format: Format; path: Step[] }[] = [{ format: from, path: [] }];
  const visited = new Set<Format>([from]);
  while (queue.length > 0) {
    const { format: f, path } = queue.shift()!;
    if (path.length >= maxSteps) continue;
    for (const pair of list) {
      if (pair.from !== f || pair.to === f) continue;
      const y = pair.to;
      if (y === to) {
        const candidate = [...path, { from: f, to: y }];
        if (!rejected(candidate)) return candidate;
      } else if (!visited.has(y) && path.length < maxSteps - 1) {
        visited.add(y);
        const candidate = [...path, { from: f, to: y }];
        if (!rejected(candidate)) queue.push({ format: y, path: candidate });
      }
    }
  }
  return null;
}
