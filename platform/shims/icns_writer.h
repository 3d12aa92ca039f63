// The ICNS container as the icon set folder describes it: one PNG element per entry, typed by the entry's
// name, each PNG exactly as large as that name states.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mph::shims::icns {

struct EntryKind {
  std::string_view name;  // "icon_16x16.png"
  char type[5];           // "icp4"
  std::uint32_t pixels;   // width and height of the PNG
};

// The ten entries of an icon set, in the order they are written.
const std::vector<EntryKind>& entry_kinds();
const EntryKind* kind_named(std::string_view name);

// The width and height a PNG's header states, or nothing when the bytes are no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes);

// The icon set folder packed into ICNS bytes; `error` names the first entry that cannot go in.
std::optional<std::string> pack_iconset(const std::filesystem::path& folder, std::string& error);

}  // namespace mph::shims::icns
