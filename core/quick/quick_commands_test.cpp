/*
 * Drives the right-click workflow end to end against a fake desktop, with real files under a
 * scoped data home. Tests submit requests or play a launch, then act as a page by dispatching
 * commands under a window label, and read the outcome from the desktop's journal, the windows it
 * built and the shared QuickState. The fixture puts its own hooks in that state first, so window
 * building, worker warm-up, the clock and the idle watcher's wait are under its control. The later
 * tests follow a reserved output through its progress counts, D-Bus cancel and a real FFmpeg run.
 */
#include "core/quick/quick_commands.h"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "core/base/uuid.h"
#include "core/base/wire_bytes.h"
#include "core/convert/tool_runner.h"
#include "core/jobs/output_names.h"
#include "core/quick/ffmpeg_progress.h"
#include "core/quick/file_progress.h"
#include "core/quick/launch.h"
#include "core/quick/quick_state.h"
#include "core/quick/shared_folder.h"
#include "core/shell/dispatcher.h"
#include "core/shell/startup.h"
#include "tests/fakes/dispatch.h"
#include "tests/fakes/fake_desktop.h"
#include "tests/fakes/private_bus.h"
#include "tests/fakes/scoped_data_home.h"

namespace mph::quick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using Answer = testing_support::DispatchedAnswer;

// The converter's declared windows, a fake desktop and a clock the test moves.
class QuickQueue : public ::testing::Test {
 protected:
  QuickQueue() {
    desktop_.context_ = &shell::build_context_on_large_stack();
    // The hooks go in before the state is handed to the desktop, so the first submit of a test
    // already meets the fake clock and the journalled warm-up.
    auto state = std::make_shared<QuickState>();
    state->build_main_window = [](desktop::AppHandle& app, const desktop::WindowConfig& declared) {
      return app.build_window(declared);
    };
    state->warm_up_worker = [](desktop::AppHandle& app) {
      static_cast<testing::FakeDesktop&>(app).journal.push_back("warm up worker");
    };
    state->now = [this] {
      std::lock_guard lock(clock_mutex_);
      return now_;
    };
    // The watcher's wait moves the test's clock instead of waiting. Watchers outlive the test: once it
    // ends they wait for good, touching nothing of it. What they wait on is never destroyed, since
    // destroying a condition variable at exit waits for its waiters, and these never leave.
    state->sleep = [this, ended = ended_](std::chrono::milliseconds span) {
      // One real millisecond per round keeps the watcher from spinning, and the flag is read after
      // it, so a test that ended during the pause is noticed before the clock or the list of
      // sleeps is touched.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (ended->load()) {
        static auto* never = new std::mutex;
        static auto* forever = new std::condition_variable;
        std::unique_lock lock(*never);
        forever->wait(lock, [] { return false; });
      }
      // The watcher runs on its own thread, so the clock and the record of its waits change
      // together under the mutex that the now hook also takes.
      std::lock_guard lock(clock_mutex_);
      now_ += span;
      sleeps_.push_back(span);
    };
    desktop_.manage(typeid(QuickState), state);
    picture_ = (data_.base() / "photo.png").string();
    std::ofstream(picture_) << "png";
  }

  ~QuickQueue() override {
    // The flag goes up before any member is destroyed. The 20 ms that follow give a watcher in its
    // 1 ms pause, or just past the check, time to finish with the fixture's clock and reach the
    // wait it never leaves.
    ended_->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Runs a command as the page of the given window and blocks for its answer. After 30 seconds
  // without one it records a failure and returns an empty answer, so the test reports the
  // command's name instead of hanging.
  Answer invoke(const std::string& label, const std::string& name, json args = json::object()) {
    auto future = testing_support::dispatch_for_answer(desktop_, label, name, std::move(args));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return future.get();
  }

  QuickRequest crop() const { return QuickRequest{{QuickAction::Kind::Crop, {}}, {picture_}}; }
  // A label without a window comes back as a null pointer, which the tests use to check that a
  // window is absent.
  std::shared_ptr<testing::FakeWindow> window(const std::string& label) {
    return std::static_pointer_cast<testing::FakeWindow>(desktop_.get_window(label));
  }
  std::vector<std::string> jobs_sent() {
    std::vector<std::string> out;
    for (const auto& line : desktop_.journal) {
      if (line.starts_with("emit quick://jobs to ")) out.push_back(line.substr(21));
    }
    return out;
  }
  void advance(std::chrono::seconds span) {
    std::lock_guard lock(clock_mutex_);
    now_ += span;
  }
  bool exited() const {
    return std::find(desktop_.journal.begin(), desktop_.journal.end(), "exit 0") != desktop_.journal.end();
  }

  // Shared ownership, since the sleep hook keeps its own copy: a watcher can still read the flag
  // after the fixture is gone.
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  testing::ScopedDataHome data_{"mph-quick-queue"};
  testing::FakeDesktop desktop_;
  std::string picture_;
  std::mutex clock_mutex_;
  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
  std::vector<std::chrono::milliseconds> sleeps_;
};

