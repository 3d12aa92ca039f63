// Serves the embedded web interface on our own secure scheme, takes the file bytes our pages post on it and
// hands them the files they read.
#include <gio/gunixfdlist.h>
#include <gio/gunixinputstream.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <utility>

#include "core/base/failure_wire.h"
#include "platform/desktop/gtk/gtk_host.h"
#include "platform/desktop/page_files.h"
#include "platform/desktop/plugins/fs_plugin.h"
#include "platform/desktop/runtime.h"
#include "platform/desktop/uploads.h"

namespace mph::desktop::gtk {
namespace {

// Takes the stream; a length of -1 when it is only known once the stream has been read to its end.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, GInputStream* stream, gint64 length,
             std::string_view type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace what set_content_type said, and nosniff needs the type among them.
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(assets::content_security_policy()).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The page reads a file into one buffer of this size as it arrives; WebKit does not say it by itself.
  if (length >= 0) soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body, std::string_view type) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  respond(request, status, reason, g_memory_input_stream_new_from_bytes(bytes), length, type);
  g_bytes_unref(bytes);
}

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

// Only a script's fetch sends this header: a page's pictures and links never read files this way.
constexpr const char* kReadHeader = "X-Quorvex-Read";
constexpr gsize kReadPiece = 1 << 20;

// A page of ours reads a file: checked and opened on the blocking pool, then streamed from the open file
// as WebKit asks for it, so the bytes are never held whole on this side.
void send_file(WebKitURISchemeRequest* request, GtkApp& app) {
  auto window = app.window_of(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* marked = headers ? soup_message_headers_get_one(headers, kReadHeader) : nullptr;
  if (!window || !window->shows_own_page() || !marked) {
    return finish(request, 403, "Forbidden", "Files are only read for the app's own pages",
                  "text/plain; charset=utf-8");
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string query = uri ? uri : "";
  const auto mark = query.find('?');
  query = mark == std::string::npos ? std::string() : query.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  g_object_ref(request);
  runtime::spawn_blocking([request, &app, label = window->label(), query = std::move(query)] {
    auto read = std::make_shared<PageRead>(read_for_page(app, label, query));
    const bool queued = app.run_on_main_thread([request, read] {
      if (read->status != 200) {
        finish(request, read->status, reason_of(read->status), std::move(read->body), "application/json");
      } else {
        // WebKit asks for a few kilobytes at a time, and each read of a file goes through a worker thread:
        // the buffer makes that one trip per megabyte.
        GInputStream* file = g_unix_input_stream_new(read->fd.release(), TRUE);
        GInputStream* stream = g_buffered_input_stream_new_sized(file, kReadPiece);
        g_object_unref(file);
        respond(request, 200, "OK", stream, read->size, "application/octet-stream");
      }
      g_object_unref(request);
    });
    if (!queued) spdlog::warn("a file read finished after the event loop ended");
  });
}

// The web process module asks for a file a page of ours reads whole: checked as the GET is, on the blocking
// pool, and answered with the open file, which the module reads itself.
void reply_read(WebKitUserMessage* message, const PageRead& read, int fd) {
  GUnixFDList* descriptors = nullptr;
  if (fd >= 0) {
    descriptors = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  }
  GVariant* parameters = g_variant_new("(bxs)", static_cast<gboolean>(descriptors != nullptr),
                                       static_cast<gint64>(read.size), read.body.c_str());
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new_with_fd_list(kReadFileMessage, parameters, descriptors));
  if (descriptors) g_object_unref(descriptors);
}

void refuse_upload(WebKitUserMessage* message, const Failure& failure, guint64 total) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kBeginUploadMessage,
                                       g_variant_new("(bsst)", FALSE, "", wire_text(failure).c_str(), total)));
}

void answer_end(WebKitUserMessage* message, const std::optional<Failure>& failure) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kEndUploadMessage,
                                       g_variant_new("(bs)", !failure, failure ? wire_text(*failure).c_str() : "")));
}

// An upload the web process module writes into a file of ours: a sealed memory file of the total's size,
// under a token of ours, answered with a descriptor of it for the module.
void begin_written_upload(WebKitUserMessage* message, WebWindow& window, guint64 total) {
  const auto refuse = [&](const Failure& failure) { refuse_upload(message, failure, total); };
  const int file = ::memfd_create("morphelio-upload", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file < 0) return refuse(os_failure(errno, "The file's bytes could not be handed over: "));
  if (total > static_cast<guint64>(std::numeric_limits<off_t>::max()) ||
      ::ftruncate(file, static_cast<off_t>(total)) != 0 ||
      ::fcntl(file, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    const int error = errno;
    ::close(file);
    return refuse(os_failure(error, "The file's bytes could not be handed over: "));
  }
  const int theirs = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
  gchar* random = g_uuid_string_random();
  const std::string token = random;
  g_free(random);
  if (theirs < 0 || !window.uploads().begin_written(token, total, file, Uploads::Clock::now())) {
    if (theirs >= 0) ::close(theirs);
    return refuse(fail(FailureKind::Io, "The file's bytes could not be handed over: there is no room for them"));
  }
  GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&theirs, 1);  // takes the descriptor
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(
                   kBeginUploadMessage, g_variant_new("(bsst)", TRUE, token.c_str(), "", total), descriptors));
  g_object_unref(descriptors);
}

