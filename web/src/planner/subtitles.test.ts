import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import {
  assColour,
  cueRuns,
  decodeSubtitleText,
  escapeMarkup,
  formatCueTime,
  parseCueTime,
  parseSubtitles,
  readSubtitleStyles,
  runCss,
  SUBTITLE_FORMATS,
  type SubtitleCue,
  writeSubtitles,
} from "./subtitles";

const times = (cues: SubtitleCue[]) => cues.map((c) => [c.start, c.end, c.text]);

const ASS_HEAD = `[Script Info]
ScriptType: v4.00+

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, Bold, Italic, Underline, StrikeOut
Style: Default,Arial,24,&H00FFFFFF,0,0,0,0
Style: Shout,Impact Bold,48,&H000000FF,-1,0,1,0

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
`;
const ass = (...dialogue: string[]) => ASS_HEAD + dialogue.map((d) => `Dialogue: ${d}`).join("\n");

describe("decodeSubtitleText", () => {
  const utf16 = (text: string, bigEndian: boolean) => {
    const out = [bigEndian ? 0xfe : 0xff, bigEndian ? 0xff : 0xfe];
    for (const unit of text.split("").map((c) => c.charCodeAt(0))) {
      out.push(...(bigEndian ? [unit >> 8, unit & 0xff] : [unit & 0xff, unit >> 8]));
    }
    return new Uint8Array(out);
  };

  it.each([
    ["UTF-16 little-endian", utf16("Grüße ♪", false)],
    ["UTF-16 big-endian", utf16("Grüße ♪", true)],
    ["UTF-8 with a mark", new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode("Grüße ♪")])],
    ["UTF-8", new TextEncoder().encode("Grüße ♪")],
  ])("decodes %s and drops the mark", (_, bytes) => {
    expect(decodeSubtitleText(bytes)).toBe("Grüße ♪");
    expect(decodeSubtitleText(bytes.buffer as ArrayBuffer)).toBe("Grüße ♪");
  });

  it.each([
    ["invalid UTF-8", [0xc3, 0x28]],
    ["a lone surrogate in UTF-16", [0xff, 0xfe, 0x00, 0xd8]],
    ["odd-length UTF-16 big-endian", [0xfe, 0xff, 0x00]],
  ])("refuses %s", (_, bytes) => {
    expect(() => decodeSubtitleText(new Uint8Array(bytes))).toThrow("Subtitle text encoding is not supported. Save as UTF-8 or UTF-16 with a byte-order mark.");
  });
});

describe("timestamps", () => {
  it.each([
    ["00:00:01,000", "srt", 1000],
    ["01:02:03.456", "srt", 3723456],
    [" 00:01.500 ", "vtt", 1500],
    ["00:00:01.5", "vtt", 1500],
    ["0:00:01.50", "ass", 1500],
    ["123:00:00.000", "sbv", 442800000],
  ] as const)("reads %j in %s as %i ms", (text, format, ms) => {
    expect(parseCueTime(text, format)).toBe(ms);
  });

  it.each([
    ["00:01.500", "srt", "Invalid subtitle timestamp: 00:01.500"],
    ["00:60:00.000", "vtt", "Invalid subtitle timestamp: 00:60:00.000"],
    ["00:00:61,000", "srt", "Invalid subtitle timestamp: 00:00:61,000"],
    ["1:2:3.4", "ass", "Invalid subtitle timestamp: 1:2:3.4"],
    ["99999999999999:00:00.000", "srt", "Subtitle timestamp is too large"],
  ] as const)("refuses %j in %s", (text, format, message) => {
    expect(() => parseCueTime(text, format)).toThrow(message);
  });

  it.each([
    [3723456, "srt", "01:02:03,456"],
    [3723456, "vtt", "01:02:03.456"],
    [3723456, "sbv", "1:02:03.456"],
    [3723456, "ass", "1:02:03.46"],
    [360000000, "srt", "100:00:00,000"],
    [4, "ssa", "0:00:00.00"],
  ] as const)("writes %i ms in %s as %s", (ms, format, text) => {
    expect(formatCueTime(ms, format)).toBe(text);
  });
});

