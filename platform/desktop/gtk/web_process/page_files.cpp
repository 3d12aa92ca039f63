// The module WebKit loads into the web process that shows our pages. It gives the main frame of each page of
// ours a way to read a file whole, and one to hand bytes to a command without sending them as messages:
// the application checks the path as it checks every read and hands back the open file, which is read here
// straight into the page's buffer, instead of arriving as a response body a few kilobytes at a time; and
// for an upload it makes a file of the bytes' size, which the page's bytes are written into here. This side
// reads and writes only what the application opened for it.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/base/failure_wire.h"
#include "platform/desktop/origin.h"
#include "platform/desktop/page_files.h"

namespace {

using mph::Failure;

// A promise's two ends, held until the answer it waits for comes.
struct Pending {
  JSCContext* context;
  JSCValue* resolve;
  JSCValue* reject;

  Pending(JSCValue* on_resolve, JSCValue* on_reject)
      : context(JSC_CONTEXT(g_object_ref(jsc_context_get_current()))),
        resolve(JSC_VALUE(g_object_ref(on_resolve))),
        reject(JSC_VALUE(g_object_ref(on_reject))) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  virtual ~Pending() {
    g_object_unref(reject);
    g_object_unref(resolve);
    g_object_unref(context);
  }

  void settle(JSCValue* callback, JSCValue* value) {
    JSCValue* returned = value ? jsc_value_function_call(callback, JSC_TYPE_VALUE, value, G_TYPE_NONE)
                               : jsc_value_function_call(callback, G_TYPE_NONE);
    if (returned) g_object_unref(returned);
  }
  void answer(JSCValue* value) { settle(resolve, value); }
  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    settle(resolve, value);
    g_object_unref(value);
  }
  void refuse(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    settle(reject, value);
    g_object_unref(value);
  }
};

// The reply to a message the module sent, or the failure of the one sent by `pending` when none came.
WebKitUserMessage* reply_of(GObject* source, GAsyncResult* result, Pending& pending) {
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    const std::string why = error ? error->message : "no answer";
    g_clear_error(&error);
    pending.refuse(mph::wire_text(mph::fail("The application did not answer: " + why)));
  }
  return reply;
}

// The reply's parameters when they have the shape its message promises, else none.
GVariant* parameters_of(WebKitUserMessage* reply, const char* shape) {
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  return parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(shape)) ? parameters : nullptr;
}

// A duplicate of our own of the one descriptor the reply carries, when it says it carries one; else -1.
int descriptor_of(WebKitUserMessage* reply, bool carried) {
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(reply);
  return carried && descriptors && g_unix_fd_list_get_length(descriptors) == 1
             ? g_unix_fd_list_get(descriptors, 0, nullptr)
             : -1;
}

// One call of read(path), from the page's promise to its end.
struct Read final : Pending {
  std::string path;
  int fd = -1;
  gint64 size = -1;
  JSCValue* buffer = nullptr;  // a known size is read into the page's own array, made on the main thread
  guint8* into = nullptr;
  std::vector<guint8> gathered;  // an unknown one is gathered first
  gsize length = 0;
  int error = 0;
  bool grew = false;

  Read(JSCValue* on_resolve, JSCValue* on_reject, std::string of)
      : Pending(on_resolve, on_reject), path(std::move(of)) {}
  ~Read() override {
    if (fd >= 0) ::close(fd);
    if (buffer) g_object_unref(buffer);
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
    return read->refuse(
        mph::wire_text(mph::os_failure(read->error, "failed to read file at path: " + read->path + " with error: ")));
  }
  if (read->grew)
    return read->refuse(mph::wire_text(mph::fail(mph::FailureKind::Io, "The file grew while it was read")));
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
  read->answer(result);
  g_object_unref(result);
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  WebKitUserMessage* reply = reply_of(source, result, *read);
  if (!reply) return;
  gboolean opened = FALSE;
  gint64 size = -1;
  const char* failure = "";
  if (GVariant* parameters = parameters_of(reply, "(bxs)")) {
    g_variant_get(parameters, "(bx&s)", &opened, &size, &failure);
  }
  read->fd = descriptor_of(reply, opened);
  if (read->fd < 0) {
    const std::string text = opened || !*failure ? mph::wire_text(mph::fail("The file could not be read")) : failure;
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
      // The engine's refusal of so large an array must not linger for the page's next call.
      jsc_context_clear_exception(read->context);
      return read->refuse(mph::wire_text(mph::fail("The file is too large to read in the page")));
    }
  }
  // The page cannot reach the array before it is resolved, and we hold it, so the worker may fill it.
  GTask* task = g_task_new(nullptr, nullptr, bytes_read, read.get());
  g_task_set_task_data(task, read.release(), nullptr);
  g_task_run_in_thread(task, read_bytes);
  g_object_unref(task);
}

