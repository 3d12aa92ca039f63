// The generated application context: configuration, window capabilities and embedded assets.
#pragma once

#include "core/config/app_config.h"
#include "core/config/assets/assets.h"
#include "core/config/capabilities.h"

namespace mph::config {

struct Context {
  const AppConfig* config;
  const Capabilities* capabilities;
  const assets::Assets* assets;
};

// Builds the context; start-up runs it on a thread of its own with an 8 MiB stack.
Context generate_context();

}  // namespace mph::config
