/*
 * Builds the bytes of an ICNS file in memory from a folder of PNG files; writing them out is left
 * to the caller. A first pass reads the folder, looks each name up in one fixed table and checks
 * the PNG's stated size against it, stopping at the first misfit. A second pass walks that same
 * table, so the output order never depends on how the folder lists its files.
 */
#include "platform/shims/icns_writer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace mph::shims::icns {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Reads four bytes without a bounds check, so the caller must ensure at + 4 <= bytes.size(). The
// cast to unsigned char keeps bytes from 0x80 up from sign-extending over the higher ones. Bytes
// 00 00 02 00 give 512.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

void put_big_endian(std::string& out, std::uint32_t value) {
  out += static_cast<char>((value >> 24) & 0xff);
  out += static_cast<char>((value >> 16) & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
  out += static_cast<char>(value & 0xff);
}

}  // namespace

const std::vector<EntryKind>& entry_kinds() {
  // Built once and never changed, so pointers handed out by kind_named stay valid. Pixels alone do
  // not settle the type: 32 belongs to both icp5 and ic11, hence the lookup by name.
  static const std::vector<EntryKind> kinds = {
      {"icon_16x16.png", "icp4", 16},       {"icon_32x32.png", "icp5", 32},    {"icon_128x128.png", "ic07", 128},
      {"icon_256x256.png", "ic08", 256},    {"icon_512x512.png", "ic09", 512}, {"icon_512x512@2x.png", "ic10", 1024},
      {"icon_16x16@2x.png", "ic11", 32},    {"icon_32x32@2x.png", "ic12", 64}, {"icon_128x128@2x.png", "ic13", 256},
      {"icon_256x256@2x.png", "ic14", 512},
  };
  return kinds;
}

const EntryKind* kind_named(std::string_view name) {
  for (const auto& kind : entry_kinds()) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes) {
  // The signature takes bytes 0-7, the chunk length 8-11, "IHDR" 12-15, width 16-19 and height
  // 20-23. The size test comes first because the reads below need all 24 bytes.
  if (bytes.size() < 24 || bytes.substr(0, 8) != kPngSignature || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  return std::pair{big_endian(bytes, 16), big_endian(bytes, 20)};
}

std::optional<std::string> pack_iconset(const fs::path& folder, std::string& error) {
  std::error_code code;
  if (!fs::is_directory(folder, code)) {
    error = folder.string() + " is not an iconset folder";
    return std::nullopt;
  }
  std::map<std::string, std::string> found;  // entry name to PNG bytes
  // A failure to open or advance the listing ends the loop with code set; the check after it keeps
  // a partial listing from being packed.
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    // Finder and AppleDouble files travel with folders; they are not entries.
    if (name.starts_with(".")) continue;
    const EntryKind* kind = kind_named(name);
    if (kind == nullptr) {
      error = "Invalid Iconset: " + name + " is not an icon entry name";
      return std::nullopt;
    }
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      error = "cannot read " + name;
      return std::nullopt;
    }
    const auto size = png_size(bytes);
    if (!size) {
      error = "Invalid Iconset: " + name + " is not a PNG image";
      return std::nullopt;
    }
    if (size->first != kind->pixels || size->second != kind->pixels) {
      std::ostringstream text;
      text << "Invalid Iconset: " << name << " is " << size->first << "x" << size->second << ", expected "
           << kind->pixels << "x" << kind->pixels;
      error = text.str();
      return std::nullopt;
    }
    found.emplace(name, std::move(bytes));
  }
  if (code) {
    error = "cannot read " + folder.string() + ": " + code.message();
    return std::nullopt;
  }
  if (found.empty()) {
    error = "Invalid Iconset: " + folder.filename().string() + " holds no icon entries";
    return std::nullopt;
  }
  std::string body;
  for (const auto& kind : entry_kinds()) {
    auto entry = found.find(std::string(kind.name));
    if (entry == found.end()) continue;
    body.append(kind.type, 4);
    // The length counts its own 8-byte header: a 100-byte PNG is recorded as 108.
    put_big_endian(body, static_cast<std::uint32_t>(entry->second.size() + 8));
    body += entry->second;
  }
  std::string out = "icns";
  put_big_endian(out, static_cast<std::uint32_t>(body.size() + 8));
  out += body;
  return out;
}

}  // namespace mph::shims::icns