// The Open request goes to the converter and warms up nothing, so two submissions give one
// warm-up, and it comes before the worker window.
TEST_F(QuickQueue, EachWorkerJobWarmsUpBeforeItsWindowIsBuilt) {
  desktop_.while_building = [this](testing::FakeWindow& window) {
    desktop_.journal.push_back("build " + window.label());
  };
  submit(desktop_, QuickRequest{{QuickAction::Kind::Open, {}}, {picture_}});
  submit(desktop_, crop());
  std::vector<std::string> steps;
  // The converter's own "build main" entry is left out here; only the order of worker steps
  // counts. The prefix would also let a "quick-job-" window through, so an unwanted second worker
  // would show up in the comparison.
  for (const auto& line : desktop_.journal) {
    if (line == "warm up worker" || line.starts_with("build quick")) steps.push_back(line);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"warm up worker", "build quick"}));
}

// Submitting is enough to make "quick" busy: no page has reported anything when the second crop
// arrives, yet it already gets another window.
TEST_F(QuickQueue, BusyQuickSendsTheNextJobToAWindowOfItsOwn) {
  submit(desktop_, crop());
  submit(desktop_, crop());
  auto first = window("quick");
  ASSERT_TRUE(first);
  // A worker does its job while hidden and without taking the focus, so its page has to keep
  // running at full speed although nobody sees it.
  EXPECT_FALSE(first->config().visible);
  EXPECT_FALSE(first->config().focus);
  EXPECT_TRUE(first->config().background_throttling_disabled);
  ASSERT_EQ(desktop_.built.size(), 2u);
  const std::string second = desktop_.built[1]->label();
  ASSERT_TRUE(second.starts_with("quick-job-"));
  EXPECT_EQ(jobs_sent(), (std::vector<std::string>{"quick", second}));

  // Each page collects exactly its own job, once; the converter window gets none.
  auto taken = invoke("quick", "take_quick_jobs");
  ASSERT_EQ(taken.value.size(), 1u);
  EXPECT_EQ(taken.value[0]["action"], json({{"action", "crop"}}));
  EXPECT_EQ(taken.value[0]["files"], json::array({picture_}));
  EXPECT_EQ(invoke("quick", "take_quick_jobs").value, json::array());
  EXPECT_EQ(invoke("main", "take_quick_jobs").value, json::array());
  auto own = invoke(second, "take_quick_jobs");
  ASSERT_EQ(own.value.size(), 1u);
  // The job window's label is the prefix plus the id of its job, which ties the window to the one
  // job it may collect.
  EXPECT_EQ(second, "quick-job-" + own.value[0]["id"].get<std::string>());

  // Done: the job window is destroyed, never closed; "quick" stays for the next job.
  EXPECT_TRUE(invoke(second, "quick_set_busy", {{"busy", false}}).ok);
  EXPECT_TRUE(desktop_.built[1]->destroyed);
  EXPECT_FALSE(desktop_.built[1]->closed);
  // The two kinds of worker end differently on the same call. "quick" only becomes free, so the
  // third crop reuses it and the number of built windows stays at two.
  invoke("quick", "quick_set_busy", {{"busy", false}});
  EXPECT_FALSE(first->destroyed);
  submit(desktop_, crop());
  EXPECT_EQ(desktop_.built.size(), 2u);
  EXPECT_EQ(jobs_sent().back(), "quick");
}

