/*
 * Delivers one command's answer through sinks kept in a shared channel. An answer, be it JSON, raw
 * bytes or a failure, first claims the channel's answered flag, so one reaches a sink and later
 * ones are logged and dropped. JSON whose strings need it is encoded before it is dumped to text.
 * Raw bytes go to their own sink if one was given, else they become a JSON array of numbers.
 */
#include <algorithm>
#include <array>
#include <atomic>

#include <spdlog/spdlog.h>

#include "core/base/wire_bytes.h"
#include "platform/desktop/desktop.h"

namespace mph::desktop {

namespace {

// "[0,255,...]" in one pass, without a value object per byte.
std::string byte_array_json(std::string_view bytes) {
  // Built once, on first use. An entry is a number with its comma, four characters at most as in
  // "255,", so there is no room for a terminator and the length must come from the byte's value.
  static const auto digits = [] {
    std::array<std::array<char, 4>, 256> table{};
    for (int value = 0; value < 256; ++value) {
      auto text = std::to_string(value) + ",";
      std::copy(text.begin(), text.end(), table[value].begin());
    }
    return table;
  }();
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  // Byte 7 appends 2 characters, 42 appends 3 and 200 appends 4.
  for (unsigned char byte : bytes) out.append(digits[byte].data(), byte < 10 ? 2 : byte < 100 ? 3 : 4);
  if (bytes.empty()) {
    out.push_back(']');
  } else {
    // The last number's comma becomes the bracket: "[1,2," ends as "[1,2]".
    out.back() = ']';
  }
  return out;
}

}  // namespace

struct Resolver::Channel {
  Sink sink;
  BytesSink bytes;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(Sink sink, BytesSink bytes) : channel_(std::make_shared<Channel>()) {
  channel_->sink = std::move(sink);
  channel_->bytes = std::move(bytes);
}

void Resolver::resolve(const Json& value) const {
  // The encoding works in place, so only a value that needs it is copied. The replace handler
  // keeps invalid UTF-8 from making dump throw.
  if (!wire_bytes::needs_encoding(value)) return send_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  Json sent = value;
  wire_bytes::encode_strings(sent);
  send_text(sent.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Names in a key-ordered answer are bytes like any other: the same encoding, so the page gets them back exact.
void Resolver::resolve_ordered(const OrderedJson& value) const {
  if (!wire_bytes::needs_encoding(value)) {
    return send_text(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  }
  OrderedJson sent = value;
  wire_bytes::encode_strings(sent);
  send_text(sent.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

void Resolver::send_text(std::string text) const {
  // The exchange sets the flag and reads its old value in one step, so of two threads answering at
  // once only one gets past.
  if (!channel_ || channel_->answered.exchange(true)) {
    spdlog::warn("an IPC command answered twice; the later answer is dropped");
    return;
  }
  channel_->sink(std::move(text));
}

void Resolver::resolve_bytes(std::string bytes) const {
  if (!channel_ || channel_->answered.exchange(true)) {
    spdlog::warn("an IPC command answered twice; the later answer is dropped");
    return;
  }
  if (channel_->bytes) return channel_->bytes(std::move(bytes));
  channel_->sink(byte_array_json(bytes));
}

void Resolver::reject(const Failure& failure) const {
  if (!channel_ || channel_->answered.exchange(true)) {
    spdlog::warn("an IPC command answered twice; the later answer is dropped");
    return;
  }
  channel_->sink(failure);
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
