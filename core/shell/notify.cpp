/*
 * Sends desktop notices over the session bus once a notification server has answered a probe, and
 * reveals a notice's file when it is clicked. Notices enter through deliver(), which queues them
 * until the probe is answered, posts them once the state is Allowed and drops them once it is
 * Denied. The probe's callback settles the state and flushes the queue. Two process-wide
 * singletons, each with its own mutex, carry what is shared: one the state, queue and port, the
 * other the server's ids for files and keys. The permission lock is released before a probe or a
 * post goes out, because an answer may come back at once and take it again.
 */
#include "core/shell/notify.h"

#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/quick/shell_menu.h"
#include "core/shell/command_table.h"
#include "core/tools/locations.h"
#include "core/tools/reveal.h"

namespace mph::shell::notify {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Cap on the queue that deliver() fills before the answer: a fourth notice pushes out the oldest,
// so of notices 1 to 5 the last three remain.
constexpr std::size_t kHeldNotices = 3;
// Bounds both the asynchronous probe in ask() and the blocking one in permission(), so a server
// silent for this long counts as not answering.
constexpr auto kAnswerLimit = std::chrono::seconds(3);
constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";

// A request moves NotAsked to Asking, or straight to Denied when the port isn't from a bundle; the
// answer then moves Asking to Allowed or Denied. Only use_port() leads back to NotAsked.
enum class State { NotAsked, Asking, Allowed, Denied };

// Connects on the first call and keeps the result for the life of the process, a null from a
// failed connection included, which is why BusPort tests for null.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Posted notices by the server's id, for the click that reveals their file, and the last id of each key.
struct Reveals {
  std::mutex mutex;
  // Holds the path as the notice gave it; it is resolved at the click. A notice without a path
  // adds no entry.
  std::map<guint32, std::string> by_id;
  std::map<std::string, guint32> by_key;
};
// Allocated once and not freed, so a bus callback that runs while the process exits still finds a
// live mutex and maps.
Reveals& reveals() {
  static Reveals* instance = new Reveals();
  return *instance;
}

void on_action(GDBusConnection* bus, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer);

class BusPort final : public Port {
 public:
  // GDBus delivers the signal in the thread-default main context of the thread that subscribes, so
  // the thread that builds the port decides where clicks are handled. The reference keeps the
  // connection valid until the destructor has unsubscribed.
  BusPort(GDBusConnection* bus, bool from_bundle) : bus_(bus), from_bundle_(from_bundle) {
    if (bus_ && from_bundle_) {
      g_object_ref(bus_);
      subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kServer, "ActionInvoked", kServerPath, nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, on_action, nullptr, nullptr);
    }
  }
  // Mirrors the constructor's conditions. Unsubscribing comes first because it needs the
  // connection alive; a real subscription id is nonzero, so 0 means there is none.
  ~BusPort() override {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (bus_ && from_bundle_) g_object_unref(bus_);
  }

  bool from_bundle() const override { return from_bundle_; }

