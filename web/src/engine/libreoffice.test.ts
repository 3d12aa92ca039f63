// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandError, failureKind } from "../shell/desktop";
import { deferred, FakeDesktop } from "../shell/testing";
import { isCancellationError, type ActiveConversion } from "./active-conversion";
import { dispatchConversion } from "./dispatcher";
import { missingToolFromError } from "./failures";
import { LIBREOFFICE_MISSING_MESSAGE, libreOfficeArgs, libreOfficeConvertTo, libreoffice_local, libreOfficeProfileArgument } from "./libreoffice";
import { endEngineStage, MISSING_FILE, stageEngine, testJob, type NativeToolsFake, type ToolCall } from "./testing";

let desktop: FakeDesktop;
let fake: NativeToolsFake;
let conversion: ActiveConversion;
let folders: string[];
let commits: { source: string; destination: string }[];

const FOLDER = /^\/tmp\/morphelio-libreoffice-profile-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// What LibreOffice leaves in its output folder: the input's name with the target's extension.
function writesExpected(call: ToolCall) {
  const folder = call.args[call.args.indexOf("--outdir") + 1];
  const input = call.args[call.args.indexOf("--outdir") - 1];
  const target = call.args[call.args.indexOf("--convert-to") + 1].split(":")[0];
  const name = input
    .split("/")
    .pop()!
    .replace(/\.[^.]*$/, "");
  fake.sizes.set(`${folder}/${name}.${target}`, 10);
  return "";
}

beforeEach(async () => {
  ({ desktop, fake, conversion } = await stageEngine((desktop, fake) => {
    folders = [];
    commits = [];
    desktop.handlers.set("plugin:fs|mkdir", ({ path, options }) => {
      expect(options).toEqual({ recursive: false });
      if (fake.sizes.has(path as string)) throw new CommandError("File exists (os error 17)", "io");
      folders.push(path as string);
      fake.sizes.set(path as string, 0);
      return null;
    });
    desktop.handlers.set("commit_conversion_output", ({ source, destination }) => {
      if (!fake.sizes.has(source as string)) throw new CommandError(`Could not read ${source}: ${MISSING_FILE}`, "io");
      commits.push({ source: source as string, destination: destination as string });
      return null;
    });
    fake.tool = writesExpected;
  }));
});
afterEach(endEngineStage);

function removals() {
  return desktop.calledWith("plugin:fs|remove").map(({ path, options }) => ((options as { recursive?: boolean }).recursive ? `${path}/` : (path as string)));
}

async function run(name: string, target: string, options: { args?: string[]; onDisk?: boolean; output?: string | null } = {}) {
  const { args = [], onDisk = true, output = null } = options;
  const lines: string[] = [];
  const path = onDisk ? `/media/${name}` : null;
  if (path) fake.sizes.set(path, 100);
  const file = onDisk ? new File([], name) : new File([Uint8Array.from([0, 255, 13, 10, 80])], name);
  const job = testJob(file, target, { args, sourcePath: path, outputPath: output, log: (line) => lines.push(line) });
  const outcome = await libreoffice_local(job).then(
    (result) => ({ result, error: null }),
    (error: unknown) => ({ result: null, error: error as Error }),
  );
  return { ...outcome, lines, calls: fake.toolCalls };
}