// A message whose answer settles the promise made for it.
struct Call {
  WebKitWebPage* page;
  std::function<Pending*(JSCValue*, JSCValue*)> pending;
  WebKitUserMessage* message;
  GAsyncReadyCallback answered;
};

void send(JSCValue* resolve, JSCValue* reject, gpointer data) {
  const auto& call = *static_cast<const Call*>(data);
  webkit_web_page_send_message_to_view(call.page, call.message, nullptr, call.answered, call.pending(resolve, reject));
}

JSCValue* promise_of(Call call) { return jsc_value_new_promise(jsc_context_get_current(), send, &call); }

JSCValue* read_file(const char* path, gpointer page) {
  std::string of = path ? path : "";
  WebKitUserMessage* message =
      webkit_user_message_new(mph::desktop::kReadFileMessage, g_variant_new("(s)", of.c_str()));
  return promise_of({WEBKIT_WEB_PAGE(page),
                     [&of](JSCValue* resolve, JSCValue* reject) { return new Read(resolve, reject, of); }, message,
                     answered});
}

// The files of this page's uploads being written, by token: the page never sees them.
struct Sink {
  int fd;
  guint64 total;
};
std::map<std::pair<guint64, std::string>, Sink> sinks;

std::string token_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string token = text ? text : "";
  g_free(text);
  return token;
}

struct Begin final : Pending {
  guint64 page;
  Begin(JSCValue* on_resolve, JSCValue* on_reject, guint64 of) : Pending(on_resolve, on_reject), page(of) {}
};

void upload_begun(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Begin> begin(static_cast<Begin*>(data));
  WebKitUserMessage* reply = reply_of(source, result, *begin);
  if (!reply) return;
  gboolean made = FALSE;
  const char* token = "";
  const char* failure = "";
  guint64 total = 0;
  if (GVariant* parameters = parameters_of(reply, "(bsst)")) {
    g_variant_get(parameters, "(b&s&st)", &made, &token, &failure, &total);
  }
  const int fd = descriptor_of(reply, made);
  std::string text = fd >= 0 ? token : *failure ? failure : mph::wire_text(mph::fail("The upload could not be made"));
  g_object_unref(reply);
  if (fd < 0) return begin->refuse(text);
  sinks[{begin->page, text}] = Sink{fd, total};
  begin->answer(text);
}

JSCValue* begin_upload(double total, gpointer page) {
  if (!(total >= 0) || total > 9007199254740991.0) {
    jsc_context_throw(jsc_context_get_current(), mph::wire_text(mph::fail(mph::FailureKind::InvalidArgument,
                                                                          "The file's size is not a number of bytes"))
                                                     .c_str());
    return nullptr;
  }
  const guint64 id = webkit_web_page_get_id(WEBKIT_WEB_PAGE(page));
  WebKitUserMessage* message =
      webkit_user_message_new(mph::desktop::kBeginUploadMessage, g_variant_new("(t)", static_cast<guint64>(total)));
  return promise_of({WEBKIT_WEB_PAGE(page),
                     [id](JSCValue* resolve, JSCValue* reject) { return new Begin(resolve, reject, id); }, message,
                     upload_begun});
}

