// The page-side half of the IPC channel, injected before any page script runs.
#include <sys/utsname.h>

#include <algorithm>

#include "platform/desktop/gtk/gtk_host.h"

namespace mph::desktop::gtk {
namespace {

constexpr const char* kBridge = R"JS((() => {
  const label = __LABEL__;
  const os = Object.freeze(__OS__);
  const handler = window.webkit.messageHandlers.ipc;
  const listeners = new Map();
  let nextId = 1;
  // File bytes cross as a string of code points 0-255, which the channel copies whole (a typed array
  // would arrive as an object of numbered keys); the page hands any argument over as a Uint8Array and
  // receives file bytes as one (no boxed array of numbers to collect on either side).
  const BYTES = "__QUORVEX_BYTES__";
  const latin1 = (list) => {
    const parts = [];
    for (let start = 0; start < list.length; start += 0x8000) {
      const part = ArrayBuffer.isView(list) ? list.subarray(start, start + 0x8000) : list.slice(start, start + 0x8000);
      if (!ArrayBuffer.isView(list)) for (const value of part) if (!Number.isInteger(value) || value < 0 || value > 255) return undefined;
      parts.push(String.fromCharCode.apply(null, part));
    }
    return parts.join("");
  };
  // Older pages hand write_file its data as a plain array of byte values.
  const carriesBytes = (cmd, key, value) =>
    ArrayBuffer.isView(value) || (cmd === "plugin:fs|write_file" && key === "data" && Array.isArray(value));
  const message = (cmd, args) => {
    if (args === undefined || args === null) return { cmd, args: {} };
    if (typeof args !== "object") return { cmd, args };
    const bytesKey = Object.keys(args).find((key) => carriesBytes(cmd, key, args[key]));
    if (bytesKey === undefined) return { cmd, args };
    const { [bytesKey]: list, ...rest } = args;
    const view = ArrayBuffer.isView(list) ? new Uint8Array(list.buffer, list.byteOffset, list.byteLength) : list;
    const bytes = latin1(view);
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
  const invoke = (cmd, args) =>
    handler.postMessage(message(cmd, args)).then(incoming, (error) => {
      throw failure(error);
    });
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

std::string replace(std::string text, std::string_view marker, const std::string& value) {
  if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), value);
  return text;
}

// The user's language as a tag ("de-AT" from "de_AT.UTF-8"), or null for the C locale.
Json locale_tag() {
  for (const gchar* const* names = g_get_language_names(); *names; ++names) {
    std::string tag = *names;
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
  }
  return nullptr;
}

std::string os_info() {
  utsname name{};
  uname(&name);
  std::string arch = name.machine;
  Json info = {
      {"platform", "linux"}, {"family", "unix"},   {"arch", arch},          {"version", std::string(name.release)},
      {"eol", "\n"},         {"exeExtension", ""}, {"locale", locale_tag()}};
  return info.dump();
}

}  // namespace

std::string bridge_script(const std::string& label) {
  static const std::string os = os_info();
  static const std::string failed = Json(std::string(wire_name(FailureKind::Failed))).dump();
  return replace(replace(replace(kBridge, "__LABEL__", Json(label).dump()), "__OS__", os), "__FAILED__", failed);
}

}  // namespace mph::desktop::gtk
