// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOG_SNAPSHOT_EVENT, logWindowAddress, useLogSnapshot, useLogWindow, type LogSnapshotState, type LogWindowControls } from "./log-window";
import { useLogLines } from "./log-lines";
import { deferred, FakeDesktop, render } from "./testing";

// A broadcast channel within the page: a message reaches every other open channel of the same name, a
// little later, as a copy.
class FakeChannel {
  static readonly open = new Set<FakeChannel>();
  static readonly posted: { name: string; data: unknown }[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  closed = false;

  constructor(readonly name: string) {
    FakeChannel.open.add(this);
  }
  postMessage(data: unknown) {
    if (this.closed) throw new DOMException("The channel is closed", "InvalidStateError");
    FakeChannel.posted.push({ name: this.name, data });
    const copy = structuredClone(data);
    for (const other of FakeChannel.open) {
      if (other === this || other.name !== this.name) continue;
      queueMicrotask(() => {
        if (!other.closed) other.onmessage?.(new MessageEvent("message", { data: copy }));
      });
    }
  }
  close() {
    this.closed = true;
    FakeChannel.open.delete(this);
  }
  static named(prefix: string) {
    return [...FakeChannel.open].filter((channel) => channel.name.startsWith(prefix));
  }
}

let publisher: LogWindowControls;
function Publisher({ text }: { text: string }) {
  publisher = useLogWindow(text);
  return null;
}

let reader: LogSnapshotState;
function Reader() {
  reader = useLogSnapshot();
  return null;
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const published = (fake: FakeDesktop) => fake.calledWith("publish_log_snapshot").map((args) => args.text);

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  FakeChannel.open.clear();
  FakeChannel.posted.length = 0;
  window.history.replaceState(null, "", "/");
});

describe("useLogWindow in the desktop app", () => {
  let fake: FakeDesktop;
  let uninstall: () => void;
  beforeEach(() => {
    fake = new FakeDesktop("main");
    fake.handlers.set("publish_log_snapshot", () => null);
    fake.handlers.set("open_log_window", () => null);
    uninstall = fake.install();
  });
  afterEach(() => uninstall());

  it("publishes once after mounting, then once per 80 ms however many lines arrive", async () => {
    const page = render(<Publisher text="" />);
    await advance(79);
    expect(published(fake)).toEqual([]);
    await advance(1);
    expect(published(fake)).toEqual([""]);

    // Ten lines within 80 ms: the first change schedules, the rest ride along.
    let text = "";
    for (let line = 1; line <= 10; line++) {
      text += `line ${line}\n`;
      page.rerender(<Publisher text={text} />);
      await advance(line < 10 ? 7 : 0);
    }
    await advance(80 - 63 - 1);
    expect(published(fake)).toEqual([""]);
    await advance(1);
    expect(published(fake)).toEqual(["", text]);
    await advance(500);
    expect(published(fake)).toHaveLength(2);
    page.unmount();
  });

  it("publishes a log kept as lines as it grows, without rendering the page that holds it again", async () => {
    let renders = 0;
    let log!: ReturnType<typeof useLogLines>;
    function Holder() {
      renders += 1;
      log = useLogLines();
      useLogWindow(log.lines);
      return null;
    }
    const page = render(<Holder />);
    await advance(80);
    expect(published(fake)).toEqual([""]);
    act(() => {
      for (let line = 1; line <= 3; line++) log.append(`line ${line}`);
      log.lines.flush();
    });
    await advance(80);
    expect(published(fake)).toEqual(["", "line 1\nline 2\nline 3"]);
    expect(renders).toBe(1);
    page.unmount();
  });

  it("sends publications in order, and a failed one neither blocks the next nor sets the error flag", async () => {
    const first = deferred();
    fake.hooks.set("publish_log_snapshot", () => (published(fake).length === 1 ? first.promise : undefined));
    const page = render(<Publisher text="a" />);
    await advance(80);
    page.rerender(<Publisher text="ab" />);
    let opening!: Promise<void>;
    act(() => {
      opening = publisher.open("Log");
    });
    await advance(0);
    expect(published(fake)).toEqual(["a"]);

    first.reject(new Error("The log window relay is gone"));
    await act(() => opening);
    expect(published(fake)).toEqual(["a", "ab"]);
    expect(fake.calls.map((call) => call.cmd).slice(-1)).toEqual(["open_log_window"]);
    expect(fake.calledWith("open_log_window")).toEqual([{ title: "Log" }]);
    expect(errors).toHaveBeenCalledWith(expect.objectContaining({ message: "The log window relay is gone" }));
    expect(publisher.error).toBe(false);
    page.unmount();
  });

  it.each([
    ["publication", "publish_log_snapshot", 0],
    ["window", "open_log_window", 1],
  ])("sets the error flag when opening fails at the %s, and clears it on the next open", async (_, failing, opens) => {
    const page = render(<Publisher text="x" />);
    fake.handlers.set(failing, () => {
      throw new Error("No window today");
    });
    await act(() => publisher.open("Log"));
    expect(publisher.error).toBe(true);
    expect(fake.calledWith("open_log_window")).toHaveLength(opens);
    expect(errors).toHaveBeenCalledWith(expect.objectContaining({ message: "No window today" }));

    fake.handlers.set(failing, () => null);
    await act(() => publisher.open("Log"));
    expect(publisher.error).toBe(false);
    page.unmount();
  });

  it("drops a scheduled publication when it unmounts", async () => {
    const page = render(<Publisher text="x" />);
    await advance(40);
    page.unmount();
    await advance(200);
    expect(published(fake)).toEqual([]);
  });
});