describe("command line", () => {
  it("converts a DOCX to PDF with a profile and an output folder of its own, each a new UUID", async () => {
    const { result, calls, lines } = await run("report.docx", "pdf");
    expect(calls).toHaveLength(1);
    const [profile, outdir] = folders;
    expect(profile).toMatch(FOLDER);
    expect(outdir).toMatch(FOLDER);
    expect(outdir).not.toBe(profile);
    expect(calls[0]).toMatchObject({ tool: "libreoffice", manualToolPath: "", workingDir: null, conversionId: conversion.id });
    expect(calls[0].args).toEqual([
      `-env:UserInstallation=file://${profile}`,
      "--headless",
      "--norestore",
      "--nolockcheck",
      "--convert-to",
      "pdf",
      "/media/report.docx",
      "--outdir",
      outdir,
    ]);
    expect(commits).toEqual([{ source: `${outdir}/report.pdf`, destination: fake.tempFiles[0] }]);
    expect(result).toEqual({ tempFilePath: fake.tempFiles[0], filename: "report.pdf" });
    expect(lines).toContain(`Expected output file will be at: ${outdir}/report.pdf`);
    expect(lines).toContain(`Local LibreOffice command: soffice ${calls[0].args.join(" ")}`);
  });

  it("runs the program chosen in the settings", async () => {
    desktop.document("settings.json").set("libreoffice_install_location", { value: "/opt/office/program/soffice" });
    const { calls } = await run("sheet.xlsx", "ods");
    expect(calls[0].manualToolPath).toBe("/opt/office/program/soffice");
  });

  it.each([
    ["csv", "csv:Text - txt - csv (StarCalc):44,34,76,1,"],
    ["txt", "txt:Text (encoded):UTF8"],
    ["pdf", "pdf"],
    ["xlsx", "xlsx"],
  ])("a %s target converts with %s", (target, value) => {
    expect(libreOfficeConvertTo(target)).toBe(value);
  });

  it.each<[string, string, string[], string[], string | null]>([
    ["pdf", "odt", [], ["--infilter=writer_pdf_import"], null],
    [
      "pdf",
      "odt",
      ["--infilter=calc_pdf_import"],
      ["--infilter=writer_pdf_import"],
      "Replacing incompatible LibreOffice input filter calc_pdf_import with writer_pdf_import",
    ],
    [
      "pdf",
      "pptx",
      ["-infilter", "draw_pdf_import"],
      ["--infilter=impress_pdf_import"],
      "Replacing incompatible LibreOffice input filter draw_pdf_import with impress_pdf_import",
    ],
    ["pdf", "docx", ["--infilter=writer_pdf_import"], ["--infilter=writer_pdf_import"], null],
    ["docx", "odt", ["-infilter=one", "--infilter", "two", "--invisible"], ["--infilter=two", "--invisible"], null],
    ["docx", "pdf", ["--infilter", "--invisible"], ["--invisible"], null],
    ["csv", "xlsx", ["--infilter=CSV:59,34,76,1", "--quiet"], ["--infilter=CSV:59,34,76,1"], null],
    ["xlsx", "ods", [], [], null],
  ])("%s to %s with %j gives %j", (input, target, given, expected, logged) => {
    const lines: string[] = [];
    expect(libreOfficeArgs(given, input, target, (line) => lines.push(line))).toEqual(expected);
    if (logged) expect(lines).toContain(logged);
    else expect(lines.filter((line) => line.startsWith("Replacing"))).toEqual([]);
  });

  it("puts the PDF import filter over the user's own on the command line", async () => {
    const { calls } = await run("scan.pdf", "odt", { args: ["--infilter=calc_pdf_import"] });
    expect(calls[0].args.slice(4, 7)).toEqual(["--infilter=writer_pdf_import", "--convert-to", "odt"]);
  });

  it.each([
    ["/tmp/morphelio-libreoffice-profile-1", "-env:UserInstallation=file:///tmp/morphelio-libreoffice-profile-1"],
    ["/tmp/my files/profile", "-env:UserInstallation=file:///tmp/my%20files/profile"],
    ["/tmp/a#b/ü", "-env:UserInstallation=file:///tmp/a%23b/%C3%BC"],
  ])("addresses the profile %s as %s", (folder, argument) => {
    expect(libreOfficeProfileArgument(folder)).toEqual({ argument, cleanupEntry: { path: folder, recursive: true } });
  });

  it.each([
    ["", "LibreOffice profile path is required"],
    ["tmp/profile", "LibreOffice profile path must be absolute: tmp/profile"],
  ])("refuses the profile %j", (folder, sentence) => {
    expect(() => libreOfficeProfileArgument(folder)).toThrow(sentence);
  });
});

