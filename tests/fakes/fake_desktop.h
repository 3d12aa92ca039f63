// A desktop layer without a display: records what core code asks of it, in order.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/capabilities.h"
#include "core/config/context.h"
#include "platform/desktop/desktop.h"

namespace mph::testing {

class FakeWindow final : public desktop::Window {
 public:
  explicit FakeWindow(desktop::WindowConfig config) : config_(std::move(config)), visible_(config_.visible) {
    if (config_.x) x_ = *config_.x;
    if (config_.y) y_ = *config_.y;
  }
  const std::string& label() const override { return config_.label; }
  void show() override {
    visible_ = true;
    steps.push_back("show");
  }
  void hide() override {
    visible_ = false;
    steps.push_back("hide");
  }
  void set_focus() override { steps.push_back("focus"); }
  bool is_visible() const override { return visible_; }
  std::string title() const override { return config_.title; }
  void set_title(std::string_view title) override { config_.title = title; }
  void set_inner_size(double width, double height) override {
    config_.width = width;
    config_.height = height;
    steps.push_back("size " + number(width) + "x" + number(height));
  }
  std::pair<double, double> inner_size() const override { return {config_.width, config_.height}; }
  std::pair<double, double> outer_size() const override {
    return {config_.width + frame.first, config_.height + frame.second};
  }
  std::pair<double, double> position() const override { return {x_, y_}; }
  void set_position(double x, double y) override {
    x_ = x;
    y_ = y;
    steps.push_back("move " + number(x) + "," + number(y));
  }
  void set_min_size(double width, double height) override {
    config_.min_width = width;
    config_.min_height = height;
  }
  void center() override { steps.push_back("center"); }
  double scale_factor() const override { return desktop::usable_scale(scale); }
  Result<std::optional<desktop::Monitor>> current_monitor() const override {
    if (!monitor_failure.empty()) return fail(monitor_failure);
    return monitor;
  }
  bool is_minimized() const override { return minimized; }
  void unminimize() override {
    minimized = false;
    steps.push_back("unminimize");
  }
  bool is_maximized() const override { return maximized; }
  void unmaximize() override {
    maximized = false;
    steps.push_back("unmaximize");
  }
  bool is_fullscreen() const override { return fullscreen; }
  void set_fullscreen(bool on) override {
    fullscreen = on;
    steps.push_back(on ? "fullscreen" : "leave fullscreen");
  }
  void close() override { closed = true; }
  void destroy() override { destroyed = true; }
  std::string url() const override { return config_.url; }
  // Runs the work at once with `webview`, unless the window is set to fail or to drop it unrun.
  Result<void> with_webview(std::function<void(const desktop::WebviewHandle&)> work) override {
    steps.push_back("with webview");
    if (!webview_failure.empty()) return fail(webview_failure);
    if (!drop_webview_work) work(webview);
    return {};
  }
  const desktop::WindowConfig& config() const { return config_; }
  // A destroyed window is gone for get_window; a closed one only had the request.
  bool closed = false;
  bool destroyed = false;

  // What a test sets up, and what the code under test did, in order.
  std::optional<desktop::Monitor> monitor;
  std::string monitor_failure;
  std::pair<double, double> frame{0, 0};
  double scale = 1;
  bool minimized = false, maximized = false, fullscreen = false;
  std::vector<std::string> steps;
  // The web view the window hands to main-thread work: addresses that stand for the widgets.
  desktop::WebviewHandle webview{&webview_marker_[0], &webview_marker_[1]};
  std::string webview_failure;
  bool drop_webview_work = false;

  static std::string number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }

 private:
  desktop::WindowConfig config_;
  char webview_marker_[2] = {};
  bool visible_;
  double x_ = 0, y_ = 0;
};

