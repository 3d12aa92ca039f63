// @vitest-environment happy-dom
import { execFileSync } from "node:child_process";
import { describe, expect, it, vi } from "vitest";
import CFB from "cfb";
import {
  emailHeaderHtml,
  emailHtmlWithInlineImages,
  emailText,
  emailToHtml,
  emailToText,
  localDate,
  msgToEml,
  parseEmlBytes,
  MSG_EMPTY,
  MSG_UNREADABLE,
  parseMsgBytes,
  readEmailRenderOptions,
  writeEml,
  type MailMessage,
} from "./email";
import { convertFile } from "../engine/entry";

// The page's DOM here is not one DOMPurify can work on: it is exercised in the webview, through the
// application's own conversions. These cases follow what is built around it.
vi.mock("dompurify", () => ({ default: { sanitize: (html: string) => html } }));
// Nor can it draw (the webview draws in the application's own cases): a drawing here is a canvas that
// encodes to a few bytes of the asked type.
vi.mock("./email-render", async (original) => ({
  ...(await original<typeof import("./email-render")>()),
  renderEmailToCanvas: async () => ({
    toBlob: (done: (blob: Blob) => void, type: string) => done(new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type })),
  }),
}));

const eml = (text: string) => parseEmlBytes(new TextEncoder().encode(text.replace(/\n/g, "\r\n")));

const PNG_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

const RELATED = `From: "Doe, John" <john@example.com>
To: Ann <ann@example.com>, bob@example.com
Cc: =?UTF-8?B?zpHOvc69zrE=?= <anna@example.gr>
Subject: =?UTF-8?Q?Caf=C3=A9?= menu
Date: Tue, 1 Dec 2026 10:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/related; boundary="rel"

--rel
Content-Type: text/html; charset=utf-8

<!DOCTYPE html><html><head><style>p{color:red}</style><style>h1{margin:0}</style></head><body><p>Hi</p><img src="cid:Logo@X"><img src="CID:logo@x"><script>window.ran=1</script><img src=x onerror="window.ran=1"><a href=" javascript:alert(1)">link</a><img src="https://example.com/remote.png"></body></html>
--rel
Content-Type: image/png
Content-Transfer-Encoding: base64
Content-ID: <logo@x>

${PNG_BASE64}
--rel--
`;

describe("reading EML messages", () => {
  it("normalises headers, addresses, bodies and inline images", async () => {
    const message = await eml(RELATED);
    expect(message.subject).toBe("Café menu");
    expect(message.from).toEqual({ name: "Doe, John", address: "john@example.com" });
    expect(message.to).toEqual([
      { name: "Ann", address: "ann@example.com" },
      { name: "", address: "bob@example.com" },
    ]);
    expect(message.cc).toEqual([{ name: "Αννα", address: "anna@example.gr" }]);
    expect(message.html).toContain("<p>Hi</p>");
    expect(message.attachments).toHaveLength(1);
    expect(message.attachments[0]).toMatchObject({ mimeType: "image/png", contentId: "<logo@x>" });
    expect(message.date).toBe(new Date("Tue, 1 Dec 2026 10:00:00 +0000").toISOString());
    expect(new Uint8Array(message.attachments[0].content as ArrayBuffer).slice(1, 4)).toEqual(new TextEncoder().encode("PNG"));
  });
});

