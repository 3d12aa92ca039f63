// Desktop notifications: posted over the session bus to the desktop's notification server when right-click
// work finishes; clicking one shows its file in the file manager.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/desktop.h"

namespace mph::command {
struct Call;
}
namespace mph::shell {
using command::Call;
}

namespace mph::shell::notify {

struct Notice {
  std::string title;
  std::string body;
  std::optional<std::string> reveal;  // absolute, existing
  // Notices of one key replace each other on the desktop: a job's "Converting…" gives way to its outcome.
  std::optional<std::string> key;
};

// What the state machine needs of the desktop; the real one talks to org.freedesktop.Notifications.
class Port {
 public:
  virtual ~Port() = default;
  virtual bool from_bundle() const = 0;
  // Whether the server answers; `done` may run on any thread.
  virtual void ask(std::function<void(bool answered)> done) = 0;
  // Never blocks.
  virtual void post(const Notice& notice) = 0;
  // Whether the server answers within the limit.
  virtual bool server_answers(std::chrono::milliseconds limit) = 0;
  virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

// Replaces the port (tests); also resets the permission to not asked.
void use_port(std::shared_ptr<Port> port);
// The desktop's port on a given session-bus connection (a GDBusConnection); clicks on its notices reveal
// their file through the file manager on the same bus.
std::shared_ptr<Port> bus_port(void* connection, bool from_bundle);

// Installs the handler that reveals a file when its notification is clicked.
void install(desktop::AppHandle& app);

// Shows the notice, holds it (the newest three) while permission is asked, or drops it once refused.
void deliver(desktop::AppHandle& app, std::string title, std::string body, std::optional<std::string> reveal,
             std::optional<std::string> key = std::nullopt);
void request_permission();
// "allowed", "denied", "not_determined" or "unavailable"; waits up to 3 seconds for the server.
std::string permission();
// A request for permission is open and younger than 300 seconds.
bool is_asking();
// How long a question nobody answers keeps a background launch alive: the permission question, and a
// right-click worker's prompt.
inline constexpr auto kAskingLimit = std::chrono::seconds(300);

// The body the server gets, its text as written: "a < b" as "a &lt; b" (the servers' markup would read it), an
// apostrophe as itself.
std::string escaped_body(const std::string& body);

void open_notification_settings(const Call& call);
void notification_permission(const Call& call);
void request_notification_permission(const Call& call);

}  // namespace mph::shell::notify
