// E-mail messages converted in the page: parsed into one normalised message, shown as an HTML page with
// a header block and the inert message body (inline images embedded), saved as HTML or reduced to text;
// an MSG message can also be written out as an EML message.
import MsgReaderModule from "@kenjiuno/msgreader";
import PostalMime from "postal-mime";
import { throwIfCancelled } from "../engine/active-conversion";
import type { ConverterResult, LogCallback } from "../engine/entry";
import { inMemoryBytes, nativePathOf, readFileWithinMemoryLimit } from "../engine/files";
import { fileExtension, type ArgList } from "../planner";
import { isDesktop } from "../shell/desktop";
import { formatSize } from "../shell/sizes";
import { embedRemoteImages, renderEmailToCanvas, renderEmailToPdf } from "./email-render";
import { removeRemoteReferences, sanitizeMessageHtml } from "./email-sanitize";

// The reader is a CommonJS module: the bundle hands over its exports object, the tests its class.
const MsgReader = ((MsgReaderModule as unknown as { default?: typeof MsgReaderModule }).default ?? MsgReaderModule) as typeof MsgReaderModule;

export interface MailAddress {
  name?: string;
  address?: string;
}

export interface MailAttachment {
  filename?: string | null;
  mimeType?: string;
  content: Uint8Array | ArrayBuffer | unknown;
  contentId?: string;
  contentDisposition?: string | null;
}

/** One message however it was stored. */
export interface MailMessage {
  subject?: string;
  from?: MailAddress | string | MailAddress[];
  to?: MailAddress[];
  cc?: MailAddress[];
  date?: string;
  html?: string;
  text?: string;
  attachments: MailAttachment[];
}

export interface EmailRenderOptions {
  downloadImages: boolean;
  width: number;
  scale: number;
}

type EmailFile = File | { name: string; path?: string; size?: number };

