// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../../shell/i18n";
import { FakeDesktop, render, settle, type Rendered } from "../../shell/testing";
import { overviewWith } from "../../tools/testing";
import { TOOLS_EVENTS, type ToolsOverview } from "../../tools/tools-overview";
import { MissingToolsNotice, useStartupToolSetup } from "./tool-setup";

let uninstall: (() => void) | undefined;
let page: Rendered | undefined;

afterEach(() => {
  page?.unmount();
  page = undefined;
  uninstall?.();
});

function desktop(label: string) {
  const fake = new FakeDesktop(label);
  uninstall = fake.install();
  return fake;
}

function Starter({ local }: { local: boolean }) {
  useStartupToolSetup(local);
  return null;
}

const overview = (installed: string[]): ToolsOverview => overviewWith(installed);

describe("opening tool setup at start", () => {
  it.each([
    { label: "main", local: true, required: true, opened: [{ firstRun: true, autoInstall: false }] },
    { label: "main", local: true, required: false, opened: [] },
    { label: "main", local: false, required: true, opened: [] },
    { label: "settings", local: true, required: true, opened: [] },
  ])("$label (desktop $local, required $required)", async ({ label, local, required, opened }) => {
    const fake = desktop(label);
    fake.handlers.set("tool_setup_required", () => required);
    fake.handlers.set("open_tool_setup", () => null);
    page = render(<Starter local={local} />);
    await settle();
    expect(fake.calledWith("open_tool_setup")).toEqual(opened);
  });
});

describe("the missing-tools notice", () => {
  it("names the tools still missing and clears once the overview has them all", async () => {
    const fake = desktop("main");
    let installed: string[] = ["ffmpeg"];
    fake.handlers.set("tools_overview", () => overview(installed));
    page = render(
      <LanguageProvider>
        <MissingToolsNotice tools={["ffmpeg", "pandoc", "tex"]} />
      </LanguageProvider>,
    );
    await settle();
    expect(page.container.querySelector("#missing-tools span")?.textContent).toBe("This conversion needs Pandoc, TeX/LaTeX.");

    installed = ["ffmpeg", "pandoc", "tex"];
    fake.deliver(TOOLS_EVENTS.changed, null);
    await settle();
    expect(page.container.querySelector("#missing-tools")).toBeNull();
  });
});