// One object plays builder, application and handle; `journal` lists every call in order.
class FakeDesktop final : public desktop::Platform,
                          public desktop::Builder,
                          public desktop::App,
                          public desktop::AppHandle {
 public:
  std::vector<std::string> journal;
  // Every event sent, with its payload and when it was sent; emits may come from any thread.
  struct Emitted {
    std::string event;
    desktop::Json payload;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Emitted> emitted_events() const {
    std::lock_guard lock(emit_mutex_);
    return emitted_;
  }
  std::string path_at_builder;
  desktop::SecondInstanceHandler second_instance;
  desktop::SetupHandler setup_handler;
  desktop::InvokeHandler invoke;
  desktop::WindowEventHandler window_events;
  desktop::PageLoadHandler page_loads;
  std::vector<std::shared_ptr<FakeWindow>> built;
  std::string build_failure;  // when set, building a window fails with it
  // When set, the main loop takes tasks and discards them unrun, as a loop that is shutting down does.
  std::atomic<bool> drop_main_thread_tasks = false;
  // The screen: the primary monitor, and the monitor and frame that new windows get.
  std::optional<desktop::Monitor> monitor;
  std::string monitor_failure;
  std::pair<double, double> frame{0, 0};
  // Runs inside build_window, as a toolkit's own events during a build would.
  std::function<void(FakeWindow&)> while_building;
  const config::Context* context_ = nullptr;

  // Platform
  std::unique_ptr<desktop::Builder> builder() override;

  // Builder
  void plugin(desktop::Plugin plugin) override {
    journal.push_back("plugin " + std::string(desktop::plugin_name(plugin)));
  }
  void single_instance(desktop::SecondInstanceHandler handler) override {
    journal.push_back("plugin single-instance");
    second_instance = std::move(handler);
  }
  void on_page_load(desktop::PageLoadHandler handler) override {
    journal.push_back("page-load hook");
    page_loads = std::move(handler);
  }
  // Hands a page-load event to the application as the toolkit would for the built window `label`.
  bool fire_page_load(const std::string& label, const desktop::PageLoadEvent& event) {
    for (const auto& window : built) {
      if (window->label() != label || !page_loads) continue;
      page_loads(*this, *window, event);
      return true;
    }
    return false;
  }
  void on_window_event(desktop::WindowEventHandler handler) override {
    journal.push_back("window-event hook");
    window_events = std::move(handler);
  }
  // Hands `event` to the application as the toolkit would for the built window `label`; false when none.
  bool fire_window_event(const std::string& label, const desktop::WindowEvent& event) {
    for (const auto& window : built) {
      if (window->label() != label || !window_events) continue;
      window_events(*this, *window, event);
      return true;
    }
    return false;
  }
  void manage(std::type_index type, std::shared_ptr<void> state) override;
  void setup(desktop::SetupHandler handler) override {
    journal.push_back("setup");
    setup_handler = std::move(handler);
  }
  void invoke_handler(desktop::InvokeHandler handler) override {
    journal.push_back("invoke handler");
    invoke = std::move(handler);
  }
  Result<std::unique_ptr<desktop::App>> build(const config::Context& context) override;

  // App
  desktop::AppHandle& handle() override { return *this; }
  void set_activation_policy(desktop::ActivationPolicy policy) override;
  int run(desktop::RunEventHandler) override;

  // AppHandle
  const config::Context& context() const override { return *context_; }
  desktop::StateRegistry& states() override { return states_; }
  config::FsScope& fs_scope() override { return scope_; }
  desktop::WindowPtr get_window(std::string_view label) override;
  std::vector<desktop::WindowPtr> windows() override { return {built.begin(), built.end()}; }
  Result<std::optional<desktop::Monitor>> primary_monitor() override {
    if (!monitor_failure.empty()) return fail(monitor_failure);
    return monitor;
  }
  Result<desktop::WindowPtr> build_window(const desktop::WindowConfig& config) override;
  void emit(std::string_view event, const desktop::Json& payload) override {
    std::lock_guard lock(emit_mutex_);
    journal.push_back("emit " + std::string(event));
    emitted_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
  }
  void emit_to(std::string_view label, std::string_view event, const desktop::Json& payload) override {
    std::lock_guard lock(emit_mutex_);
    journal.push_back("emit " + std::string(event) + " to " + std::string(label));
    emitted_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
  }
  bool run_on_main_thread(std::function<void()> task) override {
    if (drop_main_thread_tasks) return true;
    task();
    return true;
  }
  bool on_main_thread() const override { return true; }
  desktop::ActivationPolicy activation_policy() const override { return policy_; }
  void exit(int code) override { journal.push_back("exit " + std::to_string(code)); }

 private:
  mutable std::mutex emit_mutex_;
  std::vector<Emitted> emitted_;
  desktop::StateRegistry states_;
  config::FsScope scope_;
  desktop::ActivationPolicy policy_ = desktop::ActivationPolicy::Regular;
};

}  // namespace mph::testing
