/*
 * Checks size texts from a table in three separator styles, then a missing size and the overload
 * that takes its style from the process's locale.
 */
#include "core/base/sizes.h"

#include <gtest/gtest.h>

namespace mph::sizes {
namespace {

TEST(Sizes, PowersOfAThousandInTheLocalesSeparators) {
  // The plain style keeps the defaults: a point and no grouping.
  const NumberStyle english{".", ","}, german{",", "."}, plain{};
  struct Case {
    double bytes;
    const char *english, *german, *plain;
  };
  // 999 and 1000 lie on either side of the switch from bytes to kB; 999'950 rounds up to four
  // digits without moving to MB, which is the case where grouping shows.
  const Case cases[] = {
      {0, "0 bytes", "0 bytes", "0 bytes"},          {1, "1 byte", "1 byte", "1 byte"},
      {999, "999 bytes", "999 bytes", "999 bytes"},  {1000, "1.0 kB", "1,0 kB", "1.0 kB"},
      {111'600, "111.6 kB", "111,6 kB", "111.6 kB"}, {999'950, "1,000.0 kB", "1.000,0 kB", "1000.0 kB"},
      {1'500'000, "1.5 MB", "1,5 MB", "1.5 MB"},     {8'600'000'000, "8.6 GB", "8,6 GB", "8.6 GB"},
      {2.5e18, "2.5 EB", "2,5 EB", "2.5 EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_text(c.bytes, english), c.english);
    EXPECT_EQ(size_text(c.bytes, german), c.german);
    EXPECT_EQ(size_text(c.bytes, plain), c.plain);
  }
  EXPECT_EQ(size_text(std::nullopt, english), "0 bytes");
  EXPECT_EQ(size_text(std::uint64_t{111'600}), "111.6 kB") << "the C locale the tests run in";
}

}  // namespace
}  // namespace mph::sizes
