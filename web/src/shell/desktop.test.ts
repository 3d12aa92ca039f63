// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import * as desktop from "./desktop";
import { FakeDesktop } from "./testing";

afterEach(() => vi.restoreAllMocks());

// A body that arrives in the given pieces, as WebKit hands a file over.
const pieces = (...parts: number[][]) =>
  new ReadableStream<Uint8Array>({
    start(controller) {
      for (const part of parts) controller.enqueue(new Uint8Array(part));
      controller.close();
    },
  });

interface ReadCase {
  status: number;
  body: BodyInit;
  size?: number;
  read?: Uint8Array;
  failure?: { message: string; kind: string };
}

describe("the door in a plain browser", () => {
  it("knows no window and refuses native work with one sentence", async () => {
    expect(desktop.isDesktop()).toBe(false);
    expect(desktop.windowLabel()).toBeUndefined();
    expect(desktop.platform()).toBe("browser");
    await expect(desktop.invoke("get_user_os")).rejects.toThrow("This action needs the desktop app");
    await expect(desktop.loadStore("settings.json")).rejects.toThrow("This action needs the desktop app");
    await expect(desktop.openDialog()).rejects.toThrow("This action needs the desktop app");
  });

  it("keeps events inside the page", async () => {
    const heard: unknown[] = [];
    const unlisten = desktop.listen("test://ping", (event) => heard.push(event));
    desktop.once("test://ping", (event) => heard.push(["once", event.payload]));
    await desktop.emit("test://ping", 1);
    await desktop.emitTo("settings", "test://ping", 2);
    unlisten();
    await desktop.emit("test://ping", 3);
    expect(heard).toEqual([{ event: "test://ping", payload: 1 }, ["once", 1]]);
  });

  it("answers for the window, messages and the locale as a browser can", async () => {
    await desktop.currentWindow().setTitle("Log");
    expect(document.title).toBe("Log");
    const alerted = vi.fn();
    vi.stubGlobal("alert", alerted);
    await desktop.message("Saved");
    expect(alerted).toHaveBeenCalledWith("Saved");
    vi.unstubAllGlobals();
    expect(await desktop.osLocale()).toBe(navigator.language);
  });
});

