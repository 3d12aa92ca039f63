// One webview window: its widgets, its own content manager (so the label of a call cannot be forged), the
// IPC message handler and the window events.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/base/failure_wire.h"
#include "core/base/startup_trace.h"
#include "core/base/wire_bytes.h"
#include "platform/desktop/drop.h"
#include "platform/desktop/gtk/gtk_host.h"

namespace mph::desktop::gtk {
namespace {

// Timers of a hidden page run at a fraction of their rate unless these are off.
void disable_background_throttling(WebKitSettings* settings) {
  static const char* const kThrottling[] = {"HiddenPageDOMTimerThrottling", "DOMTimersThrottling",
                                            "HiddenPageCSSAnimationSuspension"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* name : kThrottling) {
      if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
  }
  webkit_feature_list_unref(features);
}

// Without a GPU render node (a virtual machine, a bare X server) accelerated compositing is drawn by a
// software GL rasteriser, which costs the web process several times the processor of drawing the page
// directly, and takes it from the cores a conversion runs on. Devices do not come and go under a running
// application, so the answer is read once.
bool gpu_render_node_present() {
  static const bool present = [] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return present;
}

constexpr const char* kForeignCaller = "Commands are only accepted from the app's own pages";

// A reply's error carries text only: the failure crosses as {"message", "kind"}, which the page bridge
// turns back into one object.
void return_failure(WebKitScriptMessageReply* reply, const Failure& failure) {
  webkit_script_message_reply_return_error_message(reply, wire_text(failure).c_str());
}

// File bytes cross the page channel as a string of code points 0-255, which the channel copies whole: arrays
// of numbers cross value by value, and typed arrays arrive as plain objects of numbered keys.
constexpr const char* kBytesKey = "__QUORVEX_BYTES__";

// The code points of a string's UTF-8 form; none when one lies above 255.
std::optional<std::vector<std::uint8_t>> latin1_bytes(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(lead);
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<std::uint8_t>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string latin1_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

// The bytes the bridge sent beside the arguments (message.bytes), taken off the message before it is
// written out as JSON. Malformed ones are dropped, so the command finds no data.
std::optional<std::vector<std::uint8_t>> take_bytes(JSCValue* message) {
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, "bytes")) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes;
  JSCValue* text = jsc_value_object_get_property(message, "bytes");
  if (jsc_value_is_string(text)) {
    GBytes* utf8 = jsc_value_to_string_as_bytes(text);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(utf8, &size));
    bytes = latin1_bytes(std::string_view(data ? data : "", data ? size : 0));
    g_bytes_unref(utf8);
  }
  g_object_unref(text);
  jsc_value_object_delete_property(message, "bytes");
  return bytes;
}

void ask_load_event_end(WebKitWebView* view);

// The first page's load event end on the page's clock (milliseconds since the epoch), for the start-up
// benchmark; it is still 0 while the load event's handlers run.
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
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(view));
    return;
  }
  startup_trace::mark("first-page-loaded");
  startup_trace::report("page-load-event-end", end);
}

void ask_load_event_end(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, "performance.timing.loadEventEnd", -1, nullptr, nullptr, nullptr,
                                      on_load_event_end, nullptr);
}

void trace_first_page(WebKitWebView* view) {
  static bool traced = false;
  if (std::exchange(traced, true)) return;
  ask_load_event_end(view);
}

}  // namespace

