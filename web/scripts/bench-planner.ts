// Planner benchmark: npm run bench:planner --workspace web
//
// 1. Routes for the whole matrix (every catalogue source to every catalogue target) with the indexed
//    route finder, against a literal scan of the pair list; the indexed finder must be at least 10 times
//    faster and take under 0.25 s.
// 2. Parsing and writing 1,000 and 10,000 subtitle cues: the time must grow linearly with the size.
// 3. One pathological 1 MB line per tag or entity pattern: it must parse in well under a second and take
//    about twice as long as a 0.5 MB line.
//
// Prints one line per measurement and exits with status 1 when a check fails.

import { allPairs, buildCatalogue, type FromToMappings, TARGET_DISPLAY_ORDER } from "../src/planner/catalogue";
import { findConversionPath } from "../src/planner/route";
import { parseSubtitles, type SubtitleCue, type SubtitleFormat, writeSubtitles } from "../src/planner/subtitles";
import { findConversionPathLinear } from "./linear-route";

let failed = false;
function check(label: string, ok: boolean, detail: string): void {
  console.log(`${ok ? "ok  " : "FAIL"} ${label}: ${detail}`);
  if (!ok) failed = true;
}

function time(run: () => void): number {
  const started = performance.now();
  run();
  return performance.now() - started;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value: number) => `${value.toFixed(1)} ms`;

// ---- routes ------------------------------------------------------------------------------------------

function routeMatrix(mappings: FromToMappings, find: typeof findConversionPath): number {
  const sources = [...new Set(allPairs(mappings).map((p) => p.from))];
  let found = 0;
  for (const from of sources) for (const to of TARGET_DISPLAY_ORDER) if (find(from, to, mappings)) found++;
  return found;
}

{
  const fresh = buildCatalogue({ desktop: true }).fromToMappings;
  const sources = new Set(allPairs(fresh).map((p) => p.from)).size;
  const routes = sources * TARGET_DISPLAY_ORDER.length;
  let foundIndexed = 0;
  const cold = time(() => (foundIndexed = routeMatrix(fresh, findConversionPath)));
  const indexed = median(Array.from({ length: 5 }, () => time(() => routeMatrix(fresh, findConversionPath))));
  let foundLinear = 0;
  const linear = time(() => (foundLinear = routeMatrix(fresh, findConversionPathLinear)));
  console.log(`routes: ${sources} sources x ${TARGET_DISPLAY_ORDER.length} targets = ${routes} searches, ${foundIndexed} routes`);
  console.log(`     indexed, first pass with index build: ${ms(cold)}; median of 5 passes: ${ms(indexed)}`);
  console.log(`     linear scan of the pair list: ${ms(linear)}`);
  check("routes agree", foundIndexed === foundLinear, `${foundIndexed} indexed, ${foundLinear} linear`);
  check("route matrix under 0.25 s", indexed < 250, ms(indexed));
  check("route matrix at least 10x faster than the linear scan", linear / indexed >= 10, `ratio ${(linear / indexed).toFixed(1)}`);
}

// ---- subtitles at scale ------------------------------------------------------------------------------

function cueList(count: number): SubtitleCue[] {
  return Array.from({ length: count }, (_, i) => ({
    start: i * 2000,
    end: i * 2000 + 1500,
    text: `Cue number ${i} & <friends>\nsecond line, with a comma`,
    runs:
      i % 3 === 0
        ? [
            { text: `Cue number ${i} `, style: { bold: true } },
            { text: "& <friends>\nsecond line, with a comma", style: { color: i % 2 ? "#ff0000" : "#00ff00" } },
          ]
        : undefined,
  })).map((c) => (c.runs ? c : { start: c.start, end: c.end, text: c.text }));
}

const ROUND_TRIP_FORMATS: SubtitleFormat[] = ["srt", "vtt", "ass", "ssa", "sbv"];

function roundTrip(cues: SubtitleCue[], format: SubtitleFormat): void {
  const safe = format === "ass" || format === "ssa" ? cues.map((c) => ({ ...c, text: c.text.replace(/[{}]/g, "") })) : cues;
  const text = writeSubtitles(safe, format);
  parseSubtitles(text, format, { preserveStyles: true });
}

{
  const small = cueList(1_000);
  const large = cueList(10_000);
  for (const format of ROUND_TRIP_FORMATS) {
    roundTrip(small, format); // warm up
    const tSmall = median(Array.from({ length: 3 }, () => time(() => roundTrip(small, format))));
    const tLarge = median(Array.from({ length: 3 }, () => time(() => roundTrip(large, format))));
    const ratio = tLarge / tSmall;
    check(
      `${format} write + parse linear in size`,
      ratio <= 20,
      `1,000 cues ${ms(tSmall)}, 10,000 cues ${ms(tLarge)}, ratio ${ratio.toFixed(1)} for 10x the cues`,
    );
  }
}

// ---- pathological lines ------------------------------------------------------------------------------

const ASS_HEAD =
  "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,x";
const PATHOLOGICAL: [string, SubtitleFormat, (size: number) => string][] = [
  ["unclosed '<'", "srt", (n) => "<".repeat(n)],
  ["unclosed '<b'", "srt", (n) => "<b".repeat(n / 2)],
  ["unclosed '<br'", "srt", (n) => "< br ".repeat(n / 5)],
  ["long font tag", "srt", (n) => `<font color="${"x".repeat(n)}`],
  ["unclosed '&#'", "srt", (n) => "&#1".repeat(n / 3)],
  ["entity digits", "srt", (n) => `&#${"1".repeat(n)}`],
  ["timestamp tags", "vtt", (n) => "<00:".repeat(n / 4)],
  ["unclosed '{'", "ass", (n) => "{\\".repeat(n / 2)],
  ["one long override block", "ass", (n) => `{${"\\b1".repeat(n / 3)}}`],
];

function parseLine(format: SubtitleFormat, line: string): void {
  const text = format === "ass" ? `${ASS_HEAD}${line}` : `${format === "vtt" ? "WEBVTT\n\n" : ""}00:00:01.000 --> 00:00:02.000\nx${line}`;
  parseSubtitles(text, format, { preserveStyles: true });
}

{
  const MB = 1 << 20;
  for (const [label, format, make] of PATHOLOGICAL) {
    const half = make(MB / 2);
    const full = make(MB);
    parseLine(format, make(1024)); // warm up
    const tHalf = time(() => parseLine(format, half));
    const tFull = time(() => parseLine(format, full));
    const ratio = tFull / Math.max(tHalf, 0.5);
    check(`1 MB line, ${label} (${format})`, tFull < 1000 && ratio < 4, `0.5 MB ${ms(tHalf)}, 1 MB ${ms(tFull)}, ratio ${ratio.toFixed(1)} for 2x the size`);
  }
}

if (failed) {
  console.log("Some planner benchmarks failed.");
  process.exit(1);
}
console.log("All planner benchmarks passed.");