describe("temporary files", () => {
  it.each<
    [
      string,
      { onDisk: boolean; output: string | null; fails: boolean },
      (paths: { input: string; output: string; profile: string; outdir: string }) => string[],
    ]
  >([
    ["a source on disk, success: only the folders", { onDisk: true, output: null, fails: false }, (p) => [`${p.profile}/`, `${p.outdir}/`]],
    ["a source on disk, failure: the folders and the output", { onDisk: true, output: null, fails: true }, (p) => [`${p.profile}/`, `${p.outdir}/`, p.output]],
    ["bytes in memory, success: the copy and the folders", { onDisk: false, output: null, fails: false }, (p) => [p.input, `${p.profile}/`, `${p.outdir}/`]],
    ["bytes in memory, failure: everything it made", { onDisk: false, output: null, fails: true }, (p) => [p.input, `${p.profile}/`, `${p.outdir}/`, p.output]],
    [
      "a pre-selected output, failure: never the output",
      { onDisk: false, output: "/home/u/out.pdf", fails: true },
      (p) => [p.input, `${p.profile}/`, `${p.outdir}/`],
    ],
  ])("%s", async (_, { onDisk, output, fails }, expected) => {
    if (fails) fake.tool = () => Promise.reject(new CommandError("libreoffice exited with code 1: broken", "toolFailed"));
    const { error } = await run("doc.docx", "pdf", { onDisk, output });
    expect(error === null).toBe(!fails);
    const input = onDisk ? "/media/doc.docx" : fake.tempFiles[0];
    const made = output ?? fake.tempFiles.find((path) => path.endsWith(".pdf"))!;
    const [profile, outdir] = folders;
    expect(removals()).toEqual(expected({ input, output: made, profile, outdir }));
    expect(removals()).not.toContain("/media/doc.docx");
  });

  it("writes a source held in memory byte for byte", async () => {
    await run("bytes.docx", "odt", { onDisk: false });
    expect(desktop.calledWith("write_temp_file")[0]).toEqual({ fileBytes: new Uint8Array([0, 255, 13, 10, 80]), extension: "docx" });
  });

  it("commits onto a pre-selected output itself", async () => {
    const { result } = await run("doc.docx", "pdf", { output: "/home/u/chosen.pdf" });
    expect(commits[0].destination).toBe("/home/u/chosen.pdf");
    expect(result).toEqual({ tempFilePath: "/home/u/chosen.pdf", filename: "doc.pdf" });
  });

  it("fails before LibreOffice starts when its folder's name is taken, and leaves that folder alone", async () => {
    const taken = "/tmp/morphelio-libreoffice-profile-00000000-0000-4000-8000-000000000000";
    fake.sizes.set(taken, 0);
    const uuid = crypto.randomUUID;
    crypto.randomUUID = () => taken.slice(-36) as ReturnType<typeof crypto.randomUUID>;
    try {
      const { error, calls } = await run("doc.docx", "pdf");
      expect(error?.message).toBe("LibreOffice conversion failed: File exists (os error 17)");
      expect(calls).toEqual([]);
      expect(removals()).not.toContain(`${taken}/`);
    } finally {
      crypto.randomUUID = uuid;
    }
  });
});

