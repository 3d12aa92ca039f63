/*
 * Pins the compiled-in configuration to literal values, so a change to the update query, main
 * window, public key or icons must be repeated here. The key test decodes Base64 twice, first the
 * whole key text and then its second line, to compare the key id inside with the one printed in
 * the comment. The icon test reads PNG files from the source tree, which must be present at run
 * time.
 */
#include "core/config/app_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fakes/test_paths.h"

namespace mph::config {
namespace {

namespace fs = std::filesystem;

// Strict enough for the test: the alphabet, padding only at the end.
std::string base64_decode(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      EXPECT_TRUE(text.substr(i).find_first_not_of('=') == std::string_view::npos);
      break;
    }
    auto v = kAlphabet.find(text[i]);
    EXPECT_NE(v, std::string_view::npos) << "not Base64 at " << i;
    // Each character adds six bits, and a byte leaves once eight are waiting. Four characters
    // leave 6, then 4, 2 and 0 bits waiting, which gives three bytes. Bits shifted off the top of
    // acc have already been written out.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AppConfig, UpdateQueryCarriesTheRunningVersion) {
  const auto& updater = app_config().updater;
  // The version is passed in from the configuration but spelled out in the expected URL, so a new
  // version number has to be entered here too.
  EXPECT_EQ(update_endpoint(updater.endpoints[0], "linux", "x86_64", app_config().version),
            "https://updates.morphelio.io/api/desktop/update?target=linux&arch=x86_64&current=2.0.1");
  EXPECT_TRUE(updater.require_signed_version);
}

TEST(AppConfig, MainWindowIsDeclaredButNotCreatedAtStart) {
  const auto& config = app_config();
  EXPECT_FALSE(config.main_window_created_at_start);
  const auto* main = config.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Morphelio");
  EXPECT_EQ(main->width, 860);
  EXPECT_EQ(main->height, 340);
  EXPECT_FALSE(main->center);
  EXPECT_FALSE(main->x.has_value());
  EXPECT_TRUE(main->background_throttling_disabled);
  EXPECT_TRUE(main->drag_drop_enabled);
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(config.window("quick"), nullptr);
  EXPECT_FALSE(config.content_security_policy.has_value());
}

TEST(AppConfig, PubkeyIsAMinisignPublicKeyFile) {
  const auto pubkey = app_config().updater.pubkey;
  // The text is a 39-character prefix, 16 hex digits, a newline, 56 Base64 characters for 42 bytes
  // and a last newline: 113 bytes, which Base64 pads to 38 groups of four, or 152 characters.
  ASSERT_EQ(pubkey.size(), 152u);
  const std::string text = base64_decode(pubkey);

  const std::string comment_prefix = "untrusted comment: minisign public key ";
  auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = text.substr(0, newline);
  std::string key_line = text.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with('\n'));
  key_line.pop_back();
  ASSERT_EQ(key_line.find('\n'), std::string::npos) << "more than two lines";
  ASSERT_TRUE(comment.starts_with(comment_prefix));
  const std::string key_id_hex = comment.substr(comment_prefix.size());

  // "Ed", the 8-byte key id (little-endian; the comment shows it as a number), the 32-byte Ed25519 key.
  const std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::string id_hex;
  // Walks the id from its last byte to its first, turning little-endian storage into the printed
  // number: bytes 01 02 up to 08 come out as 0807060504030201.
  for (int i = 9; i >= 2; --i) {
    constexpr char kHex[] = "0123456789ABCDEF";
    auto byte = static_cast<unsigned char>(key[i]);
    id_hex += kHex[byte >> 4];
    id_hex += kHex[byte & 0xf];
  }
  EXPECT_EQ(id_hex, key_id_hex);
}

// The page imports app-icon.png and the bundle uses the @2x icon: they are one picture. The first icon is
// every window's default icon and must decode to 32 x 32 RGBA.
TEST(AppConfig, IconsExistInOrderAndAgree) {
  const fs::path repo = mph::test_paths::source_dir;
  const auto& icons = app_config().icons;
  ASSERT_EQ(icons[0], "icons/32x32.png");
  EXPECT_EQ(icons[2], "icons/128x128@2x.png");
  for (auto icon : icons) EXPECT_TRUE(fs::is_regular_file(repo / icon)) << icon;

  EXPECT_EQ(read_file(repo / "icons/128x128@2x.png"), read_file(repo / "web/public/app-icon.png"));

  const std::string png = read_file(repo / icons[0]);
  // Eight signature bytes plus the whole 25-byte IHDR chunk; this also keeps the fixed offsets
  // read below, up to 25, inside the string.
  ASSERT_GE(png.size(), 33u);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // PNG integers are big-endian, so bytes 00 00 00 20 give 32. The cast stops a byte of 0x80 or
    // more from being sign-extended into the higher bits.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
}

}  // namespace
}  // namespace mph::config
