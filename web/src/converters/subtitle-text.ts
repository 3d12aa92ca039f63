// Transcripts that are text: the cues in order, each with its time range when asked, in plain text,
// JSON, CSV, TSV, Markdown or a complete HTML page.
import { cueRuns, escapeMarkup, runCss, type CueStyle, type SubtitleCue } from "../planner";

export const TEXT_COLOUR = "#172033";
export const ACCENT_COLOUR = "#7254c7";
export const TIME_COLOUR = "#62518b";
export const PAGE_NUMBER_COLOUR = "#6b7280";

/** White would vanish on a white page; it is drawn in the text colour instead. */
export function pageColour(style: CueStyle): string {
  return !style.color || style.color === "#ffffff" ? TEXT_COLOUR : style.color;
}

const two = (n: number) => String(n).padStart(2, "0");

export function timeStamp(ms: number): string {
  const whole = Math.max(0, Math.round(ms));
  const hours = Math.floor(whole / 3_600_000);
  const minutes = Math.floor(whole / 60_000) % 60;
  const seconds = Math.floor(whole / 1000) % 60;
  return `${two(hours)}:${two(minutes)}:${two(seconds)}.${String(whole % 1000).padStart(3, "0")}`;
}

export function timeRange(cue: SubtitleCue): string {
  return `${timeStamp(cue.start)} – ${timeStamp(cue.end)}`;
}

function delimited(cues: readonly SubtitleCue[], separator: string, stamps: boolean): string {
  const field = (value: string) => `"${value.replace(/"/g, '""')}"`;
  const rows = [stamps ? ["Start", "End", "Text"] : ["Text"]];
  for (const cue of cues) rows.push(stamps ? [timeStamp(cue.start), timeStamp(cue.end), cue.text] : [cue.text]);
  return rows.map((row) => `${row.map(field).join(separator)}\r\n`).join("");
}

const MARKDOWN_SPECIALS = /[\\`*_{}[\]<>#+.!|~-]/g;

export function escapeMarkdown(text: string): string {
  return text.replace(MARKDOWN_SPECIALS, (c) => `\\${c}`);
}

function markdown(cues: readonly SubtitleCue[], title: string, stamps: boolean): string {
  const blocks = cues.map((cue) => {
    const text = cueRuns(cue)
      .map(({ text: runText, style }) => {
        let out = escapeMarkdown(runText).replace(/\n/g, "  \n");
        if (out.length === 0) return out;
        if (style.italic) out = `*${out}*`;
        if (style.bold) out = `**${out}**`;
        return out;
      })
      .join("");
    return stamps ? `**${timeRange(cue)}**\n\n${text}` : text;
  });
  return `# ${escapeMarkdown(title)}\n\n${blocks.join("\n\n")}\n`;
}

const PAGE_STYLE = `body{font:16px/1.6 Arial,sans-serif;color:${TEXT_COLOUR};background:#fff;max-width:760px;margin:48px auto;padding:0 28px}
h1{font-size:28px;line-height:1.25;overflow-wrap:anywhere;border-bottom:3px solid ${ACCENT_COLOUR};padding-bottom:18px}
.cue{break-inside:avoid;margin:22px 0}
.time{font:12px/1.4 monospace;color:${TIME_COLOUR};margin:0 0 5px}
.caption{margin:0;white-space:pre-wrap;overflow-wrap:anywhere}
@media print{body{margin:0;max-width:none}h1{font-size:22px}}`;

function html(cues: readonly SubtitleCue[], title: string, stamps: boolean): string {
  const sections = cues.map((cue) => {
    const spans = cueRuns(cue)
      .map(({ text, style }) => {
        const css = runCss(style, true);
        const body = escapeMarkup(text).replace(/\n/g, "<br>");
        return css ? `<span style="${css}">${body}</span>` : `<span>${body}</span>`;
      })
      .join("");
    const time = stamps ? `<p class="time">${escapeMarkup(timeRange(cue))}</p>` : "";
    return `<section class="cue">${time}<p class="caption">${spans}</p></section>`;
  });
  const heading = escapeMarkup(title);
  return `<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${heading}</title>
<style>
${PAGE_STYLE}
</style>
</head>
<body>
<h1>${heading}</h1>
${sections.join("\n")}
</body>
</html>
`;
}

/** The text of a transcript in one of the text forms; null for a form that is not text. */
export function transcriptText(cues: readonly SubtitleCue[], format: string, title: string, stamps: boolean): string | null {
  switch (format) {
    case "txt":
    case "plain":
      return `${cues.map((cue) => cue.text).join("\n\n")}\n`;
    case "json": {
      const items = cues.map((cue) => (stamps ? { start: timeStamp(cue.start), end: timeStamp(cue.end), text: cue.text } : { text: cue.text }));
      return `${JSON.stringify(items, null, 2)}\n`;
    }
    case "csv":
      return delimited(cues, ",", stamps);
    case "tsv":
      return delimited(cues, "\t", stamps);
    case "md":
    case "markdown":
      return markdown(cues, title, stamps);
    case "html":
      return html(cues, title, stamps);
    default:
      return null;
  }
}
