// The operating system as pages may read it: injected into every page at document start, and answered by
// "plugin:os|platform" ("linux"), "version" (the kernel's release), "arch" (the processor, "x86_64") and
// "locale" (the user's language tag, "de-AT", or null under the C locale).
#pragma once

#include "platform/desktop/desktop.h"

namespace mph::desktop {

// {platform, family, arch, version, eol, exeExtension, locale}, as the page's OS information carries it.
Json os_info();

}  // namespace mph::desktop
