#include "core/shell/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <gio/gio.h>

#include <spdlog/spdlog.h>
#include <sys/utsname.h>

#include "core/base/startup_trace.h"
#include "core/base/text.h"
#include "core/base/window_labels.h"
#include "core/convert/output_commit.h"
#include "core/convert/temp_files.h"
#include "core/jobs/conversion_jobs.h"
#include "core/jobs/output_names.h"
#include "core/previews/editor_hooks.h"
#include "core/previews/editor_windows.h"
#include "core/previews/encoder_formats.h"
#include "core/quick/file_progress.h"
#include "core/quick/launch.h"
#include "core/quick/quick_commands.h"
#include "core/quick/quick_state.h"
#include "core/quick/requests.h"
#include "core/shell/dispatcher.h"
#include "core/shell/events.h"
#include "core/shell/notify.h"
#include "core/shell/relays.h"
#include "core/shell/window_preferences.h"
#include "core/tools/detection.h"
#include "core/tools/locations.h"
#include "core/tools/tool_archive.h"
#include "core/tools/tool_state.h"
#include "editor/decoders/decoders.h"
#include "platform/desktop/origin.h"
#include "platform/desktop/runtime.h"

namespace mph::shell {
namespace {

constexpr int kNewestTexLiveYear = 2023;
constexpr int kOldestTexLiveYear = 2000;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// TeX Live names its binary folder after the processor and the system.
std::string texlive_platform() {
  utsname name{};
  uname(&name);
  return std::string(name.machine) == "aarch64" ? "aarch64-linux" : "x86_64-linux";
}

// Connecting to the session bus takes several round trips to its daemon, and the single-instance registration
// would make them on the main thread. Made on a thread of its own while the rest of the start-up goes on, the
// registration finds the connection made or nearly so: GLib shares one connection per bus and a second caller
// waits for the first. The connection is kept for the process's life, as the registration keeps it anyway; a
// failure is the registration's to report.
void connect_session_bus_early() {
  // Without an address the connection would be launched, which the registration decides on alone.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  std::thread([] {
    GError* error = nullptr;
    if (!g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) g_clear_error(&error);
  }).detach();
}

// A right-click job checks the tools its files need before it converts. FFmpeg and ImageMagick serve most
// of them: looked for as the worker's window opens, while its page loads, the job finds them kept. The
// document tools are looked for only by a job that needs them, as LibreOffice alone takes seconds to start.
void warm_up_worker(desktop::AppHandle& app) {
  desktop::runtime::spawn_blocking([&app] { (void)tools::detected_tools_among(app, {"ffmpeg", "magick"}); });
}

// The edits that open an editor window: it is on screen from the request on, and the worker fills it.
// An edit's window waits to be drawn: the decoders' loading waits for it too (see setup_app).
std::atomic<bool> opening_window_waits{false};

bool open_editor_window(desktop::AppHandle& app, const std::string& label, const quick::QuickRequest& request,
                        std::function<void()> then) {
  using Kind = quick::QuickAction::Kind;
  const auto& action = request.action;
  const bool edited = action.kind == Kind::Crop || action.kind == Kind::Trim ||
                      (action.kind == Kind::Compress && action.payload == "adjust");
  if (!edited || request.files.empty()) return false;
  opening_window_waits.store(true);
  previews::show_opening_editor(app, label, request.files.front(), [then = std::move(then)] {
    editor::decoders::preload();
    then();
  });
  return true;
}

void close_editor_window(desktop::AppHandle& app, const std::string& label) {
  previews::close_opening_editor(app, label);
}

}  // namespace

std::vector<std::string> search_path_folders() {
  std::vector<std::string> folders = {"/usr/local/bin", "/opt/homebrew/bin", "/Library/TeX/texbin"};
  const std::string platform = texlive_platform();
  for (int year = kNewestTexLiveYear; year >= kOldestTexLiveYear; --year) {
    folders.push_back("/usr/local/texlive/" + std::to_string(year) + "/bin/" + platform);
  }
  return folders;
}

std::string extended_path(std::optional<std::string_view> old_path, std::optional<std::string_view> shim_dir) {
  std::string path;
  if (shim_dir) path.append(*shim_dir).append(":");
  for (const auto& folder : search_path_folders()) path.append(folder).append(":");
  path.append(old_path.value_or(""));
  return path;
}

std::optional<std::string> bundle_shim_dir() {
  auto folder = tools::bundle_shim_dir();
  if (!folder) return std::nullopt;
  return folder->string();
}

void run_on_dedicated_thread(std::size_t stack_bytes, const char* name, void (*work)()) {
  struct Job {
    const char* name;
    void (*work)();
  } job{name, work};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    auto* job = static_cast<Job*>(data);
    char short_name[16] = {};  // the kernel keeps 15 bytes of a thread's name
    std::snprintf(short_name, sizeof short_name, "%s", job->name);
    pthread_setname_np(pthread_self(), short_name);
    job->work();
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, body, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
}

const config::Context& build_context_on_large_stack() {
  static config::Context context;
  run_on_dedicated_thread(kContextStackBytes, "generated quorvex context creation", [] {
    try {
      context = config::generate_context();
    } catch (...) {
      std::fputs("the generated Quorvex `Context` panicked during creation\n", stderr);
      std::_Exit(101);
    }
  });
  return context;
}

