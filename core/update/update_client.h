// The application's own update client: it asks the update endpoint whether a newer version exists and
// downloads and verifies the package it names. Only https is spoken, with the peer verified against the
// system's authorities (or, in a build for the loopback test kit, the kit's authority).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mph::update {

struct UpdateDescription {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 of the signature file's text
};

struct ClientSettings {
  std::string endpoint;      // with {{target}}, {{arch}} and {{current_version}} still in it
  std::string public_key;    // Base64 of the minisign public key file's text
  std::string ca_file = {};  // empty: the system's authorities
  std::chrono::milliseconds request_limit{600'000};
  std::size_t max_answer_bytes = 256 * 1024;
  std::uint64_t max_package_bytes = 1024ull * 1024 * 1024;
};

// The processor as the endpoint names it ("x86_64", "aarch64", ...).
std::string processor_arch();

// Semantic-version precedence; false when either is not a version.
bool is_newer_version(std::string_view candidate, std::string_view current);

// None when the endpoint answers 204, or 200 with a version that is not newer than `current`. A failure's
// text is for the log only. `limit` bounds the whole request, answer included.
Result<std::optional<UpdateDescription>> check_endpoint(const ClientSettings& settings, std::string_view current,
                                                        std::chrono::milliseconds limit,
                                                        const std::atomic<bool>& cancel);

struct DownloadEvents {
  // Each received piece's length, and the size the response announced (none when it did not).
  std::function<void(std::size_t piece, std::optional<std::uint64_t> total)> piece;
  // After the last piece, before the signature is checked.
  std::function<void()> complete;
};

// The package's bytes once their signature verified for `update.version`.
Result<std::string> download_package(const ClientSettings& settings, const UpdateDescription& update,
                                     const DownloadEvents& events, const std::atomic<bool>& cancel);

}  // namespace mph::update
