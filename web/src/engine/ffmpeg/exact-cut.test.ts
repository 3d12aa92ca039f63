import { describe, expect, it } from "vitest";
import { copiesExactly, plainCut } from "./exact-cut";

// FFmpeg's listings of the packets from 2 s on: key frames every second at 25 fps, time base 1/12800.
const HEADER = "#extradata 0:       45, 0x2a320e38\n#tb 0: 1/12800\n#media_type 0: video\n#codec_id 0: h264\n";
const IN_ORDER = `${HEADER}0,      25600,      25600,      512,     4503, 0xb43fe1a5
0,      26112,      26112,      512,     1436, 0x460fdaa9, F=0x0
0,      26624,      26624,      512,     1087, 0xc93925a1, F=0x0
0,      27136,      27136,      512,     1446, 0xb632c9a0, F=0x0
`;
const REORDERED = `${HEADER}0,      24576,      25600,      512,    10138, 0x9003dc2d
0,      25088,      27648,      512,     6526, 0x8325db00, F=0x0
0,      25600,      26624,      512,     2638, 0xa5df0c46, F=0x0
0,      26112,      26112,      512,     2594, 0x72b81456, F=0x0
`;
// The seek landed on a packet that is not a key frame.
const NOT_KEY = IN_ORDER.replace("4503, 0xb43fe1a5", "4503, 0xb43fe1a5, F=0x0");

describe("plainCut", () => {
  it.each<[string[], ReturnType<typeof plainCut>]>([
    [["-ss", "2", "-t", "4"], { start: 2, duration: 4 }],
    [["-ss", "00:01:05.5", "-t", "3"], { start: 65.5, duration: 3 }],
    [["-t", "4"], { start: 0, duration: 4 }],
    // Anything more than the cut is encoded, and a cut without a length is not a plain one.
    [["-ss", "2", "-t", "4", "-vf", "scale=640:-2"], null],
    [["-ss", "2"], null],
    [["-ss", "2", "-t", "0"], null],
    [["-ss", "x", "-t", "4"], null],
  ])("%j", (args, cut) => {
    expect(plainCut(args)).toEqual(cut);
  });
});

describe("copiesExactly", () => {
  it.each<[string, string, { start: number; duration: number }, number | null, boolean]>([
    ["a key frame start in a stream without reordering", IN_ORDER, { start: 2, duration: 4 }, 10, true],
    ["a start half a frame off the key frame", IN_ORDER, { start: 2.03, duration: 4 }, 10, false],
    ["a start between key frames", IN_ORDER, { start: 2.5, duration: 4 }, 10, false],
    ["a seek that found no key frame", NOT_KEY, { start: 2, duration: 4 }, 10, false],
    // Reordered pictures decoded before the end would show after it, unless the cut runs to the source's end.
    ["reordered pictures and an end inside the clip", REORDERED, { start: 2, duration: 4 }, 10, false],
    ["reordered pictures to the source's end", REORDERED, { start: 2, duration: 8 }, 10, true],
    ["reordered pictures and an unknown duration", REORDERED, { start: 2, duration: 8 }, null, false],
    ["no packets listed", HEADER, { start: 2, duration: 4 }, 10, false],
  ])("%s", (_, listing, cut, duration, copies) => {
    expect(copiesExactly(listing, cut, duration)).toBe(copies);
  });

  it("copies a cut from the very start whatever the first picture's time", () => {
    const late = REORDERED.replace("0,      24576,      25600,", "0,      -1024,      1024,");
    expect(copiesExactly(late, { start: 0, duration: 10 }, 10)).toBe(true);
  });
});