describe("the door in the desktop app", () => {
  it("reads the label from the page metadata and hands failures on as errors carrying the sentence", async () => {
    const fake = new FakeDesktop("quick-job-42");
    const uninstall = fake.install();
    try {
      expect(desktop.windowLabel()).toBe("quick-job-42");
      expect(desktop.platform()).toBe("linux");
      // @ts-expect-error a name outside the native tables does not compile, and the host refuses it too
      const failure = await desktop.invoke("no_such_command").catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(desktop.CommandError);
      expect((failure as Error).message).toBe("Command no_such_command not found");
      expect(desktop.failureKind(failure)).toBe("failed");
    } finally {
      uninstall();
    }
  });

  it("tells a missing key from a stored null and hears only its own document's changes", async () => {
    const fake = new FakeDesktop("main");
    const uninstall = fake.install();
    try {
      fake.document("settings.json").set("theme", null);
      const settings = await desktop.loadStore("settings.json");
      const language = await desktop.loadStore("language.json", { autoSave: false });
      expect(fake.calledWith("plugin:store|load")[1]).toEqual({ path: "language.json", options: { autoSave: false } });
      expect(await settings.get("theme")).toBeNull();
      expect(await settings.get("missing")).toBeUndefined();

      const heard: unknown[] = [];
      settings.onKeyChange("theme", (value) => heard.push(value));
      fake.changeElsewhere("language.json", "theme", "not this document");
      fake.changeElsewhere("settings.json", "other", 1);
      fake.changeElsewhere("settings.json", "theme", { value: "dark" });
      fake.changeElsewhere("settings.json", "theme");
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(heard).toEqual([{ value: "dark" }, undefined]);
      expect(language.rid).not.toBe(settings.rid);
    } finally {
      uninstall();
    }
  });

  it("opens a document once for the page, again after a failed open, and afresh through another bridge", async () => {
    const fake = new FakeDesktop("main");
    let uninstall = fake.install();
    try {
      fake.document("settings.json").set("ffmpeg_install_location", { value: "/opt/ffmpeg" });
      fake.handlers.set("plugin:store|load", () => {
        throw new Error("the store is busy");
      });
      await expect(desktop.openedStore("settings.json")).rejects.toMatchObject({ message: "the store is busy" });
      fake.handlers.delete("plugin:store|load");
      const [first, second] = await Promise.all([desktop.openedStore("settings.json"), desktop.openedStore("settings.json")]);
      expect(await (await desktop.openedStore("settings.json")).get("ffmpeg_install_location")).toEqual({ value: "/opt/ffmpeg" });
      expect(second).toBe(first);
      expect(fake.calledWith("plugin:store|load")).toHaveLength(2);
      uninstall();
      // A page loaded again has a bridge of its own, and the handles of the one before are not its.
      const again = new FakeDesktop("main");
      uninstall = again.install();
      await desktop.openedStore("settings.json");
      expect(again.calledWith("plugin:store|load")).toHaveLength(1);
    } finally {
      uninstall();
    }
  });

  it.each([
    { name: "the file", status: 200, body: new Uint8Array([0, 255, 10, 128]), read: new Uint8Array([0, 255, 10, 128]) },
    { name: "the file in pieces, into the size announced", status: 200, body: pieces([0, 255], [10], [128]), size: 4, read: new Uint8Array([0, 255, 10, 128]) },
    {
      name: "a file grown past the size announced",
      status: 200,
      body: pieces([0, 255], [10, 128, 7]),
      size: 4,
      failure: { message: "The file grew while it was read", kind: "io" },
    },
    {
      name: "a refusal as the command's",
      status: 403,
      body: JSON.stringify({ message: "forbidden path: /home/a b+%.txt", kind: "outsideScope" }),
      failure: { message: "forbidden path: /home/a b+%.txt", kind: "outsideScope" },
    },
    {
      name: "a missing file as the command's",
      status: 404,
      body: JSON.stringify({ message: "failed to open file at path: /home/a b+%.txt with error: No such file", kind: "io" }),
      failure: { message: "failed to open file at path: /home/a b+%.txt with error: No such file", kind: "io" },
    },
    { name: "an answer of no form", status: 502, body: "<html>", failure: { message: "The file could not be read (502)", kind: "failed" } },
  ])("reads a file by GET where the host serves them: $name", async ({ status, body, size, read, failure }: ReadCase) => {
    const fake = new FakeDesktop("main");
    const uninstall = fake.install();
    window.__QUORVEX_INTERNALS__ = { ...window.__QUORVEX_INTERNALS__!, readPath: "/__quorvex_read__" };
    const headers = size === undefined ? undefined : { "Content-Length": String(size) };
    const fetched = vi.fn(async (_url: string, _init?: RequestInit) => new Response(body, { status, headers }));
    vi.stubGlobal("fetch", fetched);
    try {
      const answer = await desktop.readFile("/home/a b+%.txt").catch((error: unknown) => error);
      expect(fetched).toHaveBeenCalledTimes(1);
      const [url, init] = fetched.mock.calls[0];
      expect(url).toBe("/__quorvex_read__?path=%2Fhome%2Fa%20b%2B%25.txt");
      expect(new Headers(init?.headers).get("X-Quorvex-Read")).toBe("1");
      if (read) {
        expect(answer).toEqual(read);
      } else {
        expect(answer).toBeInstanceOf(desktop.CommandError);
        expect({ message: (answer as Error).message, kind: desktop.failureKind(answer) }).toEqual(failure);
      }
      expect(fake.calledWith("plugin:fs|read_file")).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
      uninstall();
    }
  });

  it("reads a file through the command where the host has no such door", async () => {
    const fake = new FakeDesktop("main");
    const uninstall = fake.install();
    fake.handlers.set("plugin:fs|read_file", () => new Uint8Array([1, 2]));
    const fetched = vi.fn();
    vi.stubGlobal("fetch", fetched);
    try {
      expect(await desktop.readFile("/home/a.bin")).toEqual(new Uint8Array([1, 2]));
      expect(fake.calledWith("plugin:fs|read_file")).toEqual([{ path: "/home/a.bin" }]);
      expect(fetched).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
      uninstall();
    }
  });

  it("sends new-window links to web addresses to the system", async () => {
    const fake = new FakeDesktop("main");
    const uninstall = fake.install();
    const stop = desktop.installExternalLinkHandler(document.body);
    try {
      document.body.innerHTML = `<a id="web" href="https://example.org" target="_blank">x</a>
        <a id="same" href="https://example.org">y</a><a id="file" href="file:///etc" target="_blank">z</a>`;
      for (const id of ["web", "same", "file"]) {
        const click = new MouseEvent("click", { bubbles: true, cancelable: true });
        document.getElementById(id)!.dispatchEvent(click);
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(fake.calledWith("plugin:shell|open")).toEqual([{ path: "https://example.org", with: undefined }]);
    } finally {
      stop();
      uninstall();
      document.body.innerHTML = "";
    }
  });
});

describe("the door's boundary", () => {
  it("is never imported by planner code", async () => {
    const { readdirSync, readFileSync } = await import("node:fs");
    const { join } = await import("node:path");
    const folder = join(__dirname, "../planner");
    const offenders = readdirSync(folder, { recursive: true, encoding: "utf8" })
      .filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file))
      .filter((file) => /from\s+["'][^"']*shell\/desktop["']/.test(readFileSync(join(folder, file), "utf8")));
    expect(offenders).toEqual([]);
  });
});

describe("names as the user reads them", () => {
  it("shows a byte that is no character as the replacement character and a control character as its picture", () => {
    const cases: [string, string][] = [
      ["caf\u{10FEE9}.wav", "caf\uFFFD.wav"],
      ["two\nlines.wav", "two\u240Alines.wav"],
      ["tab\there\u007f", "tab\u2409here\u2421"],
      ["Grüße.mp3", "Grüße.mp3"],
    ];
    for (const [name, shown] of cases) expect(desktop.shownName(name)).toBe(shown);
    expect(desktop.shownText("Could not read\n/in/caf\u{10FEE9}.wav")).toBe("Could not read\n/in/caf\uFFFD.wav");
  });
});
