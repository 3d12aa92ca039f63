/*
 * Runs the setup callback, if one is set, and ends the process when it fails.
 */
#include "platform/desktop/setup_step.h"

#include <cstdio>
#include <cstdlib>

namespace mph::desktop {

void run_setup_step(const SetupHandler& setup, AppHandle& app) {
  if (!setup) return;
  if (auto done = setup(app); !done) {
    std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
    // _Exit need not flush open streams, so this comes first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

}  // namespace mph::desktop
