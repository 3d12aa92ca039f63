// The application: GtkApplication for the loop and single-instance forwarding, the window registry, events
// to pages, main-thread dispatch and the plugin commands' capability gate.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/base/startup_trace.h"
#include "core/base/wire_bytes.h"
#include "core/tools/locations.h"
#include "editor/gtk/editor_window.h"
#include "editor/gtk/overlay_host.h"
#include "platform/desktop/gtk/gtk_folder_prompt.h"
#include "platform/desktop/gtk/gtk_host.h"
#include "platform/desktop/gtk/gtk_platform.h"
#include "platform/desktop/page_files.h"
#include "platform/desktop/plugins/close_hook.h"
#include "platform/desktop/plugins/dialog_plugin.h"
#include "platform/desktop/plugins/plugins.h"
#include "platform/desktop/runtime.h"
#include "platform/desktop/setup_step.h"

namespace mph::desktop::gtk {
namespace {

// A picture of a region of a web view for the embedded editor's menu panels: the visible region, cropped.
struct SnapshotAsk {
  mph::editor::gtk::Rect region;
  std::function<void(cairo_surface_t*)> done;
};

void snapshot_taken(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotAsk> ask(static_cast<SnapshotAsk*>(data));
  cairo_surface_t* whole = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (!whole) return ask->done(nullptr);
  const auto& r = ask->region;
  cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, int(std::lround(r.w))),
                                                     std::max(1, int(std::lround(r.h))));
  cairo_t* cr = cairo_create(part);
  cairo_set_source_surface(cr, whole, -r.x, -r.y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(whole);
  ask->done(part);
}

void snapshot_web_view(GtkWidget* widget, const mph::editor::gtk::Rect& region,
                       std::function<void(cairo_surface_t*)> done) {
  if (!WEBKIT_IS_WEB_VIEW(widget)) return done(nullptr);
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(widget), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, snapshot_taken, new SnapshotAsk{region, std::move(done)});
}

std::string event_script(std::string_view event, const Json& payload) {
  std::string sent;
  if (wire_bytes::needs_encoding(payload)) {
    Json encoded = payload;
    wire_bytes::encode_strings(encoded);
    sent = encoded.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    sent = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return "window.__QUORVEX_INTERNALS__&&window.__QUORVEX_INTERNALS__.__event(" + Json(event).dump() + "," + sent + ")";
}

class GtkBuilder final : public Builder {
 public:
  explicit GtkBuilder(std::vector<std::string> argv) : argv_(std::move(argv)) {}

  void plugin(Plugin plugin) override { handlers_.plugins.push_back(plugin); }
  void single_instance(SecondInstanceHandler handler) override {
    handlers_.plugins.push_back(Plugin::SingleInstance);
    handlers_.second_instance = std::move(handler);
  }
  void on_page_load(PageLoadHandler handler) override { handlers_.page_load.push_back(std::move(handler)); }
  void on_window_event(WindowEventHandler handler) override { handlers_.window_event.push_back(std::move(handler)); }
  void manage(std::type_index type, std::shared_ptr<void> state) override { states_.add(type, std::move(state)); }
  void setup(SetupHandler handler) override { handlers_.setup = std::move(handler); }
  void invoke_handler(InvokeHandler handler) override { handlers_.invoke = std::move(handler); }

  Result<std::unique_ptr<App>> build(const config::Context& context) override {
    auto app = std::make_unique<GtkApp>(std::move(handlers_), &states_, context, argv_);
    if (auto started = app->start(); !started) return started.failure();
    return std::unique_ptr<App>(std::move(app));
  }

 private:
  std::vector<std::string> argv_;
  GtkApp::Handlers handlers_;
  // States outlive the application object: command tasks may still hold them at exit.
  StateRegistry& states_ = *new StateRegistry();
};

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  std::unique_ptr<Builder> builder() override { return std::make_unique<GtkBuilder>(argv_); }

 private:
  std::vector<std::string> argv_;
};

}  // namespace