describe("failures", () => {
  it.each<[string, () => unknown, string, boolean]>([
    ["a program that cannot be started", () => Promise.reject(new CommandError(MISSING_FILE, "toolMissing")), LIBREOFFICE_MISSING_MESSAGE, true],
    [
      "a shell that says it is not there",
      () => Promise.reject(new CommandError("libreoffice exited with code 127: sh: soffice: not found", "toolFailed")),
      LIBREOFFICE_MISSING_MESSAGE,
      true,
    ],
    ["a failure without words", () => Promise.reject(new CommandError("", "toolFailed")), LIBREOFFICE_MISSING_MESSAGE, true],
    [
      "a run that failed",
      () => Promise.reject(new CommandError("libreoffice exited with code 81: restart", "toolFailed")),
      "LibreOffice conversion failed: libreoffice exited with code 81: restart",
      false,
    ],
  ])("%s", async (_, answer, sentence, missing) => {
    fake.tool = answer;
    const { error } = await run("doc.docx", "pdf");
    expect(error?.message).toBe(sentence);
    expect(missingToolFromError(error) !== null).toBe(missing);
    if (missing) expect(missingToolFromError(error)).toEqual({ tool: "libreoffice", name: "LibreOffice" });
  });

  it("reads a successful answer as success, whatever its words", async () => {
    fake.tool = (call) => {
      writesExpected(call);
      return "Warning: font not found, using a substitute";
    };
    const { error, lines } = await run("doc.docx", "pdf");
    expect(error).toBeNull();
    expect(lines).toContain("Warning: font not found, using a substitute");
  });

  it("gives LibreOffice's own reason when it wrote nothing", async () => {
    fake.tool = () => {
      desktop.deliver("libreoffice-log", "Error: source file could not be loaded");
      return "";
    };
    const { error, lines } = await run("broken.docx", "pdf");
    expect(error?.message).toBe("LibreOffice conversion failed: Error: source file could not be loaded");
    expect(failureKind(error)).toBe("io");
    expect(lines).toContain("Error: source file could not be loaded");
  });

  it("reports a missing result in the commit's words when LibreOffice said nothing", async () => {
    fake.tool = () => "";
    const { error } = await run("empty.docx", "pdf");
    expect(error?.message).toMatch(/^LibreOffice conversion failed: Could not read \/tmp\/morphelio-libreoffice-profile-.*\/empty\.pdf: No such file/);
    expect(missingToolFromError(error)).toBeNull();
  });

  it("stays a cancellation when cancelled while LibreOffice runs", async () => {
    const running = deferred<string>();
    fake.tool = () => running.promise;
    const pending = run("doc.docx", "pdf");
    await until(() => fake.toolCalls.length === 1);
    await conversion.cancel();
    running.resolve("");
    const { error } = await pending;
    expect(isCancellationError(error)).toBe(true);
    expect(commits).toEqual([]);
    expect(removals()).toHaveLength(3);
  });
});

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(check()).toBe(true);
}

describe("one LibreOffice at a time", () => {
  const job = (name: string) => {
    fake.sizes.set(`/media/${name}`, 100);
    return testJob(new File([], name), "odt", { sourcePath: `/media/${name}` });
  };

  it("runs the second document once the first has ended", async () => {
    const first = deferred<string>();
    const order: string[] = [];
    fake.tool = (call) => {
      const name = call.args[call.args.indexOf("--outdir") - 1];
      order.push(`start ${name}`);
      writesExpected(call);
      return name.endsWith("a.docx") ? first.promise.then(() => void order.push(`end ${name}`)) : "";
    };
    const a = dispatchConversion(job("a.docx"));
    const b = dispatchConversion(job("b.docx"));
    await until(() => order.length === 1);
    await new Promise((resolve) => setTimeout(resolve, 250));
    expect(order).toEqual(["start /media/a.docx"]);
    first.resolve("");
    await Promise.all([a, b]);
    expect(order).toEqual(["start /media/a.docx", "end /media/a.docx", "start /media/b.docx"]);
  });

  it("ends the wait of the second document when the batch is cancelled", async () => {
    const first = deferred<string>();
    fake.tool = (call) => {
      writesExpected(call);
      return first.promise;
    };
    const a = dispatchConversion(job("a.docx")).catch((error: unknown) => error);
    const b = dispatchConversion(job("b.docx")).catch((error: unknown) => error);
    await until(() => fake.toolCalls.length === 1);
    await conversion.cancel();
    expect(isCancellationError(await b)).toBe(true);
    first.resolve("");
    expect(isCancellationError(await a)).toBe(true);
    expect(fake.toolCalls).toHaveLength(1);
  });
});
