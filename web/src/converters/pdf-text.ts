// PDF to plain text: the page's text items joined into lines, headings and list items kept on lines of
// their own and the rest run together into paragraphs.
import type { PDFDocumentProxy } from "pdfjs-dist";
import type { TextItem } from "pdfjs-dist/types/src/display/api";
import type { ConverterResult, LogCallback } from "../engine/entry";
import { withKindOf } from "../engine/failures";
import { CommandError } from "../shell/desktop";
import { readPdfBytes, safeBaseName, withPdfDocument, withPdfPage } from "./pdf-helpers";

const message = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** The sentence of a PDF whose pages carry no text at all, only pictures, as a scan's do. */
export const NO_TEXT_MESSAGE = "This PDF has no text: its pages are pictures, as a scan's are, so there is nothing to write to a text file.";

export interface PositionedText {
  str: string;
  y: number;
  height: number;
}

export function joinLines(items: readonly PositionedText[]): string[] {
  const lines: { y: number; text: string }[] = [];
  for (const item of items) {
    const last = lines[lines.length - 1];
    if (!last || Math.abs(item.y - last.y) > 0.3 * item.height) lines.push({ y: item.y, text: item.str });
    else last.text += item.str;
  }
  return lines.map((line) => line.text.trim()).filter((line) => line !== "");
}

const HEADING_CHARACTERS = /^[A-Z\s\d.-]+$/;
const NUMBERED_HEADING = /^\d+\.?\s/;
const LIST_ITEM = /^([•*+-]\s|\d+[.)]\s)/;

export function isHeading(line: string): boolean {
  return line.length < 100 && !/[.,]$/.test(line) && (HEADING_CHARACTERS.test(line) || NUMBERED_HEADING.test(line));
}

export function isListItem(line: string): boolean {
  return LIST_ITEM.test(line);
}

// One page's lines as the text file writes them.
export function pageText(lines: readonly string[]): string[] {
  const out: string[] = [];
  let body = "";
  for (const line of lines) {
    if (line.length < 2) continue;
    const list = isListItem(line);
    if (isHeading(line) && !list) out.push("", line, "");
    else if (list) out.push(line);
    else body += ` ${line}`;
  }
  for (const piece of body.split(/\s{2,}/)) {
    const trimmed = piece.trim();
    if (trimmed.length > 10) out.push(trimmed, "");
  }
  return out;
}

export function finishText(text: string): string {
  return text
    .replace(/\n{3,}/g, "\n\n")
    .trim()
    .replace(/([.!?])\s+(?=[A-Z])/g, "$1\n\n");
}

function documentHead(info: Record<string, unknown>, log: LogCallback): string[] {
  const head: string[] = [];
  const text = (key: string) => (typeof info[key] === "string" && info[key] ? (info[key] as string) : "");
  const title = text("Title");
  if (title) {
    log(`Found document title: ${title}`);
    head.push(title, "=".repeat(title.length), "");
  }
  const fields = [
    ["Author", text("Author")],
    ["Subject", text("Subject")],
    ["Creator", text("Creator")],
  ].filter(([, value]) => value);
  if (fields.length) head.push("Document Information:", ...fields.map(([key, value]) => `${key}: ${value}`), "", "-".repeat(50), "");
  return head;
}

export async function pageItems(document: PDFDocumentProxy, n: number): Promise<PositionedText[]> {
  return withPdfPage(document, n, async (page) => {
    const content = await page.getTextContent();
    return content.items.filter((item): item is TextItem => "str" in item).map((item) => ({ str: item.str, y: item.transform[5], height: item.height }));
  });
}

export async function pdfToText(file: File | { name: string; path?: string }, log: LogCallback, sourcePath: string | null): Promise<ConverterResult> {
  try {
    log("Starting PDF to Text conversion...");
    const bytes = await readPdfBytes(file, sourcePath);
    log("Loading PDF document...");
    const text = await withPdfDocument(bytes, async (document) => {
      const count = document.numPages;
      log(`PDF loaded successfully. Processing ${count} pages...`);
      const { info } = await document.getMetadata().catch(() => ({ info: {} }));
      const out = documentHead((info ?? {}) as Record<string, unknown>, log);
      let written = false;
      for (let p = 1; p <= count; p++) {
        log(`Processing page ${p}/${count}...`);
        if (count > 1) out.push("", `--- Page ${p} ---`, "");
        const lines = joinLines(await pageItems(document, p));
        written ||= lines.length > 0;
        out.push(...pageText(lines));
        if (p < count) out.push("", "=".repeat(50));
      }
      // Page separators and the document's own title are no text of its pages.
      if (!written) throw new CommandError(NO_TEXT_MESSAGE, "failed");
      return finishText(out.join("\n"));
    });
    log("PDF to Text conversion completed successfully!");
    const blob = new Blob([text], { type: "text/plain" });
    return { filename: `${safeBaseName(file.name)}.txt`, blob, url: URL.createObjectURL(blob), content: text };
  } catch (failure) {
    log(`Error converting PDF to Text: ${message(failure)}`);
    throw withKindOf(failure, `PDF to Text conversion failed: ${message(failure)}`);
  }
}