Result<void> setup_app(desktop::AppHandle& app, const std::vector<std::string>& argv) {
  startup_trace::mark("setup");
  notify::install(app);
  quick::install(app);
  std::error_code no_cwd;
  auto launched = quick::handle_launch(app, argv, std::filesystem::current_path(no_cwd), true);
  startup_trace::mark("launch-handled");
  // The decoders' libraries load on their own thread while the first page loads. Not earlier: the loader
  // holds its lock throughout, and the toolkit's and WebKit's start open libraries of their own. A launch
  // for right-click jobs alone opens them only when a job first needs them (a probe of a sound or a film):
  // a picture's job never does, and loading them would take the processor from its page and its tool. An
  // edit's window, whose first frame opens the toolkit's own modules, starts them once it is drawn.
  if (!quick::is_background_launch(app) && !opening_window_waits.load()) editor::decoders::preload();
  // Only the instance that goes on gets here: what an instance that crashed or was killed left in the temporary
  // folder goes now, not never. After the first page has started loading, so it does not hold that up, and
  // still before any command: the page's calls are taken from the event loop, which this step holds.
  // What an instance that died left running goes first, so nothing it left writes on while its files go; then
  // what it half-saved, before this one starts its own.
  conversion_jobs::end_orphaned_groups();
  convert::remove_stale_temp_files();
  convert::remove_stale_staging_files();
  output_names::remove_stale_placeholders();
  // And what it half-installed: a download, an unpacked tool, an old copy moved aside.
  if (const auto tools = tools::tool_folder()) tools::remove_stale_install_files(*tools);
  if (const auto home = tools::home_dir()) tools::remove_stale_app_install_files(*home / "Applications");
  startup_trace::mark("stale-temp-files-swept");
  return launched;
}

void on_second_instance(desktop::AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd) {
  if (auto handled = quick::handle_launch(app, argv, cwd, false); !handled) {
    spdlog::error("[app_lib] Couldn't handle the app launch: {}", handled.error());
  }
}

int run(desktop::Platform& platform, const std::vector<std::string>& argv) {
  // Before any plugin or thread exists: every child process inherits this PATH.
  const char* inherited = std::getenv("PATH");
  std::optional<std::string_view> old_path;
  if (inherited && text::is_valid_utf8(inherited)) old_path = inherited;
  const auto shims = bundle_shim_dir();
  const std::string path = extended_path(old_path, shims ? std::optional<std::string_view>(*shims) : std::nullopt);
  if (setenv("PATH", path.c_str(), 1) != 0) {
    std::perror("failed to set environment variable PATH");
    std::abort();
  }
  connect_session_bus_early();

  auto builder = platform.builder();
  builder->single_instance(on_second_instance);
  builder->on_page_load([](desktop::AppHandle& app, desktop::Window& window, const desktop::PageLoadEvent& event) {
    previews::on_page_load(app, window, event);
    // The converter's first source probe also asks every encoder's pixel formats, 27 short FFmpeg runs. Once
    // the converter page stands, they run in the background, and that probe joins them or reads their answer.
    if (event.phase == desktop::PageLoadPhase::Finished && labels::is_main_window(window.label())) {
      // A launch for right-click jobs left the decoders unopened; the converter probes with them.
      editor::decoders::preload();
      previews::warm_encoder_pixels(tools::default_ffmpeg_executable());
    }
  });
  builder->on_window_event(route_window_event);
  for (auto plugin : {desktop::Plugin::Updater, desktop::Plugin::Http, desktop::Plugin::Opener, desktop::Plugin::Os,
                      desktop::Plugin::Store, desktop::Plugin::Shell}) {
    builder->plugin(plugin);
  }
  builder->manage(std::make_shared<tools::ToolState>());
  auto quick_state = std::make_shared<quick::QuickState>();
  quick_state->build_main_window = window_preferences::create_main_window;
  quick_state->warm_up_worker = warm_up_worker;
  quick_state->open_editor_window = open_editor_window;
  quick_state->close_editor_window = close_editor_window;
  builder->manage(std::move(quick_state));
  builder->manage(std::make_shared<WindowPreferences>());
  builder->manage(std::make_shared<SettingsState>());
  builder->manage(std::make_shared<LogState>());
  builder->manage(std::make_shared<UpdateState>());
  // Addresses of our own scheme reach the application as opened-URL events, not as launch arguments.
  std::vector<std::string> launch_args;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i == 0 || !desktop::is_app_url(argv[i])) launch_args.push_back(argv[i]);
  }
  builder->setup([launch_args](desktop::AppHandle& app) { return setup_app(app, launch_args); });
  builder->invoke_handler(dispatch_command);
  builder->plugin(desktop::Plugin::Dialog);
  builder->plugin(desktop::Plugin::Fs);

  startup_trace::mark("builder-ready");
  const config::Context& context = build_context_on_large_stack();
  startup_trace::mark("context-built");
  // Before the build takes the application's name: whoever sees the name on the bus finds the progress there.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) quick::progress::publish();
  auto app = builder->build(context);
  startup_trace::mark("app-started");
  if (!app) {
    std::fprintf(stderr, "error while running quorvex application: %s\n", app.error().c_str());
    return 1;
  }
  (*app)->set_activation_policy(desktop::ActivationPolicy::Prohibited);
  return (*app)->run(on_run_event);
}

}  // namespace mph::shell