std::unique_ptr<Platform> make_platform(std::vector<std::string> argv) {
  return std::make_unique<GtkPlatform>(std::move(argv));
}

GtkApp::GtkApp(Handlers handlers, StateRegistry* states, const config::Context& context, std::vector<std::string> argv)
    : handlers_(std::move(handlers)),
      states_(states),
      context_(context),
      argv_(std::move(argv)),
      main_thread_(std::this_thread::get_id()) {
  for (const auto& arg : argv_) {
    if (arg == "--automation") automation_ = true;
  }
}

GtkApp::~GtkApp() {
  if (gapp_) g_object_unref(gapp_);
}

Result<void> GtkApp::start() {
  const bool unique =
      std::find(handlers_.plugins.begin(), handlers_.plugins.end(), Plugin::SingleInstance) != handlers_.plugins.end();
  const std::string id(context_.config->identifier);
  // The program's name is the desktop id, so the windows' WM_CLASS matches the desktop entry and the shell
  // pairs them with it; the class follows once the toolkit has started (see `ready`).
  g_set_prgname(id.c_str());
  auto flags =
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | (unique ? 0 : G_APPLICATION_NON_UNIQUE));
  gapp_ = gtk_application_new(id.c_str(), flags);
  g_signal_connect(gapp_, "command-line", G_CALLBACK(on_command_line), this);
  if (startup_trace::enabled()) {
    // After the toolkit's own start-up handler, which opens the display.
    g_signal_connect(gapp_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer) { startup_trace::mark("toolkit-ready"); }), nullptr);
  }

  startup_trace::mark("register-start");
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
    // Without a session bus there is nobody to forward to: this process goes on by itself.
    spdlog::warn("single_instance failed to notify - launching normally: {}", error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(gapp_);
    gapp_ = gtk_application_new(
        id.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
    g_signal_connect(gapp_, "command-line", G_CALLBACK(on_command_line), this);
    if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
      std::string reason = error ? error->message : "unknown error";
      g_clear_error(&error);
      return fail(FailureKind::Failed, "error while running quorvex application: " + reason);
    }
  }

  startup_trace::mark("registered");
  if (g_application_get_is_remote(G_APPLICATION(gapp_))) {
    // A running instance takes our arguments and working folder; this process is done.
    // The toolkit's option parsing takes the first "--" out of what it forwards, and the files of a
    // right-click launch follow that "--": doubled, one of them arrives.
    std::vector<std::string> forwarded = argv_;
    if (auto dashes = std::find(forwarded.begin() + 1, forwarded.end(), "--"); dashes != forwarded.end())
      forwarded.insert(dashes, "--");
    std::vector<char*> args;
    for (auto& arg : forwarded) args.push_back(arg.data());
    args.push_back(nullptr);
    g_application_run(G_APPLICATION(gapp_), static_cast<int>(forwarded.size()), args.data());
    std::fflush(nullptr);
    std::_Exit(0);
  }

  states_->add(std::type_index(typeid(CloseHooks)), std::static_pointer_cast<void>(std::make_shared<CloseHooks>()));
  if (std::find(handlers_.plugins.begin(), handlers_.plugins.end(), Plugin::Dialog) != handlers_.plugins.end()) {
    states_->add(std::type_index(typeid(DialogHost)), std::static_pointer_cast<void>(make_dialog_host(*this)));
    register_folder_prompt();
  }
  // Editor windows open as native GTK windows of this application.
  mph::editor::gtk::register_editor_windows();
  mph::editor::gtk::install_page_snapshot(snapshot_web_view);

  // A test driver connects to the web context as the application starts; otherwise it is made with the first
  // web page, after a right-click edit's window is already on screen (WebKit's start takes a fifth of a
  // second, which that window need not wait for).
  if (automation_) (void)web_context();
  return {};
}

