// The page-side half of the IPC channel, injected before any page script runs.
#include "platform/desktop/gtk/gtk_host.h"
#include "platform/desktop/page_files.h"
#include "platform/desktop/plugins/fs_plugin.h"
#include "platform/desktop/plugins/os_plugin.h"
#include "platform/desktop/uploads.h"

namespace mph::desktop::gtk {
namespace {

// Fills six markers in a page script with values for one window and returns the finished text. In
// the page, invoke passes a call through message, which sends binary arguments ahead by upload and
// leaves a token in their place; post then hands the message to the ipc handler, and the answer
// comes back through incoming or, on rejection, failure. A call that waits for an upload can
// therefore be posted after a later call without bytes. Events run the other way: __event passes a
// payload to the callbacks that listen has registered for that name.
constexpr const char* kBridge = R"JS((() => {
  const label = __LABEL__;
  const os = Object.freeze(__OS__);
  const handler = window.webkit.messageHandlers.ipc;
  const listeners = new Map();
  let nextId = 1;
  // A typed array goes ahead of its message, posted to our own origin in parts under a random token that
  // the message then names: the message channel would copy the whole of it several times over in the web
  // process, while a request body costs copies of one part at a time. Bytes a page makes while they cross
  // come as an object of their `size` and `parts()`, an async iterable of views, and go the same way.
  // Where the web process module is, the bytes are written into a file of the application's instead.
  // Older pages hand write_file its data as a plain array of byte values, which crosses beside the message
  // as a string of code points 0-255; the page receives file bytes that way too, as a Uint8Array (no boxed
  // array of numbers to collect on either side).
  const BYTES = "__QUORVEX_BYTES__";
  const UPLOAD = __UPLOAD__;
  const READ = __READ__;
  const PAGE_FILES = __PAGE_FILES__;
  const fetch = window.fetch.bind(window);  // the one of the page's start, whatever the page does to its own
  // The web process keeps some of each part's copies a while after the part has gone (about a hundred
  // megabytes over a large file, whatever the part's size), and holds the copies of the parts on their way
  // at once: small parts, a few on their way at a time, keep that second share small, while each part's
  // trip overlaps the others'. The native side reads them in the order of their offsets.
  const PART = 1 << 20;
  const PARTS_AT_ONCE = 4;
  const latin1 = (list) => {
    const parts = [];
    for (let start = 0; start < list.length; start += 0x8000) {
      const part = list.slice(start, start + 0x8000);
      for (const value of part) if (!Number.isInteger(value) || value < 0 || value > 255) return undefined;
      parts.push(String.fromCharCode.apply(null, part));
    }
    return parts.join("");
  };
  // The web process module, where the application has it, reads a file whole for us and writes the bytes
  // of an upload straight into a file of the application's; its object is taken off the window before any
  // page script runs.
  const files = window[PAGE_FILES];
  delete window[PAGE_FILES];
  const inParts = (value) =>
    value !== null && typeof value === "object" && typeof value.size === "number" && typeof value.parts === "function";
  const carriesBytes = (cmd, key, value) =>
    ArrayBuffer.isView(value) || inParts(value) || (cmd === "plugin:fs|write_file" && key === "data" && Array.isArray(value));
  // Posts `total` bytes, given as views in order, in parts of PART bytes: a view's whole parts go as they
  // lie, what is left of it is gathered with the views after it.
  // Through the module each view is written where it lies, with no part gathered or posted.
  const uploadWritten = async (total, views) => {
    const token = await files.begin(total);
    let sent = 0;
    let complete = false;
    try {
      for await (const piece of views) {
        const view = new Uint8Array(piece.buffer, piece.byteOffset, piece.byteLength);
        if (sent + view.length > total) throw new Error("The file's bytes are more than its size");
        files.put(token, sent, view);
        sent += view.length;
      }
      if (sent !== total) throw new Error("The file's bytes are fewer than its size");
      complete = true;
    } finally {
      const ended = files.end(token, complete);
      if (complete) await ended;
      else ended.catch(() => {});
    }
    return token;
  };
  const upload = async (total, views) => {
    if (!Number.isSafeInteger(total) || total < 0) throw new Error("The file's size is not a number of bytes");
    if (files && typeof files.begin === "function") return uploadWritten(total, views);
    const token = crypto.randomUUID();
    const post = async (body, offset) => {
      const response = await fetch(`${UPLOAD}${token}?offset=${offset}&total=${total}`, { method: "POST", body });
      if (!response.ok) throw new Error(`The file's bytes could not be handed over (${response.status})`);
    };
    let sent = 0;
    const underway = new Set();
    const send = async (part) => {
      // A request body cannot be a view of shared memory: such a part goes as a copy of its own.
      const body = typeof SharedArrayBuffer === "function" && part.buffer instanceof SharedArrayBuffer ? part.slice() : part;
      const offset = sent;
      sent += part.length;
      if (sent > total) throw new Error("The file's bytes are more than its size");
      // The first part makes the upload on the native side; the others may then come in any order.
      if (offset === 0) return post(body, 0);
      while (underway.size >= PARTS_AT_ONCE) await Promise.race(underway);
      const trip = post(body, offset).finally(() => underway.delete(trip));
      trip.catch(() => {});  // seen by the race or the last wait
      underway.add(trip);
    };
    let gathered = null;
    let filled = 0;
    for await (const piece of views) {
      let view = new Uint8Array(piece.buffer, piece.byteOffset, piece.byteLength);
      if (filled > 0) {
        const taken = Math.min(PART - filled, view.length);
        gathered.set(view.subarray(0, taken), filled);
        filled += taken;
        view = view.subarray(taken);
        if (filled < PART) continue;
        await send(gathered);
        filled = 0;
      }
      for (; view.length >= PART; view = view.subarray(PART)) await send(view.subarray(0, PART));
      if (view.length > 0) {
        gathered = new Uint8Array(PART);
        gathered.set(view);
        filled = view.length;
      }
    }
    if (filled > 0 || total === 0) await send(filled > 0 ? gathered.subarray(0, filled) : new Uint8Array(0));
    await Promise.all(underway);
    if (sent !== total) throw new Error("The file's bytes are fewer than its size");
    return token;
  };
  // The message of a call, once any bytes it carries have gone ahead of it.
  const message = (cmd, args) => {
    if (args === undefined || args === null) return { cmd, args: {} };
    if (typeof args !== "object") return { cmd, args };
    const bytesKey = Object.keys(args).find((key) => carriesBytes(cmd, key, args[key]));
    if (bytesKey === undefined) return { cmd, args };
    const { [bytesKey]: list, ...rest } = args;
    const uploaded = (bytesToken) => ({ cmd, args: rest, bytesKey, bytesToken });
    if (ArrayBuffer.isView(list)) return upload(list.byteLength, [list]).then(uploaded);
    if (inParts(list)) return upload(list.size, list.parts()).then(uploaded);
    const bytes = latin1(list);
    return bytes === undefined ? { cmd, args } : { cmd, args: rest, bytes, bytesKey };
  };
  const incoming = (value) => {
    if (value === null || typeof value !== "object" || typeof value[BYTES] !== "string") return value;
    const text = value[BYTES];
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };
  // Failures arrive as the text of {"message", "kind"}; pages get them as one frozen plain object. A failure
  // of the channel itself (a message it cannot carry) has no kind of its own.
  const failure = (error) => {
    const text = error && typeof error === "object" && "message" in error ? String(error.message) : String(error);
    try {
      const sent = JSON.parse(text);
      if (sent && typeof sent.message === "string" && typeof sent.kind === "string") {
        return Object.freeze({ message: sent.message, kind: sent.kind });
      }
    } catch {}
    return Object.freeze({ message: text, kind: __FAILED__ });
  };
  const readFile =
    files && typeof files.read === "function"
      ? (path) =>
          files.read(String(path)).catch((error) => {
            throw failure(error);
          })
      : undefined;
  const post = (sent) =>
    handler.postMessage(sent).then(incoming, (error) => {
      throw failure(error);
    });
  // A call without bytes goes out at once, so that such calls keep the order they were made in.
  const invoke = (cmd, args) => {
    const sent = message(cmd, args);
    if (!(sent instanceof Promise)) return post(sent);
    return sent.then(post, (error) => {
      throw failure(error);
    });
  };
  const listen = (event, callback) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    return () => {
      const set = listeners.get(event);
      if (set) set.delete(id);
    };
  };
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of Array.from(set.values())) {
      try {
        callback({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  const internals = Object.freeze({
    label,
    os,
    readPath: READ,
    readFile,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label }),
      currentWebview: Object.freeze({ label, windowLabel: label }),
    }),
    invoke,
    listen,
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
    emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
    __event: deliver,
  });
  Object.defineProperty(window, "__QUORVEX_INTERNALS__", { value: internals, writable: false, configurable: false });
})();)JS";