describe("the message page", () => {
  it("keeps the head styles of a whole document before its body, without a nested document", async () => {
    const html = emailHeaderHtml(await eml(RELATED));
    expect(html).toContain('<div class="email-body"><p>Hi</p>');
    expect(html.indexOf("<style>p{color:red}</style><style>h1{margin:0}</style>")).toBeLessThan(html.indexOf("email-body"));
    expect(html).not.toMatch(/<html|<body|<head/i);
    expect(html).toContain("<h2>Café menu</h2>");
    expect(html).toContain('From:&nbsp;<span>Doe, John</span> &lt;<a href="mailto:john@example.com">john@example.com</a>&gt;');
    expect(html).toContain('To:&nbsp;<span>Ann</span> &lt;<a href="mailto:ann@example.com">ann@example.com</a>&gt;; bob@example.com');
  });

  it("writes an escaped text body and the stand-in subject", () => {
    const html = emailHeaderHtml({ text: "a < b & 'c'", attachments: [] });
    expect(html).toContain("<h2>(No Subject)</h2>");
    expect(html).toContain('<div class="email-body"><pre>a &lt; b &amp; &#39;c&#39;</pre></div>');
  });

  it("replaces both content-id references whatever their case", async () => {
    const lines: string[] = [];
    const html = emailHtmlWithInlineImages(await eml(RELATED), (line) => lines.push(line));
    expect(html.match(/src="data:image\/png;base64,iVBOR/g)).toHaveLength(2);
    expect(html).not.toMatch(/cid:/i);
    expect(lines).toEqual([
      "Processing 1 attachments for embedded images...",
      "Attachment 1: (unnamed), mimeType: image/png, contentId: <logo@x>",
      "Replacing 2 occurrences of cid:logo@x",
      "Embedded 1 inline image attachment(s)",
    ]);
  });
});

describe("render options", () => {
  it.each([
    [[], { downloadImages: false, width: 800, scale: 2 }],
    [["-width", "300"], { downloadImages: false, width: 800, scale: 2 }],
    [["-width", "2000"], { downloadImages: false, width: 800, scale: 2 }],
    [["--width=900"], { downloadImages: false, width: 900, scale: 2 }],
    [["-width", "-5", "-scale", "3"], { downloadImages: false, width: 800, scale: 3 }],
    [["-scale", "5"], { downloadImages: false, width: 800, scale: 2 }],
    [["-scale", "abc"], { downloadImages: false, width: 800, scale: 2 }],
    [["-downloadImages"], { downloadImages: true, width: 800, scale: 2 }],
    [["--downloadImages", "true"], { downloadImages: true, width: 800, scale: 2 }],
    [["-downloadImages", "-width", "1200"], { downloadImages: true, width: 1200, scale: 2 }],
    [["-downloadImages", "false"], { downloadImages: false, width: 800, scale: 2 }],
    [["-downloadImages=0"], { downloadImages: false, width: 800, scale: 2 }],
    [["-downloadImages", "NO"], { downloadImages: false, width: 800, scale: 2 }],
    [["--downloadImages=off"], { downloadImages: false, width: 800, scale: 2 }],
  ])("%j reads as %j", (args, options) => expect(readEmailRenderOptions(args)).toEqual(options));
});

const GREEK: MailMessage = {
  subject: "Καλημέρα κόσμε",
  from: { name: "Doe, John", address: "john@example.com" },
  to: [
    { name: 'Ann "A" Lee', address: "ann@example.com" },
    { name: "", address: "bob@example.com" },
  ],
  cc: [{ name: "Γιώργος", address: "g@example.gr" }],
  date: "Tue, 01 Dec 2026 10:00:00 +0000",
  text: "Γεια σου\nline two",
  html: `<p>${"long html ".repeat(20)}</p>`,
  attachments: [
    { filename: 'q"uote\\.bin', mimeType: "application/x-thing", content: new Uint8Array(200).map((_, i) => i), contentDisposition: "attachment" },
    { filename: "logo.png", mimeType: "image/png", content: new Uint8Array([1, 2, 3]), contentId: "<logo@x>" },
  ],
};

// Python's own mail package reads what we wrote back to the same fields.
function readWithPython(text: string): Record<string, unknown> {
  const script = `
import email, email.policy, json, sys
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
body = m.get_body(("plain",))
html = m.get_body(("html",))
print(json.dumps({
  "from": [[a.display_name, a.addr_spec] for a in m["from"].addresses],
  "to": [[a.display_name, a.addr_spec] for a in m["to"].addresses],
  "cc": [[a.display_name, a.addr_spec] for a in m["cc"].addresses],
  "subject": str(m["subject"]),
  "date": str(m["date"]),
  "text": body.get_content(),
  "html": html.get_content(),
  "attachments": [[p.get_filename(), p.get_content_type(), p.get_content_disposition(), p["Content-ID"], list(p.get_payload(decode=True))] for p in m.iter_attachments()],
  "defects": [str(d) for p in m.walk() for d in p.defects],
}))
`;
  return JSON.parse(execFileSync("python3", ["-c", script], { input: text, encoding: "utf8" }));
}

describe("writing EML", () => {
  it("lays out headers, boundaries and Base64 lines joined by CR LF", () => {
    const text = writeEml(GREEK, "msg export!");
    const lines = text.split("\r\n");
    expect(text.replace(/\r\n/g, "")).not.toContain("\n");
    expect(lines.slice(0, 8)).toEqual([
      'From: "Doe, John" <john@example.com>',
      'To: "Ann \\"A\\" Lee" <ann@example.com>, bob@example.com',
      `Cc: =?UTF-8?B?${Buffer.from("Γιώργος").toString("base64")}?= <g@example.gr>`,
      `Subject: =?UTF-8?B?${Buffer.from("Καλημέρα κόσμε").toString("base64")}?=`,
      "Date: Tue, 01 Dec 2026 10:00:00 +0000",
      "MIME-Version: 1.0",
      'Content-Type: multipart/mixed; boundary="MPH-MIXED-msgexport"',
      "",
    ]);
    expect(lines).toContain('Content-Type: application/x-thing; name="q_uote_.bin"');
    expect(lines).toContain('Content-Disposition: inline; filename="logo.png"');
    expect(lines).toContain("Content-ID: <logo@x>");
    expect(lines.slice(-2)).toEqual(["--MPH-MIXED-msgexport--", ""]);
    const base64Lines = lines.filter((line) => /^[A-Za-z0-9+/=]{20,}$/.test(line));
    expect(base64Lines.length).toBeGreaterThan(3);
    expect(base64Lines.every((line) => line.length <= 76)).toBe(true);
    expect(base64Lines.some((line) => line.length === 76)).toBe(true);
  });

  it("is read back by Python to the same fields", () => {
    const read = readWithPython(writeEml(GREEK, "msg-export"));
    expect(read).toEqual({
      from: [["Doe, John", "john@example.com"]],
      to: [
        ['Ann "A" Lee', "ann@example.com"],
        ["", "bob@example.com"],
      ],
      cc: [["Γιώργος", "g@example.gr"]],
      subject: "Καλημέρα κόσμε",
      date: "Tue, 01 Dec 2026 10:00:00 +0000",
      text: "Γεια σου\nline two",
      html: GREEK.html,
      attachments: [
        ["q_uote_.bin", "application/x-thing", "attachment", null, Array.from(GREEK.attachments[0].content as Uint8Array)],
        ["logo.png", "image/png", "inline", "<logo@x>", [1, 2, 3]],
      ],
      defects: [],
    });
  });

  it("writes a message without attachments as one alternative part, and the reader takes it back", async () => {
    const text = writeEml({ subject: "plain", from: "x@example.com", text: "only text", attachments: [] }, "");
    expect(text.split("\r\n").slice(0, 5)).toEqual([
      "From: x@example.com",
      "Subject: plain",
      "MIME-Version: 1.0",
      'Content-Type: multipart/alternative; boundary="MPH-ALT-message"',
      "",
    ]);
    const back = await parseEmlBytes(new TextEncoder().encode(text));
    expect([back.text, back.html]).toEqual(["only text", "<pre>only text</pre>"]);
  });
});

// A message with a body of its own and three attachments: a picture, a PDF and a picture without a name.
const ATTACHED = `From: ann@example.com
Subject: Photos
Date: Tue, 1 Dec 2026 12:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="mix"

--mix
Content-Type: text/plain; charset=utf-8

See the attached files.
--mix
Content-Type: image/png; name="garden.png"
Content-Disposition: attachment; filename="garden.png"
Content-Transfer-Encoding: base64

${PNG_BASE64}
--mix
Content-Type: application/pdf; name="report.pdf"
Content-Disposition: attachment; filename="report.pdf"
Content-Transfer-Encoding: base64

JVBERi0xLjQK
--mix
Content-Type: image/png
Content-Disposition: attachment
Content-Transfer-Encoding: base64

${PNG_BASE64}
--mix--
`;

describe("attachments and dates", () => {
  it("names every attachment in the text, and shows the pictures among them on the page", async () => {
    const message = await eml(ATTACHED);
    expect(emailText(message).split("\n").slice(-4)).toEqual([
      "Attachments (3):",
      "- garden.png (image/png, 70 bytes)",
      "- report.pdf (application/pdf, 9 bytes)",
      "- (unnamed) (image/png, 70 bytes)",
    ]);
    const page = emailHeaderHtml(message);
    const listed = page.slice(page.indexOf('class="email-attachments"'));
    expect(listed).toContain("Attachments (3)");
    for (const name of ["garden.png (image/png, 70 bytes)", "report.pdf (application/pdf, 9 bytes)"]) expect(listed).toContain(name);
    expect(listed.match(/<img src="data:image\/png;base64,iVBOR/g)).toHaveLength(2);
  });

  it("leaves out of the list a picture the body shows", async () => {
    expect(emailHeaderHtml(await eml(RELATED))).not.toContain("email-attachments");
  });

  // [language, how the day of 1 December 2026 begins the date]
  it.each([
    ["en-US", /^12\/1\/2026/],
    ["de", /^1\.12\.2026/],
    ["en-GB", /^01\/12\/2026/],
  ])("writes the date in the order of the page's language %s", (language, start) => {
    document.documentElement.lang = language;
    try {
      expect(localDate("Tue, 1 Dec 2026 12:00:00 +0000")).toMatch(start);
    } finally {
      document.documentElement.removeAttribute("lang");
    }
  });
});

describe("converters", () => {
  it("reduces a message to its text lines", async () => {
    const message = await eml(RELATED.replace("text/html", "text/plain").replace(/<!DOCTYPE[^\n]*/, "Hello there"));
    const date = new Date("Tue, 1 Dec 2026 10:00:00 +0000").toLocaleString();
    expect(emailText(message).split("\n")).toEqual([
      "Subject: Café menu",
      "From: Doe, John <john@example.com>",
      "To: Ann <ann@example.com>,  <bob@example.com>",
      "Cc: Αννα <anna@example.gr>",
      `Date: ${date}`,
      "",
      "---",
      "",
      "Hello there",
      // Without a page of its own to show it in, the picture is an attachment like any other.
      "",
      "---",
      "",
      "Attachments (1):",
      "- (unnamed) (image/png, 70 bytes)",
    ]);
    const result = await emailToText(new File([RELATED], "Menu.EML"), () => {});
    expect(result).toMatchObject({ filename: "Menu.txt", mimeType: "text/plain" });
  });

  it("gives a message with only an HTML body its body as text, links and table cells kept", async () => {
    const html = `From: shop@example.com
Subject: Order
MIME-Version: 1.0
Content-Type: text/html; charset=utf-8

<html><head><style>p{color:red}</style><title>Order mail</title></head><body><h1>Thanks,&nbsp;Ann</h1>
<p>Your   order
ships <b>today</b>.<br>Track it <a href="https://example.com/t/1">here</a>.</p>
<table><tr><th>Item</th><th>Price</th></tr><tr><td>Tea</td><td>4.00</td></tr></table>
<ul><li>One</li><li>Two</li></ul><script>document.title = "ran"</script><img src="cid:x" alt="Logo"></body></html>
`;
    const text = emailText(await eml(html));
    expect(text.slice(text.indexOf("---") + 4).split("\n")).toEqual([
      "",
      "Thanks, Ann",
      "",
      "Your order ships today.",
      "Track it here <https://example.com/t/1>.",
      "",
      "Item\tPrice",
      "Tea\t4.00",
      "",
      "- One",
      "- Two",
      "",
      "[Logo]",
    ]);
  });

  it.each([
    ["emailToText", "empty.eml", ""],
    ["emailToHtml", "blank.eml", "\r\n\r\n  \n"],
  ])("%s refuses %s, which holds no message", async (converter, name, content) => {
    const convert = converter === "emailToText" ? emailToText : emailToHtml;
    await expect(convert(new File([content], name), () => {})).rejects.toThrow("This email file is empty: it holds no message to convert.");
  });

  it("saves a whole page titled with the subject", async () => {
    const lines: string[] = [];
    const result = await emailToHtml(new File([RELATED], "menu.eml"), (line) => lines.push(line));
    expect(result).toMatchObject({ filename: "menu.html", mimeType: "text/html" });
    const page = await (result.blob as Blob).text();
    expect(page).toMatch(/^<!DOCTYPE html>\n<html>\n<head>\n<meta charset="UTF-8">\n<title>Café menu<\/title>/);
    expect(lines.slice(0, 2)).toEqual(["Parsing email file...", "Generating HTML..."]);
    expect(lines.at(-1)).toBe("Email to HTML conversion complete");
  });

  it("draws a message as a JPEG that the engine names after the jpg target", async () => {
    const lines: string[] = [];
    const result = await convertFile({
      file: new File([RELATED], "Menu.eml"),
      selectedFormat: "jpg",
      args: [],
      local: false,
      onLog: (line) => lines.push(line),
    });
    expect(result).toMatchObject({ kind: "single", output: { filename: "Menu.jpg" } });
    expect(lines).toContain("Email to JPEG conversion complete");
  });

  it("refuses a file that is no message", async () => {
    await expect(emailToText(new File(["x"], "a.txt"), () => {})).rejects.toThrow(/^Unsupported email format. Expected .eml or .msg file.$/);
  });
});

// An Outlook message as its compound file holds it: one stream per property, recipients and attachments
// in storages of their own, a recipient's type in its property stream.
function msgFile(fields: {
  subject?: string;
  senderName?: string;
  senderEmail?: string;
  body?: string;
  html?: string;
  recipients?: [string, string, 1 | 2][];
  attachments?: [string, string, Uint8Array, string?][];
}): Uint8Array<ArrayBuffer> {
  const container = CFB.utils.cfb_new();
  const utf16 = (text: string) => Buffer.from(text, "utf16le");
  const add = (path: string, content: Uint8Array) => CFB.utils.cfb_add(container, path, Buffer.from(content));
  const root = (tag: string, text: string | undefined) => text !== undefined && add(`/__substg1.0_${tag}`, utf16(text));
  root("0037001F", fields.subject);
  root("0C1A001F", fields.senderName);
  root("0C1F001F", fields.senderEmail);
  root("1000001F", fields.body);
  if (fields.html !== undefined) add("/__substg1.0_10130102", Buffer.from(fields.html, "utf8"));
  add("/__properties_version1.0", new Uint8Array(32));
  (fields.recipients ?? []).forEach(([name, address, type], i) => {
    const folder = `/__recip_version1.0_#${String(i).padStart(8, "0")}`;
    add(`${folder}/__substg1.0_3001001F`, utf16(name));
    add(`${folder}/__substg1.0_39FE001F`, utf16(address));
    const properties = Buffer.alloc(8 + 16);
    properties.writeUInt32LE(0x0c150003, 8);
    properties.writeUInt32LE(type, 16);
    add(`${folder}/__properties_version1.0`, properties);
  });
  (fields.attachments ?? []).forEach(([filename, mimeType, content, contentId], i) => {
    const folder = `/__attach_version1.0_#${String(i).padStart(8, "0")}`;
    add(`${folder}/__substg1.0_3707001F`, utf16(filename));
    add(`${folder}/__substg1.0_370E001F`, utf16(mimeType));
    add(`${folder}/__substg1.0_37010102`, content);
    if (contentId) add(`${folder}/__substg1.0_3712001F`, utf16(contentId));
    add(`${folder}/__properties_version1.0`, new Uint8Array(8));
  });
  return new Uint8Array(CFB.write(container, { type: "buffer" }) as Buffer);
}

describe("Outlook messages", () => {
  const greek = () =>
    msgFile({
      subject: "Καλημέρα",
      senderName: "Doe, John",
      senderEmail: "john@example.com",
      body: "plain body",
      html: "<p>html body</p>",
      recipients: [
        ["Ann", "ann@example.com", 1],
        ["Bob", "bob@example.com", 2],
      ],
      attachments: [["logo.png", "image/png", new Uint8Array([9, 8, 7]), "logo@x"]],
    });

  it("reads sender, recipients by type, bodies and attachments", () => {
    const message = parseMsgBytes(greek());
    expect(message).toMatchObject({
      subject: "Καλημέρα",
      from: { name: "Doe, John", address: "john@example.com" },
      to: [{ name: "Ann", address: "ann@example.com" }],
      cc: [{ name: "Bob", address: "bob@example.com" }],
      html: "<p>html body</p>",
      text: "plain body",
    });
    expect(message.attachments).toMatchObject([{ filename: "logo.png", mimeType: "image/png", contentId: "logo@x", contentDisposition: "inline" }]);
  });

  it("becomes an EML message with its subject as a UTF-8 Base64 encoded word", async () => {
    const lines: string[] = [];
    const result = await msgToEml(new File([greek()], "Note.MSG"), (line) => lines.push(line));
    expect(result).toMatchObject({ filename: "Note.eml", mimeType: "message/rfc822" });
    const text = await (result.blob as Blob).text();
    expect(text).toContain(`\r\nSubject: =?UTF-8?B?${Buffer.from("Καλημέρα").toString("base64")}?=\r\n`);
    expect(text).toContain('boundary="MPH-MIXED-msg-export"');
    expect(readWithPython(text)).toMatchObject({
      from: [["Doe, John", "john@example.com"]],
      to: [["Ann", "ann@example.com"]],
      cc: [["Bob", "bob@example.com"]],
      subject: "Καλημέρα",
      text: "plain body",
      attachments: [["logo.png", "image/png", "inline", "<logo@x>", [9, 8, 7]]],
    });
    expect(lines).toEqual(["Parsing MSG file...", "Generating EML format...", "MSG to EML conversion complete"]);
  });

  // The reader's own words ("Invalid typed array length", "Unsupported file type!") say nothing of the file.
  it.each([
    ["an empty file", new Uint8Array(0), MSG_EMPTY],
    ["a text file named .msg", new TextEncoder().encode("Subject: not an Outlook message\n"), MSG_UNREADABLE],
    ["a message cut short", () => greek().slice(0, 700), MSG_UNREADABLE],
  ])("says what is wrong with %s", async (_name, bytes, sentence) => {
    const file = new File([typeof bytes === "function" ? bytes() : bytes], "Note.msg");
    await expect(emailToText(file, () => {})).rejects.toThrow(sentence);
    await expect(msgToEml(file, () => {})).rejects.toThrow(sentence);
  });

  it.each([
    [0, "Note: This MSG file has no readable body content."],
    [2, "Note: This MSG file has no readable body content. The email contains 2 attachment(s)."],
  ])("without a body and with %d attachments carries the note", (count, text) => {
    const attachments = Array.from({ length: count }, (_, i) => [`a${i}.bin`, "application/octet-stream", new Uint8Array([i])] as [string, string, Uint8Array]);
    const message = parseMsgBytes(msgFile({ subject: "empty", attachments }));
    expect(message.text).toBe(text);
    const sentence = count ? ` The email contains ${count} attachment(s) that may contain the message content.` : "";
    expect(message.html).toBe(
      `<div style="color:grey;padding:20px"><b>Note:</b> This MSG file has no readable body content.${sentence} Some MSG files store their content in formats that are not fully supported by this converter.</div>`,
    );
  });
});