WebKitWebContext* GtkApp::web_context() {
  if (web_context_) return web_context_;
  startup_trace::mark("web-context-start");
  web_context_ = webkit_web_context_get_default();
  // The module that reads files whole for our pages; without it they read them over our scheme.
  if (const auto contents = tools::bundle_contents_dir()) {
    const auto modules = *contents / kWebProcessFolder;
    std::error_code missing;
    if (std::filesystem::is_directory(modules, missing)) {
      webkit_web_context_set_web_extensions_directory(web_context_, modules.c_str());
    }
  }
  register_asset_scheme(web_context_, *context_.assets, *this);
  startup_trace::mark("web-context-ready");
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return web_context_;
}

void GtkApp::set_activation_policy(ActivationPolicy policy) { policy_.store(policy); }

int GtkApp::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  running_ = true;
  std::vector<char*> args;
  for (auto& arg : argv_) args.push_back(arg.data());
  args.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(gapp_), static_cast<int>(argv_.size()), args.data());
  running_ = false;
  RunEvent exit_event{RunEventKind::Exit};
  run_event(exit_event);
  return exit_code_ != 0 ? exit_code_ : status;
}

int GtkApp::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (!g_application_command_line_get_is_remote(line)) {
    if (!app->ready_) app->ready();
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  // An address of our scheme arrives as an address to open, the way the desktop hands it over.
  if (app->deliver_opened_urls(args)) return 0;
  const gchar* cwd = g_application_command_line_get_cwd(line);
  std::string folder = cwd ? cwd : "";
  if (app->handlers_.second_instance) {
    runtime::spawn([app, args = std::move(args), folder = std::move(folder)]() mutable {
      app->handlers_.second_instance(*app, std::move(args), std::move(folder));
    });
  }
  return 0;
}

void GtkApp::ready() {
  startup_trace::mark("loop-ready");
  ready_ = true;
  // The loop stays up without windows: a background launch may have none for a while.
  g_application_hold(G_APPLICATION(gapp_));
  // The toolkit's start gives the class the name with its first letter in upper case; the desktop id it is.
  gdk_set_program_class(std::string(context_.config->identifier).c_str());
  // Every window carries the application icon: the installed theme's, or the one in the application folder.
  if (const auto icons = tools::bundle_icon_theme_dir()) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons->c_str());
  }
  gtk_window_set_default_icon_name(std::string(context_.config->identifier).c_str());
  // Ctrl+Q in any window of the application asks it to quit; the toolkit matches the application's
  // accelerators before the focused page sees the key.
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     RunEvent requested{RunEventKind::QuitRequested};
                     static_cast<GtkApp*>(self)->run_event(requested);
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(gapp_), G_ACTION(quit));
  g_object_unref(quit);
  const char* quit_keys[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(gapp_, "app.quit", quit_keys);
  RunEvent event{RunEventKind::Ready};
  run_event(event);
  run_setup_step(handlers_.setup, *this);
  deliver_opened_urls(argv_);
}

bool GtkApp::deliver_opened_urls(const std::vector<std::string>& args) {
  RunEvent event{RunEventKind::Opened};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_app_url(args[i])) event.urls.push_back(args[i]);
  }
  if (event.urls.empty()) return false;
  run_event(event);
  return true;
}

void GtkApp::run_event(RunEvent& event) {
  if (on_run_event_) on_run_event_(*this, event);
}

WindowPtr GtkApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::shared_ptr<WebWindow> GtkApp::window_of(WebKitWebView* view) {
  if (!view) return nullptr;
  std::lock_guard lock(windows_mutex_);
  for (auto& window : windows_) {
    if (window->view() == view) return window;
  }
  return nullptr;
}

std::vector<WindowPtr> GtkApp::windows() {
  std::lock_guard lock(windows_mutex_);
  return {windows_.begin(), windows_.end()};
}

Result<std::optional<Monitor>> GtkApp::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail(FailureKind::Failed, "There is no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A bare X server names no primary monitor; its first one is the screen.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_geometry(monitor));
}

