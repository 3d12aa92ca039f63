// The route finder: how a file of one format becomes a file of another, in one to three catalogue steps.
//
// It is not a plain shortest path. Category rules forbid conversions that make no sense, force
// image-to-video through png, send subtitles through one fixed intermediate and reject paths through the
// wrong kind of intermediate. Among the surviving paths the breadth-first search returns the first one
// found in catalogue order, so the same two formats always give the same route.

import {
  CATEGORY_ORDER,
  type Format,
  type FromToMappings,
  isAudioFormat,
  isComicFormat,
  isDocFormat,
  isEmailFormat,
  isImageFormat,
  isSubtitleFormat,
  isVideoFormat,
} from "./catalogue";

export interface Step {
  readonly from: Format;
  readonly to: Format;
}
export type Route = readonly Step[];

/**
 * Lookup tables over one mappings object. Formats are numbered so the search runs on small integer
 * arrays; the search order of each source is kept exactly.
 */
interface RouteIndex {
  readonly id: ReadonlyMap<Format, number>;
  readonly name: readonly Format[];
  /** Targets of each source (by number), categories concatenated in order, self pairs left out. */
  readonly next: readonly Int32Array[];
  /** pair[a * size + b] is 1 when the pair a -> b exists. */
  readonly pair: Uint8Array;
  /** endBits of each format. */
  readonly bitsOf: Uint8Array;
  /** Formats that some pair ends at. */
  readonly anyTarget: ReadonlySet<Format>;
  /** Formats that some pair of the doc category ends at. */
  readonly docTarget: ReadonlySet<Format>;
}

const indexCache = new WeakMap<FromToMappings, RouteIndex>();

function routeIndex(mappings: FromToMappings): RouteIndex {
  const cached = indexCache.get(mappings);
  if (cached) return cached;
  const id = new Map<Format, number>();
  const name: Format[] = [];
  const number = (f: Format) => {
    let n = id.get(f);
    if (n === undefined) {
      id.set(f, (n = name.length));
      name.push(f);
    }
    return n;
  };
  const lists: number[][] = [];
  const all: [number, number][] = [];
  for (const category of CATEGORY_ORDER) {
    for (const { from, to } of mappings[category]) {
      const a = number(from);
      const b = number(to);
      all.push([a, b]);
      while (lists.length < name.length) lists.push([]);
      if (a !== b) lists[a].push(b);
    }
  }
  const size = name.length;
  const pair = new Uint8Array(size * size);
  for (const [a, b] of all) pair[a * size + b] = 1;
  const index: RouteIndex = {
    id,
    name,
    next: lists.map((l) => Int32Array.from(l)),
    pair,
    bitsOf: Uint8Array.from(name, endBits),
    anyTarget: new Set(all.map(([, b]) => name[b])),
    docTarget: new Set(mappings.doc.map((p) => p.to)),
  };
  indexCache.set(mappings, index);
  return index;
}

const SUBTITLE_DOC_EXCLUDED = new Set(["bib", "biblatex", "csljson", "ris", "opml"]);
const PLAIN_TEXT_TARGETS = new Set(["txt", "plain", "opml"]);

const isAudioOnly = (f: Format) => isAudioFormat(f) && !isVideoFormat(f);
const isVideoOnly = (f: Format) => isVideoFormat(f) && !isAudioFormat(f) && !isImageFormat(f);
const isDocumentTarget = (f: Format) => isDocFormat(f) && f !== "pptx";

/** Conversions between kinds that make no sense, whatever the path. */
function banned(from: Format, to: Format): boolean {
  const srcComic = isComicFormat(from);
  const srcAv = isAudioFormat(from) || isVideoFormat(from);
  const srcEmail = isEmailFormat(from);
  const tgtComic = isComicFormat(to);
  const tgtAv = isAudioFormat(to) || isVideoFormat(to);
  const tgtEmail = isEmailFormat(to);
  return (
    (srcComic && tgtAv) ||
    (srcAv && tgtComic) ||
    (srcEmail && tgtComic) ||
    (srcComic && tgtEmail) ||
    (srcEmail && (isImageFormat(to) || tgtAv)) ||
    (isDocFormat(from) && tgtComic) ||
    (srcComic && isDocumentTarget(to)) ||
    (isAudioOnly(from) && isDocumentTarget(to)) ||
    (isVideoOnly(from) && isDocumentTarget(to)) ||
    // A document reaches pictures one page each: a video made of them would be one video a page.
    (isDocFormat(from) && isVideoOnly(to))
  );
}

// What the intermediate steps of a path have passed through (bits), so a candidate is judged in O(1).
const ENDS_IMAGE_OR_VIDEO = 1;
const ENDS_VIDEO = 2;
const ENDS_GIF = 4;

function endBits(f: Format): number {
  return (isImageFormat(f) || isVideoFormat(f) ? ENDS_IMAGE_OR_VIDEO : 0) | (isVideoFormat(f) ? ENDS_VIDEO : 0) | (f === "gif" ? ENDS_GIF : 0);
}

/**
 * The path rejections, fixed per search. `rejects(bits, last, steps)` judges a candidate of `steps` steps
 * whose steps before the last ended in formats summarised by `bits` and whose last step ends at `last`.
 */