describe("parseSubtitles", () => {
  it("reads SRT with and without index lines, with CR LF and a byte-order mark", () => {
    const text = "\uFEFF1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\nthere\r\n\r\n00:00:03,000 --> 00:00:04,500 X:1\r\nBye\r\n";
    expect(times(parseSubtitles(text, "srt"))).toEqual([
      [1000, 2000, "Hello\nthere"],
      [3000, 4500, "Bye"],
    ]);
  });

  it("reads VTT: header text, identifiers, settings, hour-less times, and skipped blocks", () => {
    const text = [
      "WEBVTT - captions",
      "Kind: captions",
      "",
      "NOTE a comment",
      "",
      "STYLE",
      "::cue { color: red }",
      "",
      "REGION",
      "id:r1",
      "",
      "intro",
      "00:01.500 --> 00:02.000 align:start",
      "Hi <b>there</b>",
    ].join("\n");
    expect(times(parseSubtitles(text, "vtt"))).toEqual([[1500, 2000, "Hi there"]]);
  });

  it("reads ASS dialogue with commas in the text and ignores other sections", () => {
    const text = ass("0,0:00:01.50,0:00:03.00,Default,,0,0,0,,Hello, world") + "\n[Fonts]\nDialogue: nonsense";
    expect(times(parseSubtitles(text, "ass"))).toEqual([[1500, 3000, "Hello, world"]]);
  });

  it("reads SSA and SBV", () => {
    const ssa =
      "[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0,0,0,,One\\NTwo";
    expect(times(parseSubtitles(ssa, "ssa"))).toEqual([[1000, 2000, "One\nTwo"]]);
    const sbv = "0:00:01.000,0:00:02.500\nLine one[br]line two\n\n0:00:03.000,0:00:04.000\nNext";
    expect(times(parseSubtitles(sbv, "sbv"))).toEqual([
      [1000, 2500, "Line one\nline two"],
      [3000, 4000, "Next"],
    ]);
  });

  it.each([
    ["srt", "1\n00:00:01,000 --> 00:00:02,000\n<i>a</i><br/>b <font color=red>c</font> <v Bob>d</v>", "a\nb c d"],
    ["srt", "1\n00:00:01,000 --> 00:00:02,000\n<B>x</B> <unknown>y</unknown>", "x <unknown>y</unknown>"],
    ["vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\n<c.yellow.bg>k</c> <00:01.500>karaoke <ruby>漢<rt>kan</rt></ruby>", "k karaoke 漢kan"],
    ["srt", "1\n00:00:01,000 --> 00:00:02,000\n&amp;lt; &LT; &#65;&#x42;&#X43; &nbsp;|&apos;&quot;", "&lt; < ABC \u00a0|'\""],
    ["srt", "1\n00:00:01,000 --> 00:00:02,000\n&#0; &#x110000; &#xD800; &bogus; &#65", "&#0; &#x110000; &#xD800; &bogus; &#65"],
    ["ass", ass("0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\an8\\b1}Top\\hline{\\i1}\\nnext{unclosed"), "Top line\nnext{unclosed"],
  ] as const)("turns %s markup into plain text", (format, text, plain) => {
    expect(parseSubtitles(text, format)[0].text).toBe(plain);
  });

  it.each([
    ["srt", "x", "Unsupported subtitle format: txt", "txt"],
    ["srt", "1\nfirst line\n00:00:01,000 --> 00:00:02,000\nText", "Invalid subtitle cue: missing timing line", "srt"],
    ["srt", "1\n2\n3", "Invalid subtitle cue: missing timing line", "srt"],
    ["srt", "00:00:01,000 -> 00:00:02,000\nText", "Invalid subtitle cue: missing timing line", "srt"],
    ["srt", "1\n00:00:01,000 --> \nText", "Invalid subtitle timing: 00:00:01,000 --> ", "srt"],
    ["sbv", "0:00:01.000 , 0:00:02.000\nText", "Invalid subtitle timing: 0:00:01.000 , 0:00:02.000", "sbv"],
    ["srt", "1\n00:01.500 --> 00:02.000\nText", "Invalid subtitle timestamp: 00:01.500", "srt"],
    ["srt", "1\n00:00:02,000 --> 00:00:02,000\nText", "A subtitle cue must end after it starts", "srt"],
    ["srt", "1\n00:00:01,000 --> 00:00:02,000\n<i> </i>", "A subtitle cue has no text", "srt"],
    ["srt", "1\n00:00:01,000 --> 00:00:02,000", "A subtitle cue has no text", "srt"],
    ["vtt", "00:01.000 --> 00:02.000\nText", "Missing WEBVTT header", "vtt"],
    ["vtt", "WEBVTTX\n\n00:01.000 --> 00:02.000\nText", "Missing WEBVTT header", "vtt"],
    ["vtt", "WEBVTT\n", "No subtitle cues found", "vtt"],
    ["srt", "   \n\n", "No subtitle cues found", "srt"],
    ["ass", ASS_HEAD, "No subtitle cues found", "ass"],
    ["ass", ass("0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\pos(10,10)}\\h"), "No subtitle cues found", "ass"],
    ["ass", ass("0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\p1}m 0 0 l 100 0{\\p0}"), "ASS drawing subtitles cannot be converted to text", "ass"],
    ["ass", "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi", "ASS/SSA Events needs a Format line with Start, End and Text last", "ass"],
    [
      "ass",
      "[Events]\nFormat: Start, End, Text, Style\nDialogue: 0:00:01.00,0:00:02.00,Hi,Default",
      "ASS/SSA Events needs a Format line with Start, End and Text last",
      "ass",
    ],
    ["ass", ass("0,0:00:01.00,0:00:02.00,Default"), "Incomplete ASS/SSA dialogue", "ass"],
  ] as const)("%s input fails with %j", (_, text, message, format) => {
    expect(() => parseSubtitles(text, format)).toThrow(message);
  });

  it("passes over an ASS event with no text and keeps the others", () => {
    const text = `${ASS_HEAD}\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,First\nDialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,\nDialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\an8}\nDialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,Last`;
    expect(parseSubtitles(text, "ass").map((cue) => [cue.start, cue.text])).toEqual([
      [1000, "First"],
      [4000, "Last"],
    ]);
  });

  it("fails as a whole at the first invalid cue", () => {
    const text = "1\n00:00:01,000 --> 00:00:02,000\nGood\n\n2\n00:00:03,000 --> 00:00:02,000\nBad";
    expect(() => parseSubtitles(text, "srt")).toThrow("A subtitle cue must end after it starts");
  });
});

