// The module WebKit loads into the web process that shows our pages. It gives the main frame of each page of
// ours one way to read a file whole: the application checks the path as it checks every read and hands back
// the open file, which is read here straight into the page's buffer, instead of arriving as a response body
// a few kilobytes at a time. This side reads only what the application opened for it.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/failure.h"
#include "platform/desktop/origin.h"
#include "platform/desktop/page_files.h"

namespace {

using mph::Failure;

std::string failure_text(const Failure& failure) {
  return nlohmann::json{{"message", failure.message}, {"kind", std::string(mph::wire_name(failure.kind))}}.dump();
}

// One call of read(path), from the page's promise to its end.
struct Read {
  JSCContext* context;
  JSCValue* resolve;
  JSCValue* reject;
  std::string path;
  int fd = -1;
  gint64 size = -1;
  JSCValue* buffer = nullptr;    // a known size is read into the page's own array, made on the main thread
  guint8* into = nullptr;
  std::vector<guint8> gathered;  // an unknown one is gathered first
  gsize length = 0;
  int error = 0;
  bool grew = false;

  Read(JSCValue* on_resolve, JSCValue* on_reject, std::string of)
      : context(JSC_CONTEXT(g_object_ref(jsc_context_get_current()))),
        resolve(JSC_VALUE(g_object_ref(on_resolve))),
        reject(JSC_VALUE(g_object_ref(on_reject))),
        path(std::move(of)) {}
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;
  ~Read() {
    if (fd >= 0) ::close(fd);
    if (buffer) g_object_unref(buffer);
    g_object_unref(reject);
    g_object_unref(resolve);
    g_object_unref(context);
  }

  void settle(JSCValue* callback, JSCValue* value) {
    JSCValue* returned = jsc_value_function_call(callback, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (returned) g_object_unref(returned);
  }
  void refuse(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    settle(reject, value);
    g_object_unref(value);
  }
};

// Runs on a worker thread: the file's bytes, to its size or to its end.
void read_bytes(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& read = *static_cast<Read*>(data);
  const auto take = [&](guint8* to, gsize room) {
    for (;;) {
      const ssize_t got = ::read(read.fd, to, room);
      if (got >= 0 || errno != EINTR) return got;
    }
  };
  if (read.size >= 0) {
    const auto size = static_cast<gsize>(read.size);
    while (read.length < size) {
      const ssize_t got = take(read.into + read.length, size - read.length);
      if (got < 0) read.error = errno;
      if (got <= 0) break;
      read.length += static_cast<gsize>(got);
    }
    guint8 more = 0;
    if (!read.error && read.length == size) read.grew = take(&more, 1) > 0;
  } else {
    constexpr gsize kPiece = 1 << 20;
    for (;;) {
      read.gathered.resize(read.length + kPiece);
      const ssize_t got = take(read.gathered.data() + read.length, kPiece);
      if (got < 0) read.error = errno;
      if (got <= 0) break;
      read.length += static_cast<gsize>(got);
    }
  }
  g_task_return_boolean(task, TRUE);
}

// Back on the main thread: the page gets its array, or the failure.
void bytes_read(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  if (read->error) {
    return read->refuse(failure_text(
        mph::os_failure(read->error, "failed to read file at path: " + read->path + " with error: ")));
  }
  if (read->grew) return read->refuse(failure_text(mph::fail(mph::FailureKind::Io, "The file grew while it was read")));
  JSCValue* result = nullptr;
  if (read->buffer && read->length == static_cast<gsize>(read->size)) {
    result = JSC_VALUE(g_object_ref(read->buffer));
  } else if (read->buffer) {  // the file shrank while it was read
    result = jsc_value_object_invoke_method(read->buffer, "subarray", G_TYPE_DOUBLE, 0.0, G_TYPE_DOUBLE,
                                            static_cast<double>(read->length), G_TYPE_NONE);
  } else {
    result = jsc_value_new_typed_array(read->context, JSC_TYPED_ARRAY_UINT8, read->length);
    gsize room = 0;
    auto* to = static_cast<guint8*>(jsc_value_typed_array_get_data(result, &room));
    if (read->length > 0) std::copy_n(read->gathered.data(), read->length, to);
  }
  read->settle(read->resolve, result);
  g_object_unref(result);
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    const std::string why = error ? error->message : "no answer";
    g_clear_error(&error);
    return read->refuse(failure_text(mph::fail("The file could not be read: " + why)));
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  gboolean opened = FALSE;
  gint64 size = -1;
  const char* failure = "";
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bxs)"))) {
    g_variant_get(parameters, "(bx&s)", &opened, &size, &failure);
  }
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(reply);
  if (opened && descriptors && g_unix_fd_list_get_length(descriptors) == 1) {
    read->fd = g_unix_fd_list_get(descriptors, 0, nullptr);  // a duplicate of our own
  }
  if (read->fd < 0) {
    const std::string text = opened || !*failure ? failure_text(mph::fail("The file could not be read")) : failure;
    g_object_unref(reply);
    return read->refuse(text);
  }
  g_object_unref(reply);
  read->size = size;
  if (size >= 0) {
    read->buffer = jsc_value_new_typed_array(read->context, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(size));
    gsize room = 0;
    read->into = static_cast<guint8*>(jsc_value_typed_array_get_data(read->buffer, &room));
    if (!read->buffer || (size > 0 && (!read->into || room < static_cast<gsize>(size)))) {
      return read->refuse(failure_text(mph::fail("The file is too large to read in the page")));
    }
  }
  // The page cannot reach the array before it is resolved, and we hold it, so the worker may fill it.
  GTask* task = g_task_new(nullptr, nullptr, bytes_read, read.get());
  g_task_set_task_data(task, read.release(), nullptr);
  g_task_run_in_thread(task, read_bytes);
  g_object_unref(task);
}

struct Call {
  WebKitWebPage* page;
  std::string path;
};

void start(JSCValue* resolve, JSCValue* reject, gpointer data) {
  const auto& call = *static_cast<const Call*>(data);
  auto read = std::make_unique<Read>(resolve, reject, call.path);
  WebKitUserMessage* message =
      webkit_user_message_new(mph::desktop::kReadFileMessage, g_variant_new("(s)", call.path.c_str()));
  webkit_web_page_send_message_to_view(call.page, message, nullptr, answered, read.release());
}

JSCValue* read_file(const char* path, gpointer page) {
  JSCContext* context = jsc_context_get_current();
  Call call{WEBKIT_WEB_PAGE(page), path ? path : ""};
  return jsc_value_new_promise(context, start, &call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || !mph::desktop::is_own_page(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* files = jsc_value_new_object(context, nullptr, nullptr);
  // The page outlives none of its frames' calls: a call's promise settles, or is dropped with the page.
  JSCValue* read = jsc_value_new_function(context, "read", G_CALLBACK(read_file), page, nullptr, JSC_TYPE_VALUE, 1,
                                          G_TYPE_STRING);
  jsc_value_object_set_property(files, "read", read);
  jsc_context_set_value(context, mph::desktop::kPageFilesGlobal, files);
  g_object_unref(read);
  g_object_unref(files);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
