// The desktop framework as the program sees it: windows addressed by label, the IPC command channel,
// events to pages, managed state objects, page-load and window-event hooks, the event loop and main-thread
// dispatch. This header is toolkit-free; the GTK implementation lives behind it (gtk/), and unit tests
// drive core code through fakes of these interfaces.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "platform/desktop/state_registry.h"

namespace mph::config {
struct Context;
class FsScope;
}  // namespace mph::config

namespace mph::desktop {

using Json = nlohmann::json;
// An answer whose keys must reach the page in the order they were written.
using OrderedJson = nlohmann::ordered_json;

// The channel through which exactly one answer reaches the page. Copies share one channel; the first answer
// wins and later ones are dropped. Safe to answer from any thread.
class Resolver {
 public:
  // The answer's JSON, or the failure with its kind.
  using Sink = std::function<void(Result<std::string> answer)>;
  // Takes a byte answer as it is, for a channel that can carry bytes without writing them out as JSON.
  using BytesSink = std::function<void(std::string bytes)>;

  Resolver() = default;
  explicit Resolver(Sink sink, BytesSink bytes = {});

  void resolve(const Json& value) const;
  // An answer whose keys keep the order they were written in; a template, so that any other value still
  // means the plain form.
  template <class Ordered>
  requires std::same_as<Ordered, OrderedJson>
  void resolve(const Ordered& value) const { resolve_ordered(value); }
  // Bytes reach the page as the array of their values. A channel with a bytes sink carries them in a form
  // of its own (a window's: a compact string the page bridge turns back into the array); other sinks get
  // the JSON array.
  void resolve_bytes(std::string bytes) const;
  // The failure travels to the page unchanged: its sentence and its kind.
  void reject(const Failure& failure) const;
  void reject(FailureKind kind, std::string_view sentence) const { reject(Failure{kind, std::string(sentence)}); }
  bool answered() const;

 private:
  void send_text(std::string text) const;
  void resolve_ordered(const OrderedJson& value) const;

  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// One IPC command as it arrives from a page. The label is the window's own, never anything the page sent.
struct Invocation {
  std::string label;
  std::string command;
  Json args = Json::object();
  Resolver resolver;
};

enum class Plugin {
  SingleInstance = 1,
  Updater,
  Http,
  Opener,
  Os,
  Store,
  Shell,
  Dialog,
  Fs,
};
std::string_view plugin_name(Plugin plugin);

enum class ActivationPolicy {
  Prohibited = 1,  // no visible presence until the launch handling decides
  Regular,
  Accessory,  // background: no visible window
};

// How a window is built; the defaults are those of a plain converter-class window.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // a page of the embedded bundle, or an absolute address
  std::string title = "Morphelio";
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  // Timers and work in the page keep full speed while the window is hidden.
  bool background_throttling_disabled = true;
};

enum class WindowEventKind {
  Resized = 1,
  Moved,
  CloseRequested,
  Destroyed,
  Focused,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};

struct WindowEvent {
  WindowEventKind kind;
  int width = 0, height = 0;       // Resized: the inner size in logical points
  int x = 0, y = 0;                // Moved
  bool focused = false;            // Focused
  std::vector<std::string> paths;  // DragDrop
  // CloseRequested: a handler may keep the window open.
  std::shared_ptr<bool> prevent_close;
};

enum class PageLoadPhase { Started = 1, Finished };
struct PageLoadEvent {
  PageLoadPhase phase;
  std::string url;
};

enum class RunEventKind {
  Ready = 1,
  ExitRequested,  // the last window went away; a handler may keep the loop running
  Exit,           // the loop has ended
  Opened,         // URLs handed to the application
  Reopen,
  QuitRequested,  // the user asked the whole application to quit (Ctrl+Q in any of its windows)
};

struct RunEvent {
  RunEventKind kind;
  std::vector<std::string> urls;       // Opened
  bool has_visible_windows = false;    // Reopen
  std::shared_ptr<bool> prevent_exit;  // ExitRequested
};

// Geometry is in GTK's logical points; the scale factor turns them into device pixels.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct Monitor {
  Rect work_area;  // the screen less panels and docks
  double scale_factor = 1;
};
// A scale factor that is not positive and finite counts as 1.
inline double usable_scale(double factor) { return std::isfinite(factor) && factor > 0 ? factor : 1; }