// A job's answer keeps its keys in order and its names in bytes: a Latin-1 name reaches the page in the
// reversible form the page sends back, never as a replacement character.
TEST_F(QuickQueue, AJobsFileNamedInBytesReachesThePageReversibly) {
  // The byte 0xE9 is a whole letter in Latin-1, but in UTF-8 it opens a three-byte sequence that
  // the dot cannot continue. The name is therefore not valid UTF-8 and could not be put into JSON
  // text as it stands.
  const std::string latin = (data_.base() / "caf\xe9.png").string();
  std::ofstream(latin) << "png";
  submit(desktop_, QuickRequest{{QuickAction::Kind::Crop, {}}, {latin}});
  auto taken = invoke("quick", "take_quick_jobs");
  ASSERT_EQ(taken.value.size(), 1u);
  EXPECT_EQ(taken.value[0]["files"], json::array({wire_bytes::encode(latin)}));
  EXPECT_EQ(wire_bytes::decode(taken.value[0]["files"][0].get<std::string>()), latin);
}

// The library's default JSON object sorts its keys, which would give action, files, id. Comparing
// the dumped text, not the parsed values, is what catches a change of order.
TEST(QuickJob, WrittenInThePagesOrder) {
  QuickJob job{"x", QuickAction{QuickAction::Kind::Trim, {}}.to_json(), {"/a"}};
  EXPECT_EQ(job.to_json().dump(), R"({"id":"x","action":{"action":"trim"},"files":["/a"]})");
}

// The jobs event goes out even though no window could be built. The label must be free again
// afterwards, or the next crop would be sent to a job window instead of "quick".
TEST_F(QuickQueue, FailedBuildStillWakesTheLabelAndFreesIt) {
  desktop_.build_failure = "no display";
  submit(desktop_, crop());
  EXPECT_EQ(jobs_sent(), std::vector<std::string>{"quick"});
  EXPECT_FALSE(is_busy(desktop_));
  desktop_.build_failure.clear();
  submit(desktop_, crop());
  EXPECT_TRUE(window("quick"));
}

TEST_F(QuickQueue, SetBusyFromOtherWindowsOnlyTouches) {
  // The second label has the job prefix but no UUID behind it, so it does not count as a worker;
  // otherwise a stray label could hold the process busy.
  for (const char* label : {"main", "quick-job-not-a-uuid"}) {
    EXPECT_TRUE(invoke(label, "quick_set_busy", {{"busy", true}}).ok);
    EXPECT_FALSE(is_busy(desktop_)) << label;
  }
  EXPECT_TRUE(desktop_.state<QuickState>().last_touch);
  // A UUID in braces is accepted as well. No job was submitted, so the busy state comes from this
  // call alone.
  invoke("quick-job-{0b8f6c3e-5a1d-4c2e-9f47-2d6a8b1e3c5f}", "quick_set_busy", {{"busy", true}});
  EXPECT_TRUE(is_busy(desktop_));
}

// The running job outlives the converter: its worker stays, and the process turns into a
// background launch with the Accessory policy, so it shows no presence while it finishes.
TEST_F(QuickQueue, ConverterClosingWhileBusyBecomesABackgroundLaunch) {
  submit(desktop_, crop());
  on_window_destroyed(desktop_, "main");
  EXPECT_TRUE(is_background_launch(desktop_));
  EXPECT_EQ(desktop_.activation_policy(), desktop::ActivationPolicy::Accessory);
  EXPECT_FALSE(window("quick")->destroyed);
}

