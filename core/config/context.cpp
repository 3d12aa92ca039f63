/*
 * Gathers three addresses into a Context, which copies no data.
 */
#include "core/config/context.h"

namespace mph::config {

Context generate_context() { return Context{&app_config(), &capabilities(), &assets::embedded()}; }

}  // namespace mph::config
