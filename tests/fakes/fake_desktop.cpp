/*
 * Carries start-up through the fake: builder() hands out a forwarding builder, whose build() hands
 * out a forwarding app, and both lead back to the same FakeDesktop, which must outlive them. run()
 * calls the stored setup handler directly and then returns, with no event loop. Calls along this
 * path append to `journal`, so a test can check their order. Windows made by build_window() stay
 * in `built`, where get_window() looks them up.
 */
#include "tests/fakes/fake_desktop.h"

#include <cstdlib>

namespace mph::testing {
namespace {

// Forwards to the one fake, so start-up can own "its" builder.
class BuilderRef final : public desktop::Builder {
 public:
  explicit BuilderRef(FakeDesktop& fake) : fake_(fake) {}
  void plugin(desktop::Plugin plugin) override { fake_.plugin(plugin); }
  void single_instance(desktop::SecondInstanceHandler handler) override { fake_.single_instance(std::move(handler)); }
  void on_page_load(desktop::PageLoadHandler handler) override { fake_.on_page_load(std::move(handler)); }
  void on_window_event(desktop::WindowEventHandler handler) override { fake_.on_window_event(std::move(handler)); }
  void manage(std::type_index type, std::shared_ptr<void> state) override { fake_.manage(type, std::move(state)); }
  void setup(desktop::SetupHandler handler) override { fake_.setup(std::move(handler)); }
  void invoke_handler(desktop::InvokeHandler handler) override { fake_.invoke_handler(std::move(handler)); }
  Result<std::unique_ptr<desktop::App>> build(const config::Context& context) override { return fake_.build(context); }

 private:
  FakeDesktop& fake_;
};

// Holds only a reference, so destroying the app that build() returned leaves the journal and the
// windows in place for the test.
class AppRef final : public desktop::App {
 public:
  explicit AppRef(FakeDesktop& fake) : fake_(fake) {}
  desktop::AppHandle& handle() override { return fake_; }
  void set_activation_policy(desktop::ActivationPolicy policy) override { fake_.set_activation_policy(policy); }
  int run(desktop::RunEventHandler handler) override { return fake_.run(std::move(handler)); }

 private:
  FakeDesktop& fake_;
};

const char* policy_name(desktop::ActivationPolicy policy) {
  switch (policy) {
    case desktop::ActivationPolicy::Prohibited: return "prohibited";
    case desktop::ActivationPolicy::Regular: return "regular";
    case desktop::ActivationPolicy::Accessory: return "accessory";
  }
  return "?";
}

}  // namespace

std::unique_ptr<desktop::Builder> FakeDesktop::builder() {
  // PATH is captured as it stands when the builder is requested, which shows whether start-up
  // changed it before this call. An unset PATH is stored as empty.
  const char* path = std::getenv("PATH");
  path_at_builder = path ? path : "";
  journal.push_back("builder");
  return std::make_unique<BuilderRef>(*this);
}

void FakeDesktop::manage(std::type_index type, std::shared_ptr<void> state) {
  journal.push_back("state");
  states_.add(type, std::move(state));
}

Result<std::unique_ptr<desktop::App>> FakeDesktop::build(const config::Context& context) {
  journal.push_back("build");
  // Only the address is kept: the caller's context must outlive every later context() call, which
  // dereferences this pointer.
  context_ = &context;
  return std::unique_ptr<desktop::App>(std::make_unique<AppRef>(*this));
}

void FakeDesktop::set_activation_policy(desktop::ActivationPolicy policy) {
  journal.push_back(std::string("policy ") + policy_name(policy));
  policy_ = policy;
}

int FakeDesktop::run(desktop::RunEventHandler) {
  journal.push_back("run");
  // The handler runs inside run(), so its own entries land between "run" and "setup ok". A failure
  // shows only in the journal; the exit code stays 0.
  if (setup_handler) {
    auto done = setup_handler(*this);
    journal.push_back(done ? "setup ok" : "setup failed: " + done.error());
  }
  return 0;
}

desktop::WindowPtr FakeDesktop::get_window(std::string_view label) {
  // Destroyed windows stay in `built` but are skipped, so a label can be used again. Among live
  // duplicates the oldest wins.
  for (auto& window : built) {
    if (window->label() == label && !window->destroyed) return window;
  }
  return nullptr;
}

Result<desktop::WindowPtr> FakeDesktop::build_window(const desktop::WindowConfig& config) {
  // Returning before the journal entry means a refused window appears in neither `journal` nor
  // `built`.
  if (!build_failure.empty()) return fail(build_failure);
  journal.push_back("window " + config.label);
  auto window = std::make_shared<FakeWindow>(config);
  window->monitor = monitor;
  window->monitor_failure = monitor_failure;
  window->frame = frame;
  built.push_back(window);
  // The window is already in `built`, so the hook can find it through get_window().
  if (while_building) while_building(*window);
  return desktop::WindowPtr(built.back());
}

}  // namespace mph::testing