// The module is done writing: the bytes are read from the file on the blocking pool and become the token's
// upload, or the upload is let go.
void end_written_upload(WebKitUserMessage* message, GtkApp& app, WebWindow& window, std::string token, bool complete) {
  if (!complete) {
    window.uploads().drop(token);
    return answer_end(message, std::nullopt);
  }
  const auto file = window.uploads().written(token, Uploads::Clock::now());
  if (!file) return answer_end(message, fail(FailureKind::InvalidArgument, "No such upload"));
  g_object_ref(message);
  runtime::spawn_blocking([message, &app, owner = window.weak_from_this(), token = std::move(token), fd = file->first,
                           total = file->second] {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    int error = 0;
    try {
      bytes->resize(total);
    } catch (const std::exception&) {
      error = ENOMEM;
    }
    for (std::size_t done = 0; !error && done < bytes->size();) {
      const ssize_t got = ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) error = got < 0 ? errno : EIO;
      if (got > 0) done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    const bool queued = app.run_on_main_thread([message, owner, token, bytes, error] {
      auto window = owner.lock();
      std::optional<Failure> failure;
      if (error) {
        failure = os_failure(error, "The file's bytes could not be handed over: ");
        if (window) window->uploads().drop(token);
      } else if (!window || !window->uploads().fill(token, std::move(*bytes), Uploads::Clock::now())) {
        failure = fail(FailureKind::InvalidArgument, "No such upload");
      }
      answer_end(message, failure);
      g_object_unref(message);
    });
    if (!queued) spdlog::warn("an upload finished after the event loop ended");
  });
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  const std::string_view name = webkit_user_message_get_name(message);
  if (name != kReadFileMessage && name != kBeginUploadMessage && name != kEndUploadMessage) return FALSE;
  auto& app = *static_cast<GtkApp*>(data);
  auto window = app.window_of(view);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const char* shape = name == kReadFileMessage ? "(s)" : name == kBeginUploadMessage ? "(t)" : "(sb)";
  if (!window || !window->shows_own_page() || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(shape))) {
    const auto refused = fail(FailureKind::InvalidArgument, "Files are only read and written for the app's own pages");
    if (name == kReadFileMessage) {
      PageRead read;
      read.body = wire_text(refused);
      reply_read(message, read, -1);
    } else if (name == kBeginUploadMessage) {
      refuse_upload(message, refused, 0);
    } else {
      answer_end(message, refused);
    }
    return TRUE;
  }
  if (name == kBeginUploadMessage) {
    guint64 total = 0;
    g_variant_get(parameters, "(t)", &total);
    begin_written_upload(message, *window, total);
    return TRUE;
  }
  if (name == kEndUploadMessage) {
    const char* token = nullptr;
    gboolean complete = FALSE;
    g_variant_get(parameters, "(&sb)", &token, &complete);
    end_written_upload(message, app, *window, token, complete);
    return TRUE;
  }
  const char* path = nullptr;
  g_variant_get(parameters, "(&s)", &path);
  g_object_ref(message);
  runtime::spawn_blocking([message, &app, label = window->label(), path = std::string(path)] {
    auto read = std::make_shared<PageRead>(read_path_for_page(app, label, path));
    const bool queued = app.run_on_main_thread([message, read] {
      reply_read(message, *read, read->status == 200 ? read->fd.release() : -1);
      g_object_unref(message);
    });
    if (!queued) spdlog::warn("a file read finished after the event loop ended");
  });
  return TRUE;
}

// One part of an upload being read off its request body, in pieces, without holding up the main loop.
struct Receiving {
  static constexpr std::size_t kPiece = 1 << 20;

  WebKitURISchemeRequest* request;
  GInputStream* body;
  std::shared_ptr<Upload> upload;
  std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(kPiece);

  // Takes the body stream and a reference to the request of its own.
  Receiving(WebKitURISchemeRequest* of, GInputStream* stream, std::shared_ptr<Upload> into)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(of))), body(stream), upload(std::move(into)) {}
  Receiving(const Receiving&) = delete;
  Receiving& operator=(const Receiving&) = delete;
  ~Receiving() {
    g_object_unref(body);
    g_object_unref(request);
  }
};

void read_piece(std::unique_ptr<Receiving> receiving);

// Starts reading the upload's next part once the one before it has been read, if it has come.
void read_next(const std::shared_ptr<Upload>& upload) {
  if (auto next = upload->next_part()) next->read(upload);
}