  // Any reply counts as permission; its contents are ignored. Without a bus `done` runs before
  // this returns, so the caller must not hold a lock that `done` takes.
  void ask(std::function<void(bool)> done) override {
    GDBusConnection* bus = bus_;
    if (!bus) return done(false);
    // The C callback carries a single pointer, so the function moves to the heap; the reply
    // handler takes ownership back and frees it whether the call worked or failed.
    auto* held = new std::function<void(bool)>(std::move(done));
    g_dbus_connection_call(
        bus, kServer, kServerPath, kServer, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::chrono::milliseconds(kAnswerLimit).count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
          GError* error = nullptr;
          // A timeout or an absent server arrives here as an error with a null answer, which
          // becomes `false` for the callback.
          GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) {
            spdlog::warn("[app_lib::shell_menu::notify] Notifications aren't available: {}", error->message);
            g_error_free(error);
          }
          if (answer) g_variant_unref(answer);
          (*callback)(answer != nullptr);
        },
        held);
  }

  void post(const Notice& notice) override {
    GDBusConnection* bus = bus_;
    if (!bus) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // By the notification specification `default` is the action a click on the notice itself
    // invokes, and on_action() accepts no other. Without a file no action is offered.
    if (notice.reveal) {
      g_variant_builder_add(&actions, "s", "default");
      g_variant_builder_add(&actions, "s", "Show");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("io.morphelio.Morphelio"));
    // Only the body is escaped, since the specification allows markup there and not in the title.
    const std::string body = escaped_body(notice.body);
    const std::string icon = tools::app_icon();
    // 0 asks for a new notice, and is also sent for a key with no recorded id. If a key's last
    // notice got id 1, sending 1 asks the server to replace it.
    guint32 replaces = 0;
    if (notice.key) {
      std::lock_guard lock(reveals().mutex);
      if (auto found = reveals().by_key.find(*notice.key); found != reveals().by_key.end()) replaces = found->second;
    }
    auto* posted = new Notice(notice);
    // The call consumes the floating parameters, and g_variant_new() uses up both builders, so
    // nothing here needs freeing. The copied notice belongs to the reply handler, because the
    // caller's may be gone when the reply arrives.
    g_dbus_connection_call(
        bus, kServer, kServerPath, kServer, "Notify",
        g_variant_new("(susssasa{sv}i)", "Morphelio", replaces, icon.c_str(), notice.title.c_str(), body.c_str(),
                      &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
          GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (!answer) return;
          guint32 id = 0;
          g_variant_get(answer, "(u)", &id);
          g_variant_unref(answer);
          std::lock_guard lock(reveals().mutex);
          if (notice->reveal) reveals().by_id[id] = *notice->reveal;
          if (notice->key) reveals().by_key[*notice->key] = id;
        },
        posted);
  }

  // Blocks the calling thread for up to `limit`, unlike ask(); an error of any kind counts as no
  // answer.
  bool server_answers(std::chrono::milliseconds limit) override {
    GDBusConnection* bus = bus_;
    if (!bus) return false;
    GVariant* answer = g_dbus_connection_call_sync(bus, kServer, kServerPath, kServer, "GetServerInformation", nullptr,
                                                   G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE,
                                                   static_cast<int>(limit.count()), nullptr, nullptr);
    if (!answer) return false;
    g_variant_unref(answer);
    return true;
  }

 private:
  GDBusConnection* bus_;
  bool from_bundle_;
  guint subscription_ = 0;
};

struct Permission {
  std::mutex mutex;
  State state = State::NotAsked;
  // Set on entering Asking, from the port's clock, so is_asking() must compare it with that same
  // clock.
  Clock::time_point asked_at;
  std::deque<Notice> pending;
  // Shared, so a caller that copied it out under the lock can go on using it after use_port() puts
  // in another.
  std::shared_ptr<Port> port;
};

Permission& permission_state() {
  static Permission* instance = new Permission();
  return *instance;
}

// The desktop's port is made on first use, so a process that never notifies never subscribes.
std::shared_ptr<Port>& port_of(Permission& held) {
  // The caller must hold `held.mutex`, since this may write the port. Outside a bundle
  // session_bus() isn't called, so no connection is opened.
  if (!held.port) {
    const bool bundled = quick::shell_menu::running_from_bundle().has_value();
    held.port = std::make_shared<BusPort>(bundled ? session_bus() : nullptr, bundled);
  }
  return held.port;
}

std::shared_ptr<Port> current_port() {
  auto& held = permission_state();
  std::lock_guard lock(held.mutex);
  return port_of(held);
}

// Doesn't check the permission state; its callers do so before they get here.
void post(const Notice& notice) {
  auto port = current_port();
  if (!port->from_bundle()) return;
  port->post(notice);
}

// Asks the file manager on the bus the click came from; elsewhere as the tools' reveal does.
void show_in_file_manager(GDBusConnection* bus, const fs::path& file) {
  // Needs an absolute path, which the canonical one from on_action() is, and escapes characters a
  // URI can't hold.
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) return;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  struct Target {
    fs::path file;
  };
  // Asynchronous with a limit of 5 seconds, so a slow file manager doesn't hold up the loop that
  // heard the click. The path travels along for the fallback.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Target> target(static_cast<Target*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) {
          g_variant_unref(reply);
          return;
        }
        // No file manager answers: the folder opens instead, off this thread.
        std::thread([file = target->file] { (void)tools::reveal_in_file_manager(file); }).detach();
      },
      new Target{file});
}

// The signal may concern another application's notice; the lookup by id filters those out.
void on_action(GDBusConnection* bus, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer) {
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  if (g_strcmp0(action, "default") != 0) return;
  // Copied out so that the lock is released before the file system and the bus are used.
  std::string path;
  {
    std::lock_guard lock(reveals().mutex);
    auto found = reveals().by_id.find(id);
    if (found == reveals().by_id.end()) return;
    path = found->second;
  }
  std::error_code error;
  // Resolves links and `..`, and fails when the file has gone since the notice was posted; the
  // click then does nothing.
  const auto canonical = fs::canonical(path, error);
  if (error) return;
  show_in_file_manager(bus, canonical);
}

}  // namespace