describe("styles", () => {
  it("reads VTT ::cue rules into a base and classes", () => {
    const sheet = readSubtitleStyles(
      `STYLE\n::cue { color: #ABC; font-family: "Noto Sans"; font-size: 20px }\n::cue(.loud) { font-weight: 700; text-decoration: underline line-through; color: orange }\n::cue(.calm) { font-weight: normal; font-style: italic; font-size: 3em; color: rgb(1,2,3) }`,
      "vtt",
    );
    expect(sheet.base).toEqual({ color: "#aabbcc", font: "Noto Sans", size: 20 });
    expect(sheet.classes).toEqual({
      loud: { bold: true, underline: true, strike: true, color: "#ffa500" },
      calm: { bold: false, italic: true },
    });
  });

  it("reads ASS and SSA style lines", () => {
    expect(readSubtitleStyles(ASS_HEAD, "ass").styles).toEqual({
      Default: { bold: false, italic: false, underline: false, strike: false, color: "#ffffff", font: "Arial", size: 24 },
      Shout: { bold: true, italic: false, underline: true, strike: false, color: "#ff0000", font: "Impact Bold", size: 48 },
    });
    const ssa = "[V4 Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Bold\nStyle: Default,Arial,24,255,0\nStyle: Neg,Bad<Font>,200,-16776961,1";
    expect(readSubtitleStyles(ssa, "ssa").styles).toEqual({
      Default: { bold: false, color: "#ff0000", font: "Arial", size: 24 },
      Neg: { bold: true, color: "#ff0000" },
    });
  });

  it.each([
    ["&H0000FF&", "#ff0000"],
    ["&H00FFFFFF", "#ffffff"],
    ["&hff00ff00", "#00ff00"],
    ["&HFF", "#ff0000"],
    ["16777215", "#ffffff"],
    ["-1", "#ffffff"],
    ["&HXYZ", undefined],
    ["&H123456789", undefined],
    ["blue", undefined],
  ])("ASS colour %s is %s", (value, colour) => {
    expect(assColour(value)).toBe(colour);
  });

  it("builds runs from ASS override tags", () => {
    const text = ass(
      "0,0:00:01.00,0:00:02.00,Shout,,0,0,0,,Big {\\b0\\c&H00FF00&\\fnCourier\\fs12}small {\\c\\fn\\clip(0,0,1,1)}back {\\rDefault}plain {\\r}loud",
    );
    const [cue] = parseSubtitles(text, "ass", { preserveStyles: true });
    const shout = { italic: false, underline: true, strike: false, size: 48 };
    expect(cue.runs).toEqual([
      { text: "Big ", style: { ...shout, bold: true, color: "#ff0000", font: "Impact Bold" } },
      { text: "small ", style: { ...shout, bold: false, color: "#00ff00", font: "Courier", size: 12 } },
      { text: "back ", style: { ...shout, bold: false, color: "#ff0000", font: "Impact Bold", size: 12 } },
      { text: "plain ", style: { bold: false, italic: false, underline: false, strike: false, color: "#ffffff", font: "Arial", size: 24 } },
      { text: "loud", style: { ...shout, bold: true, color: "#ff0000", font: "Impact Bold" } },
    ]);
    expect(cue.text).toBe("Big small back plain loud");
  });

  it("builds runs from SRT and VTT tags, merging equal neighbours", () => {
    const srt = "1\n00:00:01,000 --> 00:00:02,000\n<b>bold <i>both</i></b></i> <font color=\"#00FF00\" face='Mono' size=30>font</font><s>x</s>y";
    expect(cueRuns(parseSubtitles(srt, "srt", { preserveStyles: true })[0])).toEqual([
      { text: "bold ", style: { bold: true } },
      { text: "both", style: { bold: true, italic: true } },
      { text: " ", style: {} },
      { text: "font", style: { color: "#00ff00", font: "Mono", size: 30 } },
      { text: "x", style: { strike: true } },
      { text: "y", style: {} },
    ]);
    const vtt =
      "WEBVTT\n\nSTYLE\n::cue { font-size: 18px }\n::cue(.hot) { color: red }\n\n00:01.000 --> 00:02.000\n<c.hot>a<br>b</c> <c.cyan><u>c</u></c><b>d<i>e</b>f &amp;";
    expect(cueRuns(parseSubtitles(vtt, "vtt", { preserveStyles: true })[0])).toEqual([
      { text: "a\nb", style: { size: 18, color: "#ff0000" } },
      { text: " ", style: { size: 18 } },
      { text: "c", style: { size: 18, color: "#00ffff", underline: true } },
      { text: "d", style: { size: 18, bold: true } },
      { text: "e", style: { size: 18, bold: true, italic: true } },
      { text: "f &", style: { size: 18 } },
    ]);
  });

  it("keeps SBV as one unstyled run, and gives unstyled cues one run", () => {
    const [cue] = parseSubtitles("0:00:01.000,0:00:02.000\na[BR]b", "sbv", { preserveStyles: true });
    expect(cue.runs).toEqual([{ text: "a\nb", style: {} }]);
    expect(cueRuns({ start: 0, end: 1, text: "t" })).toEqual([{ text: "t", style: {} }]);
  });

  it("writes CSS for a style, with a readable preview form", () => {
    const style = { bold: true, italic: true, underline: true, strike: true, color: "#ffffff", font: "Arial", size: 40 };
    expect(runCss(style)).toBe("font-weight:700;font-style:italic;text-decoration:underline line-through;color:#ffffff;font-family:'Arial';font-size:40px");
    expect(runCss(style, true)).toBe(
      "font-weight:700;font-style:italic;text-decoration:underline line-through;color:#172033;font-family:'Arial';font-size:24px",
    );
    expect(runCss({ bold: false, strike: true })).toBe("text-decoration:line-through");
    expect(escapeMarkup(`a & <b> "c"`)).toBe("a &amp; &lt;b&gt; &quot;c&quot;");
  });
});