// Puts value in place of the first occurrence of marker, exactly as given, with no quoting or
// escaping of its own. A second occurrence would stay, so a marker may stand just once in the
// script, and naming it in a script comment above its real place would use up the replacement
// there. A missing marker is no error: the text comes back unchanged.
std::string replace(std::string text, std::string_view marker, const std::string& value) {
  // The npos test is needed because std::string::replace throws out_of_range for a position past
  // the end. The value may be shorter or longer than the marker: in "const label = __LABEL__;" the
  // nine characters at index 14 become the six of "main" with its quotes.
  if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), value);
  // A by-value parameter is moved out on return, so a caller that also moves its string in passes
  // the same long script from step to step without copying it.
  return text;
}

}  // namespace

// The values below depend on the process and are shared by all windows; the label alone differs
// from call to call. Each is JSON text, which is also a valid JavaScript expression, so the
// markers stand bare in the script, without quotes around them. A marker left unfilled would be an
// undefined name: for the label that throws at the script's start, before the page's internals are
// defined.
std::string bridge_script(const std::string& label) {
  // Built on the first call and kept from then on, as are the statics after it; a later change in
  // what os_info gives would not reach windows opened afterwards. C++ makes this initialization
  // happen once even if two threads arrive together.
  static const std::string os = os_info().dump();
  // The kind that failure falls back on when an error's text is not JSON holding a string message
  // and a string kind. A rejection with the plain text "timeout" reaches the page as that message
  // with this kind, while a well-formed failure keeps its own.
  static const std::string failed = Json(std::string(wire_name(FailureKind::Failed))).dump();
  // The script appends the token and the query directly to this path, so it has to end where a
  // token can follow. A single view of 1572864 bytes posted this way makes two requests, with
  // offset=0 and offset=1048576, both with total=1572864.
  static const std::string upload = Json(std::string(kUploadPath)).dump();
  // The script makes no request to this path itself; it hands it to the page as readPath.
  static const std::string read = Json(std::string(kReadPath)).dump();
  // Must be the name under which the web process module leaves its object on the window. With
  // another name the lookup yields undefined and nothing reports it: uploads go by POST and
  // readFile is undefined.
  static const std::string page_files = Json(std::string(kPageFilesGlobal)).dump();
  // The template is copied into a new string here, so it stays intact for the next window. JSON
  // escaping keeps a quote or backslash in the label from ending the script's string literal
  // early. Later replacements search from the top again, through values already inserted, so a
  // value must not contain a marker still to be filled.
  std::string script = replace(kBridge, "__LABEL__", Json(label).dump());
  // Moving script into the call that is assigned back to it is sound: the parameter takes over the
  // text first, and the assignment happens after replace has returned. The value lands inside
  // Object.freeze, which is shallow, so objects nested in it would stay writable.
  script = replace(std::move(script), "__OS__", os);
  // This marker sits inside failure, so leaving it unfilled would not show when the page loads but
  // at the first error that needs the fallback kind.
  script = replace(std::move(script), "__FAILED__", failed);
  script = replace(std::move(script), "__READ__", read);
  script = replace(std::move(script), "__PAGE_FILES__", page_files);
  // After this last marker the text is complete and can run as it is; a new marker in the script
  // needs its own replacement before it is returned.
  return replace(std::move(script), "__UPLOAD__", upload);
}

}  // namespace mph::desktop::gtk
