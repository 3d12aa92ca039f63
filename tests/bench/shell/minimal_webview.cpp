// The floor the application's start-up is measured against: one window and one web view loading the
// application's own page bundle over the same scheme, with the same view settings, and nothing else (no
// single-instance registration, no bridge, no commands: the bundle runs as it does in a plain browser).
// With MORPHELIO_STARTUP_TRACE set it writes the same trace lines as the application, then quits once the
// page's load event has ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "core/base/startup_trace.h"
#include "core/config/assets/assets.h"

namespace {

constexpr const char* kScheme = "quorvex";
constexpr const char* kPage = "quorvex://localhost/index.html";

// The same response the application gives: the decompressed file with its type, policy and cache headers.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw && *raw ? raw : "/";
  if (path == "/") path = "/index.html";
  auto body = mph::assets::embedded().read(path);
  const int status = body ? 200 : 404;
  auto* owned = new std::string(body ? std::move(*body) : "Not found: " + path);
  const std::string type(body ? mph::assets::content_type(path) : "text/plain; charset=utf-8");
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, body ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(mph::assets::content_security_policy()).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void ask_load_event_end(WebKitWebView* view);

// The load event's end on the page's clock (milliseconds since the epoch), which the benchmark reads the
// same way for the application. It is still 0 while the load event's handlers run.
void on_load_event_end(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  const double end = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
  if (value) g_object_unref(value);
  if (end <= 0) {
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
          ask_load_event_end(WEBKIT_WEB_VIEW(data));
          return G_SOURCE_REMOVE;
        },
        view);
    return;
  }
  mph::startup_trace::mark("first-page-loaded");
  mph::startup_trace::report("page-load-event-end", end);
  gtk_main_quit();
}

void ask_load_event_end(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, "performance.timing.loadEventEnd", -1, nullptr, nullptr, nullptr,
                                      on_load_event_end, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer) {
  if (load == WEBKIT_LOAD_FINISHED && mph::startup_trace::enabled()) ask_load_event_end(view);
}

}  // namespace

int main(int argc, char** argv) {
  mph::startup_trace::mark("main");
  gtk_init(&argc, &argv);
  mph::startup_trace::mark("toolkit-ready");

  mph::startup_trace::mark("web-context-start");
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  mph::startup_trace::mark("web-context-ready");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  mph::startup_trace::mark("view-start");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  mph::startup_trace::mark("view-made");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 860, 340);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  mph::startup_trace::mark("before-load-uri");
  webkit_web_view_load_uri(view, kPage);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  return 0;
}
