// The two documents that tell the installer what it may install and from where: the bundle configuration
// compiled into the program, and the maker's signed tool catalogue. Both are read strictly: a listed key
// given twice, a required key missing, or a value of the wrong JSON type fails the whole document, so a
// catalogue is either taken whole or not at all. Unknown keys are skipped whatever they hold, which lets the
// maker add fields without breaking older builds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace mph::tools {

struct BundleConfig {
  std::string manifestUrl;
  std::string fallbackBaseUrl;
  std::string defaultBundle;
  std::string publicKey;  // Base64 of the 32-byte Ed25519 key that signs the catalogue
  friend bool operator==(const BundleConfig&, const BundleConfig&) = default;
};

// One download of a tool for one platform.
struct PlatformAsset {
  std::string version;
  std::string asset;
  std::string sha256;
  std::uint64_t size = 0;
  std::string format;  // "dmg" (an application image), a Windows vendor installer, else a .tar.gz
  std::string bin;
  std::optional<std::string> installTo;
  std::optional<std::string> app;
  std::string origin;
  std::optional<std::string> minimumOS;
  std::optional<std::string> downloadUrl;
  friend bool operator==(const PlatformAsset&, const PlatformAsset&) = default;
};

struct ToolEntry {
  std::string name;
  std::string license;
  std::string homepage;
  std::vector<std::string> verifyArgs;
  std::string notes;
  std::string severity;
  std::map<std::string, PlatformAsset> platforms;  // by platform key, in byte order
  friend bool operator==(const ToolEntry&, const ToolEntry&) = default;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string bundle;
  std::string releaseUrl;
  std::string sourcesUrl;
  std::map<std::string, ToolEntry> tools;  // by tool identifier, in byte order
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The platform key of a processor as the kernel names it: "linux_arm64" for "aarch64", else "linux_x86_64".
std::string_view platform_key_of(std::string_view machine);
// The platform key of this machine: what a catalogue is looked up under and what `get_user_os` answers.
std::string_view platform_key();

// Reads a catalogue's bytes; a failure carries the reader's one error text ("missing field `tools`",
// "duplicate field `bundle`", "invalid type: ..., expected struct ToolEntry", or a syntax error).
Result<Manifest> parse_manifest(std::string_view bytes);

// Reads a bundle configuration under the same rules ("struct BundleConfig").
Result<BundleConfig> parse_bundle_config(std::string_view bytes);

// The configuration compiled into this program, read afresh on every call. A compiled-in text that does
// not read is a defect of the build and stops the program with a message naming its source file.
BundleConfig bundle_config();

// Compact JSON with every listed field in table order and both maps in key order: two catalogues are the
// same exactly when these bytes are.
std::string canonical_form(const Manifest& manifest);

// A catalogue may name a vendor's own download address only for the two known Windows vendor installers;
// every other asset comes from the bundle's own addresses. Fails with one sentence.
Result<void> validate_vendor_asset(const std::string& tool, const std::string& platform, const PlatformAsset& asset);

}  // namespace mph::tools
