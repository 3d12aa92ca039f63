// The Word transcript, written as its XML parts in a stored ZIP: a title paragraph, then per cue a time
// paragraph kept with its caption, the caption's runs keeping their styling.
import { yieldToEventLoop } from "../engine/active-conversion";
import { cueRuns, type Run, type SubtitleCue } from "../planner";
import { zipStored } from "./archive-zip";
import { pageColour, TIME_COLOUR, timeRange } from "./subtitle-text";

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';

// eslint-disable-next-line no-control-regex
const XML_FORBIDDEN = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g;

export function xmlText(text: string): string {
  return (
    text
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      // Characters XML 1.0 cannot carry at all.
      .replace(XML_FORBIDDEN, "")
  );
}

const hex = (colour: string) => colour.slice(1).toUpperCase();

function textRun(properties: string, text: string, breakBefore: boolean): string {
  return `<w:r><w:rPr>${properties}</w:rPr>${breakBefore ? "<w:br/>" : ""}<w:t xml:space="preserve">${xmlText(text)}</w:t></w:r>`;
}

function captionRuns(run: Run): string {
  const { style } = run;
  const font = xmlText(style.font ?? "Calibri");
  const size = Math.round(Math.min(18, style.size ?? 12) * 2);
  const properties =
    `<w:rFonts w:ascii="${font}" w:hAnsi="${font}" w:cs="${font}"/>` +
    (style.bold ? "<w:b/>" : "") +
    (style.italic ? "<w:i/>" : "") +
    (style.strike ? "<w:strike/>" : "") +
    `<w:color w:val="${hex(pageColour(style))}"/>` +
    `<w:sz w:val="${size}"/>` +
    (style.underline ? '<w:u w:val="single"/>' : "");
  return run.text
    .split("\n")
    .map((piece, i) => textRun(properties, piece, i > 0))
    .join("");
}

const CONTENT_TYPES = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/><Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/></Types>`;

const PACKAGE_RELATIONSHIPS = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/></Relationships>`;

const DOCUMENT_RELATIONSHIPS = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>`;

const STYLES = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles ${W}><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:cs="Calibri"/><w:sz w:val="24"/></w:rPr></w:style><w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/><w:rPr><w:sz w:val="56"/></w:rPr></w:style></w:styles>`;

function coreProperties(title: string): string {
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>${xmlText(title)}</dc:title><dc:creator>Morphelio</dc:creator></cp:coreProperties>`;
}

export async function transcriptDocx(cues: readonly SubtitleCue[], title: string, stamps: boolean): Promise<Uint8Array<ArrayBuffer>> {
  const body: string[] = [`<w:p><w:pPr><w:pStyle w:val="Title"/><w:spacing w:after="360"/></w:pPr>${textRun("", title, false)}</w:p>`];
  for (const cue of cues) {
    await yieldToEventLoop();
    if (stamps) {
      const time = `<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:cs="Calibri"/><w:color w:val="${hex(TIME_COLOUR)}"/><w:sz w:val="18"/>`;
      body.push(`<w:p><w:pPr><w:keepNext/><w:spacing w:before="160" w:after="60"/></w:pPr>${textRun(time, timeRange(cue), false)}</w:p>`);
    }
    body.push(`<w:p><w:pPr><w:spacing w:after="220" w:line="300"/></w:pPr>${cueRuns(cue).map(captionRuns).join("")}</w:p>`);
  }
  const section =
    '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="960" w:right="1080" w:bottom="960" w:left="1080" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>';
  const document = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document ${W}><w:body>${body.join("")}${section}</w:body></w:document>`;
  const encoder = new TextEncoder();
  return zipStored([
    { name: "[Content_Types].xml", data: encoder.encode(CONTENT_TYPES) },
    { name: "_rels/.rels", data: encoder.encode(PACKAGE_RELATIONSHIPS) },
    { name: "word/document.xml", data: encoder.encode(document) },
    { name: "word/_rels/document.xml.rels", data: encoder.encode(DOCUMENT_RELATIONSHIPS) },
    { name: "word/styles.xml", data: encoder.encode(STYLES) },
    { name: "docProps/core.xml", data: encoder.encode(coreProperties(title)) },
  ]);
}
