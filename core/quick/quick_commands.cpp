/*
 * Runs right-click requests in hidden worker windows and answers the commands their pages send.
 * enqueue stores a job under a window label and starts or wakes that window; the page takes the
 * job, reserves outputs, reports progress and finally clears its busy mark. QuickState ties this
 * together: workers_mutex guards the jobs, the busy labels and the claimed files, and touch_mutex
 * guards the time of the last activity. While the app runs in the background a watcher thread
 * reads both and quits once nothing is left to do. Outputs still held by a worker that disappears
 * are cleaned up when its window is destroyed.
 */
#include "core/quick/quick_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/base/uuid.h"
#include "core/base/window_labels.h"
#include "core/command/command.h"
#include "core/config/capabilities.h"
#include "core/convert/tool_runner.h"
#include "core/jobs/output_names.h"
#include "core/quick/ffmpeg_progress.h"
#include "core/quick/file_progress.h"
#include "core/quick/launch.h"
#include "core/quick/menu_manifest.h"
#include "core/quick/quick_state.h"
#include "core/quick/reserve.h"
#include "core/quick/shell_menu.h"
#include "core/scope/path_access.h"
#include "core/shell/notify.h"
#include "platform/desktop/main_thread.h"

namespace mph::quick {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kIdleCheck = std::chrono::seconds(5);
// Tested only at each kIdleCheck, so the quit can come some seconds after the limit has passed.
constexpr auto kIdleLimit = std::chrono::seconds(60);

// Both entries go under one lock, so no other thread sees a free label that still has a job
// waiting.
void release_label(QuickState& state, const std::string& label) {
  std::lock_guard lock(state.workers_mutex);
  state.workers.jobs.erase(label);
  state.workers.busy.erase(label);
}

// A reservation given up before anything was saved in it: its progress goes, and the empty file or folder
// that held the name with it. Anything the user or a tool put there meanwhile stays.
void discard_placeholder(const std::string& path) {
  progress::discard(path);
  std::error_code error;
  // rmdir refuses a folder with anything in it, and a file is removed only at size 0; that is how
  // content put there survives.
  if (fs::is_directory(path, error)) {
    (void)::rmdir(path.c_str());
  } else if (struct stat info{}; ::stat(path.c_str(), &info) == 0 && info.st_size == 0) {
    (void)::unlink(path.c_str());
  }
}

void enqueue(desktop::AppHandle& app, const QuickRequest& request) {
  // Needs no worker and no job, only the main window.
  if (request.action.kind == QuickAction::Kind::Open) return open_in_main_window(app, request.files);
  // Permitted before the worker exists, so its page finds the files open to it from the start.
  for (const auto& file : request.files) app.fs_scope().allow_file(file);
  QuickJob job{new_uuid_v4(), request.action.to_json(), request.files};
  auto& state = app.state<QuickState>();
  std::string label;
  {
    // Choosing the label and marking it busy happen under the same lock; otherwise two requests at
    // once could both take the quick worker. The first request gets that label, and one that
    // arrives while it is busy gets the job prefix plus its own id.
    std::lock_guard lock(state.workers_mutex);
    label = state.workers.busy.contains(std::string(labels::kQuick)) ? std::string(labels::kJobPrefix) + job.id
                                                                     : std::string(labels::kQuick);
    state.workers.busy.insert(label);
    // The job waits here until the page asks for it with take_quick_jobs, so it must be stored
    // before the window is started.
    state.workers.jobs[label] = std::move(job);
  }
  spdlog::info("[app_lib::quick] Starting right-click worker {}", label);
  // Holds its own copy of the label, since open_editor_window may run it after enqueue has
  // returned.
  auto start_worker = [&app, label] {
    auto& state = app.state<QuickState>();
    // Before the worker's window: what it starts runs while the worker's page loads.
    if (state.warm_up_worker) state.warm_up_worker(app);
    // The quick worker's window outlives its jobs, so it may still be there and is used again.
    if (!app.get_window(label)) {
      desktop::WindowConfig config;
      config.label = label;
      config.url = "index.html";
      config.title = "Morphelio";
      config.visible = false;
      config.focus = false;
      config.background_throttling_disabled = true;
      if (auto built = app.build_window(config); !built) {
        // Without this the label would stay busy with no window behind it, and the app would never
        // count as idle.
        release_label(state, label);
        if (state.close_editor_window) state.close_editor_window(app, label);
        spdlog::error("[app_lib::quick] Couldn't start the quick convert worker: {}", built.error());
      }
    }
    app.emit_to(label, "quick://jobs", nullptr);
  };
  // An edit's window comes first, drawn before the worker that fills it is started: building the worker's
  // web page holds the main thread for a while.
  if (state.open_editor_window && state.open_editor_window(app, label, request, start_worker)) return;
  start_worker();
}

bool stays_alive(desktop::AppHandle& app) {
  if (is_busy(app) || app.get_window(labels::kMain)) return true;
  auto& state = app.state<QuickState>();
  std::optional<std::chrono::steady_clock::time_point> last;
  {
    std::lock_guard lock(state.touch_mutex);
    last = state.last_touch;
  }
  // Without any recorded activity there is nothing to wait for.
  if (!last) return false;
  // Cut to whole seconds: 59.9 seconds count as 59 and keep the app alive, 60 end it.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(state.now() - *last);
  return whole < kIdleLimit;
}

void watch_idle(desktop::AppHandle& app) {
  auto& state = app.state<QuickState>();
  for (;;) {
    state.sleep(kIdleCheck);
    // Starts as true, so that a check that couldn't run on the main thread is not taken for
    // idleness.
    bool alive = true;
    (void)desktop::on_main_thread_and_wait<void>(app, [&]() -> Result<void> {
      alive = stays_alive(app);
      return {};
    });
    if (!alive) {
      spdlog::info("[app_lib::quick] Nothing left to do in the background; quitting");
      app.exit(0);
      return;
    }
  }
}

}  // namespace

