// A trim of a clip into its own container takes the source's packets as they are when that shows exactly
// the source's pictures: the cut starts on a key frame, and every picture decoded before the cut's end is
// also shown before it (a stream without reordered pictures, or a cut that runs to the source's end). Such a
// copy keeps the source's quality bit for bit and takes a moment where a re-encode takes minutes.
import { parseClockTime } from "../../planner";
import { parseOption } from "./options";

export interface PlainCut {
  readonly start: number;
  readonly duration: number;
}

/** How many packets from the cut's start show whether the stream reorders its pictures. */
export const LISTED_PACKETS = 30;

/** The cut of an argument list that asks for nothing but a start ("-ss") and a length ("-t"). */
export function plainCut(args: readonly string[]): PlainCut | null {
  let start = 0;
  let duration: number | null = null;
  for (let i = 0; i < args.length; i++) {
    const parsed = parseOption(args[i]);
    if (!parsed || (parsed.name !== "ss" && parsed.name !== "t")) return null;
    const value = parseClockTime(parsed.inline ?? args[++i]);
    if (value === null) return null;
    if (parsed.name === "ss") start = value;
    else duration = value;
  }
  return duration !== null && duration > 0 ? { start, duration } : null;
}

/** FFmpeg's arguments that list the first video packets from `start` on, with the source's own times. */
export function packetListingArgs(input: string, start: number): string[] {
  return [
    "-nostdin",
    "-v",
    "error",
    "-ss",
    String(start),
    "-i",
    input,
    "-map",
    "0:v:0",
    "-c",
    "copy",
    "-copyts",
    "-frames:v",
    String(LISTED_PACKETS),
    "-f",
    "framecrc",
    "-",
  ];
}

interface Packet {
  readonly dts: number;
  readonly pts: number;
  readonly duration: number;
  readonly key: boolean;
}

// framecrc lines: "#tb 0: 1/12800" names the time base, then "0, dts, pts, duration, size, crc", with
// ", F=0x.." added to every packet that is not a plain key frame.
function packets(listing: string): Packet[] {
  const base = /^#tb 0: (\d+)\/(\d+)\s*$/m.exec(listing);
  if (!base || Number(base[2]) === 0) return [];
  const unit = Number(base[1]) / Number(base[2]);
  const out: Packet[] = [];
  for (const line of listing.split(/\r?\n/)) {
    const fields = line.split(",").map((field) => field.trim());
    if (fields.length < 6 || fields[0] !== "0") continue;
    const [dts, pts, duration] = fields.slice(1, 4).map(Number);
    if (![dts, pts, duration].every(Number.isFinite)) continue;
    out.push({ dts: dts * unit, pts: pts * unit, duration: duration * unit, key: fields.length === 6 });
  }
  return out;
}

/**
 * Whether the cut can be copied, given FFmpeg's listing of the packets from the cut's start
 * (`packetListingArgs`) and the source's duration in seconds (null: unknown).
 */
export function copiesExactly(listing: string, cut: PlainCut, sourceDuration: number | null): boolean {
  const listed = packets(listing);
  if (listed.length === 0 || !listed[0].key) return false;
  const frame = listed[0].duration > 0 ? listed[0].duration : 1 / 25;
  // A seek lands on the key frame at or before the start: the cut must begin on it.
  if (cut.start > 0 && Math.abs(listed[0].pts - cut.start) > frame / 2) return false;
  const toTheEnd = sourceDuration !== null && cut.start + cut.duration >= sourceDuration - frame / 2;
  if (toTheEnd) return true;
  // A copy ends with the packets decoded before the end: with reordered pictures some of them show after it.
  const delay = listed[0].pts - listed[0].dts;
  return listed.every((packet) => Math.abs(packet.pts - packet.dts - delay) < frame / 4);
}