// A single pass, so the `&` of an entity it has just written isn't escaped again. Going byte by
// byte leaves UTF-8 intact, as no byte of a multi-byte character equals one of these three.
std::string escaped_body(const std::string& body) {
  // Only what the servers' markup would read: quotes and apostrophes as entities are shown as written by many.
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void use_port(std::shared_ptr<Port> port) {
  auto& held = permission_state();
  std::lock_guard lock(held.mutex);
  held.port = std::move(port);
  held.state = State::NotAsked;
  held.pending.clear();
}

std::shared_ptr<Port> bus_port(void* connection, bool from_bundle) {
  return std::make_shared<BusPort>(static_cast<GDBusConnection*>(connection), from_bundle);
}

void install(desktop::AppHandle&) {
  // On the main thread, so clicks are heard on the application's own loop.
  (void)current_port();
}

// The state becomes Asking under the lock before the probe starts, so repeated or simultaneous
// requests lead to one probe.
void request_permission() {
  auto& held = permission_state();
  std::shared_ptr<Port> port;
  {
    std::lock_guard lock(held.mutex);
    if (held.state != State::NotAsked) return;
    port = port_of(held);
    if (!port->from_bundle()) {
      held.state = State::Denied;
      return;
    }
    held.state = State::Asking;
    held.asked_at = port->now();
  }
  // Runs with the lock released: without a bus the callback runs right here and locks the same
  // mutex, which isn't recursive.
  port->ask([](bool answered) {
    auto& held = permission_state();
    std::deque<Notice> taken;
    {
      std::lock_guard lock(held.mutex);
      held.state = answered ? State::Allowed : State::Denied;
      // Taken out under the lock and posted after it, since post() locks the same mutex through
      // current_port().
      taken.swap(held.pending);
    }
    if (!answered) return;
    for (const auto& notice : taken) post(notice);
  });
}

void deliver(desktop::AppHandle&, std::string title, std::string body, std::optional<std::string> reveal,
             std::optional<std::string> key) {
  Notice notice{std::move(title), std::move(body), std::move(reveal), std::move(key)};
  auto& held = permission_state();
  std::unique_lock lock(held.mutex);
  switch (held.state) {
    case State::NotAsked:
    case State::Asking: {
      const bool ask = held.state == State::NotAsked;
      // Queued before the request is made, because an answer that comes at once flushes only what
      // is already waiting.
      held.pending.push_back(std::move(notice));
      while (held.pending.size() > kHeldNotices) held.pending.pop_front();
      lock.unlock();
      if (ask) request_permission();
      return;
    }
    case State::Allowed:
      lock.unlock();
      post(notice);
      return;
    case State::Denied: return;
  }
}

std::string permission() {
  auto& held = permission_state();
  std::shared_ptr<Port> port;
  State state;
  {
    std::lock_guard lock(held.mutex);
    port = port_of(held);
    state = held.state;
  }
  // Asked without the lock, as it can block and would hold up deliver(). It comes before the
  // state, so even an allowed permission reads as unavailable once the server is gone.
  if (!port->from_bundle() || !port->server_answers(kAnswerLimit)) return "unavailable";
  if (state == State::NotAsked || state == State::Asking) return "not_determined";
  return state == State::Denied ? "denied" : "allowed";
}

bool is_asking() {
  auto& held = permission_state();
  std::lock_guard lock(held.mutex);
  // Strictly less, so at exactly 300 seconds the question no longer counts as open, though the
  // state stays Asking and a late answer is still taken.
  return held.state == State::Asking && port_of(held)->now() - held.asked_at < kAskingLimit;
}

void open_notification_settings(const Call& call) {
  gchar* found = g_find_program_in_path("gnome-control-center");
  if (found) {
    gchar* argv[] = {found, const_cast<gchar*>("notifications"), nullptr};
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
    g_free(found);
  }
  call.ok();
}

void notification_permission(const Call& call) { call.ok(permission()); }

// Answers as soon as the request is made; the outcome is read later through
// notification_permission().
void request_notification_permission(const Call& call) {
  request_permission();
  call.ok();
}

}  // namespace mph::shell::notify