nlohmann::ordered_json QuickJob::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["action"] = action;
  out["files"] = files;
  return out;
}

void touch(desktop::AppHandle& app) {
  auto& state = app.state<QuickState>();
  const auto now = state.now();
  // Taken after the clock was read, so it covers nothing but the assignment.
  std::lock_guard lock(state.touch_mutex);
  state.last_touch = now;
}

bool is_busy(desktop::AppHandle& app) {
  auto& state = app.state<QuickState>();
  {
    // Released before the notification service is asked, so the two never wait on each other.
    std::lock_guard lock(state.workers_mutex);
    if (!state.workers.busy.empty()) return true;
  }
  // An open permission question keeps a background launch alive too.
  return shell::notify::is_asking();
}

bool is_background_launch(desktop::AppHandle& app) { return app.state<QuickState>().background.load(); }

void set_background_launch(desktop::AppHandle& app, bool on) {
  app.state<QuickState>().background.store(on);
  // Switching off only clears the flag; the idle watch isn't told to stop, but it finds a main
  // window or a busy worker on its own.
  if (!on) return;
  (void)app.run_on_main_thread([&app] { app.set_activation_policy(desktop::ActivationPolicy::Accessory); });
  // Must come before the watcher starts: with no activity on record its first check could quit the
  // app.
  touch(app);
  // Detached and holding app by reference, so app has to outlive the thread.
  std::thread([&app] { watch_idle(app); }).detach();
}

void submit(desktop::AppHandle& app, const QuickRequest& request) {
  touch(app);
  enqueue(app, request);
}

// Waiting requests come first. With no main window open they turn the launch into a background
// one, so no window appears just for them. Only when there are none, and nothing runs in the
// background, does the main window open.
void reopen(desktop::AppHandle& app) {
  auto requests = claim_requests();
  if (!requests.empty()) {
    if (!app.get_window(labels::kMain) && !is_background_launch(app)) set_background_launch(app, true);
    for (const auto& request : requests) submit(app, request);
    return;
  }
  if (!is_background_launch(app) && !is_busy(app)) {
    (void)desktop::on_main_thread_and_wait<desktop::WindowPtr>(app, [&app] { return create_main_window(app); });
  }
}

void on_window_destroyed(desktop::AppHandle& app, const std::string& label) {
  if (label == labels::kMain) {
    // Running jobs go on without the main window, now under the idle watch. With none running, the
    // spare quick worker goes too.
    if (is_busy(app)) return set_background_launch(app, true);
    if (auto quick = app.get_window(labels::kQuick)) quick->destroy();
    return;
  }
  if (!labels::is_right_click_worker(label)) return;
  auto& state = app.state<QuickState>();
  release_label(state, label);
  if (state.close_editor_window) state.close_editor_window(app, label);
  // A worker that went mid-job saved nothing in what it still held.
  for (const auto& path : output_names::release_window(label)) discard_placeholder(path.string());
}