// A window's web view as the toolkit knows it, for main-thread work that lays native views over the page:
// `view` is the web view's widget and `overlay` the container holding it, whose overlay children lie above
// the page. Both belong to the window and stay alive while the work runs.
struct WebviewHandle {
  void* view = nullptr;
  void* overlay = nullptr;
};

// A live window. Operations run on the main thread; from another thread, queue them with run_on_main_thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual bool is_visible() const = 0;
  virtual std::string title() const = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual void set_inner_size(double width, double height) = 0;
  virtual std::pair<double, double> inner_size() const = 0;
  // The size with the window manager's frame; the inner size when there is no frame.
  virtual std::pair<double, double> outer_size() const = 0;
  // The frame's top-left corner.
  virtual std::pair<double, double> position() const = 0;
  virtual void set_position(double x, double y) = 0;
  virtual void set_min_size(double width, double height) = 0;
  virtual void center() = 0;
  virtual double scale_factor() const = 0;
  // The monitor the window is on; nullopt without one.
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual bool is_minimized() const = 0;
  // Brings a minimised window back; a window that is not minimised stays as it is.
  virtual void unminimize() = 0;
  virtual bool is_maximized() const = 0;
  virtual void unmaximize() = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  // Asks to close: close-requested handlers run first and may keep the window.
  virtual void close() = 0;
  // Closes without asking.
  virtual void destroy() = 0;
  virtual std::string url() const = 0;
  // Any thread: queues `work` for the main thread, where it runs with the window's web view. Fails with the
  // framework's sentence when it cannot be queued; work whose window went away before its turn is destroyed
  // unrun.
  virtual Result<void> with_webview(std::function<void(const WebviewHandle&)> work) = 0;
};
using WindowPtr = std::shared_ptr<Window>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const config::Context& context() const = 0;
  virtual StateRegistry& states() = 0;
  template <class T>
  T& state() {
    return states().get<T>();
  }

  // Runtime additions of the file-system scope (dialogs, drops, right-click files).
  virtual config::FsScope& fs_scope() = 0;

  virtual WindowPtr get_window(std::string_view label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;
  // Main thread only.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // Main thread only.
  virtual Result<WindowPtr> build_window(const WindowConfig& config) = 0;

  // Any thread. Events reach the pages' listeners of that name; one sent before a listener exists is lost.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

  // Any thread; false when the loop is gone and the task was dropped.
  virtual bool run_on_main_thread(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  virtual ActivationPolicy activation_policy() const = 0;
  virtual void exit(int code) = 0;
};

using SecondInstanceHandler = std::function<void(AppHandle&, std::vector<std::string> argv, std::string cwd)>;
using PageLoadHandler = std::function<void(AppHandle&, Window&, const PageLoadEvent&)>;
using WindowEventHandler = std::function<void(AppHandle&, Window&, const WindowEvent&)>;
using SetupHandler = std::function<Result<void>(AppHandle&)>;
// Returns whether the command was taken; a taken command answers through its resolver exactly once.
using InvokeHandler = std::function<bool(AppHandle&, Invocation&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

class App {
 public:
  virtual ~App() = default;
  virtual AppHandle& handle() = 0;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  // Runs the event loop on the calling (main) thread until the application quits; returns the exit status.
  virtual int run(RunEventHandler on_run_event) = 0;
};

class Builder {
 public:
  virtual ~Builder() = default;
  virtual void plugin(Plugin plugin) = 0;
  virtual void single_instance(SecondInstanceHandler handler) = 0;
  virtual void on_page_load(PageLoadHandler handler) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  // Registering one type twice is a programming error that stops the process.
  virtual void manage(std::type_index type, std::shared_ptr<void> state) = 0;
  template <class T>
  void manage(std::shared_ptr<T> state) {
    manage(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }
  virtual void setup(SetupHandler handler) = 0;
  virtual void invoke_handler(InvokeHandler handler) = 0;
  // The builder is spent afterwards. A second launch that reached a running instance ends the process here.
  virtual Result<std::unique_ptr<App>> build(const config::Context& context) = 0;
};

// The framework's entry: one builder per process.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::unique_ptr<Builder> builder() = 0;
};

}  // namespace mph::desktop