// Same event with no job running: the hidden worker goes too, and the process does not enter
// background mode, so no idle watcher is needed to end it.
TEST_F(QuickQueue, ConverterClosingWhenIdleDestroysQuick) {
  submit(desktop_, crop());
  invoke("quick", "quick_set_busy", {{"busy", false}});
  auto quick = window("quick");
  on_window_destroyed(desktop_, "main");
  EXPECT_TRUE(quick->destroyed);
  EXPECT_FALSE(is_background_launch(desktop_));
}

TEST_F(QuickQueue, IdleWatcherExitsOnceSixtyWholeSecondsPassed) {
  // The fake clock runs the watcher at once; a busy worker holds it until it reports done.
  submit(desktop_, crop());
  set_background_launch(desktop_, true);
  // Each round takes at least 1 ms and moves the clock by 5 seconds, so these 200 ms allow up to
  // 200 rounds, about 16 minutes of fake time. That is far beyond the idle limit, so only the busy
  // worker can be what prevents the exit.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(exited());
  invoke("quick", "quick_set_busy", {{"busy", false}});
  // Waits in real time for the watcher's thread, for about 10 seconds at the most, and stops as
  // soon as the exit is in the journal.
  for (int i = 0; i < 2000 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(exited());
  std::lock_guard lock(clock_mutex_);
  for (auto span : sleeps_) EXPECT_EQ(span, std::chrono::seconds(5));
  // Busy time aside, the last touch (busy false) and the exit are 60 whole seconds apart: twelve checks.
  const auto& last = desktop_.state<QuickState>().last_touch;
  ASSERT_TRUE(last);
  // The clock moves only in the watcher's 5 second steps, so the difference is exact: at the
  // eleventh check 55 seconds have passed and the process stays, at the twelfth 60 have and it
  // exits.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(now_ - *last), std::chrono::seconds(60));
}

// One launch and what it should leave. The last two fields are the expected outcome, the ones
// before them set the scene, and the name becomes the end of the test's name, so it may hold only
// letters, digits and underscores and must be unique.
struct LaunchModeCase {
  std::string name;
  std::vector<std::string> args;
  bool pending_request;
  bool initial;
  bool busy_before;
  bool main_opens;
  bool background;
};

class LaunchModes : public QuickQueue, public ::testing::WithParamInterface<LaunchModeCase> {};

TEST_P(LaunchModes, WhatALaunchLeaves) {
  const auto& c = GetParam();
  if (c.busy_before) submit(desktop_, crop());
  if (c.pending_request) {
    auto folder = *shared::requests_folder();
    fs::create_directories(folder);
    // The request carries seconds since the Unix epoch from the real system clock; the fixture's
    // fake clock plays no part in its age.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::ofstream(folder / "r.json") << R"({"createdAt":)" << std::to_string(now)
                                     << R"(,"action":{"action":"crop"},"files":[")" << picture_ << "\"]}";
  }
  std::vector<std::string> argv = {"/app/Morphelio"};
  // "@" stands for the picture, whose path is known only once the fixture exists, long after the
  // table of cases was built.
  for (const auto& arg : c.args) argv.push_back(arg == "@" ? picture_ : arg);
  ASSERT_TRUE(handle_launch(desktop_, argv, "/", c.initial));
  EXPECT_EQ(bool(window("main")), c.main_opens);
  EXPECT_EQ(is_background_launch(desktop_), c.background);
  // A launch that brought work must have a worker window, whichever way the work came in. The
  // plain cases are left out, as they ask for none themselves.
  if (c.pending_request || !c.args.empty()) {
    EXPECT_TRUE(window("quick"));
  }
  if (c.pending_request) {
    // Claiming has to take the request out of the folder, or the next launch would run the same
    // job again.
    EXPECT_TRUE(fs::is_empty(*shared::requests_folder()));
  }
}