describe("useLogWindow in a plain browser", () => {
  beforeEach(() => vi.stubGlobal("BroadcastChannel", FakeChannel));

  const channel = () => {
    const [only] = FakeChannel.named("mph-log-");
    return only;
  };

  it("posts snapshots with its own revisions and answers a request with the current text", async () => {
    const page = render(<Publisher text="one" />);
    const name = channel().name;
    expect(name).toMatch(/^mph-log-[0-9a-f-]{36}$/);
    await advance(80);
    page.rerender(<Publisher text="two" />);
    await advance(80);

    const listener = new FakeChannel(name);
    listener.postMessage({ hello: true });
    listener.postMessage({ request: false });
    await advance(0);
    listener.postMessage({ request: true });
    await advance(0);
    expect(FakeChannel.posted.filter((post) => post.data !== null && "text" in (post.data as object))).toEqual([
      { name, data: { revision: 1, text: "one" } },
      { name, data: { revision: 2, text: "two" } },
      { name, data: { revision: 3, text: "two" } },
    ]);
    page.unmount();
    expect(channel()).toBe(listener);
  });

  it("opens the log page in a second window, and closes it with itself", async () => {
    window.history.replaceState(null, "", "/index.html?mph-window=settings&x=1#top");
    const popup = { focus: vi.fn(), close: vi.fn() };
    const opener = vi.spyOn(window, "open").mockReturnValue(popup as unknown as Window);
    const page = render(<Publisher text="" />);
    const source = channel().name.slice("mph-log-".length);

    await act(() => publisher.open("Log"));
    const origin = window.location.origin;
    expect(opener).toHaveBeenCalledWith(`${origin}/index.html?mph-window=log&source=${source}#top`, `mph-log-${source}`, "width=640,height=420");
    expect(popup.focus).toHaveBeenCalled();
    expect(publisher.error).toBe(false);

    page.unmount();
    expect(popup.close).toHaveBeenCalled();
    expect(FakeChannel.open.size).toBe(0);
  });

  it("fails with the blocked sentence when the browser refuses the window", async () => {
    vi.spyOn(window, "open").mockReturnValue(null);
    const page = render(<Publisher text="" />);
    await act(() => publisher.open("Log"));
    expect(publisher.error).toBe(true);
    expect(errors).toHaveBeenCalledWith(expect.objectContaining({ message: "Log window was blocked" }));
    page.unmount();
  });
});