WebWindow::WebWindow(GtkApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

WebWindow::~WebWindow() {
  if (sweep_uploads_) g_source_remove(sweep_uploads_);
  if (drag_) g_object_unref(drag_);
  if (content_) g_object_unref(content_);
}

void WebWindow::create(WebKitWebContext* context, WebKitWebView* related_to, bool automation) {
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "ipc", nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), this);

  // Only our own pages get the bridge; a page of another origin finds no page object.
  const std::string allowed = std::string(kOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(config_.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (config_.background_throttling_disabled) disable_background_throttling(settings);
  if (!gpu_render_node_present()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  startup_trace::mark("view-start");
  if (related_to) {
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_to, "user-content-manager", content_,
                                     "settings", settings, "is-controlled-by-automation", automation, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                         "settings", settings, "is-controlled-by-automation", automation, nullptr));
  }
  g_object_unref(settings);
  startup_trace::mark("view-made");

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config_.width), static_cast<int>(config_.height));
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_deletable(window_, config_.closable);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_accept_focus(window_, config_.focus);
  if (config_.min_width || config_.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(window_), static_cast<int>(config_.min_width.value_or(-1)),
                                static_cast<int>(config_.min_height.value_or(-1)));
  }
  if (config_.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (config_.x && config_.y) {
    gtk_window_move(window_, static_cast<int>(*config_.x), static_cast<int>(*config_.y));
  }
  // The view is the overlay's main child: native views laid over the page are overlay children above it,
  // each in a window of its own whose input shape decides which pointer events the page gets instead.
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  serve_page_files(view_, app_);
  // A test driver closes a browsing context through the view; pages close windows through the plugin.
  if (automation) g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  // The view keeps handling drops itself (the page still sees its drag events); these run before it and
  // only read the files the drop carries.
  if (config_.drag_drop_enabled) {
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  }

  startup_trace::mark("before-load-uri");
  webkit_web_view_load_uri(view_, page_url(config_.url).c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(overlay_));
  if (config_.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
    if (config_.focus) gtk_window_present(window_);
  } else {
    // A hidden window still needs its widgets realised so the page loads and runs.
    gtk_widget_realize(GTK_WIDGET(window_));
  }
}

gboolean WebWindow::on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (!window->shows_own_page()) {
    return_failure(reply, fail(FailureKind::InvalidArgument, kForeignCaller));
    return TRUE;
  }

  auto bytes = take_bytes(value);
  Json message;
  {
    char* text = jsc_value_to_json(value, 0);
    message = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return_failure(reply, fail(FailureKind::InvalidArgument, "Invalid command message"));
    return TRUE;
  }
  Json args = message.value("args", Json::object());
  if (args.is_null()) args = Json::object();
  // Names the page holds in their sent form become the bytes they stand for.
  wire_bytes::decode_strings(args);
  // Bytes posted ahead under a token are this window's own, claimed once; a token it does not hold gives
  // none, as bytes that cannot be read do.
  if (message.contains("bytesToken")) {
    const auto& token = message["bytesToken"];
    bytes = token.is_string() ? window->uploads_.claim(token.get<std::string>(), Uploads::Clock::now()) : std::nullopt;
  }
  // The bridge names the argument whose bytes it sent beside the message or ahead of it.
  if (bytes && args.is_object() && message.contains("bytesKey") && message["bytesKey"].is_string()) {
    args[message["bytesKey"].get<std::string>()] = Json::binary(std::move(*bytes));
  }

  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  GtkApp* app = &window->app_;
  // Answers leave on the main thread; the reply and its context are let go with the one answer.
  auto answer_with = [app, js, reply](std::function<void()> give) {
    auto answer = [js, reply, give = std::move(give)] {
      give();
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (app->on_main_thread()) {
      answer();
    } else if (!app->run_on_main_thread(std::move(answer))) {
      spdlog::warn("an answer arrived after the event loop ended");
    }
  };
  Resolver resolver(
      [answer_with, js, reply](Result<std::string> answer) {
        answer_with([js, reply, answer = std::move(answer)] {
          if (answer) {
            JSCValue* result = jsc_value_new_from_json(js, answer->c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
          } else {
            return_failure(reply, answer.failure());
          }
        });
      },
      [answer_with, js, reply](const std::string& bytes) {
        // Written out where the answer comes from (a worker, for file reads), not on the main thread.
        auto text = std::make_shared<std::string>(latin1_utf8(bytes));
        answer_with([js, reply, text] {
          GBytes* utf8 = g_bytes_new_static(text->data(), text->size());
          JSCValue* string = jsc_value_new_string_from_bytes(js, utf8);
          g_bytes_unref(utf8);
          JSCValue* wrapped = jsc_value_new_object(js, nullptr, nullptr);
          jsc_value_object_set_property(wrapped, kBytesKey, string);
          webkit_script_message_reply_return_value(reply, wrapped);
          g_object_unref(wrapped);
          g_object_unref(string);
        });
      });
  app->invocation(*window, message["cmd"].get<std::string>(), std::move(args), std::move(resolver));
  return TRUE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  WindowEvent event{WindowEventKind::CloseRequested};
  event.prevent_close = std::make_shared<bool>(false);
  window->app_.window_event(*window, event);
  return *event.prevent_close ? TRUE : FALSE;  // TRUE keeps the window
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (window->destroyed_) return;
  window->destroyed_ = true;
  window->uploads_.clear();
  if (window->sweep_uploads_) g_source_remove(std::exchange(window->sweep_uploads_, 0));
  g_signal_handlers_disconnect_by_data(window->content_, window);
  g_signal_handlers_disconnect_by_data(window->view_, window);
  window->app_.window_destroyed(*window);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (configure->width != window->last_width_ || configure->height != window->last_height_) {
    window->last_width_ = configure->width;
    window->last_height_ = configure->height;
    WindowEvent event{WindowEventKind::Resized};
    event.width = configure->width;
    event.height = configure->height;
    window->app_.window_event(*window, event);
  }
  if (configure->x != window->last_x_ || configure->y != window->last_y_) {
    window->last_x_ = configure->x;
    window->last_y_ = configure->y;
    WindowEvent event{WindowEventKind::Moved};
    event.x = configure->x;
    event.y = configure->y;
    window->app_.window_event(*window, event);
  }
  return FALSE;
}

gboolean WebWindow::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  WindowEvent event{WindowEventKind::Focused};
  event.focused = focus->in != 0;
  window->app_.window_event(*window, event);
  return FALSE;
}

