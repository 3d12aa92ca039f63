// The warm-up a window does before its first document: both Word libraries, and one lease of the reader
// worker taken and given back so the worker is up. Each case loads the module afresh, as a page load does.
import { beforeEach, describe, expect, it, vi } from "vitest";

const state = vi.hoisted(() => ({
  window: true,
  loads: [] as string[],
  leases: 0,
  releases: 0,
  pdfjsFailures: 0,
}));

vi.mock("docx-preview", () => {
  state.loads.push("docx-preview");
  return { renderAsync: () => Promise.resolve() };
});
vi.mock("docx", () => {
  state.loads.push("docx");
  return {};
});
vi.mock("./pdfjs", async (original) => ({
  ...(await original<typeof import("./pdfjs")>()),
  inWindow: () => state.window,
  loadPdfjs: async () => {
    if (state.pdfjsFailures > 0) {
      state.pdfjsFailures -= 1;
      throw new Error("Failed to fetch dynamically imported module");
    }
    return {};
  },
  acquireSharedPdfWorker: () => {
    state.leases += 1;
    return { worker: {}, release: () => void (state.releases += 1) };
  },
}));

async function freshPage() {
  vi.resetModules();
  return (await import("./pdf-helpers")).warmDocumentPreviews;
}

beforeEach(() => {
  Object.assign(state, { window: true, loads: [], leases: 0, releases: 0, pdfjsFailures: 0 });
});

describe("warmDocumentPreviews", () => {
  it("loads the Word libraries and starts the reader worker once per page load", async () => {
    const warm = await freshPage();
    await Promise.all([warm(), warm()]);
    await warm();
    expect(state.loads.sort()).toEqual(["docx", "docx-preview"]);
    expect({ leases: state.leases, releases: state.releases }).toEqual({ leases: 1, releases: 1 });
  });

  it("does nothing outside a window", async () => {
    state.window = false;
    const warm = await freshPage();
    await warm();
    expect({ loads: state.loads, leases: state.leases }).toEqual({ loads: [], leases: 0 });
  });

  it("tries again on the next call after a warm-up that failed", async () => {
    state.pdfjsFailures = 1;
    const warm = await freshPage();
    await expect(warm()).rejects.toThrow("Failed to fetch dynamically imported module");
    expect(state.leases).toBe(0);
    await warm();
    await warm();
    expect({ leases: state.leases, releases: state.releases }).toEqual({ leases: 1, releases: 1 });
  });
});