describe("writeSubtitles", () => {
  const cues: SubtitleCue[] = [
    { start: 1000, end: 2500, text: "Hello\nworld" },
    { start: 3723450, end: 3724000, text: '1 < 2 & "q"' },
  ];

  it.each([
    ["txt", 'Hello\nworld\n\n1 < 2 & "q"\n'],
    ["srt", "1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n\n2\n01:02:03,450 --> 01:02:04,000\n1 &lt; 2 &amp; &quot;q&quot;\n"],
    ["vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello\nworld\n\n01:02:03.450 --> 01:02:04.000\n1 &lt; 2 &amp; &quot;q&quot;\n"],
    ["sbv", '0:00:01.000,0:00:02.500\nHello\nworld\n\n1:02:03.450,1:02:04.000\n1 < 2 & "q"\n'],
  ])("writes %s", (format, text) => {
    expect(writeSubtitles(cues, format)).toBe(text);
  });

  it("writes ASS and SSA with their header, styles and events", () => {
    const text = writeSubtitles([{ start: 0, end: 4, text: "a\nb" }], "ass");
    expect(text).toBe(
      [
        "[Script Info]",
        "ScriptType: v4.00+",
        "PlayResX: 640",
        "PlayResY: 480",
        "",
        "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
        "Style: Default,Arial,24,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1",
        "",
        "[Events]",
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
        "Dialogue: 0,0:00:00.00,0:00:00.01,Default,,0,0,0,,a\\Nb",
        "",
      ].join("\n"),
    );
    const ssa = writeSubtitles([{ start: 1234, end: 5678, text: "x" }], "ssa");
    expect(ssa).toContain("ScriptType: v4.00\n");
    expect(ssa).toContain(
      "[V4 Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\nStyle: Default,Arial,24,16777215,255,0,0,0,0,1,2,0,2,10,10,10,0,1\n",
    );
    expect(ssa).toContain("Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
    expect(ssa.endsWith("Dialogue: Marked=0,0:00:01.23,0:00:05.68,Default,,0,0,0,,x\n")).toBe(true);
  });

  it("writes styled runs as ASS override blocks, SRT tags and VTT classes", () => {
    const styled: SubtitleCue = {
      start: 0,
      end: 1000,
      text: "red struck",
      runs: [
        { text: "red ", style: { color: "#ff0000", bold: true } },
        { text: "struck", style: { color: "#ff0000", strike: true, font: "A&B", size: 20, underline: true } },
      ],
    };
    expect(writeSubtitles([styled], "ass")).toContain(
      ",,{\\rDefault\\b1\\i0\\u0\\s0\\c&H0000ff&}red {\\rDefault\\b0\\i0\\u1\\s1\\c&H0000ff&\\fnA&B\\fs20}struck\n",
    );
    expect(writeSubtitles([styled], "srt")).toContain(
      '<font color="#ff0000"><b>red </b></font><font color="#ff0000" face="A&amp;B" size="20"><s><u>struck</u></s></font>',
    );
    expect(writeSubtitles([styled, { ...styled, start: 2000, end: 3000 }], "vtt")).toBe(
      "WEBVTT\n\nSTYLE\n::cue(.style1) { color:#ff0000 }\n::cue(.style2) { text-decoration:line-through;color:#ff0000;font-family:'A&B';font-size:20px }\n\n" +
        "00:00:00.000 --> 00:00:01.000\n<c.style1><b>red </b></c><c.style2><u>struck</u></c>\n\n" +
        "00:00:02.000 --> 00:00:03.000\n<c.style1><b>red </b></c><c.style2><u>struck</u></c>\n",
    );
  });

  it.each([
    [[{ start: 0, end: 1, text: "a {b}" }], "ass", "Literal braces or ASS escape sequences cannot be safely exported to ASS/SSA"],
    [[{ start: 0, end: 1, text: "C:\\new" }], "ssa", "Literal braces or ASS escape sequences cannot be safely exported to ASS/SSA"],
    [
      [{ start: 0, end: 1, text: "ok", runs: [{ text: "x\\h", style: {} }] }],
      "ass",
      "Literal braces or ASS escape sequences cannot be safely exported to ASS/SSA",
    ],
    [[{ start: 0, end: 1, text: "a [BR] b" }], "sbv", "Literal [br] markers cannot be safely exported to SBV"],
    [[{ start: 0, end: 1, text: "a" }], "docx", "Unsupported subtitle output: docx"],
  ])("refuses %j as %s", (input, format, message) => {
    expect(() => writeSubtitles(input, format)).toThrow(message);
  });
});

describe("round trips", () => {
  const cues: SubtitleCue[] = [
    { start: 0, end: 1500, text: "First line" },
    { start: 2000, end: 4000, text: "Two\nlines" },
    { start: 3600000, end: 3601230, text: "After an hour: 5 > 3 & \"quotes\" 'too'" },
  ];

  it.each(SUBTITLE_FORMATS)("keeps cues through %s", (format) => {
    expect(parseSubtitles(writeSubtitles(cues, format), format)).toEqual(cues);
  });

  it.each(["srt", "vtt", "ass"] as const)("keeps styled runs through %s", (format) => {
    const styled: SubtitleCue = {
      start: 1000,
      end: 2000,
      text: "plain bold red\nnext",
      runs: [
        { text: "plain ", style: {} },
        { text: "bold ", style: { bold: true, italic: true } },
        { text: "red\nnext", style: { color: "#ff0000", underline: true, size: 30 } },
      ],
    };
    const [back] = parseSubtitles(writeSubtitles([styled], format), format, { preserveStyles: true });
    expect(back.text).toBe(styled.text);
    expect(back.runs).toHaveLength(3);
    back.runs!.forEach((run, i) => {
      expect(run.text).toBe(styled.runs![i].text);
      expect(run.style).toMatchObject(styled.runs![i].style);
    });
  });
});

const ffmpegAvailable = spawnSync("ffmpeg", ["-version"], { stdio: "ignore" }).status === 0;
if (!ffmpegAvailable) console.warn("Skipping the FFmpeg read-back of written subtitles: ffmpeg was not found on PATH.");

describe.skipIf(!ffmpegAvailable)("written files read by FFmpeg", () => {
  const folder = mkdtempSync(join(tmpdir(), "morphelio-subtitles-"));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  const cues: SubtitleCue[] = [
    { start: 500, end: 1500, text: "Hello, world" },
    { start: 2000, end: 3500, text: "Two\nlines" },
    {
      start: 3600000,
      end: 3602000,
      text: "styled",
      runs: [
        { text: "sty", style: { bold: true, color: "#00ff00" } },
        { text: "led", style: { italic: true } },
      ],
    },
  ];

  // A subtitle-only file gives "-f null" nothing to encode, so FFmpeg reads each file and writes it as
  // SubRip; what it recovers must be the cues we wrote. FFmpeg 5.1's WebVTT reader stops at a STYLE
  // block (it takes it for a cue with a bad timing line), so the VTT file is written without colours,
  // which are the only styles here that need a class.
  it.each(["srt", "vtt", "ass", "ssa"] as const)("reads %s without error", (format) => {
    const file = join(folder, `out.${format}`);
    const written = format === "vtt" ? cues.map((c) => ({ ...c, runs: c.runs?.map(({ text, style: { color: _, ...style } }) => ({ text, style })) })) : cues;
    writeFileSync(file, writeSubtitles(written, format));
    const srt = execFileSync("ffmpeg", ["-hide_banner", "-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "srt", "-"], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "pipe"],
    });
    expect(times(parseSubtitles(srt, "srt"))).toEqual(times(cues));
  });
});

describe("pathological input", () => {
  const MB = 1 << 20;
  // A parse that backtracks or rescans the line would take hours on a megabyte; a linear one is done long
  // before the test's limit.
  it.each([
    ["srt", "<".repeat(MB)],
    ["srt", "<b".repeat(MB / 2)],
    ["srt", "&#".repeat(MB / 2)],
    ["srt", `<font color="${"x".repeat(MB)}`],
    ["vtt", "<00:".repeat(MB / 4)],
    ["ass", "{\\".repeat(MB / 2)],
    ["ass", `{${"\\b1".repeat(MB / 3)}`],
  ] as const)("parses a 1 MB line of %s markup in linear time", (format, line) => {
    const header = format === "vtt" ? "WEBVTT\n\n" : format === "ass" ? ASS_HEAD : "1\n";
    const body = format === "ass" ? `Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,x${line}` : `00:00:01.000 --> 00:00:02.000\nx${line}`;
    expect(parseSubtitles(header + body, format, { preserveStyles: true })).toBeDefined();
    expect(parseSubtitles(header + body, format)).toBeDefined();
  });
});