void WebWindow::on_view_close(WebKitWebView*, gpointer self) { static_cast<WebWindow*>(self)->close(); }

void WebWindow::track_drag(GdkDragContext* drag) {
  if (drag_ == drag) return;
  if (drag_) g_object_unref(drag_);
  drag_ = GDK_DRAG_CONTEXT(g_object_ref(drag));
  drag_uris_.reset();
  drop_at_.reset();
}

void WebWindow::on_drag_data(GtkWidget*, GdkDragContext* drag, int, int, GtkSelectionData* data, guint, guint,
                             gpointer self) {
  static const GdkAtom kUriList = gdk_atom_intern_static_string("text/uri-list");
  auto* window = static_cast<WebWindow*>(self);
  if (gtk_selection_data_get_target(data) != kUriList) return;
  window->track_drag(drag);
  const auto* bytes = gtk_selection_data_get_data(data);
  const int length = gtk_selection_data_get_length(data);
  window->drag_uris_ =
      length > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)) : std::string();
  window->finish_drop();
}

gboolean WebWindow::on_drag_drop(GtkWidget*, GdkDragContext* drag, int x, int y, guint, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->track_drag(drag);
  window->drop_at_ = std::make_pair(x, y);
  window->finish_drop();
  return FALSE;  // the view goes on with the drop
}