// Writes a view of the page's into its upload's file where it belongs, at once.
void put(JSCValue* token, double offset, JSCValue* view, gpointer page) {
  JSCContext* context = jsc_context_get_current();
  const auto found = sinks.find({webkit_web_page_get_id(WEBKIT_WEB_PAGE(page)), token_of(token)});
  const auto refuse = [&](const Failure& failure) { jsc_context_throw(context, mph::wire_text(failure).c_str()); };
  if (found == sinks.end()) return refuse(mph::fail(mph::FailureKind::InvalidArgument, "No such upload"));
  if (!jsc_value_is_typed_array(view)) {
    return refuse(mph::fail(mph::FailureKind::InvalidArgument, "The bytes are not a typed array"));
  }
  gsize count = 0;
  const auto* bytes = static_cast<const guint8*>(jsc_value_typed_array_get_data(view, &count));
  const gsize size = jsc_value_typed_array_get_size(view);
  const guint64 total = found->second.total;
  if (!(offset >= 0) || offset > static_cast<double>(total) || size > total - static_cast<guint64>(offset)) {
    return refuse(mph::fail(mph::FailureKind::InvalidArgument, "The file's bytes are more than its size"));
  }
  auto at = static_cast<off_t>(offset);
  for (gsize done = 0; done < size;) {
    const ssize_t wrote = ::pwrite(found->second.fd, bytes + done, size - done, at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0)
      return refuse(mph::os_failure(wrote < 0 ? errno : EIO, "The file's bytes could not be handed over: "));
    done += static_cast<gsize>(wrote);
    at += wrote;
  }
}

struct End final : Pending {
  using Pending::Pending;
};

void upload_ended(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<End> end(static_cast<End*>(data));
  WebKitUserMessage* reply = reply_of(source, result, *end);
  if (!reply) return;
  gboolean taken = FALSE;
  std::string failure;
  if (GVariant* parameters = parameters_of(reply, "(bs)")) {
    const char* text = "";
    g_variant_get(parameters, "(b&s)", &taken, &text);
    failure = text;
  }
  g_object_unref(reply);
  if (!taken)
    return end->refuse(failure.empty() ? mph::wire_text(mph::fail("The upload could not be handed over")) : failure);
  end->answer(static_cast<JSCValue*>(nullptr));
}

// The page is done with an upload: its file is closed here, and the application takes the bytes or lets
// them go.
JSCValue* end_upload(JSCValue* token, gboolean complete, gpointer page) {
  std::string name = token_of(token);
  if (auto found = sinks.find({webkit_web_page_get_id(WEBKIT_WEB_PAGE(page)), name}); found != sinks.end()) {
    ::close(found->second.fd);
    sinks.erase(found);
  }
  WebKitUserMessage* message =
      webkit_user_message_new(mph::desktop::kEndUploadMessage, g_variant_new("(sb)", name.c_str(), complete));
  return promise_of({WEBKIT_WEB_PAGE(page),
                     [](JSCValue* resolve, JSCValue* reject) { return new End(resolve, reject); }, message,
                     upload_ended});
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A page loaded anew forgets the uploads its last document left unfinished.
  const guint64 id = webkit_web_page_get_id(page);
  std::erase_if(sinks, [id](auto& entry) {
    if (entry.first.first != id) return false;
    ::close(entry.second.fd);
    return true;
  });
  if (!mph::desktop::is_own_page(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* files = jsc_value_new_object(context, nullptr, nullptr);
  // The page outlives none of its frames' calls: a call's promise settles, or is dropped with the page.
  const auto add = [&](const char* name, JSCValue* function) {
    jsc_value_object_set_property(files, name, function);
    g_object_unref(function);
  };
  add("read",
      jsc_value_new_function(context, "read", G_CALLBACK(read_file), page, nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING));
  add("begin", jsc_value_new_function(context, "begin", G_CALLBACK(begin_upload), page, nullptr, JSC_TYPE_VALUE, 1,
                                      G_TYPE_DOUBLE));
  add("put", jsc_value_new_function(context, "put", G_CALLBACK(put), page, nullptr, G_TYPE_NONE, 3, JSC_TYPE_VALUE,
                                    G_TYPE_DOUBLE, JSC_TYPE_VALUE));
  add("end", jsc_value_new_function(context, "end", G_CALLBACK(end_upload), page, nullptr, JSC_TYPE_VALUE, 2,
                                    JSC_TYPE_VALUE, G_TYPE_BOOLEAN));
  jsc_context_set_value(context, mph::desktop::kPageFilesGlobal, files);
  g_object_unref(files);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
