// Messages, subtitles, comics and images converted inside the page of the desktop application: a hostile
// message runs nothing and loads nothing, and each saved result reads back with the programs people use.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import CFB from "cfb";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { kitExecutable } from "./tool-kit.mjs";

// The pictures come from a loopback server, which only the program built for the test kit may reach.
process.env.MORPHELIO_EXECUTABLE ??= kitExecutable;
const { convertInPage, ffmpeg, inPage, lastRun, logText, saveInDialog, switchToLabel, useApp, waitFor } = await import("./harness.mjs");

const work = mkdtempSync(path.join(os.tmpdir(), "mph-e2e-mail-"));
const inputs = path.join(work, "in");
const outputs = path.join(work, "out");
const requests = [];
let server;
let red;

// Each line of the letter names itself, so a line cut in two or lost at a page break shows.
const LETTER_LINES = Array.from({ length: 180 }, (_, i) => `Line ${String(i + 1).padStart(3, "0")} of the letter: Καλημέρα, привет, façade and naïve café.`);

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

function hostileMessage(port) {
  return [
    "From: Mallory <mallory@example.com>",
    "To: Ann <ann@example.com>",
    "Subject: Quarterly figures",
    "MIME-Version: 1.0",
    'Content-Type: multipart/related; boundary="b"',
    "",
    "--b",
    "Content-Type: text/html; charset=utf-8",
    "",
    `<html><head><style>@import url("http://127.0.0.1:${port}/import.css");p{color:#333;background:url(http://127.0.0.1:${port}/css.png)}</style></head>` +
      `<body><p>Figures attached</p>` +
      `<script>window.__mailRan = "script"</script><img src=x onerror="window.__mailRan='onerror'">` +
      `<a href="javascript:window.__mailRan='link'">open</a><img src="cid:chart@x">` +
      `<img src="http://127.0.0.1:${port}/tracker.png"><img srcset="http://127.0.0.1:${port}/set.png 2x">` +
      `<table background="http://127.0.0.1:${port}/table.png"><tr><td>cell</td></tr></table>` +
      `<video poster="http://127.0.0.1:${port}/poster.png"></video>` +
      `<svg><image href="http://127.0.0.1:${port}/svg.png"></image></svg>` +
      `<p style="background-image:url('http://127.0.0.1:${port}/inline.png')">styled</p></body></html>`,
    "--b",
    "Content-Type: image/png",
    "Content-Transfer-Encoding: base64",
    "Content-ID: <chart@x>",
    "",
    PNG,
    "--b--",
    "",
  ].join("\r\n");
}

function msgFile() {
  const container = CFB.utils.cfb_new();
  const add = (name, content) => CFB.utils.cfb_add(container, name, content);
  add("/__substg1.0_0037001F", Buffer.from("Καλημέρα", "utf16le"));
  add("/__substg1.0_0C1A001F", Buffer.from("Doe, John", "utf16le"));
  add("/__substg1.0_0C1F001F", Buffer.from("john@example.com", "utf16le"));
  add("/__substg1.0_1000001F", Buffer.from("plain body", "utf16le"));
  add("/__properties_version1.0", Buffer.alloc(32));
  add("/__recip_version1.0_#00000000/__substg1.0_3001001F", Buffer.from("Ann", "utf16le"));
  add("/__recip_version1.0_#00000000/__substg1.0_39FE001F", Buffer.from("ann@example.com", "utf16le"));
  const recipient = Buffer.alloc(24);
  recipient.writeUInt32LE(0x0c150003, 8);
  recipient.writeUInt32LE(1, 16);
  add("/__recip_version1.0_#00000000/__properties_version1.0", recipient);
  return CFB.write(container, { type: "buffer" });
}