function rejecter(from: Format, to: Format): (bits: number, last: Format, steps: number) => boolean {
  const tgtAudio = isAudioFormat(to);
  const viaImageOrVideo = (isEmailFormat(from) || isDocFormat(from)) && tgtAudio;
  const viaVideo = isImageFormat(from) && tgtAudio;
  const audioOnly = isAudioOnly(from);
  const always = (audioOnly && (isImageFormat(to) || to === "gif")) || ((isImageFormat(from) || isVideoFormat(from)) && PLAIN_TEXT_TARGETS.has(to));
  if (!viaImageOrVideo && !viaVideo && !audioOnly && !always) return () => false;
  return (bits, last, steps) =>
    steps >= 2 &&
    (always ||
      (viaImageOrVideo && (bits & ENDS_IMAGE_OR_VIDEO) !== 0) ||
      (viaVideo && (bits & ENDS_VIDEO) !== 0) ||
      (audioOnly && ((bits & ENDS_GIF) !== 0 || last === "gif")));
}

function search(from: Format, to: Format, index: RouteIndex, maxSteps: number): Route | null {
  const source = index.id.get(from);
  const target = index.id.get(to);
  if (source === undefined || target === undefined) return null;
  const rejects = rejecter(from, to);
  const { name, next, pair, bitsOf } = index;
  const size = name.length;

  // The queue holds each format at most once: its number, the queue slot it came from, its depth and the
  // endBits of the steps that led to it.
  const qFormat = new Int32Array(size);
  const qParent = new Int32Array(size);
  const qDepth = new Int32Array(size);
  const qBits = new Uint8Array(size);
  const visited = new Uint8Array(size);
  let tail = 0;
  qFormat[0] = source;
  qParent[0] = -1;
  tail = 1;
  visited[source] = 1;

  const routeTo = (slot: number, last: number): Step[] => {
    const steps: Step[] = [{ from: name[qFormat[slot]], to: name[last] }];
    for (let s = slot; qParent[s] >= 0; s = qParent[s]) {
      steps.push({ from: name[qFormat[qParent[s]]], to: name[qFormat[s]] });
    }
    return steps.reverse();
  };

  // A format is marked visited when first seen, whether or not its path survives; a format first reached
  // by a rejected path is never reached by a later one in the same search.
  for (let head = 0; head < tail; head++) {
    const f = qFormat[head];
    const depth = qDepth[head];
    const bits = qBits[head];
    if (depth >= maxSteps) continue;
    // Taking the target first is the same as meeting it in catalogue order: pairs before it only add to
    // the queue, which no longer matters once a route is returned.
    if (pair[f * size + target] === 1 && !rejects(bits, to, depth + 1)) return routeTo(head, target);
    if (depth >= maxSteps - 1) continue;
    const targets = next[f];
    for (let i = 0; i < targets.length; i++) {
      const y = targets[i];
      if (y === target || visited[y] === 1) continue;
      visited[y] = 1;
      if (rejects(bits, name[y], depth + 1)) continue;
      qFormat[tail] = y;
      qParent[tail] = head;
      qDepth[tail] = depth + 1;
      qBits[tail] = bits | bitsOf[y];
      tail++;
    }
  }
  return null;
}

/**
 * The route from one format to another, or null. Formats are expected in lower case. Callers pass the
 * catalogue's mappings and maxSteps 3; only the subtitle rule recurses with fewer.
 */
export function findConversionPath(from: Format, to: Format, mappings: FromToMappings, maxSteps = 3): Route | null {
  const index = routeIndex(mappings);
  const has = (a: Format, b: Format) => {
    const x = index.id.get(a);
    const y = index.id.get(b);
    return x !== undefined && y !== undefined && index.pair[x * index.name.length + y] === 1;
  };

  if (has(from, to)) return [{ from, to }];
  if (from === to || isSubtitleFormat(to)) return null;

  if (isSubtitleFormat(from)) {
    const image = isImageFormat(to);
    const comic = to === "cbz" || to === "cbt";
    const document = index.anyTarget.has(to) && index.docTarget.has(to) && !SUBTITLE_DOC_EXCLUDED.has(to);
    if ((!image && !comic && !document) || maxSteps < 2) return null;
    const via = image ? "png" : comic ? "pdf" : "html";
    if (!has(from, via)) return null;
    const rest = findConversionPath(via, to, mappings, maxSteps - 1);
    return rest ? [{ from, to: via }, ...rest] : null;
  }

  if (banned(from, to)) return null;

  if (isImageFormat(from) && !isVideoFormat(from) && isVideoFormat(to) && to !== "gif") {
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

  return search(from, to, index, maxSteps);
}

/** Route as a chain of formats ("a b c" for a -> b -> c), for logs and tests. */
export function routeChain(route: Route): string {
  return route.length === 0 ? "" : [route[0].from, ...route.map((s) => s.to)].join(" ");
}

/**
 * Whether a route makes a film into a GIF of every frame on its way to a target that is neither a picture,
 * a film nor a sound (a page or a text): the GIF is many times the film's data, and the target keeps none
 * of its motion. A GIF that is itself the source passes.
 */
export function swellsThroughGif(route: Route): boolean {
  if (route.length < 2) return false;
  const from = route[0].from;
  const to = route[route.length - 1].to;
  if (!isVideoFormat(from) || isImageFormat(to) || isVideoFormat(to) || isAudioFormat(to)) return false;
  return route.slice(0, -1).some((step) => step.to === "gif");
}

/**
 * The route a conversion is planned and offered on: the route finder's, or null where that route swells
 * through a GIF. Every place that offers, plans or runs a conversion between two formats asks this.
 */
export function plannedRoute(from: Format, to: Format, mappings: FromToMappings): Route | null {
  const route = findConversionPath(from, to, mappings, 3);
  return route && !swellsThroughGif(route) ? route : null;
}
