// The packer's outputs: the table as C++ source and the blob embedded by an assembler file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/config/assets/assets.h"

namespace mph::assets::pack {

struct TableSource {
  std::string table_function;                  // defines `const Table& <name>()`
  std::optional<std::string> assets_function;  // and, if set, `const Assets& <name>()`
  std::string blob_symbol;
  std::vector<Entry> entries;  // in slot order; the paths are what the literals will hold
  std::vector<std::int32_t> displacements;
  std::uint64_t seed = 0;
  std::uint64_t blob_size = 0;
  std::vector<std::string> script_hashes;
  std::vector<std::string> inline_script_hashes;
};

std::string table_source(const TableSource& table);
std::string blob_assembly(std::string_view symbol, const std::filesystem::path& blob);

// Leaves an unchanged file untouched, so its dependents are not rebuilt.
Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mph::assets::pack