before(async () => {
  mkdirSync(inputs, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  red = execFileSync("ffmpeg", [
    "-hide_banner",
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    "color=c=red:s=200x100",
    "-frames:v",
    "1",
    "-f",
    "image2pipe",
    "-c:v",
    "png",
    "-",
  ]);
  server = createServer((request, response) => {
    requests.push(request.url);
    if (request.url === "/picture.png") response.writeHead(200, { "Content-Type": "image/png" }).end(Buffer.from(PNG, "base64"));
    else if (request.url === "/red.png") response.writeHead(200, { "Content-Type": "image/png" }).end(red);
    else response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  writeFileSync(path.join(inputs, "figures.eml"), hostileMessage(server.address().port));
  writeFileSync(path.join(inputs, "note.msg"), msgFile());
  const port = server.address().port;
  writeFileSync(
    path.join(inputs, "remote.eml"),
    [
      "From: Ann <ann@example.com>",
      "Subject: Remote pictures",
      "MIME-Version: 1.0",
      "Content-Type: text/html; charset=utf-8",
      "",
      `<p>Chart</p><img src="http://127.0.0.1:${port}/red.png"><img src="http://127.0.0.1:${port}/missing.png">`,
      "",
    ].join("\r\n"),
  );
  // Long enough that drawing it takes a while.
  const paragraphs = Array.from({ length: 1500 }, (_, i) => `<p>Paragraph ${i} of the minutes, with <b>some</b> words in it.</p>`).join("");
  writeFileSync(
    path.join(inputs, "minutes.eml"),
    ["From: Ann <ann@example.com>", "Subject: Minutes", "MIME-Version: 1.0", "Content-Type: text/html; charset=utf-8", "", paragraphs, ""].join("\r\n"),
  );
  writeFileSync(
    path.join(inputs, "talk.srt"),
    '1\n00:00:01,000 --> 00:00:02,500\nHello <b>bold</b> world\n\n2\n00:00:03,000 --> 00:00:04,000\n<font color="#ffffff">white</font> line\n',
  );
  const pages = path.join(work, "pages");
  mkdirSync(pages);
  for (const [name, size] of [
    ["page10.jpg", "20x50"],
    ["page2.jpg", "40x30"],
    ["page1.jpg", "64x48"],
  ]) {
    ffmpeg("-f", "lavfi", "-i", `testsrc=size=${size}`, "-frames:v", "1", path.join(pages, name));
  }
  execFileSync("zip", ["-q", "-r", path.join(inputs, "book.cbz"), "."], { cwd: pages });
  // A page the web view cannot decode itself.
  const scans = path.join(work, "scans");
  mkdirSync(scans);
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=30x20", "-frames:v", "1", "-pix_fmt", "rgb24", path.join(scans, "scan.tif"));
  execFileSync("zip", ["-q", "-r", path.join(inputs, "scans.cbz"), "."], { cwd: scans });
  writeFileSync(path.join(inputs, "dot.png"), Buffer.from(PNG, "base64"));
  // A newsletter as many senders write them: an HTML body and no plain one.
  writeFileSync(
    path.join(inputs, "newsletter.eml"),
    [
      "From: News <news@example.com>",
      "Subject: December news",
      "MIME-Version: 1.0",
      "Content-Type: text/html; charset=utf-8",
      "",
      "<html><head><style>h1{color:red}</style></head><body><h1>Winter opening hours</h1><p>We open at <b>nine</b> from Monday.</p>" +
        '<p>Read more <a href="https://example.com/hours">on our site</a>.</p></body></html>',
      "",
    ].join("\r\n"),
  );
  writeFileSync(path.join(inputs, "empty.eml"), "");
  // A note with a picture, a GIF and a PDF attached, as a mail program sends them.
  const attach = path.join(work, "attach");
  mkdirSync(attach);
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", path.join(attach, "holiday.jpg"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x24:rate=5", "-frames:v", "3", path.join(attach, "wave.gif"));
  const invoice = await PDFDocument.create();
  invoice.addPage([200, 100]).drawText("Invoice", { x: 20, y: 50, size: 12, font: await invoice.embedFont(StandardFonts.Helvetica) });
  writeFileSync(path.join(attach, "invoice.pdf"), await invoice.save());
  const part = (name, type) => [
    "--mix",
    `Content-Type: ${type}; name="${name}"`,
    `Content-Disposition: attachment; filename="${name}"`,
    "Content-Transfer-Encoding: base64",
    "",
    readFileSync(path.join(attach, name)).toString("base64").replace(/.{76}/g, "$&\r\n"),
  ];
  writeFileSync(
    path.join(inputs, "attached.eml"),
    [
      "From: Ann <ann@example.com>",
      "To: Bob <bob@example.com>",
      "Subject: Files from the trip",
      "MIME-Version: 1.0",
      'Content-Type: multipart/mixed; boundary="mix"',
      "",
      "--mix",
      "Content-Type: text/plain; charset=utf-8",
      "",
      "The files are attached.",
      ...part("holiday.jpg", "image/jpeg"),
      ...part("wave.gif", "image/gif"),
      ...part("invoice.pdf", "application/pdf"),
      "--mix--",
      "",
    ].join("\r\n"),
  );
  // A long plain-text letter, several A4 pages once drawn, in more than one alphabet.
  writeFileSync(
    path.join(inputs, "letter.eml"),
    [
      "From: Zoë Müller <zoe@example.com>",
      "To: Ann <ann@example.com>",
      "Subject: Grüße aus Köln",
      "MIME-Version: 1.0",
      "Content-Type: text/plain; charset=utf-8",
      "Content-Transfer-Encoding: 8bit",
      "",
      ...LETTER_LINES,
      "",
    ].join("\r\n"),
  );
  // A comic whose folder held links as well as pages: one to a page, one to a file far outside it.
  const linked = path.join(work, "linked");
  mkdirSync(linked);
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", path.join(linked, "page1.jpg"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=40x30", "-frames:v", "1", path.join(linked, "page2.jpg"));
  symlinkSync("page1.jpg", path.join(linked, "page3.jpg"));
  symlinkSync("/etc/hostname", path.join(linked, "page4.jpg"));
  execFileSync("zip", ["-q", "--symlinks", "-r", path.join(inputs, "linked.cbz"), "."], { cwd: linked });
  // Enough pages that a cancel lands while they are being embedded: a JPEG page is embedded as it stands,
  // so two hundred of them go by before a cancel sent at the twentieth arrives.
  const many = path.join(work, "many");
  mkdirSync(many);
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "2000", "-q:v", "3", path.join(many, "p%04d.jpg"));
  execFileSync("zip", ["-q", "-0", "-r", path.join(inputs, "long.cbz"), "."], { cwd: many });
  // The same pages as a compressed CBT, which the archive worker reads.
  execFileSync("tar", ["-czf", path.join(inputs, "long.cbt"), "."], { cwd: many });
});

