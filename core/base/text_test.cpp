#include "core/base/text.h"

#include <gtest/gtest.h>

namespace mph::text {
namespace {

TEST(Text, Utf8Validation) {
  const std::pair<std::string_view, bool> cases[] = {
      {"/usr/bin:/home/zoë/bin", true}, {"", true},          {"\xf0\x9f\x8e\x9e", true},
      {"/usr/\xff/bin", false},         {"\xc0\xaf", false},  // overlong "/"
      {"\xed\xa0\x80", false},                                // a surrogate
      {"\xf4\x90\x80\x80", false},                            // past the last code point
      {"/usr/bin\xe2\x82", false},                            // cut short
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_valid_utf8(text), expected) << text;
}

}  // namespace
}  // namespace mph::text