// The last two cases differ only in the initial flag, and the result flips. A first launch that
// finds a worker busy stays in the background, while a second one is taken as the user asking for
// the converter, so the main window opens and background mode is off.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchModes,
    ::testing::Values(LaunchModeCase{"plain", {}, false, true, false, true, false},
                      LaunchModeCase{"request_file", {}, true, true, false, false, true},
                      LaunchModeCase{"arguments", {"--mph-convert", "jpg", "--", "@"}, false, true, false, false, true},
                      LaunchModeCase{"initial_while_busy", {}, false, true, true, false, true},
                      LaunchModeCase{"second_while_busy", {}, false, false, true, true, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(QuickQueue, ReopenRules) {
  reopen(desktop_);
  EXPECT_TRUE(window("main"));
  // The first converter window has to go, or the last check would find it and say nothing about
  // the second reopen.
  window("main")->destroy();
  set_background_launch(desktop_, true);
  reopen(desktop_);
  EXPECT_FALSE(window("main"));
}

TEST_F(QuickQueue, OpenRequestsGoToTheConverter) {
  submit(desktop_, QuickRequest{{QuickAction::Kind::Open, {}}, {picture_}});
  EXPECT_TRUE(window("main"));
  EXPECT_FALSE(window("quick"));
  // The files wait until the converter's page asks for them and are handed out once; asking again
  // gives an empty array, not an error.
  EXPECT_EQ(invoke("main", "take_open_files").value, json::array({picture_}));
  EXPECT_EQ(invoke("main", "take_open_files").value, json::array());
}

// A worker hands the converter only files of the request it claimed, whatever else its page names.
TEST_F(QuickQueue, AWorkerOpensOnlyItsOwnRequestsFiles) {
  const std::string other = (data_.base() / "other.png").string();
  std::ofstream(other) << "png";
  // A file that exists but that no request names, so a refusal cannot be put down to a missing
  // file.
  const std::string key = (data_.base() / "id_rsa").string();
  std::ofstream(key) << "key";
  submit(desktop_, crop());
  submit(desktop_, QuickRequest{{QuickAction::Kind::Crop, {}}, {other}});
  const std::string second = desktop_.built[1]->label();
  // Before it claimed a request, a worker has nothing to hand on.
  ASSERT_TRUE(invoke("quick", "open_files_in_main_window", {{"files", {picture_}}}).ok);
  ASSERT_EQ(invoke("quick", "take_quick_jobs").value.size(), 1u);
  ASSERT_EQ(invoke(second, "take_quick_jobs").value.size(), 1u);
  // The opened list is what the converter finds when it collects its files after the call, in
  // place of any error: the command answers ok even when it drops every name.
  struct Case {
    std::string label;
    std::vector<std::string> files;
    std::vector<std::string> opened;
  };
  // Names are judged one by one, so a foreign file is dropped without losing the worker's own. The
  // first case also proves that the call made before claiming left nothing behind, since the
  // picture would turn up here. In the last one the picture belongs to the other worker's request
  // and is dropped.
  const std::vector<Case> cases = {
      {"quick", {key, "/etc/hostname", other}, {}},
      {"quick", {key, picture_, "/etc/hostname"}, {picture_}},
      {second, {picture_, other}, {other}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(invoke(c.label, "open_files_in_main_window", {{"files", c.files}}).ok) << c.label;
    EXPECT_EQ(invoke("main", "take_open_files").value, json(c.opened)) << c.label << ": " << json(c.files);
  }
}

TEST_F(QuickQueue, ReservationsAreTheWorkersAndStayInTheirFolder) {
  const std::string other = (data_.base() / "elsewhere.png").string();
  std::ofstream(other) << "png";
  submit(desktop_, crop());
  const json ask = {{"source", picture_}, {"extension", "png"}, {"compress", false}, {"folder", true}};
  EXPECT_EQ(invoke("main", "quick_reserve_output", ask).error, "Reserve outputs from the right-click worker");
  // This file lies right beside the picture, so the permission covers the requested file itself
  // and not its folder.
  json outside = ask;
  outside["source"] = other;
  EXPECT_EQ(invoke("quick", "quick_reserve_output", outside).error, "The original file is outside the permitted scope");

  auto reserved = invoke("quick", "quick_reserve_output", ask);
  ASSERT_TRUE(reserved.ok) << reserved.error;
  const std::string folder = (data_.base() / "photo").string();
  // A folder is named after the source without its extension, so photo.png gives "photo" and the
  // requested extension does not appear in the path.
  EXPECT_EQ(reserved.value, (json{{"path", folder}, {"folder", true}}));

  // The page's finished files may go below the reserved folder, not beside it.
  setenv("TMPDIR", data_.base().c_str(), 1);
  const fs::path temp = paths::private_temp_dir().value();
  for (const auto& [destination, ok] :
       {std::pair{folder + "/page 1.png", true}, {(data_.base() / "x.png").string(), false}}) {
    const fs::path staged = temp / ("quorvex-temp-" + new_uuid_v4() + ".png");
    std::ofstream(staged) << "png";
    auto committed =
        invoke("quick", "commit_conversion_output", {{"source", staged.string()}, {"destination", destination}});
    EXPECT_EQ(committed.ok, ok) << destination << ": " << committed.error;
  }
  unsetenv("TMPDIR");

  // A folder with content stays when discarded; an empty one goes.
  invoke("quick", "quick_discard_output", {{"path", folder}});
  EXPECT_TRUE(fs::exists(folder));
  // "photo" still exists with page 1.png inside, so the same request moves on to the first free
  // number, which starts at 2.
  auto empty = invoke("quick", "quick_reserve_output", ask);
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value["path"], folder + " (2)");
  invoke("quick", "quick_discard_output", {{"path", folder + " (2)"}});
  EXPECT_FALSE(fs::exists(folder + " (2)"));
}

// A worker that goes mid-job saved nothing in what it held: its names go with it, and the empty files that
// held them, so the next job gets the same name again.
TEST_F(QuickQueue, AWorkerThatGoesLetsGoOfItsNames) {
  submit(desktop_, crop());
  const json ask = {{"source", picture_}, {"extension", "jpg"}, {"compress", false}, {"folder", false}};
  auto reserved = invoke("quick", "quick_reserve_output", ask);
  ASSERT_TRUE(reserved.ok) << reserved.error;
  const std::string path = reserved.value["path"];
  // Reserving a file creates it empty at once, which keeps the name taken on disk as well as in
  // the list of held names.
  ASSERT_TRUE(fs::exists(path));
  EXPECT_TRUE(output_names::holds("quick", path));

  on_window_destroyed(desktop_, "quick");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(output_names::holds("quick", path));
  submit(desktop_, crop());
  auto again = invoke("quick", "quick_reserve_output", ask);
  ASSERT_TRUE(again.ok) << again.error;
  // The path comes back without a number, which needs both the file on disk and the held name to
  // be gone.
  EXPECT_EQ(again.value["path"], path);
  invoke("quick", "quick_discard_output", {{"path", path}});
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(QuickQueue, PageUpdatesStopShortAndTheTrackerFinishes) {
  submit(desktop_, crop());
  const json ask = {{"source", picture_}, {"extension", "jpg"}, {"compress", false}, {"folder", false}};
  auto reserved = invoke("quick", "quick_reserve_output", ask);
  ASSERT_TRUE(reserved.ok) << reserved.error;
  const std::string out = reserved.value["path"];
  struct Update {
    json fraction;
    std::int64_t completed;
  };
  // A completed value of -1 makes the check look at the total instead: a null fraction means an
  // unknown length, reported as total -1. Below zero is raised to 0, 1.5 is cut to 990 of 1000
  // because a page may not declare the output finished, and 0.2 afterwards stays at 990 because
  // progress does not go back.
  for (const auto& update : {Update{nullptr, -1}, Update{-1, 0}, Update{1.5, 990}, Update{0.2, 990}}) {
    invoke("quick", "quick_update_progress", {{"path", out}, {"fraction", update.fraction}, {"message", "m"}});
    auto counts = progress::counts(out);
    ASSERT_TRUE(counts);
    EXPECT_EQ(update.completed < 0 ? counts->total : counts->completed, update.completed) << update.fraction;
  }

  EXPECT_FALSE(FfmpegProgress::create(desktop_, {"-y", "-i"}));
  // The reserved source appears here only as the second input, behind a foreign one, and that is
  // not enough to get a tracker.
  EXPECT_FALSE(FfmpegProgress::create(desktop_, {"-i", "/not/reserved.png", "-i", picture_}));
  auto tracker = FfmpegProgress::create(desktop_, {"-y", "-i", picture_, out});
  ASSERT_TRUE(tracker);
  struct Line {
    std::string text;
    std::int64_t completed;
  };
  // A time before any length is known changes nothing, and neither does a length that is missing
  // or zero. In the line with two times the first one counts, and it is N/A. The last line gives
  // 110 seconds, past both the 100 and the 10 second lengths, so the count stops at the total of
  // 1000 instead of overshooting.
  for (const auto& line :
       {Line{"frame= 1 time=00:00:50.00", 990}, Line{"Duration: N/A, start: 0.000000", 990},
        Line{"Duration: 00:00:00.00, start: 0", 990},
        Line{"  Duration: 00:01:40.00, start: 0.000000, bitrate: 512 kb/s", 990},
        Line{"Duration: 00:00:10.00, start: 0", 990}, Line{"frame= 9 time=N/A speed=1x time=00:01:50.00", 990},
        Line{"frame= 9 time=00:01:50.00 speed=1x", 1000}}) {
    tracker->line(line.text);
    EXPECT_EQ(progress::counts(out)->completed, line.completed) << line.text;
  }
  // Releasing ends the progress but keeps the file, as the finished result; discarding would
  // remove an empty one.
  invoke("quick", "quick_release_output", {{"path", out}});
  EXPECT_FALSE(progress::counts(out));
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(QuickQueue, CancelFromTheFileManagerReachesTheReservingPage) {
  testing::PrivateBus bus;
  GDBusConnection* server = bus.connect();
  // The reservation below publishes its progress object on this connection, where the client then
  // finds it.
  progress::use_connection(server);
  submit(desktop_, crop());
  auto reserved = invoke("quick", "quick_reserve_output",
                         {{"source", picture_}, {"extension", "jpg"}, {"compress", false}, {"folder", false}});
  ASSERT_TRUE(reserved.ok) << reserved.error;
  GDBusConnection* client = bus.connect();
  GVariant* objects = g_dbus_connection_call_sync(
      client, g_dbus_connection_get_unique_name(server), progress::kManagerPath, "org.freedesktop.DBus.ObjectManager",
      "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  ASSERT_TRUE(objects);
  GVariantIter* iter = nullptr;
  g_variant_get(objects, "(a{oa{sa{sv}}})", &iter);
  const char* path = nullptr;
  GVariant* interfaces = nullptr;
  ASSERT_TRUE(g_variant_iter_next(iter, "{&o@a{sa{sv}}}", &path, &interfaces));
  // The path is only borrowed from the reply, so it is copied before the reply is released. The
  // interfaces value is a reference of its own and needs its own unref.
  const std::string object = path;
  g_variant_unref(interfaces);
  g_variant_iter_free(iter);
  g_variant_unref(objects);
  GVariant* answer = g_dbus_connection_call_sync(client, g_dbus_connection_get_unique_name(server), object.c_str(),
                                                 progress::kInterface, "Cancel", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  ASSERT_TRUE(answer);
  g_variant_unref(answer);
  auto events = desktop_.emitted_events();
  auto cancel = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.event == "quick://cancel"; });
  ASSERT_NE(cancel, events.end());
  EXPECT_EQ(cancel->payload, reserved.value["path"]);
  // The payload says which output to stop, and the journal says who was told: the event goes to
  // the worker that made the reservation.
  EXPECT_NE(std::find(desktop_.journal.begin(), desktop_.journal.end(), "emit quick://cancel to quick"),
            desktop_.journal.end());
  invoke("quick", "quick_discard_output", {{"path", reserved.value["path"]}});
  // Progress lets go of the connection before the test drops its own references and the bus goes
  // out of scope.
  progress::use_connection(nullptr);
  g_object_unref(client);
  g_object_unref(server);
}

TEST_F(QuickQueue, FfmpegFromTheWorkerDrivesItsOutputsProgressForward) {
  const std::string clip = (data_.base() / "clip.mp4").string();
  // Made in the private temporary folder, the one place a tool writes, and moved to the user's folder.
  const fs::path made_clip = paths::private_temp_dir().value() / ("clip-" + new_uuid_v4() + ".mp4");
  auto made = invoke(
      "main", "call_local_tool",
      {{"tool", "ffmpeg"},
       {"args",
        {"-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=25", made_clip.string()}},
       {"manualToolPath", ""}});
  ASSERT_TRUE(made.ok) << made.error;
  fs::rename(made_clip, clip);
  desktop_.fs_scope().allow_file(clip);  // the file the user chose
  submit(desktop_, QuickRequest{{QuickAction::Kind::Convert, "mkv"}, {clip}});
  auto reserved = invoke("quick", "quick_reserve_output",
                         {{"source", clip}, {"extension", "mkv"}, {"compress", false}, {"folder", false}});
  ASSERT_TRUE(reserved.ok) << reserved.error;
  const std::string out = reserved.value["path"];

  // Installed only after the clip was made, so the run being measured is the first one that gets a
  // tracker.
  install(desktop_);
  std::atomic<bool> done{false};
  std::vector<std::int64_t> seen;
  // Notes a count only when it differs from the last one. The list belongs to this thread until
  // the join, so the checks afterwards need no lock, and the flag has to be set before joining or
  // the join would never return.
  std::thread sampler([&] {
    while (!done.load()) {
      if (auto counts = progress::counts(out); counts && (seen.empty() || seen.back() != counts->completed)) {
        seen.push_back(counts->completed);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Read at its own pace, so the progress is seen on the way as well as at the end. It writes in the
  // private temporary folder, as a worker's page has it, and the progress is the reserved output's.
  const fs::path written = paths::private_temp_dir().value() / ("out-" + new_uuid_v4() + ".mkv");
  auto ran = invoke("quick", "call_local_tool",
                    {{"tool", "ffmpeg"},
                     {"args", {"-hide_banner", "-y", "-re", "-i", clip, "-c:v", "mpeg4", written.string()}},
                     {"manualToolPath", ""}});
  fs::remove(written);
  done.store(true);
  sampler.join();
  // Takes the tracker hook out of the tool runner before this test's desktop is destroyed, so a
  // later run cannot reach it.
  convert::set_ffmpeg_watch(nullptr);
  ASSERT_TRUE(ran.ok) << ran.error;
  EXPECT_EQ(progress::counts(out)->total, 1000);
  // FFmpeg's last time is the start of the last frame, one frame short of the whole; the release of the
  // output completes it.
  EXPECT_GE(progress::counts(out)->completed, 950);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
  // More than two different counts means at least one was seen between the first and the last.
  EXPECT_GT(seen.size(), 2u) << "no progress between the start and the end";
  invoke("quick", "quick_discard_output", {{"path", out}});
}

}  // namespace
}  // namespace mph::quick
