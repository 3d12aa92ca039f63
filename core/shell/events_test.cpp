/*
 * Feeds application and window events to the shell's handlers on a fake desktop and checks what
 * they leave behind: windows closed or kept, messages in the journal, temporary files, conversion
 * jobs and claimed requests. The fixture manages the states the handlers look up, and replaces the
 * hooks for building the converter, warming up a worker and sleeping. Window events go through
 * `fire`, which routes them first and destroys the fake window afterwards. Requests are real files
 * in a scoped data home, so a claim shows as an emptied folder.
 */
#include "core/shell/events.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/convert/temp_files.h"
#include "core/jobs/conversion_jobs.h"
#include "core/quick/quick_state.h"
#include "core/quick/shared_folder.h"
#include "core/shell/relays.h"
#include "core/shell/startup.h"
#include "core/shell/window_preferences.h"
#include "core/tools/tool_state.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/scoped_data_home.h"
#include "tests/fakes/scoped_tmpdir.h"

namespace mph::shell {
namespace {

TEST(QuickLink, SchemeIgnoresCaseHostDoesNot) {
  struct Case {
    const char* url;
    bool quick;
  } cases[] = {
      {"morphelio://quick?id=4b1c", true},
      {"MORPHELIO://quick", true},
      {"Morphelio://quick/", true},
      {"  morphelio://quick?id=1 ", true},
      {"morphelio://user@quick:80/x", true},
      {"morphelio://QUICK", false},
      {"morphelio://quicker", false},
      {"morphelio://open?id=1", false},
      {"morphelio:quick", false},
      {"https://quick", false},
      {"morphelio-x://quick", false},
      {"", false},
      {"/home/user/morphelio://quick", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_quick_link(c.url), c.quick) << c.url;
}

// The same exit request is let through for a foreground launch and held back for a background one.
TEST(RunEvents, LastWindowGoingEndsOnlyALaunchInTheForeground) {
  for (const bool background : {false, true}) {
    testing::FakeDesktop desktop;
    // This branch asks only whether the launch is in the background, so the quick state is the
    // only one it needs.
    desktop.manage(typeid(quick::QuickState), std::make_shared<quick::QuickState>());
    desktop.state<quick::QuickState>().background.store(background);
    desktop::RunEvent event{desktop::RunEventKind::ExitRequested};
    // The handler answers by writing through this pointer, so it must point to a value before the
    // event is handed over.
    event.prevent_exit = std::make_shared<bool>(false);
    on_run_event(desktop, event);
    EXPECT_EQ(*event.prevent_exit, background) << "background " << background;
  }
}

// The application as start-up leaves it, on a fake desktop, with the windows a test opens.
class ShellEvents : public ::testing::Test {
 protected:
  ShellEvents() {
    // The context and the states are in place before any window opens, because the handlers look
    // them up on the desktop.
    desktop_.context_ = &build_context_on_large_stack();
    auto quick_state = std::make_shared<quick::QuickState>();
    // Builds just the declared window, so a test can see that the converter opened without the
    // rest of its start-up.
    quick_state->build_main_window = [](desktop::AppHandle& app, const desktop::WindowConfig& declared) {
      return app.build_window(declared);
    };
    quick_state->warm_up_worker = [](desktop::AppHandle&) {};
    // The idle watcher of a background launch outlives the test: once it ends, its waits never return.
    quick_state->sleep = [ended = ended_](std::chrono::milliseconds) {
      // The requested time is ignored: each wait lasts a millisecond, so a watcher's rounds pass
      // quickly and it soon notices the end of the test.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!ended->load()) return;
      // Allocated once and never freed. A parked thread may still be waiting on them when the
      // process ends, and destroying a condition variable with a waiter is undefined.
      static auto* never = new std::mutex;
      static auto* forever = new std::condition_variable;
      std::unique_lock lock(*never);
      // The predicate is always false, so even a spurious wake-up goes back to waiting. The wait
      // releases the lock, which lets threads of several tests park here together.
      forever->wait(lock, [] { return false; });
    };
    // States are filed under their type. A test reaches the same objects through
    // `desktop_.state<T>()` to set up a situation or to read the outcome.
    desktop_.manage(typeid(tools::ToolState), std::make_shared<tools::ToolState>());
    desktop_.manage(typeid(quick::QuickState), quick_state);
    desktop_.manage(typeid(WindowPreferences), std::make_shared<WindowPreferences>());
    desktop_.manage(typeid(SettingsState), std::make_shared<SettingsState>());
    desktop_.manage(typeid(LogState), std::make_shared<LogState>());
    desktop_.manage(typeid(UpdateState), std::make_shared<UpdateState>());
  }

  std::shared_ptr<testing::FakeWindow> open(const std::string& label) {
    desktop::WindowConfig config;
    config.label = label;
    auto built = desktop_.build_window(config);
    EXPECT_TRUE(built.ok());
    return window(label);
  }
  // Null when no such window is listed, since casting a null pointer gives null; tests use that to
  // check that a window is gone.
  std::shared_ptr<testing::FakeWindow> window(const std::string& label) {
    return std::static_pointer_cast<testing::FakeWindow>(desktop_.get_window(label));
  }
  // The event as the toolkit hands it over; whether a handler kept the window open.
  bool fire(const std::string& label, desktop::WindowEventKind kind) {
    // Holding the window here keeps it alive while the handlers run, even if one of them drops it
    // from the desktop.
    auto target = window(label);
    desktop::WindowEvent event{kind};
    // Starts as false for each event, so a true value at the end can only come from a handler of
    // this event.
    event.prevent_close = std::make_shared<bool>(false);
    route_window_event(desktop_, *target, event);
    // Comes after the routing, because the handlers still read the window's label while they clean
    // up.
    if (kind == desktop::WindowEventKind::Destroyed) target->destroy();
    return *event.prevent_close;
  }
  bool emitted(const std::string& line) const {
    return std::find(desktop_.journal.begin(), desktop_.journal.end(), line) != desktop_.journal.end();
  }
  // A request as the file manager's extension leaves it.
  void drop_request() const {
    const auto folder = quick::shared::requests_folder();
    // Ends only this helper, not the calling test, which goes on after a recorded failure.
    ASSERT_TRUE(folder);
    std::filesystem::create_directories(*folder);
    // The system clock may count in finer units, so the time is cast to whole seconds before it is
    // written.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The stream is a temporary and closes at the end of the statement, so the request is complete
    // on disk before an event can claim it. The file name is fixed: a second drop replaces the
    // first.
    std::ofstream(*folder / "r.json") << R"({"createdAt":)" << now.count()
                                      << R"(,"action":{"action":"crop"},"files":[")" << picture_ << "\"]}";
  }

  // Runs before the members are destroyed. The flag is set first, and the pause is long against
  // the watcher's one-millisecond waits, giving it time to park before the desktop it uses goes
  // away.
  ~ShellEvents() override {
    ended_->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Shared with the sleep hook, whose copy has to stay valid after the fixture is gone.
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  // The two folders are declared before the desktop, so they exist before it is built and are
  // removed only after it is destroyed.
  testing::ScopedDataHome data_{"mph-shell-events"};
  testing::ScopedTmpdir tmp_{"mph-shell-events-tmp"};
  testing::FakeDesktop desktop_;
  // Declared after `data_`, whose folder it needs. The three letters are no real picture; the
  // request only has to name a file that exists.
  std::string picture_ = [this] {
    const auto path = data_.base() / "photo.png";
    std::ofstream(path) << "png";
    return path.string();
  }();
};

// Each module answers only the events of its own window: a close held back while the tool installation
// or the update runs, and the word that the setup or update window went.
TEST_F(ShellEvents, EachWindowModuleTakesOnlyItsOwnWindowsEvents) {
  using Kind = desktop::WindowEventKind;
  // `main` is opened as well because the closing setup window reports to it and brings it forward.
  for (const auto* label : {"main", "tool-setup", "update", "settings"}) open(label);
  // A running installation and a download in progress are what make the two windows refuse to
  // close; `settings` has no such reason and is let go.
  desktop_.state<tools::ToolState>().install.running = true;
  desktop_.state<UpdateState>().phase = "downloading";
  struct Case {
    const char* label;
    Kind kind;
    bool kept_open;
    const char* word;  // what the application is told, if anything
  };
  // The close requests come before the destroyed events, because `fire` destroys the window on the
  // latter and a later request would have no live target.
  const Case cases[] = {
      {"settings", Kind::CloseRequested, false, nullptr},
      {"tool-setup", Kind::CloseRequested, true, nullptr},
      {"update", Kind::CloseRequested, true, nullptr},
      {"update", Kind::Destroyed, false, "emit update-window://closed"},
      {"tool-setup", Kind::Destroyed, false, "emit tools://setup-closed to main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.kind == Kind::Destroyed ? " destroyed" : " close requested"));
    // The journal grows through the whole test, opening the windows included, so only what was
    // added after this point belongs to the case.
    const auto before = desktop_.journal.size();
    EXPECT_EQ(fire(c.label, c.kind), c.kept_open);
    const std::vector<std::string> said(desktop_.journal.begin() + static_cast<std::ptrdiff_t>(before),
                                        desktop_.journal.end());
    // Compares the complete list: a module that answers for another's window would add a line and
    // fail the case, and a null word demands silence.
    EXPECT_EQ(said, c.word ? std::vector<std::string>{c.word} : std::vector<std::string>{});
  }
  EXPECT_TRUE(desktop_.state<tools::ToolState>().cancel_requested.load()) << "the held close asks the install to stop";
  // Exactly one show and one focus over all five events, so only the setup window's end brings the
  // converter forward.
  EXPECT_EQ(window("main")->steps, (std::vector<std::string>{"show", "focus"})) << "the converter comes back";
}

// A closed converter takes its companion windows, its worker and its temporary files along; another
// window's files stay, and the relays forget what the converter had published.
TEST_F(ShellEvents, AClosedConverterWindowIsCleanedUpAfter) {
  for (const auto* label : {"main", "settings", "log", "quick", "update"}) open(label);
  auto own = convert::write_temp_file({1, 2, 3}, "png");
  auto other = convert::write_temp_file({4}, "png");
  ASSERT_TRUE(own.ok() && other.ok());
  // Ties the file to a window label. Clean-up goes by this label, so without it neither file would
  // be removed with its window.
  convert::remember_window_temp_file("main", *own);
  convert::remember_window_temp_file("update", *other);
  // Set up as if the converter had reported work and published its settings and log, so the checks
  // below can see all three being reset.
  desktop_.state<UpdateState>().converter_busy.store(true);
  desktop_.state<SettingsState>().data = {{"theme", "dark"}};
  desktop_.state<LogState>().text = "converted";

  // A destroyed window can no longer be kept, so no handler may ask for it.
  EXPECT_FALSE(fire("main", desktop::WindowEventKind::Destroyed));
  // Companions are told to close but are still listed, so the flag can be read. The worker below
  // is gone from the desktop altogether.
  EXPECT_TRUE(window("settings")->closed);
  EXPECT_TRUE(window("log")->closed);
  EXPECT_FALSE(window("update")->closed);
  EXPECT_FALSE(window("quick")) << "an idle worker goes with the converter";
  EXPECT_FALSE(desktop_.state<UpdateState>().converter_busy.load());
  EXPECT_TRUE(desktop_.state<SettingsState>().data.is_null());
  EXPECT_EQ(desktop_.state<LogState>().text, "");
  EXPECT_FALSE(std::filesystem::exists(*own));
  // The clean-up goes by label: the `update` window is still open and keeps its file.
  EXPECT_TRUE(std::filesystem::exists(*other));
}

// The application ending under open windows (a quit) lets go of what they held, as closing them would: their
// conversions are cancelled and their temporary files removed.
TEST_F(ShellEvents, TheEndOfTheApplicationLetsGoOfTheWindowsStillOpen) {
  for (const auto* label : {"main", "update"}) open(label);
  auto own = convert::write_temp_file({1, 2, 3}, "png");
  auto other = convert::write_temp_file({4}, "png");
  ASSERT_TRUE(own.ok() && other.ok());
  convert::remember_window_temp_file("main", *own);
  convert::remember_window_temp_file("update", *other);
  // Jobs and remembered files are kept outside the fake desktop, so this one has to be finished at
  // the end of the test or it would outlive the fixture.
  ASSERT_TRUE(conversion_jobs::begin("main", "running"));

  desktop::RunEvent event{desktop::RunEventKind::Exit};
  on_run_event(desktop_, event);
  // Unlike after a single closed window, both files go: the exit event walks through all windows
  // still listed and lets go of each.
  EXPECT_FALSE(std::filesystem::exists(*own));
  EXPECT_FALSE(std::filesystem::exists(*other));
  // Either outcome is accepted: the job may still be listed as cancelled or may have been dropped.
  // Only a job that runs on fails.
  EXPECT_TRUE(conversion_jobs::cancelled("main", "running") || !conversion_jobs::exists("main", "running"));
  (void)conversion_jobs::finish("main", "running");
}

// A link opens right-click work only when it is the quick link; bringing the application back opens the
// converter only when nothing of it is on screen.
TEST_F(ShellEvents, OpenedAndReopenAreTheirOwnBranches) {
  using Kind = desktop::RunEventKind;
  // The inputs are the event, its links, whether a window is visible and whether a request waits;
  // the last two fields say what must follow. No case expects both: a waiting request goes to a
  // worker instead of opening the converter.
  struct Case {
    const char* what;
    Kind kind;
    std::vector<std::string> urls;
    bool visible_windows, pending;
    bool request_claimed, converter_opens;
  };
  // In this order: a claimed job keeps a worker busy, and the last case leaves a background launch behind.
  const Case cases[] = {
      {"reopen with a window shown", Kind::Reopen, {}, true, true, false, false},
      {"reopen with nothing shown", Kind::Reopen, {}, false, false, false, true},
      {"another link", Kind::Opened, {"https://quick", "morphelio://open"}, false, true, false, false},
      {"the quick link among others", Kind::Opened, {"file:///x", "morphelio://quick?id=1"}, false, true, true, false},
      {"reopen with nothing shown and a request waiting", Kind::Reopen, {}, false, true, true, false},
  };
  const auto worker = [this] {
    const auto windows = desktop_.windows();
    return std::any_of(windows.begin(), windows.end(), [](const auto& window) {
      // The prefix covers the plain worker and the job windows. Destroyed ones are skipped because
      // the fake desktop may still list them.
      return window->label().starts_with("quick") && !static_cast<testing::FakeWindow&>(*window).destroyed;
    });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the windows of the previous case, so a worker or converter found below was opened by
    // this event.
    for (const auto& built : desktop_.built) built->destroy();
    if (c.pending) drop_request();
    desktop::RunEvent event{c.kind};
    event.urls = c.urls;
    event.has_visible_windows = c.visible_windows;
    on_run_event(desktop_, event);
    // Checked only when a request was dropped: otherwise the folder is empty whatever the handler
    // did, and this would say nothing about a claim.
    if (c.pending) {
      EXPECT_EQ(std::filesystem::is_empty(*quick::shared::requests_folder()), c.request_claimed);
    }
    EXPECT_EQ(worker(), c.request_claimed) << "a claimed request goes to a worker";
    EXPECT_EQ(bool(window("main")), c.converter_opens);
    // Removes an unclaimed request before the next case. The first case leaves one behind, and the
    // second would then hand it to a worker instead of opening the converter.
    std::filesystem::remove_all(*quick::shared::requests_folder());
    std::filesystem::create_directories(*quick::shared::requests_folder());
  }
}

}  // namespace
}  // namespace mph::shell