void install(desktop::AppHandle& app) {
  convert::set_ffmpeg_watch(
      [&app](const std::string& label, const std::vector<std::string>& args) -> convert::LineWatcher {
        // Runs of other windows get no watcher.
        if (!labels::is_right_click_worker(label)) return nullptr;
        auto tracker = FfmpegProgress::create(app, args);
        if (!tracker) return nullptr;
        // Shared, so that copies of the returned watcher feed the same tracker and its state
        // carries over from line to line.
        auto shared = std::make_shared<FfmpegProgress>(std::move(*tracker));
        return [shared](const std::string& line) { shared->line(line); };
      });
}

namespace {

// Files has no panel of its own for its extensions; an interactive enable that still leaves the menu off
// posts this, which shows nothing.
void show_management_interface() {}

void answer_status(const Call& call, bool enabled, json menu, bool interactive) {
  auto& app = call.app;
  auto status =
      shell_menu::set_enabled_with_approval(shell_menu::current(), enabled, std::move(menu), interactive,
                                            [&app] { (void)app.run_on_main_thread(show_management_interface); });
  if (!status) return call.fail(status.failure());
  call.ok(status->to_json());
}

}  // namespace

void update_shell_menu(const Call& call) {
  auto refreshed = shell_menu::refresh(shell_menu::current(), call.value("menu"));
  if (!refreshed) return call.fail(refreshed.failure());
  call.ok();
}

// built_in_menu sets the switches to true whatever the page sent, which matches the fixed true
// passed on here. It also refuses a menu that isn't an object before anything is changed.
void ensure_shell_menu(const Call& call) {
  auto menu = built_in_menu(call.value("menu"));
  if (!menu) return call.fail(menu.failure());
  answer_status(call, true, std::move(*menu), call.flag("interactive"));
}

// Always interactive, unlike ensure_shell_menu, where the page decides.
void set_shell_menu(const Call& call) { answer_status(call, call.flag("enabled"), call.value("menu"), true); }

void shell_menu_status(const Call& call) { call.ok(shell_menu::status(shell_menu::current()).to_json()); }

void take_open_files(const Call& call) {
  auto& state = call.app.state<QuickState>();
  // Held over both the copy and the clearing, so a file added meanwhile is neither lost nor handed
  // out twice. A second call gets an empty list.
  std::lock_guard lock(state.mutex);
  json files = state.open_files;
  state.open_files.clear();
  call.ok(files);
}

void open_files_in_main_window(const Call& call) {
  // Copied under the lock, so the file checks below, which may be slow, don't hold up other
  // workers.
  std::set<std::string> claimed;
  {
    auto& state = call.app.state<QuickState>();
    std::lock_guard lock(state.workers_mutex);
    if (auto found = state.workers.claimed.find(call.label); found != state.workers.claimed.end()) {
      claimed = found->second;
    }
  }
  // A worker hands on only files of the request it claimed, whatever else its page names.
  std::vector<std::string> regular;
  for (const auto& file : call.texts("files")) {
    std::error_code error;
    // Compared by path_key, the same form in which take_quick_jobs stored the claims, so another
    // spelling of a claimed file still matches.
    if (fs::path(file).is_absolute() && claimed.contains(path_key(file)) && fs::is_regular_file(file, error)) {
      regular.push_back(file);
    }
  }
  // Nothing left to open is no error, and the main window stays as it is.
  if (regular.empty()) return call.ok();
  open_in_main_window(call.app, regular);
  call.ok();
}

void quick_reserve_output(const Call& call) {
  const std::string source = call.text("source");
  std::error_code error;
  const bool regular = fs::is_regular_file(source, error);
  // The source must be an existing regular file and within reach of the calling window; both cases
  // give the same answer, so the page can't tell them apart.
  if (!regular || !scope::check_path(call.app, call.label, source, scope::Reach{.runtime = true})) {
    return call.fail(FailureKind::OutsideScope, "The original file is outside the permitted scope");
  }
  auto reserved =
      reserve_beside(call.label, source, call.text("extension"), call.flag("compress"), call.flag("folder"));
  if (!reserved) return call.fail(reserved.failure());
  auto& app = call.app;
  // The page may write only what was reserved: the single file, or the folder with its contents.
  if (reserved->folder) {
    app.fs_scope().allow_directory(reserved->path);
  } else {
    app.fs_scope().allow_file(reserved->path);
  }
  // Copied for the cancel callback, which runs after this call has ended. It tells the window that
  // made the reservation which output to stop.
  const std::string path = reserved->path;
  const std::string label = call.label;
  progress::start(path, [&app, label, path] { app.emit_to(label, "quick://cancel", path); });
  nlohmann::ordered_json out;
  out["path"] = path;
  out["folder"] = reserved->folder;
  call.ok(out);
}

