// @vitest-environment happy-dom
// The runner's command lines on the real LibreOffice, handed over as the application hands them (through the
// build tree's mph_tool_args), on documents the test makes: what LibreOffice refuses or misreads fails here,
// and so does a profile or output folder left behind.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CommandError } from "../shell/desktop";
import { FakeDesktop } from "../shell/testing";
import { beginActiveConversion, type ActiveConversion } from "./active-conversion";
import { libreoffice_local } from "./libreoffice";
import { runAsNative, serveRealDisk } from "./real-tools";
import { fakeNativeTools, MISSING_FILE, testJob } from "./testing";

// LibreOffice starts slowly on a busy machine, the more so with a fresh profile each run.
const SLOW = 240_000;

let dir: string;
let desktop: FakeDesktop;
let uninstall: () => void;
let conversion: ActiveConversion;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "libreoffice-local-"));
  writeFileSync(join(dir, "notes.md"), "# Minutes\n\nThe walrus committee met on Tuesday.\n");
  execFileSync("pandoc", [join(dir, "notes.md"), "-o", join(dir, "notes.docx")], { timeout: 60_000 });
  // A zip that ends after its first entry's header: LibreOffice cannot load it.
  writeFileSync(join(dir, "broken.docx"), readFileSync(join(dir, "notes.docx")).subarray(0, 300));
  writeFileSync(join(dir, "poster.ps"), "%!PS\n/Helvetica findfont 24 scalefont setfont\n72 700 moveto (Parade of penguins) show\nshowpage\n");
  execFileSync("gs", ["-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", `-sOutputFile=${join(dir, "poster.pdf")}`, join(dir, "poster.ps")], {
    timeout: 60_000,
  });
  writeFileSync(join(dir, "prices.csv"), 'item,price\napple,1.25\n"pear, ripe",2\n');
}, 120_000);
afterAll(() => rmSync(dir, { recursive: true, force: true }));

beforeEach(async () => {
  desktop = new FakeDesktop("main");
  uninstall = desktop.install();
  const fake = fakeNativeTools(desktop);
  serveRealDisk(desktop, () => dir);
  desktop.handlers.set("commit_conversion_output", ({ source, destination }) => {
    if (!existsSync(source as string)) throw new CommandError(`Could not read ${source}: ${MISSING_FILE}`, "io");
    copyFileSync(source as string, destination as string);
    return null;
  });
  fake.tool = ({ tool, args }) => runAsNative(tool, args, { timeoutMs: SLOW - 10_000, heard: (line) => desktop.deliver("libreoffice-log", line) });
  conversion = await beginActiveConversion(true);
});
afterEach(async () => {
  await conversion.finish();
  uninstall();
  // No run leaves its profile or output folder behind.
  expect(readdirSync(dir).filter((name) => name.startsWith("morphelio-libreoffice-profile-"))).toEqual([]);
});

async function convert(name: string, target: string) {
  const lines: string[] = [];
  const source = join(dir, name);
  const result = await libreoffice_local(testJob(new File([], name), target, { sourcePath: source, log: (line) => lines.push(line) }));
  expect(statSync(result.tempFilePath).size).toBeGreaterThan(0);
  return { path: result.tempFilePath, lines };
}

describe("LibreOffice, for real", () => {
  it(
    "writes the document's text into the PDF",
    async () => {
      const { path } = await convert("notes.docx", "pdf");
      expect(execFileSync("pdftotext", [path, "-"], { encoding: "utf8" })).toContain("The walrus committee met on Tuesday.");
    },
    SLOW,
  );

  it(
    "brings a CSV through a workbook back to the same cells",
    async () => {
      const { path: workbook } = await convert("prices.csv", "xlsx");
      copyFileSync(workbook, join(dir, "prices.xlsx"));
      const { path: back } = await convert("prices.xlsx", "csv");
      expect(readFileSync(back, "utf8").trim().split(/\r?\n/)).toEqual(["item,price", "apple,1.25", '"pear, ripe",2']);
    },
    SLOW * 2,
  );

  it(
    "reads a PDF's text into a Writer document",
    async () => {
      const { path } = await convert("poster.pdf", "odt");
      const content = execFileSync("unzip", ["-p", path, "content.xml"], { encoding: "utf8" });
      expect(content).toContain("Parade of penguins");
    },
    SLOW,
  );

  it(
    "ends a document it cannot load with its own reason",
    async () => {
      const failure = await convert("broken.docx", "pdf").catch((error: unknown) => error as Error);
      expect((failure as Error).message).toBe("LibreOffice conversion failed: Error: source file could not be loaded");
    },
    SLOW,
  );
});
