// Text widths in the interface font Files draws its menus with: the "font-name" of
// org.gnome.desktop.interface when that schema is installed, else "Sans 11".
#pragma once

#include <memory>

#include "finder-extension/core/finder_core.h"

namespace mph::finder {

std::unique_ptr<TextMeasurer> interface_font_measurer();

}  // namespace mph::finder