// Only the window that reserved a name lets it go.
void quick_release_output(const Call& call) {
  const std::string path = call.text("path");
  // A name held by another window, or by none, leaves the progress alone, yet the call is still
  // answered with success.
  if (output_names::release(call.label, path)) progress::finish(path);
  call.ok();
}

void quick_discard_output(const Call& call) {
  const std::string path = call.text("path");
  // Differs from quick_release_output in that the placeholder on disk goes as well, as far as it
  // is still empty.
  if (output_names::release(call.label, path)) discard_placeholder(path);
  call.ok();
}

void quick_notify(const Call& call) {
  std::optional<std::string> reveal;
  // A relative or missing path is dropped and the notice goes out without it.
  if (auto given = call.opt_text("reveal"); given && fs::path(*given).is_absolute()) {
    std::error_code error;
    if (fs::exists(*given, error)) reveal = *given;
  }
  // A key is the window's own: another worker's notices are never replaced.
  std::optional<std::string> key;
  // The line break keeps label and key apart: key a of the quick worker becomes quick, a line
  // break, a.
  if (auto given = call.opt_text("key")) key = call.label + "\n" + *given;
  shell::notify::deliver(call.app, call.text("title"), call.text("body"), reveal, std::move(key));
  call.ok();
}

void quick_update_progress(const Call& call) {
  const std::string path = call.text("path");
  spdlog::info("[app_lib::quick] Right-click conversion {}: {}", path, call.text("message"));
  const bool reserved = output_names::holds(call.label, path);
  // A fraction that is missing, infinite or not a number leaves the progress as it was. Others are
  // clamped: 1.0 becomes 0.99 and -0.2 becomes 0.
  const auto fraction = call.opt_number("fraction");
  // A page never shows an output complete; only releasing it does.
  if (reserved && fraction && std::isfinite(*fraction)) progress::set(path, std::clamp(*fraction, 0.0, 0.99));
  call.ok();
}

void quick_set_busy(const Call& call) {
  auto& app = call.app;
  touch(app);
  const std::string& label = call.label;
  // Other windows are answered but can't mark anything busy; their call only counts as activity.
  if (!labels::is_right_click_worker(label)) return call.ok();
  auto& state = app.state<QuickState>();
  if (call.flag("busy")) {
    std::lock_guard lock(state.workers_mutex);
    state.workers.busy.insert(label);
    return call.ok();
  }
  // Frees the label for the next request. The quick worker's window is kept for it, while a window
  // made for a single job is destroyed below.
  release_label(state, label);
  if (state.close_editor_window) state.close_editor_window(app, label);
  spdlog::info("[app_lib::quick] Finished right-click worker {}", label);
  // Destroyed, not closed: the page gets no say in it.
  if (label != labels::kQuick) {
    (void)app.run_on_main_thread([&app, label] {
      // Looked up again on the main thread, as it may be gone by then.
      if (auto window = app.get_window(label)) window->destroy();
    });
  }
  call.ok();
}

// Hands the window its waiting job, in an array of one or none. The job is erased with that, so a
// page that asks twice gets an empty array the second time, while its label stays busy until the
// page reports otherwise.
void take_quick_jobs(const Call& call) {
  touch(call.app);
  auto& state = call.app.state<QuickState>();
  nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
  std::lock_guard lock(state.workers_mutex);
  if (auto found = state.workers.jobs.find(call.label); found != state.workers.jobs.end()) {
    auto& claimed = state.workers.claimed[call.label];
    // A new job replaces the claims of the one before; files of an earlier request can no longer
    // be handed to the main window.
    claimed.clear();
    for (const auto& file : found->second.files) claimed.insert(path_key(file));
    jobs.push_back(found->second.to_json());
    state.workers.jobs.erase(found);
  }
  call.ok(jobs);
}

// This command and the three after it do nothing but refuse, whatever their arguments.
void quick_workflow_started(const Call& call) {
  call.fail(FailureKind::Failed, "Only the real test worker may report a job");
}
void quick_workflow_finished(const Call& call) {
  call.fail(FailureKind::Failed, "Only the real test worker may finish a job");
}
void quick_workflow_cleanup(const Call& call) {
  call.fail(FailureKind::Failed, "Right-click workflow testing is not enabled");
}

void quick_workflow_run(const Call& call) {
  call.fail(FailureKind::Failed, "Right-click workflow testing is not enabled");
}

}  // namespace mph::quick