after(async () => {
  await new Promise((resolve) => server?.close(resolve));
  rmSync(work, { recursive: true, force: true });
});

describe("in-page converters", () => {
  const shared = useApp();
  const convert = async (input, target, output) => {
    const saved = path.join(outputs, output);
    await convertInPage({ driver: shared.driver, env: shared.app.env }, path.join(inputs, input), target, () =>
      saveInDialog(shared.app.env, saved, { title: "Save converted file" }),
    );
    const run = await lastRun(shared.driver);
    assert.equal(run.state, "saved", run.log.slice(-3000));
    return { saved, log: run.log };
  };
  const ranInPage = () => shared.driver.executeScript(`return window.__mailRan ?? null`);
  // The workers the page starts from now on that have not been terminated (a page's worker ends only so);
  // with `cancelOnStart` the page's Cancel button is pressed as soon as a worker starts while a run is under
  // way (a comic's preview reads its first page with a worker of its own before that).
  const watchWorkers = ({ cancelOnStart = false } = {}) =>
    shared.driver.executeScript(
      `window.__startedWorkers = new Set();
       window.__cancelOnWorker = arguments[0];
       if (window.__workersWatched) return;
       window.__workersWatched = true;
       window.Worker = class extends window.Worker {
         constructor(...args) {
           super(...args);
           window.__startedWorkers.add(this);
           const cancel = document.getElementById("cancel");
           if (window.__cancelOnWorker && cancel) {
             window.__cancelOnWorker = false;
             setTimeout(() => cancel.click());
           }
         }
         terminate() { window.__startedWorkers.delete(this); super.terminate(); }
       };`,
      cancelOnStart,
    );
  const liveWorkers = () => shared.driver.executeScript(`return window.__startedWorkers.size`);

  it("saves a hostile message as HTML without active content or any remote address", async () => {
    requests.length = 0;
    const { saved } = await convert("figures.eml", "html", "figures.html");
    const page = readFileSync(saved, "utf8");
    assert.doesNotMatch(page, /<script|onerror|javascript:/i);
    assert.match(page, /<title>Quarterly figures<\/title>/);
    assert.match(page, /src="data:image\/png;base64,iVBOR/);
    assert.match(page, /styled/);
    // Opening the saved page later contacts nobody: not one of the message's addresses is left in it.
    assert.doesNotMatch(page, /127\.0\.0\.1/);
    assert.deepEqual(requests, []);
    assert.equal(await ranInPage(), null);
  });

  it("renders a hostile message to PDF and PNG, running nothing and loading nothing", async () => {
    const pdf = await convert("figures.eml", "pdf", "figures.pdf");
    assert.match(pdf.log, /Email to PDF conversion complete/);
    assert.match(execFileSync("pdfinfo", [pdf.saved], { encoding: "utf8" }), /^Pages:\s+[1-9]/m);
    // The message's words are text in the PDF, its inline picture a picture.
    assert.match(execFileSync("pdftotext", [pdf.saved, "-"], { encoding: "utf8" }), /Figures attached/);
    assert.match(execFileSync("pdfimages", ["-list", pdf.saved], { encoding: "utf8" }), /\n\s+1\s+0 image /);
    const png = await convert("figures.eml", "png", "figures.png");
    assert.equal(readFileSync(png.saved).subarray(1, 4).toString(), "PNG");
    assert.equal(await ranInPage(), null);
    assert.deepEqual(requests, []);
    const frames = await shared.driver.executeScript(`return document.querySelectorAll("iframe[data-email-render]").length`);
    assert.equal(frames, 0);
  });

  it("writes a long message to PDF as text in a font it carries, breaking pages between lines", async () => {
    const { saved } = await convert("letter.eml", "pdf", "letter.pdf");
    const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [saved], { encoding: "utf8" }))[1]);
    assert.ok(pages >= 3, `${pages} pages`);
    // The font is in the file, so any reader shows the same letters.
    const fonts = execFileSync("pdffonts", [saved], { encoding: "utf8" }).trim().split("\n").slice(2);
    assert.ok(
      fonts.some((line) => /^MailSans\s+CID TrueType\s+Identity-H\s+yes /.test(line)),
      fonts.join("\n"),
    );
    // Every line comes back whole, once, on one page, and in order; none is a picture.
    const found = [];
    for (let page = 1; page <= pages; page++) {
      const text = execFileSync("pdftotext", ["-f", String(page), "-l", String(page), "-layout", saved, "-"], { encoding: "utf8" });
      found.push(
        ...text
          .split("\n")
          .map((line) => line.replace(/\s+/g, " ").trim())
          .filter((line) => line.startsWith("Line ")),
      );
    }
    assert.deepEqual(found, LETTER_LINES);
    const head = execFileSync("pdftotext", ["-l", "1", saved, "-"], { encoding: "utf8" });
    assert.match(head, /Grüße aus Köln/);
    assert.match(head, /Zoë Müller/);
    assert.equal(execFileSync("pdfimages", ["-list", saved], { encoding: "utf8" }).trim().split("\n").length, 2);
  });

  it("names every attachment of a message in its text and in its PDF", async () => {
    // The names as Python's own reader finds them in the message.
    const names = execFileSync(
      "python3",
      [
        "-c",
        "import email,email.policy,sys;m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=email.policy.default);print('\\n'.join(p.get_filename() for p in m.iter_attachments()))",
        path.join(inputs, "attached.eml"),
      ],
      { encoding: "utf8" },
    )
      .trim()
      .split("\n");
    assert.deepEqual(names, ["holiday.jpg", "wave.gif", "invoice.pdf"]);
    const text = readFileSync((await convert("attached.eml", "txt", "attached.txt")).saved, "utf8");
    const pdf = execFileSync("pdftotext", [(await convert("attached.eml", "pdf", "attached.pdf")).saved, "-"], { encoding: "utf8" });
    for (const [what, shown] of [
      ["text", text],
      ["PDF", pdf],
    ]) {
      assert.match(shown, /The files are attached\./, what);
      assert.match(shown, /Attachments \(3\)/, what);
      // pdftotext may read a gap where the page breaks a name into words ("invoice .pdf"): the names are
      // looked for with the spaces left out.
      for (const name of names) assert.ok(shown.replace(/\s+/g, "").includes(name), `${what} names ${name}:\n${shown}`);
    }
  });

  it("rewrites an Outlook message as an EML message Python reads", async () => {
    const { saved } = await convert("note.msg", "eml", "note.eml");
    const read = execFileSync(
      "python3",
      [
        "-c",
        "import email,email.policy,sys;m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=email.policy.default);print(m['subject']);print(m['from']);print(m.get_body(('plain',)).get_content())",
        saved,
      ],
      { encoding: "utf8" },
    );
    assert.deepEqual(read.trim().split("\n"), ["Καλημέρα", '"Doe, John" <john@example.com>', "plain body"]);
  });

  it("turns subtitles into a Word transcript and a WebVTT file", async () => {
    const docx = await convert("talk.srt", "docx", "talk.docx");
    const plain = execFileSync("pandoc", ["-f", "docx", "-t", "plain", docx.saved], { encoding: "utf8" });
    assert.match(plain.replace(/\s+/g, " "), /00:00:01\.000 – 00:00:02\.500 Hello bold world 00:00:03\.000 – 00:00:04\.000 white line/);
    assert.match(
      execFileSync("unzip", ["-p", docx.saved, "word/document.xml"], { encoding: "utf8" }),
      /<w:color w:val="172033"\/><w:sz w:val="24"\/><\/w:rPr><w:t xml:space="preserve">white/,
    );
    const vtt = await convert("talk.srt", "vtt", "talk.vtt");
    assert.match(
      readFileSync(vtt.saved, "utf8"),
      /^WEBVTT\n[\s\S]*00:00:01\.000 --> 00:00:02\.500\n<b>bold<\/b>|^WEBVTT\n[\s\S]*00:00:01\.000 --> 00:00:02\.500\nHello <b>bold<\/b> world/,
    );
  });

  it("draws a subtitle transcript as a WebP page with the WebAssembly encoder", async () => {
    const { saved } = await convert("talk.srt", "webp", "talk.webp");
    const bytes = readFileSync(saved);
    assert.deepEqual([bytes.subarray(0, 4).toString(), bytes.subarray(8, 12).toString()], ["RIFF", "WEBP"]);
    const size = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", saved], { encoding: "utf8" });
    assert.equal(size.trim(), "1588,2246");
    // The web view's own canvas encoder cannot write WebP, so these bytes came from the WebAssembly one.
    const own = await inPage(
      shared.driver,
      `const canvas = document.createElement("canvas");
       return (await new Promise((resolve) => canvas.toBlob(resolve, "image/webp"))).type;`,
    );
    assert.deepEqual(own, { value: "image/png" });
  });

  it("draws a subtitle transcript on A4 PDF pages titled after the file and created by Morphelio", async () => {
    const { saved } = await convert("talk.srt", "pdf", "talk.pdf");
    const info = execFileSync("pdfinfo", [saved], { encoding: "utf8" });
    for (const line of [/^Title:\s+talk$/m, /^Creator:\s+Morphelio$/m, /^Pages:\s+1$/m, /^Page size:\s+595\.28 x 841\.89 pts \(A4\)$/m])
      assert.match(info, line);
  });

  it("makes a comic into a PDF of its pages in reading order, each the size of its picture", async () => {
    const { saved } = await convert("book.cbz", "pdf", "book.pdf");
    const info = execFileSync("pdfinfo", ["-f", "1", "-l", "3", saved], { encoding: "utf8" });
    assert.deepEqual(
      info.match(/Page +\d size: +[\d.]+ x [\d.]+/g).map((line) => line.replace(/.*size: +/, "")),
      ["64 x 48", "40 x 30", "20 x 50"],
    );
    const scans = await convert("scans.cbz", "pdf", "scans.pdf");
    assert.match(execFileSync("pdfinfo", [scans.saved], { encoding: "utf8" }), /Page size: +30 x 20 pts/);
  });

  it("keeps an HTML-only message's body as text, and refuses an empty message file instead of drawing a blank one", async () => {
    const { saved } = await convert("newsletter.eml", "txt", "newsletter.txt");
    const text = readFileSync(saved, "utf8");
    assert.match(text, /^Subject: December news$/m);
    assert.match(text, /^---\n\nWinter opening hours\n\nWe open at nine from Monday\.\n\nRead more on our site <https:\/\/example\.com\/hours>\.$/m);
    assert.doesNotMatch(text, /color:red|<h1>/);

    const output = path.join(outputs, "empty.pdf");
    await convertInPage({ driver: shared.driver, env: shared.app.env }, path.join(inputs, "empty.eml"), "pdf", () =>
      saveInDialog(shared.app.env, output, { title: "Save converted file" }),
    );
    const run = await lastRun(shared.driver);
    assert.equal(run.state, "failed", run.log.slice(-2000));
    assert.match(run.log, /This email file is empty: it holds no message to convert\./);
    assert.equal(readdirSync(outputs).includes("empty.pdf"), false);
  });

  it("repacks a CBZ holding symbolic links as a CBT of its real pages alone", async () => {
    const { saved, log } = await convert("linked.cbz", "cbt", "linked.cbt");
    const members = execFileSync("tar", ["-tvf", saved], { encoding: "utf8" }).trim().split("\n");
    assert.equal(members.length, 2, members.join("\n"));
    const folder = path.join(work, "linked-out");
    mkdirSync(folder);
    execFileSync("tar", ["-xf", saved, "-C", folder]);
    const sizes = readdirSync(folder)
      .sort()
      .map((name) => execFileSync("identify", ["-format", "%wx%h", path.join(folder, name)], { encoding: "utf8" }));
    assert.deepEqual(sizes, ["64x48", "40x30"]);
    assert.match(log, /Skipped 2 symbolic link\(s\) among the pages: page3\.jpg, page4\.jpg/);
  });

  it("embeds an image into a one-image HTML page", async () => {
    const { saved } = await convert("dot.png", "html", "dot.html");
    assert.match(readFileSync(saved, "utf8"), /<img src="data:image\/png;base64,iVBOR[^"]*" alt="dot">/);
  });

  // The CBZ is cancelled while its pages are embedded; the compressed CBT while the archive worker reads it.
  for (const [source, cancelIn] of [
    ["long.cbz", "Embedding page 20/2000"],
    ["long.cbt", "the archive worker"],
  ]) {
    it(`a cancel while ${source} becomes a PDF ends as the cancellation and leaves no worker or temporary file`, async () => {
      const saved = path.join(outputs, `${source}.pdf`);
      const inWorker = cancelIn === "the archive worker";
      await watchWorkers({ cancelOnStart: inWorker });
      const during = async () => {
        await waitFor(async () => (await logText(shared.driver, "#conversion-log")).includes(cancelIn), {
          timeoutMs: 60_000,
          intervalMs: 20,
          what: "the pages being embedded",
        });
        await shared.driver.executeScript(`document.getElementById("cancel").click()`);
      };
      await convertInPage(
        { driver: shared.driver, env: shared.app.env },
        path.join(inputs, source),
        "pdf",
        () => saveInDialog(shared.app.env, saved, { title: "Save converted file" }),
        inWorker ? {} : { during },
      );
      const run = await lastRun(shared.driver);
      assert.notEqual(run.state, "saved");
      assert.match(run.log, /Conversion cancelled\s*$/);
      const ownLog = run.log.slice(run.log.lastIndexOf(`Converting ${source} to PDF`));
      assert.doesNotMatch(ownLog, inWorker ? /Found \d+ pages/ : /Embedding page 2000\/2000/);
      assert.throws(() => readFileSync(saved));
      assert.equal(await liveWorkers(), 0);
      const temp = path.join(shared.app.env.TMPDIR, `morphelio-${process.getuid()}`);
      const left = (() => {
        try {
          return readdirSync(temp).filter((name) => name.startsWith("quorvex-temp-"));
        } catch {
          return [];
        }
      })();
      assert.deepEqual(left, []);
    });
  }

  it("a cancel while a message is drawn ends as the cancellation and leaves no render frame or worker", async () => {
    const saved = path.join(outputs, "minutes.png");
    await watchWorkers();
    await convertInPage(
      { driver: shared.driver, env: shared.app.env },
      path.join(inputs, "minutes.eml"),
      "png",
      () => saveInDialog(shared.app.env, saved, { title: "Save converted file" }),
      {
        during: async () => {
          await waitFor(async () => (await logText(shared.driver, "#conversion-log")).includes("Rendering to canvas..."), {
            timeoutMs: 60_000,
            intervalMs: 10,
            what: "the message being drawn",
          });
          await shared.driver.executeScript(`document.getElementById("cancel").click()`);
        },
      },
    );
    const run = await lastRun(shared.driver);
    assert.notEqual(run.state, "saved");
    assert.match(run.log, /Conversion cancelled\s*$/);
    assert.throws(() => readFileSync(saved));
    assert.equal(await shared.driver.executeScript(`return document.querySelectorAll("iframe[data-email-render]").length`), 0);
    assert.equal(await liveWorkers(), 0);
  });

  it("fetches a picture through the native HTTP plugin, for converter windows only", async () => {
    requests.length = 0;
    const url = `http://127.0.0.1:${server.address().port}/picture.png`;
    const steps = `const i = window.__QUORVEX_INTERNALS__;
       const rid = await i.invoke("plugin:http|fetch", { clientConfig: { method: "GET", url: args[0], headers: [] } });
       const head = await i.invoke("plugin:http|fetch_send", { rid });
       const body = await i.invoke("plugin:http|fetch_read_body", { rid });
       return [head.status, head.headers.find(([name]) => name === "content-type")?.[1], Array.from(body)];`;
    const fetched = await inPage(shared.driver, steps, url);
    assert.deepEqual(fetched, { value: [200, "image/png", [...Buffer.from(PNG, "base64")]] });
    assert.deepEqual(requests, ["/picture.png"]);
    await shared.driver.executeScript(`window.__QUORVEX_INTERNALS__.invoke("open_log_window", { title: "Log" })`);
    await switchToLabel(shared.driver, "log");
    const refused = await inPage(shared.driver, steps, url);
    assert.match(refused.error ?? "", /not allowed on window "log"/);
    assert.deepEqual(requests, ["/picture.png"]);
    await switchToLabel(shared.driver, "main");
  });

  it("fetches a message's pictures through the native HTTP plugin once its settings box is ticked, and logs a missing one", async () => {
    requests.length = 0;
    const saved = path.join(outputs, "remote.jpg");
    const box = `[data-quick-settings] [data-setting="downloadImages"] input[type="checkbox"]`;
    await convertInPage(
      { driver: shared.driver, env: shared.app.env },
      path.join(inputs, "remote.eml"),
      "jpg",
      () => saveInDialog(shared.app.env, saved, { title: "Save converted file" }),
      {
        prepare: async () => {
          await waitFor(() => shared.driver.executeScript(`return document.querySelector(arguments[0]) !== null`, box), { what: "the remote pictures box" });
          await shared.driver.executeScript(`document.querySelector(arguments[0]).click()`, box);
          await waitFor(
            async () =>
              JSON.parse(await shared.driver.executeScript(`return document.querySelector("[data-page=converter]").dataset.conversionArgs`)).includes(
                "-downloadImages",
              ),
            { what: "the option in the conversion's arguments" },
          );
        },
      },
    );
    const run = await lastRun(shared.driver);
    assert.equal(run.state, "saved", run.log.slice(-3000));
    for (const line of [
      "Found 2 external images to download",
      "Image 1 replaced in DOM",
      "Failed to fetch image 2: HTTP 404",
      "Email to JPEG conversion complete",
    ]) {
      assert.ok(run.log.includes(line), `${line}\n${run.log.slice(-3000)}`);
    }
    assert.deepEqual(requests, ["/red.png", "/missing.png"]);
    // The fetched picture is drawn: a 200×100 red area at scale 2.
    const pixels = execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-i", saved, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], {
      maxBuffer: 1 << 28,
    });
    let reds = 0;
    for (let i = 0; i < pixels.length; i += 3) if (pixels[i] > 200 && pixels[i + 1] < 60 && pixels[i + 2] < 60) reds++;
    assert.ok(reds > 60_000, `${reds} red pixels`);
  });
});
