// Progress on reserved outputs, published on the session bus so the file manager can draw it on the file
// and cancel from there: one object per output below /io/morphelio/Morphelio/FileProgress, interface
// io.morphelio.Morphelio.FileProgress1 (Uri, Total, Completed, Cancellable; Cancel()).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mph::quick::progress {

inline constexpr const char* kManagerPath = "/io/morphelio/Morphelio/FileProgress";
inline constexpr const char* kInterface = "io.morphelio.Morphelio.FileProgress1";

using CancelAction = std::function<void()>;

// Indeterminate (total -1) until the first update; replaces any progress the path had.
void start(const std::string& path, CancelAction on_cancel);
// Thousandths of the whole, never backwards; paths without progress are ignored. An output whose placeholder
// was there at the start and is gone now (deleted, or moved to the Trash) is no longer wanted: its job is cancelled,
// once, as from the menu.
void set(const std::string& path, double fraction);
// The same for an output found gone at its save, whatever progress it had.
void abandon(const std::string& path);
// Shows the output complete and withdraws it a little later, so the file manager can show it done.
void finish(const std::string& path);
// Withdraws at once.
void discard(const std::string& path);

// Puts the object manager on the session bus, so a file manager that asks before the first output (or
// before the application has taken its name) finds it there, empty. Called before the name is taken.
void publish();

// Publishes on this connection from now on (tests bring their own bus); nullptr for none.
void use_connection(void* connection);

struct Counts {
  std::int64_t total = -1;
  std::int64_t completed = 0;
};
std::optional<Counts> counts(const std::string& path);

}  // namespace mph::quick::progress
