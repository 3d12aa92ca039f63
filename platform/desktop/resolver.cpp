#include <atomic>

#include <spdlog/spdlog.h>

#include "platform/desktop/desktop.h"

namespace mph::desktop {

struct Resolver::Channel {
  Sink sink;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(Sink sink) : channel_(std::make_shared<Channel>()) { channel_->sink = std::move(sink); }

void Resolver::resolve(const Json& value) const {
  if (!channel_ || channel_->answered.exchange(true)) {
    spdlog::warn("an IPC command answered twice; the later answer is dropped");
    return;
  }
  channel_->sink(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Resolver::reject(std::string_view sentence) const {
  if (!channel_ || channel_->answered.exchange(true)) {
    spdlog::warn("an IPC command answered twice; the later answer is dropped");
    return;
  }
  channel_->sink(false, std::string(sentence));
}

bool Resolver::answered() const { return channel_ && channel_->answered.load(); }

std::string_view plugin_name(Plugin plugin) {
  switch (plugin) {
    case Plugin::SingleInstance: return "single-instance";
    case Plugin::Updater: return "updater";
    case Plugin::Http: return "http";
    case Plugin::Opener: return "opener";
    case Plugin::Os: return "os";
    case Plugin::Store: return "store";
    case Plugin::Shell: return "shell";
    case Plugin::Dialog: return "dialog";
    case Plugin::Fs: return "fs";
  }
  return "unknown";
}

}  // namespace mph::desktop