describe("logWindowAddress", () => {
  it.each([
    ["http://localhost:5173/", "http://localhost:5173/?mph-window=log&source=s1"],
    ["http://localhost:5173/index.html?mph-window=log&source=old&a=b", "http://localhost:5173/index.html?mph-window=log&source=s1"],
    ["https://host/app/#frag", "https://host/app/?mph-window=log&source=s1#frag"],
  ])("%s", (current, expected) => {
    expect(logWindowAddress(current, "s1")).toBe(expected);
  });
});

describe("useLogSnapshot in the desktop app", () => {
  let fake: FakeDesktop;
  let uninstall: () => void;
  beforeEach(() => {
    fake = new FakeDesktop("log");
    uninstall = fake.install();
  });
  afterEach(() => uninstall());

  const snapshot = (revision: number, text: string) => ({ revision, text });

  it("keeps an event's newer revision over the fetched one, and then only newer ones", async () => {
    // Revision 7 is emitted the moment the fetch reaches the native side, before revision 6 answers
    // it: only a listener registered before the fetch hears it.
    fake.hooks.set("log_snapshot", () => fake.deliver(LOG_SNAPSHOT_EVENT, snapshot(7, "seven")));
    fake.handlers.set("log_snapshot", () => snapshot(6, "six"));
    const page = render(<Reader />);
    await advance(0);
    expect(reader).toEqual({ text: "seven", nativeLog: "", error: false });

    for (const [revision, text, shown] of [
      [7, "seven again", "seven"],
      [5, "five", "seven"],
      [8, "eight", "eight"],
      [9, "", ""],
    ] as const) {
      act(() => fake.deliver(LOG_SNAPSHOT_EVENT, snapshot(revision, text)));
      expect(reader.text, `revision ${revision}`).toBe(shown);
    }
    page.unmount();
  });

  it("shows revision 0's empty text before any publication", async () => {
    fake.handlers.set("log_snapshot", () => snapshot(0, ""));
    const page = render(<Reader />);
    await advance(0);
    act(() => fake.deliver(LOG_SNAPSHOT_EVENT, snapshot(0, "stale")));
    expect(reader).toEqual({ text: "", nativeLog: "", error: false });
    act(() => fake.deliver(LOG_SNAPSHOT_EVENT, snapshot(1, "first")));
    expect(reader.text).toBe("first");
    page.unmount();
  });

  it.each([
    ["nothing arrived", false, true],
    ["an event was already shown", true, false],
  ])("a failed fetch when %s", async (_, eventFirst, error) => {
    if (eventFirst) fake.hooks.set("log_snapshot", () => fake.deliver(LOG_SNAPSHOT_EVENT, snapshot(3, "three")));
    fake.handlers.set("log_snapshot", () => {
      throw new Error("No snapshot");
    });
    const page = render(<Reader />);
    await advance(0);
    expect(reader.error).toBe(error);
    // A later publication is still shown.
    act(() => fake.deliver(LOG_SNAPSHOT_EVENT, snapshot(4, "four")));
    expect(reader).toEqual({ text: "four", nativeLog: "", error: false });
    page.unmount();
  });
});

describe("useLogSnapshot in a plain browser", () => {
  beforeEach(() => vi.stubGlobal("BroadcastChannel", FakeChannel));

  it("asks its publisher for the log and follows its snapshots", async () => {
    const converter = render(<Publisher text="first line" />);
    const name = FakeChannel.named("mph-log-")[0].name;
    await advance(80); // a snapshot nobody hears
    window.history.replaceState(null, "", `/?mph-window=log&source=${name.slice("mph-log-".length)}`);

    const log = render(<Reader />);
    await advance(0);
    expect(reader).toEqual({ text: "first line", nativeLog: "", error: false });
    converter.rerender(<Publisher text={"first line\nsecond line"} />);
    await advance(80);
    expect(reader.text).toBe("first line\nsecond line");

    log.unmount();
    expect(FakeChannel.open.size).toBe(1);
    converter.unmount();
  });

  it("fails to load without a source", async () => {
    const log = render(<Reader />);
    await advance(0);
    expect(reader.error).toBe(true);
    log.unmount();
  });
});
