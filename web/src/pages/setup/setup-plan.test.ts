import { describe, expect, it } from "vitest";
import { conversionRoutes } from "../../planner";
import { TOOL_IDS, overviewWith } from "../../tools/testing";
import type { ToolInfo, ToolsOverview } from "../../tools/tools-overview";
import { ALL_CATEGORIES, categoryFormats, categoryNeeds, formatLabel, primaryLabel, setupPlan } from "./setup-plan";

const overview = (installed: string[], rows: Partial<Record<string, Partial<ToolInfo>>> = {}): ToolsOverview => overviewWith(installed, rows);

const candidate = (source: string): Partial<ToolInfo> => ({ installed: true, updateAvailable: true, detected: { path: "/t", source } });

describe("category needs", () => {
  it("follow the shipped route table", () => {
    expect(categoryNeeds(conversionRoutes(), "linux_x86_64")).toEqual({
      photos: ["ffmpeg", "magick"],
      video: ["ffmpeg"],
      audio: ["ffmpeg"],
      documents: ["pandoc"],
      office: ["libreoffice"],
      createpdf: ["pandoc", "tex"],
      pdfs: [],
      subtitles: [],
      comics: [],
      email: [],
    });
  });

  it.each([
    // Sources converted to PDF that are document inputs, nothing else.
    { id: "createpdf", formats: ["md", "epub", "haddock"] },
    // Targets of PDF that need no outside tool; its listed-first formats lead.
    { id: "pdfs", formats: ["txt", "png", "docx", "cbt", "cbz", "icns", "md", "svg", "svgz"] },
    // LibreOffice's formats without PDF.
    { id: "office", formats: ["docx", "xlsx", "pptx", "csv", "ods", "odt"] },
    { id: "email", formats: ["eml", "msg"] },
  ] as const)("list $id's formats as its tools make them convertible", ({ id, formats }) => {
    expect(categoryFormats(id, "linux_x86_64")).toEqual(formats);
  });

  it("name formats in capitals with the two notes", () => {
    expect([formatLabel("commonmark_x"), formatLabel("eps"), formatLabel("psd")]).toEqual([
      { name: "COMMONMARK X" },
      { name: "EPS", note: "copy only" },
      { name: "PSD", note: "PSD output only" },
    ]);
  });

  it("stop on a table lacking a sample pair", () => {
    const routes = conversionRoutes().filter((route) => !(route.from === "wav" && route.to === "mp3"));
    expect(() => categoryNeeds(routes, "linux_x86_64")).toThrow(new Error("Missing file-category route: wav>mp3"));
  });
});

describe("the setup plan", () => {
  it("counts 247 conversions with no outside tool and 5,654 with all five", () => {
    const plan = setupPlan(ALL_CATEGORIES, overview([]), new Set());
    expect([plan.baseline, plan.total]).toEqual([247, 5654]);
    expect(plan.queued).toEqual(TOOL_IDS);
  });

  it("lists missing tools in category order, blocks one that cannot be installed and queues the rest", () => {
    const plan = setupPlan(["office", "video"], overview([], { libreoffice: { installable: false } }), new Set());
    expect([plan.missing, plan.blocked, plan.queued]).toEqual([["ffmpeg", "libreoffice"], ["libreoffice"], ["ffmpeg"]]);
  });

  it("supports the categories without tools from the start", () => {
    const { states } = setupPlan([], overview([]), new Set());
    expect(
      Object.entries(states)
        .filter(([, state]) => state.supported)
        .map(([id]) => id),
    ).toEqual(["pdfs", "subtitles", "comics", "email"]);
    expect(setupPlan([], null, new Set()).states.pdfs.supported).toBe(false);
  });

  it("adds the size of the queued tools and knows it only when each is given", () => {
    const sized = overview([], { ffmpeg: { downloadSize: 100 }, magick: { downloadSize: 50 } });
    expect(setupPlan(["photos"], sized, new Set())).toMatchObject({ downloadSize: 150, sizeKnown: true });
    expect(setupPlan(["photos", "audio", "documents"], sized, new Set())).toMatchObject({ downloadSize: 150, sizeKnown: false });
  });
});

describe("the primary button's label", () => {
  it.each([
    { what: "nothing queued on a first run", installed: TOOL_IDS, rows: {}, selected: ALL_CATEGORIES, updates: [], firstRun: true, label: "Continue" },
    { what: "nothing queued later", installed: TOOL_IDS, rows: {}, selected: ALL_CATEGORIES, updates: [], firstRun: false, label: "Done" },
    { what: "every category chosen", installed: [], rows: {}, selected: ALL_CATEGORIES, updates: [], firstRun: true, label: "Install recommended" },
    { what: "some categories chosen", installed: [], rows: {}, selected: ["video"], updates: [], firstRun: true, label: "Install selected" },
    {
      what: "only updates",
      installed: TOOL_IDS,
      rows: { ffmpeg: candidate("bundle") },
      selected: ALL_CATEGORIES,
      updates: ["ffmpeg"],
      firstRun: false,
      label: "Update",
    },
    {
      what: "an update and a new tool",
      installed: ["ffmpeg"],
      rows: { ffmpeg: candidate("bundle") },
      selected: ["video", "documents"],
      updates: ["ffmpeg"],
      firstRun: false,
      label: "Install & update",
    },
    {
      what: "a tool-folder find",
      installed: TOOL_IDS,
      rows: { ffmpeg: candidate("managed") },
      selected: ALL_CATEGORIES,
      updates: ["ffmpeg"],
      firstRun: false,
      label: "Install selected",
    },
  ])("$what: $label", ({ installed, rows, selected, updates, firstRun, label }) => {
    const plan = setupPlan(selected, overview(installed, rows), new Set(updates));
    expect(primaryLabel({ plan, firstRun, failed: false, installing: false })).toBe(label);
  });

  it("reads Try again after failures and Installing… during a run", () => {
    const plan = setupPlan(ALL_CATEGORIES, overview([]), new Set());
    expect(primaryLabel({ plan, firstRun: true, failed: true, installing: false })).toBe("Try again");
    expect(primaryLabel({ plan, firstRun: true, failed: true, installing: true })).toBe("Installing…");
  });
});
