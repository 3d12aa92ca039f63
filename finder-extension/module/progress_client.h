// Follows the progress the application publishes on the session bus for each output it is writing, so the
// file manager can mark those files and offer to cancel them. GLib types stay inside the module.
#pragma once

#include <gio/gio.h>
// The umbrella header declares the entry points without C linkage of its own.
extern "C" {
#include <nautilus-extension.h>
}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mph::finder::module {

struct OutputProgress {
  std::string object_path;
  std::int64_t total = -1;  // -1 while indeterminate
  std::int64_t completed = 0;
};

// The application's well-known name and the manager's path; the application publishes at the same path.
inline constexpr const char* kApplicationName = "io.morphelio.Morphelio";
inline constexpr const char* kProgressManagerPath = "/io/morphelio/Morphelio/FileProgress";
inline constexpr const char* kProgressInterface = "io.morphelio.Morphelio.FileProgress1";

// Files calls in from its main thread; signals arrive on the context current when `start` ran.
class ProgressClient {
 public:
  static ProgressClient& instance();

  // Makes the object-manager client asynchronously, once; harmless to call again.
  void start();
  bool started() const;

  std::optional<OutputProgress> find(const std::string& uri);
  // Remembered weakly: a change of the file's progress asks Files to read its extension info again.
  void watch(NautilusFileInfo* file, const std::string& uri);
  void cancel(const std::string& object_path);

 private:
  ProgressClient() = default;
  struct State;
  State& state();
};

}  // namespace mph::finder::module