Result<WindowPtr> GtkApp::build_window(const WindowConfig& config) {
  if (!on_main_thread()) return fail(FailureKind::Failed, "Windows can only be built on the main thread");
  if (get_window(config.label))
    return fail(FailureKind::InvalidArgument, "a window with the label `" + config.label + "` already exists");
  auto window = std::make_shared<WebWindow>(*this, config);
  WebKitWebView* related = nullptr;
  {
    std::lock_guard lock(windows_mutex_);
    if (!windows_.empty()) related = windows_.front()->view();
    windows_.push_back(window);
  }
  window->create(web_context(), related, automation_);
  gtk_application_add_window(gapp_, window->gtk_window());
  return WindowPtr(window);
}

void GtkApp::emit_script(const std::vector<WindowPtr>& targets, std::string_view event, const Json& payload) {
  std::vector<std::shared_ptr<WebWindow>> windows;
  for (const auto& target : targets) windows.push_back(std::static_pointer_cast<WebWindow>(target));
  auto deliver = [windows = std::move(windows), script = event_script(event, payload)] {
    for (const auto& window : windows) window->deliver_event(script);
  };
  if (on_main_thread()) {
    deliver();
  } else {
    run_on_main_thread(std::move(deliver));
  }
}

void GtkApp::emit(std::string_view event, const Json& payload) { emit_script(windows(), event, payload); }

void GtkApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (auto window = get_window(label)) emit_script({window}, event, payload);
}

bool GtkApp::run_on_main_thread(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

void GtkApp::exit(int code) {
  exit_code_ = code;
  if (!on_main_thread()) {
    run_on_main_thread([this] { g_application_quit(G_APPLICATION(gapp_)); });
    return;
  }
  g_application_quit(G_APPLICATION(gapp_));
}

void GtkApp::invocation(WebWindow& window, std::string command, Json args, Resolver resolver) {
  if (command.rfind("plugin:", 0) == 0) {
    route_plugin_command(*this, window.label(), command, args, resolver);
    return;
  }
  Invocation invocation{window.label(), std::move(command), std::move(args), std::move(resolver)};
  bool taken = handlers_.invoke && handlers_.invoke(*this, invocation);
  if (!taken) invocation.resolver.reject(FailureKind::InvalidArgument, "Command " + invocation.command + " not found");
}

void GtkApp::window_event(WebWindow& window, const WindowEvent& event) {
  for (auto& handler : handlers_.window_event) handler(*this, window, event);
  hand_close_request_to_page(*this, window, event);
}

void GtkApp::page_load(WebWindow& window, const PageLoadEvent& event) {
  if (event.phase == PageLoadPhase::Started) forget_close_listeners(*this, window);
  for (auto& handler : handlers_.page_load) handler(*this, window, event);
}

void GtkApp::window_destroyed(WebWindow& window) {
  auto keep = window.shared_from_this();
  window_event(window, WindowEvent{WindowEventKind::Destroyed});
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    std::erase(windows_, keep);
    last = windows_.empty();
  }
  if (last && running_) {
    RunEvent event{RunEventKind::ExitRequested};
    event.prevent_exit = std::make_shared<bool>(false);
    run_event(event);
    if (!*event.prevent_exit) exit(0);
  }
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Morphelio");
  webkit_application_info_set_version(info, 2, 0, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

// The driver asks for a browsing context: hand it the converter window, building it when it is not there.
WebKitWebView* GtkApp::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (auto existing = std::static_pointer_cast<WebWindow>(app->get_window("main"))) return existing->view();
  const WindowConfig* declared = app->context_.config->window("main");
  if (!declared) return nullptr;
  auto built = app->build_window(*declared);
  if (!built) return nullptr;
  return std::static_pointer_cast<WebWindow>(built.value())->view();
}

}  // namespace mph::desktop::gtk
