// The converters that live in the application itself, driven from the converter page's window: in process,
// and in the one-shot helper under a conversion job.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { inPage, inPageWithKind, switchToLabel, useApp } from "./harness.mjs";

const INVOKE = `return window.__QUORVEX_INTERNALS__.invoke(arguments[0], arguments[1]);`;
const invokeIn = (driver, name, args = {}) => inPage(driver, INVOKE, name, args);

// A PDF of pages of the given sizes in points, each with one filled shape.
function pdfBytes(sizes) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>"];
  const kids = sizes.map((_, i) => `${3 + 2 * i} 0 R`).join(" ");
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${sizes.length} >>`);
  sizes.forEach(([w, h], i) => {
    const content = `1 0 0 rg 0 0 ${w / 2} ${h / 2} re f`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Contents ${4 + 2 * i} 0 R >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  });
  let out = "%PDF-1.4\n";
  const offsets = objects.map((object, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${object}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return [...Buffer.from(out, "latin1")];
}

// The application's private temporary folder and what lies in it.
function privateTemp(env) {
  const folder = readdirSync(env.TMPDIR).find((name) => name.startsWith("morphelio-"));
  return path.join(env.TMPDIR, folder);
}
const helperFolders = (env) => readdirSync(privateTemp(env)).filter((name) => name.startsWith("mph-helper-"));

function pngSize(file) {
  const bytes = readFileSync(file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("native converters", () => {
  const shared = useApp();

  async function writePdf(sizes) {
    const written = await invokeIn(shared.driver, "write_temp_file", { fileBytes: pdfBytes(sizes), extension: "pdf" });
    assert.ok(written.value, JSON.stringify(written));
    return written.value;
  }

  // ——— PDF pages ———

  it("renders PDF pages in process without a conversion identifier", async () => {
    const { driver, app } = shared;
    await switchToLabel(driver, "main");
    const pdf = await writePdf([
      [100, 50],
      [30, 60],
    ]);
    const answer = await invokeIn(driver, "render_pdf_pages", { filePath: pdf, scale: 1 });
    assert.equal(answer.value?.length, 2, JSON.stringify(answer));
    assert.deepEqual(
      answer.value.map(({ width, height }) => [width, height]),
      [
        [100, 50],
        [30, 60],
      ],
    );
    for (const page of answer.value) {
      assert.match(path.basename(page.tempFilePath), /^quorvex-temp-[0-9a-f-]{36}\.png$/);
      assert.deepEqual(pngSize(page.tempFilePath), [page.width, page.height]);
    }
    assert.deepEqual(helperFolders(app.env), []);
  });

  it("renders PDF pages in the helper under a conversion job, whose cancel takes them", async () => {
    const { driver, app } = shared;
    await switchToLabel(driver, "main");
    const pdf = await writePdf([
      [72, 72],
      [144, 72],
      [72, 144],
    ]);
    const conversionId = crypto.randomUUID();
    assert.deepEqual(await invokeIn(driver, "begin_conversion", { conversionId }), { value: null });
    const answer = await invokeIn(driver, "render_pdf_pages", { conversionId, filePath: pdf, page: 2 });
    assert.equal(answer.value?.length, 1, JSON.stringify(answer));
    const [page] = answer.value;
    assert.deepEqual([page.width, page.height], [288, 144]);
    assert.equal(path.dirname(page.tempFilePath), privateTemp(app.env));
    assert.deepEqual(pngSize(page.tempFilePath), [288, 144]);
    assert.deepEqual(helperFolders(app.env), []);
    assert.deepEqual(await invokeIn(driver, "cancel_conversion", { conversionId }), { value: null });
    assert.equal(existsSync(page.tempFilePath), false);
    assert.deepEqual(await invokeIn(driver, "finish_conversion", { conversionId }), { value: null });
  });

  it("refuses a render scale outside the range, naming it as sent", async () => {
    const { driver } = shared;
    await switchToLabel(driver, "main");
    const pdf = await writePdf([[10, 10]]);
    for (const [scale, shown] of [
      [0.24, "0.24"],
      [8.333333333334, "8.333333333334"],
      [10, "10"],
    ]) {
      assert.deepEqual(await inPageWithKind(driver, INVOKE, "render_pdf_pages", { filePath: pdf, scale }), {
        error: `PDF render scale must be between 0.25 and 600/72, received ${shown}`,
        kind: "invalidArgument",
      });
    }
  });

  it("refuses a PDF outside the permitted scope", async () => {
    const { driver, app } = shared;
    await switchToLabel(driver, "main");
    const outside = path.join(app.env.HOME, "private.pdf");
    writeFileSync(outside, Buffer.from(pdfBytes([[10, 10]])));
    assert.deepEqual(await inPageWithKind(driver, INVOKE, "render_pdf_pages", { filePath: outside }), {
      error: `Could not read file ${outside}: the file is outside the permitted scope`,
      kind: "outsideScope",
    });
  });
});