void on_piece(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Receiving> receiving(static_cast<Receiving*>(data));
  GError* error = nullptr;
  const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  auto& upload = *receiving->upload;
  if (read < 0) {
    spdlog::warn("the bytes a page posted could not be read: {}", error ? error->message : "");
    g_clear_error(&error);
    upload.end_part(false, Uploads::Clock::now());
    finish(receiving->request, 500, "Internal Server Error", "", "text/plain; charset=utf-8");
    return read_next(receiving->upload);
  }
  if (read == 0) {
    upload.end_part(true, Uploads::Clock::now());
    finish(receiving->request, 204, "No Content", "", "text/plain; charset=utf-8");
    return read_next(receiving->upload);
  }
  if (!upload.append(receiving->piece.data(), static_cast<std::size_t>(read))) {
    upload.end_part(false, Uploads::Clock::now());
    finish(receiving->request, 413, "Content Too Large", "", "text/plain; charset=utf-8");
    return read_next(receiving->upload);
  }
  read_piece(std::move(receiving));
}

void read_piece(std::unique_ptr<Receiving> receiving) {
  auto* stream = receiving->body;
  auto* buffer = receiving->piece.data();
  const auto size = receiving->piece.size();
  g_input_stream_read_async(stream, buffer, size, G_PRIORITY_DEFAULT, nullptr, on_piece, receiving.release());
}

// Reads a part whose turn has come; a part without a body is read at once.
void read_part(WebKitURISchemeRequest* request, GInputStream* body, const std::shared_ptr<Upload>& upload) {
  if (!body) {
    upload->end_part(true, Uploads::Clock::now());
    finish(request, 204, "No Content", "", "text/plain; charset=utf-8");
    return read_next(upload);
  }
  read_piece(std::unique_ptr<Receiving>(new Receiving(request, body, upload)));
}

// A part posted while the ones before it are still on their way: it holds its request until its turn,
// and refuses it when the upload lets it go first.
class Parked final : public WaitingPart {
 public:
  // Takes the body stream (if any) and a reference to the request of its own.
  Parked(WebKitURISchemeRequest* of, GInputStream* stream)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(of))), body_(stream) {}
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;
  ~Parked() override {
    if (body_) g_object_unref(body_);
    if (!request_) return;
    finish(request_, 409, "Conflict", "The upload cannot take this part", "text/plain; charset=utf-8");
    g_object_unref(request_);
  }

  void read(const std::shared_ptr<Upload>& upload) override {
    auto* request = std::exchange(request_, nullptr);
    read_part(request, std::exchange(body_, nullptr), upload);
    g_object_unref(request);
  }

 private:
  WebKitURISchemeRequest* request_;
  GInputStream* body_;
};

// A page of ours posts bytes for a command message it is about to send. They are kept under the token for
// the window of the posting view alone; nothing else of the request is used.
void receive(WebKitURISchemeRequest* request, GtkApp& app, std::string_view path) {
  auto window = app.window_of(webkit_uri_scheme_request_get_web_view(request));
  if (!window || !window->shows_own_page()) {
    return finish(request, 403, "Forbidden", "Uploads are only accepted from the app's own pages",
                  "text/plain; charset=utf-8");
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view query = uri ? uri : "";
  const auto mark = query.find('?');
  query = mark == std::string_view::npos ? std::string_view() : query.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  const auto part = upload_part(path, query);
  if (!part) return finish(request, 400, "Bad Request", "Not an upload", "text/plain; charset=utf-8");
  auto begun = window->uploads().begin(*part, Uploads::Clock::now());
  if (!begun.upload) {
    return finish(request, 409, "Conflict", "The upload cannot take this part", "text/plain; charset=utf-8");
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (begun.now) return read_part(request, body, begun.upload);
  begun.upload->wait(part->offset, std::make_unique<Parked>(request, body));
}

struct Scheme {
  const assets::Assets& assets;
  GtkApp& app;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scheme = *static_cast<const Scheme*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = raw_method ? raw_method : "GET";
  if (path.starts_with(kUploadPath) && method == "POST") return receive(request, scheme.app, path);
  if (path == kReadPath && method == "GET") return send_file(request, scheme.app);
  if (method != "GET" && method != "HEAD") {
    return finish(request, 405, "Method Not Allowed", "Not allowed: " + std::string(method) + " " + path,
                  "text/plain; charset=utf-8");
  }
  if (path == "/") path = "/index.html";
  if (auto bytes = scheme.assets.read(path)) {
    finish(request, 200, "OK", std::move(*bytes), assets::content_type(path));
  } else {
    finish(request, 404, "Not Found", "Not found: " + path, "text/plain; charset=utf-8");
  }
}

}  // namespace

void serve_page_files(WebKitWebView* view, GtkApp& app) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &app);
}

void register_asset_scheme(WebKitWebContext* context, const assets::Assets& assets, GtkApp& app) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, new Scheme{assets, app},
                                         [](gpointer data) { delete static_cast<Scheme*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace mph::desktop::gtk
