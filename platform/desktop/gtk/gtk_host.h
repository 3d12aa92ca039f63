// Private header of the GTK + WebKitGTK host: shared by its files, used by nothing outside platform/desktop.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/config/capabilities.h"
#include "core/config/context.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/origin.h"
#include "platform/desktop/uploads.h"

namespace mph::desktop {
class DialogHost;
}

namespace mph::desktop::gtk {

class GtkApp;

// The file choosers and message boxes of the dialog plugin.
std::shared_ptr<DialogHost> make_dialog_host(GtkApp& app);

// The page-side bridge, injected at document start into our own pages only.
std::string bridge_script(const std::string& label);

// Our own scheme: the embedded web interface, and the bytes a page of ours posts ahead of a command.
void register_asset_scheme(WebKitWebContext* context, const assets::Assets& assets, GtkApp& app);

// Files the web process module reads whole for the view's page, checked as every read of a page is.
void serve_page_files(WebKitWebView* view, GtkApp& app);

// A button label the toolkit itself uses ("_Open", "_Cancel"), in the user's language: the toolkit's own
// translations, from its message domain.
inline const char* toolkit_label(const char* english) { return g_dgettext("gtk30", english); }

// A monitor's work area and scale factor in logical points.
Monitor monitor_geometry(GdkMonitor* monitor);

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(GtkApp& app, WindowConfig config);
  ~WebWindow() override;

  // Builds the widgets; related_to shares one web process between windows.
  void create(WebKitWebContext* context, WebKitWebView* related_to, bool automation);

  const std::string& label() const override { return config_.label; }
  void show() override;
  void hide() override;
  void set_focus() override;
  bool is_visible() const override;
  std::string title() const override;
  void set_title(std::string_view title) override;
  void set_inner_size(double width, double height) override;
  std::pair<double, double> inner_size() const override;
  std::pair<double, double> outer_size() const override;
  std::pair<double, double> position() const override;
  void set_position(double x, double y) override;
  void set_min_size(double width, double height) override;
  void center() override;
  double scale_factor() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  bool is_minimized() const override;
  void unminimize() override;
  bool is_maximized() const override;
  void unmaximize() override;
  bool is_fullscreen() const override;
  void set_fullscreen(bool fullscreen) override;
  void close() override;
  void destroy() override;
  std::string url() const override;
  Result<void> with_webview(std::function<void(const WebviewHandle&)> work) override;

  WebKitWebView* view() const { return view_; }
  // The container of the view; native views over the page are its overlay children.
  GtkOverlay* overlay() const { return overlay_; }
  GtkWindow* gtk_window() const { return window_; }
  // Hands an event to the page's listeners; dropped unless the window shows one of our pages.
  void deliver_event(const std::string& script);
  // Whether the window is still there and shows one of our pages: only such a page may call commands or
  // hand over bytes.
  bool shows_own_page() const;
  // Bytes its page posted for its coming command messages; left alone, they go after a while.
  Uploads& uploads();

 private:
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext* drag, int, int, GtkSelectionData* data, guint, guint,
                           gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, int x, int y, guint, gpointer self);
  // Follows one drag over the view; the data may arrive before or after the drop itself.
  void track_drag(GdkDragContext* drag);
  void finish_drop();

  GtkApp& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool destroyed_ = false;
  bool closing_ = false;
  int last_width_ = 0, last_height_ = 0, last_x_ = 0, last_y_ = 0;
  GdkDragContext* drag_ = nullptr;  // a reference of our own
  std::optional<std::string> drag_uris_;
  std::optional<std::pair<int, int>> drop_at_;
  Uploads uploads_;
  guint sweep_uploads_ = 0;  // the timer that forgets unclaimed uploads, while there are any
};

class GtkApp final : public App, public AppHandle {
 public:
  struct Handlers {
    std::vector<Plugin> plugins;
    SecondInstanceHandler second_instance;
    std::vector<PageLoadHandler> page_load;
    std::vector<WindowEventHandler> window_event;
    SetupHandler setup;
    InvokeHandler invoke;
  };

  GtkApp(Handlers handlers, StateRegistry* states, const config::Context& context, std::vector<std::string> argv);
  ~GtkApp() override;

  // Registers with the session bus; a second launch hands its arguments over and ends here.
  Result<void> start();

  // App
  AppHandle& handle() override { return *this; }
  void set_activation_policy(ActivationPolicy policy) override;
  int run(RunEventHandler on_run_event) override;

  // AppHandle
  const config::Context& context() const override { return context_; }
  StateRegistry& states() override { return *states_; }
  config::FsScope& fs_scope() override { return scope_; }
  WindowPtr get_window(std::string_view label) override;
  std::shared_ptr<WebWindow> window_of(WebKitWebView* view);
  std::vector<WindowPtr> windows() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<WindowPtr> build_window(const WindowConfig& config) override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  bool run_on_main_thread(std::function<void()> task) override;
  ActivationPolicy activation_policy() const override { return policy_.load(); }
  void exit(int code) override;

  // Called by the windows.
  void invocation(WebWindow& window, std::string command, Json args, Resolver resolver);
  void window_event(WebWindow& window, const WindowEvent& event);
  void page_load(WebWindow& window, const PageLoadEvent& event);
  void window_destroyed(WebWindow& window);
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  bool automation() const { return automation_; }

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  void ready();
  // The web context, made on first use (main thread).
  WebKitWebContext* web_context();
  // Hands our scheme's addresses among the arguments to the run-event handler; false when there are none.
  bool deliver_opened_urls(const std::vector<std::string>& args);
  void run_event(RunEvent& event);
  void emit_script(const std::vector<WindowPtr>& targets, std::string_view event, const Json& payload);

  Handlers handlers_;
  StateRegistry* states_;
  const config::Context& context_;
  std::vector<std::string> argv_;
  std::thread::id main_thread_;
  GtkApplication* gapp_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  config::FsScope scope_;
  RunEventHandler on_run_event_;
  bool automation_ = false;
  bool ready_ = false;
  std::atomic<bool> running_{false};
  std::atomic<ActivationPolicy> policy_{ActivationPolicy::Regular};
  int exit_code_ = 0;

  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
};

}  // namespace mph::desktop::gtk
