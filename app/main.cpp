// Morphelio's entry: a one-shot conversion helper, or the desktop application.
#include <iostream>
#include <string>
#include <vector>

#include "core/base/native_log.h"
#include "core/base/startup_trace.h"
#include "core/convert/helper.h"
#include "core/shell/startup.h"
#include "platform/desktop/gtk/gtk_platform.h"

int main(int argc, char** argv) {
  mph::startup_trace::mark("main");
  std::vector<std::string> args(argv, argv + argc);
  // Before anything touches the display or the session bus.
  if (mph::convert::run_conversion_helper_if_requested(args, std::cout)) return 0;
  mph::native_log::install();
  auto platform = mph::desktop::gtk::make_platform(args);
  mph::startup_trace::mark("platform-made");
  return mph::shell::run(*platform, args);
}
