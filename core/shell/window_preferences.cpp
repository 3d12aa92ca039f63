#include "core/shell/window_preferences.h"

namespace mph::shell::window_preferences {

Result<desktop::WindowPtr> create_main_window(desktop::AppHandle& app, const desktop::WindowConfig& declared) {
  return app.build_window(declared);
}

}  // namespace mph::shell::window_preferences
