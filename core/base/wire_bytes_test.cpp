#include "core/base/wire_bytes.h"

#include <gtest/gtest.h>

namespace mph::wire_bytes {
namespace {

// The marked form of a byte: U+10FE00 + byte as UTF-8.
std::string marked(unsigned char byte) {
  const unsigned code = 0x10FE00 + byte;
  return {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
}

TEST(WireBytes, NamesRoundTripAsValidText) {
  const std::string marked_e9 = marked(0xE9);
  const struct {
    std::string bytes;
    std::string wire;
  } cases[] = {
      {"/home/ann/two\nlines.wav", "/home/ann/two\nlines.wav"},  // valid UTF-8 passes as it is
      {"/home/zoë/Grüße.mp3", "/home/zoë/Grüße.mp3"},
      {"/music/caf\xe9.wav", "/music/caf" + marked_e9 + ".wav"},                // Latin-1
      {"/x/\xc3", "/x/" + marked(0xC3)},                                        // a sequence cut short
      {"/x/\xc0\xaf", "/x/" + marked(0xC0) + marked(0xAF)},                     // an overlong "/"
      {"/x/\xed\xa0\x80", "/x/" + marked(0xED) + marked(0xA0) + marked(0x80)},  // a surrogate
      // A real code point of the marked range is written byte by byte, so it decodes to itself.
      {"/x/" + marked_e9, "/x/" + marked(0xF4) + marked(0x8F) + marked(0xBB) + marked(0xA9)},
      {"", ""},
  };
  for (const auto& [bytes, wire] : cases) {
    const std::string sent = encode(bytes);
    EXPECT_EQ(sent, wire) << bytes;
    EXPECT_TRUE(nlohmann::json(sent).dump().size() > 0);  // dump throws on invalid UTF-8
    EXPECT_EQ(decode(sent), bytes) << bytes;
  }
}

TEST(WireBytes, DecodingLeavesTextWithoutMarksAlone) {
  for (const std::string text : {"plain", "Grüße\n", "\xff stray bytes \xc3", "\xf4\x8f\xba"}) {
    EXPECT_EQ(decode(text), text);
  }
}

TEST(WireBytes, DocumentsAreEncodedAndDecodedWholeKeysIncluded) {
  const std::string latin = "/in/caf\xe9.wav";
  nlohmann::json document = {{"paths", {latin, "/in/ok.wav"}},
                             {"extraArgs", {{latin, {"-ar", "44100"}}}},
                             {"count", 2},
                             {"nested", {{"file", {{"path", latin}}}}}};
  const nlohmann::json original = document;
  ASSERT_TRUE(needs_encoding(document));
  EXPECT_FALSE(needs_encoding(nlohmann::json{{"paths", {"/in/Grüße.wav", "two\nlines.wav"}}, {"count", 2}}));
  encode_strings(document);
  const std::string text = document.dump();  // strict: throws on invalid UTF-8
  auto back = nlohmann::json::parse(text);
  decode_strings(back);
  EXPECT_EQ(back, original);

  nlohmann::ordered_json ordered = {{"a", latin}};
  encode_strings(ordered);
  EXPECT_EQ(ordered["a"], encode(latin));
  decode_strings(ordered);
  EXPECT_EQ(ordered["a"], latin);
}

}  // namespace
}  // namespace mph::wire_bytes