/** The render options of an argument list; each option with one or two dashes, its value next or after "=". */
export function readEmailRenderOptions(args: ArgList): EmailRenderOptions {
  const found = new Map<string, string | null>();
  for (let i = 0; i < args.length; i++) {
    const item = String(args[i]);
    const match = /^--?(downloadImages|width|scale)(?:=(.*))?$/.exec(item);
    if (!match) continue;
    let value: string | null = match[2] ?? null;
    if (match[2] === undefined && i + 1 < args.length) {
      value = String(args[i + 1]);
      i++;
    }
    if (value !== null && value.startsWith("-")) {
      if (match[2] === undefined) i--;
      value = null;
    }
    if (value === "") value = null;
    found.set(match[1], value);
  }
  const whole = (key: string, low: number, high: number, fallback: number) => {
    const value = found.get(key);
    if (value == null || !/^\d+$/.test(value.trim())) return fallback;
    const number = Number(value.trim());
    return number >= low && number <= high ? number : fallback;
  };
  const download = found.has("downloadImages") && !["false", "0", "no", "off"].includes((found.get("downloadImages") ?? "").toLowerCase());
  return { downloadImages: download, width: whole("width", 400, 1600, 800), scale: whole("scale", 1, 4, 2) };
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

function addressHtml(address: MailAddress | string): string {
  if (typeof address === "string") return escapeHtml(address);
  if (address.name && address.address) {
    const mail = escapeHtml(address.address);
    return `<span>${escapeHtml(address.name)}</span> &lt;<a href="mailto:${mail}">${mail}</a>&gt;`;
  }
  return escapeHtml(address.address || address.name || "");
}

function sender(message: MailMessage): MailAddress | string | undefined {
  const { from } = message;
  if (Array.isArray(from)) return from[0];
  return from;
}

// The language the page shows, as its root element names it: dates follow its order, not the system's.
const pageLocale = () => (typeof document !== "undefined" && document.documentElement.lang) || undefined;

export function localDate(date: string | undefined, locale: string | undefined = pageLocale()): string {
  if (!date) return "";
  const parsed = new Date(date);
  if (Number.isNaN(parsed.getTime())) return date;
  try {
    return parsed.toLocaleString(locale);
  } catch {
    return parsed.toLocaleString();
  }
}

/** An attachment as a message's reader names it: its file name, its type and its size. */
export function attachmentLabel(attachment: MailAttachment): string {
  const size = contentLength(attachment);
  const details = [attachment.mimeType, size === null ? "" : formatSize(size)].filter(Boolean).join(", ");
  return `${singleLine(attachment.filename ?? "") || "(unnamed)"}${details ? ` (${details})` : ""}`;
}

// The pictures the body shows by their content id are part of the body; every other part is an attachment.
function isBodyPicture(attachment: MailAttachment, html: string | undefined): boolean {
  const id = (attachment.contentId ?? "").replace(/[<>]/g, "").trim();
  return !!id && !!html && new RegExp(`cid:${escapeRegExp(id)}`, "i").test(html);
}

/** The message's attachments, the pictures its own body shows left out. */
export function listedAttachments(message: MailMessage): MailAttachment[] {
  return message.attachments.filter((attachment) => !isBodyPicture(attachment, message.html));
}

function contentLength(attachment: MailAttachment): number | null {
  const { content } = attachment;
  if (content instanceof Uint8Array) return content.length;
  if (content instanceof ArrayBuffer) return content.byteLength;
  return null;
}

export function emailHeaderHtml(message: MailMessage): string {
  const from = sender(message);
  const row = (label: string, list: MailAddress[] | undefined) =>
    list && list.length > 0 ? `<div style="font-size:12px">${label}:&nbsp;${list.map(addressHtml).join("; ")}</div>` : "";
  const header =
    `<div style="border:1px solid grey;margin-bottom:5px;padding:5px">` +
    `<h2>${escapeHtml(message.subject || "(No Subject)")}</h2>` +
    `<div style="display:flex"><div>From:&nbsp;${from ? addressHtml(from) : ""}</div><div style="flex:1"></div>` +
    `<div style="color:silver;font-weight:bold">${escapeHtml(localDate(message.date))}</div></div>` +
    row("To", message.to) +
    row("Cc", message.cc) +
    `</div>`;
  let styles: string[] = [];
  let body = "";
  if (message.html) ({ styles, body } = sanitizeMessageHtml(message.html));
  else if (message.text) body = `<pre>${escapeHtml(message.text)}</pre>`;
  return `${header}${styles.join("")}<div class="email-body">${body}</div>${attachmentsHtml(message)}`;
}

// Below the body: each attachment named, and the pictures among them shown under their names.
function attachmentsHtml(message: MailMessage): string {
  const listed = listedAttachments(message);
  if (listed.length === 0) return "";
  const items = listed.map((attachment) => {
    const name = `<div>${escapeHtml(attachmentLabel(attachment))}</div>`;
    const type = (attachment.mimeType ?? "").toLowerCase();
    if (!/^image\/(png|jpeg|gif|webp|bmp)$/.test(type) || contentLength(attachment) === null) return `<li>${name}</li>`;
    const url = `data:${type};base64,${base64(contentBytes(attachment))}`;
    return `<li>${name}<img src="${url}" alt="${escapeHtml(attachment.filename ?? "")}" style="max-width:100%"></li>`;
  });
  return `<div class="email-attachments" style="border-top:1px solid grey;margin-top:10px;padding-top:5px"><h3>Attachments (${listed.length})</h3><ul>${items.join("")}</ul></div>`;
}

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function contentBytes(attachment: MailAttachment): Uint8Array {
  const { content } = attachment;
  if (content instanceof Uint8Array) return content;
  if (content instanceof ArrayBuffer) return new Uint8Array(content);
  throw new Error("Email attachment has no readable byte content");
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export function emailHtmlWithInlineImages(message: MailMessage, log: LogCallback): string {
  log(`Processing ${message.attachments.length} attachments for embedded images...`);
  const images: { id: string; url: string }[] = [];
  message.attachments.forEach((attachment, i) => {
    log(
      `Attachment ${i + 1}: ${attachment.filename || "(unnamed)"}, mimeType: ${attachment.mimeType || "(unknown)"}, contentId: ${attachment.contentId || "(none)"}`,
    );
    const id = (attachment.contentId ?? "").replace(/[<>]/g, "").trim();
    if (!id || !attachment.mimeType?.toLowerCase().startsWith("image/")) return;
    images.push({ id, url: `data:${attachment.mimeType};base64,${base64(contentBytes(attachment))}` });
  });
  let html = emailHeaderHtml(message);
  for (const { id, url } of images) {
    const pattern = new RegExp(`cid:${escapeRegExp(id)}`, "gi");
    const count = html.match(pattern)?.length ?? 0;
    log(`Replacing ${count} occurrences of cid:${id}`);
    html = html.replace(pattern, () => url);
  }
  log(`Embedded ${images.length} inline image attachment(s)`);
  return html;
}

// ---- EML writing --------------------------------------------------------------------------------------

const singleLine = (text: string) => text.replace(/[\r\n]+/g, " ").trim();
const PRINTABLE = /^[\x20-\x7e]*$/;

function encodedWord(text: string): string {
  return PRINTABLE.test(text) ? text : `=?UTF-8?B?${base64(new TextEncoder().encode(text))}?=`;
}

// A display name with address specials is quoted so that a comma inside it cannot split the address list.
function displayName(name: string): string {
  if (!PRINTABLE.test(name)) return encodedWord(name);
  return /[()<>[\]:;@\\,."]/.test(name) ? `"${name.replace(/[\\"]/g, (c) => `\\${c}`)}"` : name;
}

function addressText(address: MailAddress | string | undefined): string {
  if (!address) return "";
  if (typeof address === "string") return singleLine(address);
  const name = singleLine(address.name ?? "");
  const mail = singleLine(address.address ?? "");
  if (name && mail) return `${displayName(name)} <${mail}>`;
  return mail || displayName(name);
}

function base64Lines(bytes: Uint8Array): string[] {
  const text = base64(bytes);
  const lines: string[] = [];
  for (let i = 0; i < text.length; i += 76) lines.push(text.slice(i, i + 76));
  return lines;
}

export function writeEml(message: MailMessage, word: string): string {
  const clean = word.replace(/[^A-Za-z0-9_-]/g, "") || "message";
  const mixed = `MPH-MIXED-${clean}`;
  const alternative = `MPH-ALT-${clean}`;
  const encoder = new TextEncoder();
  const lines: string[] = [`From: ${addressText(sender(message))}`];
  const list = (label: string, addresses: MailAddress[] | undefined) => {
    const text = (addresses ?? []).map(addressText).filter(Boolean).join(", ");
    if (text) lines.push(`${label}: ${text}`);
  };
  list("To", message.to);
  list("Cc", message.cc);
  lines.push(`Subject: ${encodedWord(singleLine(message.subject ?? ""))}`);
  const date = singleLine(message.date ?? "");
  if (date) lines.push(`Date: ${date}`);
  lines.push("MIME-Version: 1.0");
  const html = message.html ?? (message.text ? `<pre>${message.text}</pre>` : "");
  const alternativePart = [
    `--${alternative}`,
    "Content-Type: text/plain; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    ...base64Lines(encoder.encode(message.text ?? "")),
    `--${alternative}`,
    "Content-Type: text/html; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    ...base64Lines(encoder.encode(html)),
    `--${alternative}--`,
  ];
  if (message.attachments.length === 0) {
    lines.push(`Content-Type: multipart/alternative; boundary="${alternative}"`, "", ...alternativePart, "");
    return lines.join("\r\n");
  }
  lines.push(
    `Content-Type: multipart/mixed; boundary="${mixed}"`,
    "",
    `--${mixed}`,
    `Content-Type: multipart/alternative; boundary="${alternative}"`,
    "",
    ...alternativePart,
  );
  for (const attachment of message.attachments) {
    const filename = singleLine(attachment.filename ?? "").replace(/["\\]/g, "_") || "attachment.bin";
    const type = singleLine(attachment.mimeType ?? "");
    const contentId = singleLine(attachment.contentId ?? "").replace(/[<>]/g, "");
    const disposition = contentId || attachment.contentDisposition === "inline" ? "inline" : "attachment";
    lines.push(
      `--${mixed}`,
      `Content-Type: ${/^[A-Za-z0-9!#$&^_.+/-]+$/.test(type) ? type : "application/octet-stream"}; name="${filename}"`,
      "Content-Transfer-Encoding: base64",
      `Content-Disposition: ${disposition}; filename="${filename}"`,
      ...(contentId ? [`Content-ID: <${contentId}>`] : []),
      "",
      ...base64Lines(contentBytes(attachment)),
    );
  }
  lines.push(`--${mixed}--`, "");
  return lines.join("\r\n");
}

// ---- converters ---------------------------------------------------------------------------------------

export function emailOutputName(name: string, extension: string): string {
  return /\.(eml|msg)$/i.test(name) ? name.replace(/\.(eml|msg)$/i, `.${extension}`) : `${name}.${extension}`;
}

async function emailBytes(file: EmailFile): Promise<Uint8Array> {
  const path = nativePathOf(file);
  if (!("arrayBuffer" in file) && path) return readFileWithinMemoryLimit(path);
  return inMemoryBytes(file);
}

/** What an e-mail file with nothing in it says; no conversion makes a message of it. */
export const EMPTY_EMAIL = "This email file is empty: it holds no message to convert.";

export async function parseEmlBytes(bytes: Uint8Array): Promise<MailMessage> {
  // Blank lines alone are no message either: a parse of them would give a page of "(No Subject)".
  if (bytes.length <= 4096 && new TextDecoder().decode(bytes).trim() === "") throw new Error(EMPTY_EMAIL);
  const email = await PostalMime.parse(bytes, { attachmentEncoding: "arraybuffer" });
  const mailboxes = (list: typeof email.to) => (list ?? []).flatMap((entry) => (entry.group ? entry.group : [entry]));
  return {
    subject: email.subject,
    from: email.from ? mailboxes([email.from])[0] : undefined,
    to: mailboxes(email.to),
    cc: mailboxes(email.cc),
    date: email.date,
    html: email.html,
    text: email.text,
    attachments: email.attachments.map((attachment) => ({
      filename: attachment.filename,
      mimeType: attachment.mimeType,
      content: attachment.content,
      contentId: attachment.contentId,
      contentDisposition: attachment.disposition,
    })),
  };
}

function msgNote(message: MailMessage): MailMessage {
  const count = message.attachments.length;
  const sentence = count > 0 ? ` The email contains ${count} attachment(s) that may contain the message content.` : "";
  return {
    ...message,
    html:
      `<div style="color:grey;padding:20px"><b>Note:</b> This MSG file has no readable body content.${sentence} ` +
      `Some MSG files store their content in formats that are not fully supported by this converter.</div>`,
    text: `Note: This MSG file has no readable body content.${count > 0 ? ` The email contains ${count} attachment(s).` : ""}`,
  };
}

export const MSG_EMPTY = "This MSG file is empty.";
export const MSG_UNREADABLE = "This file is not an Outlook message, or it is damaged.";

// The reader's own failures are about its buffers ("Invalid typed array length", "Unsupported file type!"),
// never about the file the user gave, so each says what is wrong with the file instead.
function readMsg(bytes: Uint8Array): { reader: InstanceType<typeof MsgReader>; data: ReturnType<InstanceType<typeof MsgReader>["getFileData"]> } {
  if (bytes.byteLength === 0) throw new Error(MSG_EMPTY);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  try {
    const reader = new MsgReader(buffer);
    const data = reader.getFileData();
    if (!data.error) return { reader, data };
  } catch {
    // Said below.
  }
  throw new Error(MSG_UNREADABLE);
}

export function parseMsgBytes(bytes: Uint8Array): MailMessage {
  const { reader, data } = readMsg(bytes);
  const recipients = (kind: "to" | "cc") =>
    (data.recipients ?? []).filter((r) => r.recipType === kind).map((r) => ({ name: r.name ?? "", address: r.email ?? r.smtpAddress ?? "" }));
  const html = data.bodyHtml ?? (data.html ? new TextDecoder("utf-8").decode(data.html) : undefined);
  const message: MailMessage = {
    subject: data.subject,
    from: { name: data.senderName ?? "", address: data.senderEmail ?? data.senderSmtpAddress ?? "" },
    to: recipients("to"),
    cc: recipients("cc"),
    date: data.messageDeliveryTime ?? "",
    html: html || (data.body ? `<pre>${escapeHtml(data.body)}</pre>` : undefined),
    text: data.body,
    attachments: (data.attachments ?? []).map((attachment) => {
      const contentId = attachment.pidContentId;
      return {
        filename: attachment.fileName || attachment.name || "attachment",
        mimeType: attachment.attachMimeTag || "application/octet-stream",
        content: reader.getAttachment(attachment).content,
        contentId,
        contentDisposition: contentId ? "inline" : "attachment",
      };
    }),
  };
  return html || data.body ? message : msgNote(message);
}

async function parseEmail(file: EmailFile, log: LogCallback): Promise<MailMessage> {
  log("Parsing email file...");
  const extension = fileExtension({ name: file.name });
  if (extension === "eml") return parseEmlBytes(await emailBytes(file));
  if (extension === "msg") return parseMsgBytes(await emailBytes(file));
  throw new Error("Unsupported email format. Expected .eml or .msg file.");
}

function blobResult(text: string, type: string, filename: string): ConverterResult {
  const blob = new Blob([text], { type });
  return { blob, url: URL.createObjectURL(blob), filename, mimeType: type };
}

// The body as the saved page holds it: with the user's leave its remote pictures fetched and embedded,
// and every reference that would still reach elsewhere removed, so that opening the page calls nobody.
async function selfContainedBody(html: string, options: EmailRenderOptions | undefined, log: LogCallback): Promise<string> {
  // A parsed document that is never shown loads nothing.
  const document = new DOMParser().parseFromString(`<!DOCTYPE html><html><head></head><body>${html}</body></html>`, "text/html");
  if (options?.downloadImages && isDesktop()) await embedRemoteImages(document, log);
  removeRemoteReferences(document);
  return document.body.innerHTML;
}

export async function emailToHtml(file: EmailFile, log: LogCallback, options?: EmailRenderOptions): Promise<ConverterResult> {
  const message = await parseEmail(file, log);
  log("Generating HTML...");
  const body = await selfContainedBody(emailHtmlWithInlineImages(message, log), options, log);
  const page = `<!DOCTYPE html>
<html>
<head>
<meta charset="UTF-8">
<title>${message.subject ? escapeHtml(message.subject) : "Email"}</title>
<style>body{font-family:Arial,sans-serif;margin:20px}</style>
</head>
<body>
${body}
</body>
</html>
`;
  throwIfCancelled();
  log("Email to HTML conversion complete");
  return blobResult(page, "text/html", emailOutputName(file.name, "html"));
}

// Elements whose text stands on lines of its own, and those among them set apart by an empty line.
const LINES = new Set("address dd div dt figcaption footer form header li main nav section article aside tr".split(" "));
const PARAGRAPHS = new Set("blockquote dl figure h1 h2 h3 h4 h5 h6 hr ol p pre table ul".split(" "));
const LINE = 1;
const PARAGRAPH = 2;

// An HTML body as the text a reader sees: no styles or scripts, a line for each block and line break, a tab
// between table cells, a link's address after its words when they differ, and at most one empty line in a row.
export function htmlBodyText(html: string): string {
  const document = new DOMParser().parseFromString(html, "text/html");
  // Text, and the breaks between it: of several breaks in a row the widest counts.
  const out: (string | number)[] = [];
  const walk = (node: Node, inPre: boolean) => {
    if (node.nodeType === Node.TEXT_NODE) {
      out.push(inPre ? (node.textContent ?? "") : (node.textContent ?? "").replace(/\s+/g, " "));
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const element = node as Element;
    const name = element.tagName.toLowerCase();
    if (["script", "style", "head", "title", "template", "noscript"].includes(name)) return;
    if (name === "br") return void out.push("\n");
    if (name === "img") {
      const alt = element.getAttribute("alt")?.trim();
      if (alt) out.push(`[${alt}]`);
      return;
    }
    const brk = PARAGRAPHS.has(name) ? PARAGRAPH : LINES.has(name) ? LINE : 0;
    if (brk) out.push(brk);
    if (name === "li") out.push("- ");
    if ((name === "td" || name === "th") && element.previousElementSibling) out.push("\t");
    for (const child of Array.from(element.childNodes)) walk(child, inPre || name === "pre");
    const href = name === "a" ? element.getAttribute("href")?.trim() : undefined;
    if (href && /^(https?:|mailto:)/i.test(href) && href.replace(/^mailto:/i, "") !== element.textContent?.trim()) out.push(` <${href}>`);
    if (brk) out.push(brk);
  };
  walk(document.body, false);
  let text = "";
  let pending = 0;
  for (const piece of out) {
    if (typeof piece === "number") {
      pending = Math.max(pending, piece);
      continue;
    }
    if (pending && text && piece.trim()) text = text.replace(/[ \t]+$/, "") + "\n".repeat(pending);
    if (pending && piece.trim()) pending = 0;
    text += text.endsWith("\n") ? piece.replace(/^ +/, "") : piece;
  }
  return text
    .split("\n")
    .map((line) => line.replace(/[ \t]+$/, ""))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// The message's plain body, or its HTML body as text when it has only that.
function bodyText(message: MailMessage): string {
  if (message.text?.trim()) return message.text;
  return message.html ? htmlBodyText(message.html) : "";
}

export function emailText(message: MailMessage): string {
  const lines: string[] = [];
  if (message.subject) lines.push(`Subject: ${message.subject}`);
  const from = sender(message);
  if (from) lines.push(`From: ${typeof from === "string" ? from : from.address ? `${from.name ?? ""} <${from.address}>` : from.name}`);
  const list = (label: string, addresses: MailAddress[] | undefined) => {
    if (addresses && addresses.length > 0) lines.push(`${label}: ${addresses.map((a) => `${a.name ?? ""} <${a.address ?? ""}>`).join(", ")}`);
  };
  list("To", message.to);
  list("Cc", message.cc);
  if (message.date) lines.push(`Date: ${localDate(message.date)}`);
  lines.push("", "---", "", bodyText(message));
  const listed = listedAttachments(message);
  if (listed.length > 0) lines.push("", "---", "", `Attachments (${listed.length}):`, ...listed.map((attachment) => `- ${attachmentLabel(attachment)}`));
  return lines.join("\n");
}

export async function emailToPdf(file: EmailFile, log: LogCallback, options: EmailRenderOptions): Promise<ConverterResult> {
  const message = await parseEmail(file, log);
  log("Generating HTML representation...");
  const html = emailHtmlWithInlineImages(message, log);
  const filename = emailOutputName(file.name, "pdf");
  let blob: Blob;
  try {
    blob = await renderEmailToPdf(html, filename, options, log);
  } catch (failure) {
    log(`Error during PDF conversion: ${(failure as Error)?.message ?? failure}`);
    throw failure;
  }
  throwIfCancelled();
  log("Email to PDF conversion complete");
  return { blob, url: URL.createObjectURL(blob), filename, mimeType: "application/pdf" };
}

async function emailToPicture(file: EmailFile, log: LogCallback, options: EmailRenderOptions, kind: "PNG" | "JPEG"): Promise<ConverterResult> {
  const message = await parseEmail(file, log);
  log("Generating HTML representation...");
  const html = emailHtmlWithInlineImages(message, log);
  let canvas: HTMLCanvasElement;
  try {
    canvas = await renderEmailToCanvas(html, options, log);
  } catch (failure) {
    log(`Error during ${kind} conversion: ${(failure as Error)?.message ?? failure}`);
    throw failure;
  }
  log(`Converting canvas to ${kind}...`);
  const type = kind === "PNG" ? "image/png" : "image/jpeg";
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, kind === "JPEG" ? 0.95 : undefined));
  canvas.width = 0;
  canvas.height = 0;
  if (!blob) throw new Error(`Failed to create ${kind} blob`);
  throwIfCancelled();
  log(`Email to ${kind} conversion complete`);
  return { blob, url: URL.createObjectURL(blob), filename: emailOutputName(file.name, kind.toLowerCase()), mimeType: type };
}

export const emailToPng = (file: EmailFile, log: LogCallback, options: EmailRenderOptions) => emailToPicture(file, log, options, "PNG");
export const emailToJpeg = (file: EmailFile, log: LogCallback, options: EmailRenderOptions) => emailToPicture(file, log, options, "JPEG");

export async function msgToEml(file: EmailFile, log: LogCallback): Promise<ConverterResult> {
  log("Parsing MSG file...");
  const message = parseMsgBytes(await emailBytes(file));
  log("Generating EML format...");
  const text = writeEml(message, "msg-export");
  throwIfCancelled();
  log("MSG to EML conversion complete");
  return blobResult(text, "message/rfc822", emailOutputName(file.name, "eml"));
}

export async function emailToText(file: EmailFile, log: LogCallback): Promise<ConverterResult> {
  const message = await parseEmail(file, log);
  log("Extracting text content...");
  const text = emailText(message);
  throwIfCancelled();
  log("Email to TXT conversion complete");
  return blobResult(text, "text/plain", emailOutputName(file.name, "txt"));
}