// Runs once both the drop and its data are here. The files join the scope before the page hears of them,
// and only this window's page does.
void WebWindow::finish_drop() {
  if (destroyed_ || !drag_uris_ || !drop_at_) return;
  auto paths = admit_dropped(app_.fs_scope(), dropped_paths(*drag_uris_));
  const auto [x, y] = *drop_at_;
  drag_uris_.reset();
  drop_at_.reset();
  if (paths.empty()) return;
  WindowEvent event{WindowEventKind::DragDrop};
  event.paths = paths;
  app_.window_event(*this, event);
  app_.emit_to(config_.label, "quorvex://drag-drop", Json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (load == WEBKIT_LOAD_FINISHED && startup_trace::enabled()) trace_first_page(view);
  if (load != WEBKIT_LOAD_STARTED && load != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageLoadEvent event{load == WEBKIT_LOAD_STARTED ? PageLoadPhase::Started : PageLoadPhase::Finished, uri ? uri : ""};
  window->app_.page_load(*window, event);
}

bool WebWindow::shows_own_page() const { return !destroyed_ && is_own_page(webkit_web_view_get_uri(view_)); }

Uploads& WebWindow::uploads() {
  if (!sweep_uploads_ && !destroyed_) {
    sweep_uploads_ = g_timeout_add_seconds(
        static_cast<guint>(Uploads::kKept.count()),
        [](gpointer self) -> gboolean {
          auto* window = static_cast<WebWindow*>(self);
          window->uploads_.sweep(Uploads::Clock::now());
          if (!window->uploads_.empty()) return G_SOURCE_CONTINUE;
          window->sweep_uploads_ = 0;
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return uploads_;
}

void WebWindow::deliver_event(const std::string& script) {
  if (!shows_own_page()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebWindow::show() {
  if (destroyed_) return;
  gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::hide() {
  if (destroyed_) return;
  gtk_widget_hide(GTK_WIDGET(window_));
}

void WebWindow::set_focus() {
  if (destroyed_) return;
  gtk_window_present(window_);
}

bool WebWindow::is_visible() const { return !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

std::string WebWindow::title() const {
  if (destroyed_) return {};
  const char* title = gtk_window_get_title(window_);
  return title ? title : "";
}

void WebWindow::set_title(std::string_view title) {
  if (destroyed_) return;
  gtk_window_set_title(window_, std::string(title).c_str());
}

void WebWindow::set_inner_size(double width, double height) {
  if (destroyed_) return;
  gtk_window_resize(window_, static_cast<int>(width), static_cast<int>(height));
}

std::pair<double, double> WebWindow::inner_size() const {
  if (destroyed_) return {0, 0};
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  return {static_cast<double>(width), static_cast<double>(height)};
}

void WebWindow::close() {
  if (destroyed_ || closing_) return;
  WindowEvent event{WindowEventKind::CloseRequested};
  event.prevent_close = std::make_shared<bool>(false);
  app_.window_event(*this, event);
  if (!*event.prevent_close) destroy();
}

void WebWindow::destroy() {
  if (destroyed_) return;
  closing_ = true;
  gtk_widget_destroy(GTK_WIDGET(window_));
}

Result<void> WebWindow::with_webview(std::function<void(const WebviewHandle&)> work) {
  std::weak_ptr<WebWindow> weak = weak_from_this();
  // The window may go before the task's turn: the work is then dropped with the task, unrun.
  auto task = [weak, work = std::move(work)] {
    auto self = weak.lock();
    if (!self || self->destroyed_) return;
    work(WebviewHandle{self->view_, self->overlay_});
  };
  if (!app_.run_on_main_thread(std::move(task))) return fail(FailureKind::Failed, "The main loop is no longer running");
  return {};
}

std::string WebWindow::url() const {
  if (destroyed_) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

}  // namespace mph::desktop::gtk

namespace mph::desktop::gtk {
namespace {

// Without a window manager there is no frame, and the extents are the window's own.
std::pair<double, double> frame_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return {0, 0};
  GdkRectangle extents{};
  gdk_window_get_frame_extents(gdk, &extents);
  return {std::max(0, extents.width - gdk_window_get_width(gdk)),
          std::max(0, extents.height - gdk_window_get_height(gdk))};
}

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

}  // namespace

Monitor monitor_geometry(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return Monitor{Rect{static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                      static_cast<double>(area.height)},
                 usable_scale(gdk_monitor_get_scale_factor(monitor))};
}

std::pair<double, double> WebWindow::outer_size() const {
  if (destroyed_) return {0, 0};
  const auto [width, height] = inner_size();
  const auto [frame_width, frame_height] = frame_of(window_);
  return {width + frame_width, height + frame_height};
}

std::pair<double, double> WebWindow::position() const {
  if (destroyed_) return {0, 0};
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return {static_cast<double>(x), static_cast<double>(y)};
}

void WebWindow::set_position(double x, double y) {
  if (destroyed_) return;
  gtk_window_move(window_, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

void WebWindow::set_min_size(double width, double height) {
  if (destroyed_) return;
  gtk_widget_set_size_request(GTK_WIDGET(window_), static_cast<int>(width), static_cast<int>(height));
}

void WebWindow::center() {
  if (destroyed_) return;
  auto monitor = current_monitor();
  if (!monitor || !*monitor) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return;
  }
  const auto& area = (*monitor)->work_area;
  const auto [width, height] = outer_size();
  set_position(area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

double WebWindow::scale_factor() const {
  if (destroyed_) return 1;
  return usable_scale(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Result<std::optional<Monitor>> WebWindow::current_monitor() const {
  if (destroyed_) return fail(FailureKind::Failed, "The window is closed");
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    // A window not on screen yet is where it will be placed.
    const auto [x, y] = position();
    monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
  }
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_geometry(monitor));
}

bool WebWindow::is_minimized() const { return !destroyed_ && (state_of(window_) & GDK_WINDOW_STATE_ICONIFIED); }

void WebWindow::unminimize() {
  if (destroyed_) return;
  gtk_window_deiconify(window_);
}

bool WebWindow::is_maximized() const { return !destroyed_ && gtk_window_is_maximized(window_); }

void WebWindow::unmaximize() {
  if (destroyed_) return;
  gtk_window_unmaximize(window_);
}

bool WebWindow::is_fullscreen() const { return !destroyed_ && (state_of(window_) & GDK_WINDOW_STATE_FULLSCREEN); }

void WebWindow::set_fullscreen(bool fullscreen) {
  if (destroyed_) return;
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

}  // namespace mph::desktop::gtk
