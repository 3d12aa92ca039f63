// Keeping only the audio stream maps of an argument list, for outputs that hold audio alone. A map of a
// filter graph's named output is re-routed through "anull", so that FFmpeg refuses a label that carries
// video instead of writing a file without sound.
import { parseOption } from "./options";

const AUDIO_STREAM_MAP = /^\d+:a(?::\d+)?\??$/;
const LABEL = /^\[[^\]]+\]$/;
const DROPPED_FLAGS = new Set(["-an", "--an", "-vn", "--vn"]);

export interface AudioMapSplit {
  /** Everything but the maps and the stream switches. */
  rest: string[];
  /** "-map" and value pairs of the audio maps; "-map", "0:a:0" when none was kept. */
  maps: string[];
}

/** The labels that follow a filter in a graph: the graph's (and its chains') output labels. */
export function graphOutputLabels(graph: string): Set<string> {
  const labels = new Set<string>();
  let sawFilter = false;
  let quoted = false;
  for (let i = 0; i < graph.length; i++) {
    const c = graph[i];
    if (c === "\\") {
      i++;
      if (!quoted) sawFilter = true;
      continue;
    }
    if (c === "'") {
      quoted = !quoted;
      sawFilter = true;
      continue;
    }
    if (quoted) continue;
    if (c === ";" || c === ",") {
      sawFilter = false;
    } else if (c === "[") {
      const end = graph.indexOf("]", i);
      if (end < 0) break;
      if (sawFilter) labels.add(graph.slice(i, end + 1));
      i = end;
    } else if (!/\s/.test(c)) {
      sawFilter = true;
    }
  }
  return labels;
}

interface GraphSlot {
  index: number;
  inline: boolean;
  dashes: string;
  name: string;
}

function graphSlots(args: readonly string[]): GraphSlot[] {
  const slots: GraphSlot[] = [];
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (!parsed || (parsed.name !== "filter_complex" && parsed.name !== "lavfi")) continue;
    if (parsed.inline !== null) slots.push({ index: i, inline: true, dashes: parsed.dashes, name: parsed.name });
    else if (i + 1 < args.length) slots.push({ index: ++i, inline: false, dashes: parsed.dashes, name: parsed.name });
  }
  return slots;
}

function slotGraph(args: readonly string[], slot: GraphSlot): string {
  const item = args[slot.index];
  return slot.inline ? item.slice(item.indexOf("=") + 1) : item;
}

export function splitAudioMaps(args: readonly string[]): AudioMapSplit {
  const rest: string[] = [];
  const kept: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const item = args[i];
    if (DROPPED_FLAGS.has(item)) continue;
    let value: string | undefined;
    if (item === "-map" || item === "--map") value = args[++i];
    else if (item.startsWith("-map=") || item.startsWith("--map=")) value = item.slice(item.indexOf("=") + 1);
    else {
      rest.push(item);
      continue;
    }
    if (value !== undefined && (AUDIO_STREAM_MAP.test(value) || LABEL.test(value))) kept.push(value);
  }

  const slots = graphSlots(rest);
  let counter = 0;
  const freshLabel = () => {
    for (;;) {
      const label = `[__mph_audio_${counter++}]`;
      if (!args.some((a) => a.includes(label)) && !rest.some((a) => a.includes(label))) return label;
    }
  };
  const maps: string[] = [];
  for (const value of kept) {
    if (!LABEL.test(value)) {
      maps.push("-map", value);
      continue;
    }
    const slot = slots.find((s) => graphOutputLabels(slotGraph(rest, s)).has(value));
    if (!slot) {
      throw new Error(`Cannot validate named filter output ${value} for audio-only conversion: no matching output label was found.`);
    }
    const label = freshLabel();
    const graph = `${slotGraph(rest, slot)};${value}anull${label}`;
    rest[slot.index] = slot.inline ? `${slot.dashes}${slot.name}=${graph}` : graph;
    maps.push("-map", label);
  }
  if (maps.length === 0) maps.push("-map", "0:a:0");
  return { rest, maps };
}
