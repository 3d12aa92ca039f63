/*
 * Carries an update from the question to the endpoint through download and installation to the
 * restart of the program. Shared progress lives in UpdateState: pages see it as a snapshot, and
 * publish changes it, raises the revision and sends the event. Two locks divide the work:
 * update_lock keeps checks and installations apart, while mutex guards the fields briefly and is
 * taken second. A check leaves a pending description, install consumes it and sets the relaunch
 * flag, and relaunch_after_exit acts on that flag once the application is shutting down. Failures
 * of the request, download or installation itself are mostly reported through the snapshot, not as
 * a failed result.
 */
#include "core/shell/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "core/base/store.h"
#include "core/command/command.h"
#include "core/config/app_config.h"
#include "core/jobs/conversion_jobs.h"
#include "core/shell/relays.h"
#include "core/shell/windows.h"
#include "core/tools/kit_folder.h"
#include "core/tools/locations.h"
#include "core/update/bundle_install.h"

extern char** environ;

namespace mph::shell {

namespace fs = std::filesystem;

// The shipped program asks the maker's endpoint and trusts the configured key; a program built for the
// loopback test kit takes both from the kit's folder, fixed at configure time.
UpdateState::UpdateState() {
  const auto& updater = config::app_config().updater;
  client.endpoint = std::string(updater.endpoints[0]);
  client.public_key = std::string(updater.pubkey);
  if (const auto kit = tools::loopback_kit_folder()) {
    std::ifstream in(*kit / "update.json", std::ios::binary);
    // Parsing without exceptions turns a missing or malformed file into a discarded value, which
    // is no object, so the configured endpoint and key stay. A key absent from a readable file
    // keeps its configured value too.
    const auto settings = nlohmann::json::parse(in, nullptr, false);
    if (settings.is_object()) {
      client.endpoint = settings.value("endpoint", client.endpoint);
      client.public_key = settings.value("pubkey", client.public_key);
    }
    client.ca_file = (*kit / "ca.pem").string();
  }
  managed = updater::managed_by_package(tools::bundle_contents_dir());
  clock = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before 1970 reads as 0, because stored_time rejects negative times.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  };
}

}  // namespace mph::shell

namespace mph::shell::updater {
namespace {

constexpr const char* kCheckFailed = "Couldn’t check for updates. Check your connection and try again.";
constexpr const char* kDownloadFailed =
    "The update couldn’t be downloaded or verified. Your app hasn’t changed. Try again.";
constexpr const char* kInstallFailed =
    "Couldn’t install the update. Close any other copies of Morphelio and try again.";
constexpr const char* kFinishConverting = "Finish converting and save your result before updating.";
constexpr const char* kFromPackageManager = "Your system’s package manager keeps Morphelio up to date.";
constexpr const char* kCheckAtStart = "check_updates_at_start";
constexpr const char* kLastAttempt = "desktop_update_last_attempt";
constexpr const char* kLastSuccess = "desktop_update_last_success";
constexpr std::int64_t kSuccessInterval = 86'400;
// One second short of an hour because this interval is compared inclusively: 3599 seconds after an
// attempt still counts as recent, 3600 does not. The success interval is exclusive, so a check is
// due again at exactly 86400.
constexpr std::int64_t kAttemptInterval = 3'599;

// In these phases check returns without asking and the update window refuses to close. "checking"
// is not among them, so the window can be closed during a check.
bool busy_phase(const std::string& phase) {
  return phase == "downloading" || phase == "verifying" || phase == "installing";
}

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

// The caller must hold state.mutex. A managed copy takes its version from the configuration,
// because check returns for it before current_version is filled in.
nlohmann::ordered_json snapshot_locked(const UpdateState& state) {
  nlohmann::ordered_json out;
  out["revision"] = state.revision;
  out["phase"] = state.managed ? "managed" : state.phase;
  out["currentVersion"] = state.managed ? std::string(config::app_config().version) : state.current_version;
  out["latestVersion"] = or_null(state.latest_version);
  out["notes"] = or_null(state.notes);
  out["downloaded"] = state.downloaded;
  out["total"] = or_null(state.total);
  out["error"] = or_null(state.error);
  return out;
}

// The one way the snapshot changes; the event leaves under the lock so that revisions arrive in order.
template <class Change>
nlohmann::ordered_json publish(desktop::AppHandle& app, Change change) {
  // The change runs while the mutex is held, so it should only edit the state it is given and not
  // call publish or snapshot itself.
  auto& state = app.state<UpdateState>();
  std::lock_guard lock(state.mutex);
  change(state);
  ++state.revision;
  auto copy = snapshot_locked(state);
  // The round trip through text turns the ordered object into the plain json type used for the
  // event; the returned copy keeps the order in which the keys were written.
  app.emit_to("update", "update://state", nlohmann::json::parse(copy.dump()));
  return copy;
}

void publish_error(desktop::AppHandle& app, const std::string& sentence) {
  publish(app, [&](UpdateState& s) {
    s.phase = "error";
    s.error = sentence;
  });
}

// An installation that did not happen leaves the update on offer, with the sentence that says why.
void publish_not_installed(desktop::AppHandle& app, const std::string& sentence) {
  publish(app, [&](UpdateState& s) {
    s.phase = "available";
    s.error = sentence;
  });
}

// A stored time counts only as a non-negative whole number.
std::optional<std::int64_t> stored_time(const store::Document& document, const char* key) {
  const auto value = document.get(key);
  // Fractions and strings are refused. An unsigned number too large for the signed type comes out
  // negative and is dropped by the test below.
  if (!value || !(value->is_number_unsigned() || value->is_number_integer())) return std::nullopt;
  const auto number = value->get<std::int64_t>();
  return number >= 0 ? std::optional(number) : std::nullopt;
}

bool recent(std::optional<std::int64_t> then, std::int64_t now, std::int64_t interval, bool inclusive) {
  // A time in the future, as after the clock was set back, does not count as recent; otherwise it
  // could hold off checks until the clock caught up.
  if (!then || *then > now) return false;
  return inclusive ? now - *then <= interval : now - *then < interval;
}

Result<void> save_time(store::Document& document, const char* key, std::int64_t when) {
  document.set(key, when);
  return document.save();
}

// The settings keep {"value": ...} per key; only a stored false turns the start-up check off.
bool checks_at_start() {
  auto settings = store::open("settings.json");
  if (!settings) return true;
  const auto stored = (*settings)->get(kCheckAtStart);
  if (!stored || !stored->is_object()) return true;
  const auto value = stored->find("value");
  // The order matters: get<bool> throws on any other type, so a value that is not a boolean has to
  // be caught first, and it leaves the check on.
  return value == stored->end() || !value->is_boolean() || value->get<bool>();
}

}  // namespace

nlohmann::ordered_json snapshot(desktop::AppHandle& app) {
  auto& state = app.state<UpdateState>();
  std::lock_guard lock(state.mutex);
  return snapshot_locked(state);
}

Result<nlohmann::ordered_json> check(desktop::AppHandle& app, bool force) {
  auto& state = app.state<UpdateState>();
  {
    std::lock_guard lock(state.mutex);
    // Answered before update_lock is taken, so a start-up check does not queue behind a running
    // download. The settings file is read only when the check is not forced.
    if (state.managed || busy_phase(state.phase) || (!force && !checks_at_start())) return snapshot_locked(state);
  }
  // Waits for its turn, unlike install, which gives up at once.
  std::unique_lock update_lock(state.update_lock);
  auto document = store::open("store.json");
  if (!document) return document.failure();
  auto& store = **document;
  if (!force) {
    const auto now = state.clock();
    if (recent(stored_time(store, kLastSuccess), now, kSuccessInterval, false) ||
        recent(stored_time(store, kLastAttempt), now, kAttemptInterval, true)) {
      std::lock_guard lock(state.mutex);
      return snapshot_locked(state);
    }
  }
  publish(app, [](UpdateState& s) {
    s.phase = "checking";
    s.error.reset();
    s.current_version = std::string(config::app_config().version);
  });
  // Stored before the request, so a failed request also holds back unforced checks for an hour. A
  // failure to save returns with the phase still at "checking"; the caller has to publish the
  // error.
  if (auto saved = save_time(store, kLastAttempt, state.clock()); !saved) return saved.failure();

  const std::atomic<bool> no_cancel{false};
  auto answer = update::check_endpoint(state.client, config::app_config().version, state.check_limit, no_cancel);
  if (!answer) {
    spdlog::warn("[app_lib::updater] Update check failed: {}", answer.error());
    // The details go to the log and the page gets a general sentence. The pending update and a
    // verified package from earlier survive, since they are replaced only after a good answer.
    return publish(app, [](UpdateState& s) {
      s.phase = "error";
      s.error = kCheckFailed;
    });
  }
  {
    std::lock_guard lock(state.mutex);
    // Both change under one lock, so install cannot pair the bytes of an earlier package with a
    // new description. An answer without an update clears the pending one.
    state.pending = *answer;
    state.verified_package.reset();
  }
  if (auto saved = save_time(store, kLastSuccess, state.clock()); !saved) return saved.failure();
  return publish(app, [&](UpdateState& s) {
    s.phase = answer->has_value() ? "available" : "current";
    s.latest_version = answer->has_value() ? std::optional((*answer)->version) : std::nullopt;
    s.notes = answer->has_value() ? (*answer)->notes : std::nullopt;
    s.error.reset();
    s.total.reset();
    s.downloaded = 0;
  });
}

void open_update_window(const Call& call) {
  desktop::WindowConfig config;
  config.label = "update";
  config.title = "Software update";
  config.width = 420;
  config.height = 460;
  config.resizable = false;
  config.center = true;
  if (auto opened = open_window(call.app, std::move(config)); !opened) return call.fail(opened.failure());
  if (call.flag("manual")) {
    auto* app = &call.app;
    // A thread of its own lets the command answer while the request is under way. It captures the
    // application's pointer and not the call, which may be gone by then.
    std::thread([app] {
      if (auto checked = check(*app, true); !checked) publish_error(*app, checked.error());
    }).detach();
  }
  call.ok();
}

void update_snapshot(const Call& call) { call.ok(snapshot(call.app)); }

void check_for_updates(const Call& call) {
  auto checked = check(call.app, call.flag("force"));
  if (!checked) {
    // The page would otherwise wait on "checking" for good.
    publish_error(call.app, checked.error());
    return call.fail(checked.failure());
  }
  call.ok(*checked);
}

Result<void> install(desktop::AppHandle& app) {
  auto& state = app.state<UpdateState>();
  // Does not wait: a second request during a check or installation is refused. The managed test
  // comes before the lock's result, so such a copy gets the package manager's sentence either way.
  std::unique_lock update_lock(state.update_lock, std::try_to_lock);
  if (state.managed) return fail(kFromPackageManager);
  if (!update_lock) return fail("An update is already in progress");
  if (state.converter_busy.load(std::memory_order_acquire)) return fail(kFinishConverting);
  std::optional<update::UpdateDescription> pending;
  std::optional<std::string> package;
  {
    // Takes out a package that an earlier call verified but could not install; with one in hand
    // the download is skipped.
    std::lock_guard lock(state.mutex);
    pending = state.pending;
    if (!pending) return fail("Check for an update first");
    package = std::exchange(state.verified_package, std::nullopt);
  }

  if (!package) {
    publish(app, [](UpdateState& s) {
      s.phase = "downloading";
      s.downloaded = 0;
      s.total.reset();
      s.error.reset();
    });
    std::uint64_t received = 0;
    auto last_report = std::chrono::steady_clock::now();
    const update::DownloadEvents events{
        [&](std::size_t piece, std::optional<std::uint64_t> total) {
          received += piece;
          const auto now = std::chrono::steady_clock::now();
          // Limits events to one per interval, but reports the piece that completes a known total
          // regardless. With a total of 1000 and quick pieces of 400, 400 and 200, only the last
          // is published, as 1000 of 1000.
          if (now - last_report >= state.progress_interval || (total && *total == received)) {
            publish(app, [&](UpdateState& s) {
              s.downloaded = received;
              s.total = total;
            });
            last_report = now;
          }
        },
        [&] { publish(app, [](UpdateState& s) { s.phase = "verifying"; }); }};
    const std::atomic<bool> no_cancel{false};
    auto downloaded = update::download_package(state.client, *pending, events, no_cancel);
    if (!downloaded) {
      spdlog::warn("[app_lib::updater] Signed update download failed: {}", downloaded.error());
      publish_not_installed(app, kDownloadFailed);
      return {};
    }
    package = std::move(downloaded).value();
  }

  std::optional<std::string> refusal;
  std::optional<conversion_jobs::UpdateReservation> reservation;
  // Asked again because a conversion may have begun during the download. The reservation then
  // stays in scope until this function returns, covering the whole installation.
  if (state.converter_busy.load(std::memory_order_acquire)) {
    refusal = kFinishConverting;
  } else if (auto reserved = conversion_jobs::reserve_update_install(); !reserved) {
    refusal = reserved.error();
  } else {
    reservation.emplace(std::move(reserved).value());
  }
  if (refusal) {
    {
      // The verified bytes go back, so the next try needs no download unless a successful check
      // comes in between.
      std::lock_guard lock(state.mutex);
      state.verified_package = std::move(package);
    }
    publish_not_installed(app, *refusal);
    return {};
  }

  publish(app, [](UpdateState& s) {
    s.phase = "installing";
    s.error.reset();
  });
  // The running program's path is taken before the swap: afterwards it names the removed old tree.
  std::error_code no_program;
  const fs::path running = fs::read_symlink("/proc/self/exe", no_program);
  const std::string executable = running.filename().string();
  Result<fs::path> target = state.bundle ? Result<fs::path>(*state.bundle)
                            : no_program ? Result<fs::path>(fail(no_program.message()))
                                         : bundle_path(running);
  Result<void> installed = fail("Could not find the installed app");
  try {
    if (target) {
      // The bytes leave the state for good here, so after a failed installation the next try
      // downloads again.
      const std::string bytes = std::move(*package);
      const fs::path bundle = *target;
      // get waits for the worker, which is why locals may be captured by reference, and rethrows
      // its exception here for the handler below.
      installed =
          std::async(std::launch::async, [&] { return update::install_bundle(bytes, bundle, executable); }).get();
    } else {
      installed = target.failure();
    }
  } catch (const std::exception& worker) {
    // The window must not be left in "installing", where it cannot close.
    publish_not_installed(app, kInstallFailed);
    return fail(worker.what());
  }
  if (!installed) {
    spdlog::warn("[app_lib::updater] Update installation failed: {}", installed.error());
    publish_not_installed(app, kInstallFailed);
    return {};
  }
  // Written before the flag: the release store pairs with the exchange in relaunch_after_exit, so
  // whoever sees the flag also sees this path.
  state.installed_program = *target / "Contents" / "MacOS" / executable;
  state.relaunch.store(true, std::memory_order_release);
  app.exit(0);
  return {};
}

void install_update(const Call& call) { call.answer(install(call.app)); }

void publish_update_activity(const Call& call) {
  call.app.state<UpdateState>().converter_busy.store(call.flag("busy"), std::memory_order_release);
  call.ok();
}

void on_window_event(desktop::AppHandle& app, desktop::Window& window, const desktop::WindowEvent& event) {
  if (window.label() == "update" && event.kind == desktop::WindowEventKind::CloseRequested && event.prevent_close) {
    auto& state = app.state<UpdateState>();
    std::lock_guard lock(state.mutex);
    if (busy_phase(state.phase)) *event.prevent_close = true;
  }
  if (window.label() == "update" && event.kind == desktop::WindowEventKind::Destroyed) {
    app.emit("update-window://closed", nullptr);
  }
  if (window.label() == "main" && event.kind == desktop::WindowEventKind::Destroyed) {
    // A destroyed converter window can no longer report that it is idle, and a leftover busy flag
    // would keep refusing installations.
    app.state<UpdateState>().converter_busy.store(false, std::memory_order_release);
  }
}

bool managed_by_package(const std::optional<fs::path>& contents) {
  std::error_code error;
  // With the error code overload, a folder that cannot be examined counts as unmarked instead of
  // throwing.
  return contents && fs::exists(*contents / "Resources" / kPackageMark, error);
}

Result<fs::path> bundle_path(const fs::path& executable) {
  // For "/apps/M.app/Contents/MacOS/M" the three steps give "/apps/M.app".
  const fs::path bundle = executable.parent_path().parent_path().parent_path();
  std::error_code error;
  if (bundle.extension() != ".app" || !fs::is_directory(bundle, error)) return fail("Could not find the installed app");
  return bundle;
}

Result<fs::path> bundle_path() {
  std::error_code error;
  const auto executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return bundle_path(executable);
}

Result<void> reopen(const fs::path& executable, std::chrono::milliseconds wait_for_exit) {
  auto bundle = bundle_path(executable);
  if (!bundle) return bundle.failure();
  const std::string path = (*bundle / "Contents" / "MacOS" / executable.filename()).string();
  // Tested before the fork, while the caller can still be told; a failed execve later goes
  // unreported.
  if (::access(path.c_str(), X_OK) != 0) return fail(fmt::format("{}: {}", path, std::strerror(errno)));
  // The new program must not find this one still holding the single-instance name, or it would hand its
  // launch to an application that is going away: it waits for the end of this process (the pipe's write
  // end closes with it) before it starts, for ten seconds at most.
  int gate[2];
  // Close-on-exec keeps the pipe out of started programs, so a child launched elsewhere does not
  // hold the write end open past this process.
  if (::pipe2(gate, O_CLOEXEC) != 0) return fail(std::string(std::strerror(errno)));
  // Prepared before the fork, because allocating memory in the child of a threaded process could
  // deadlock.
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const int timeout = static_cast<int>(wait_for_exit.count());
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(gate[0]);
    ::close(gate[1]);
    return fail(std::string(std::strerror(errno)));
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    ::close(gate[1]);
    if (::fork() != 0) ::_exit(0);  // the grandchild is adopted, so nobody has to wait for it
    ::setsid();
    // The child's own copy of the write end is closed by now, so the hang-up arrives once the old
    // process ends. A wait of 10 seconds becomes 10000 ms; zero skips the wait.
    pollfd closed{gate[0], POLLIN, 0};
    char ignored;
    if (timeout > 0 && ::poll(&closed, 1, timeout) > 0) (void)!::read(gate[0], &ignored, 1);
    const int input = ::open("/dev/null", O_RDONLY);
    if (input >= 0) ::dup2(input, 0);
    ::execve(path.c_str(), argv, environ);
    ::_exit(127);
  }
  ::close(gate[0]);
  // Only the first child is waited for, and it exits straight after its own fork, so this does not
  // last as long as the timeout.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Left open on purpose: it closes when this process ends, which lets the new program start.
  (void)gate[1];
  return {};
}

void relaunch_after_exit(desktop::AppHandle& app) {
  auto& state = app.state<UpdateState>();
  // The exchange clears the flag, so a second call starts nothing. Call this near the end of the
  // process, since the new program waits for that end.
  if (!state.relaunch.exchange(false, std::memory_order_acq_rel)) return;
  const auto reopened = reopen(state.installed_program, std::chrono::seconds(10));
  if (!reopened) {
    spdlog::error("[app_lib::updater] The update is installed, but the app could not reopen: {}", reopened.error());
  }
}

}  // namespace mph::shell::updater
