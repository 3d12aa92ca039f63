#include "core/shell/events.h"

#include <gtest/gtest.h>

namespace mph::shell {
namespace {

TEST(QuickLink, SchemeIgnoresCaseHostDoesNot) {
  struct Case {
    const char* url;
    bool quick;
  } cases[] = {
      {"morphelio://quick?id=4b1c", true},
      {"MORPHELIO://quick", true},
      {"Morphelio://quick/", true},
      {"  morphelio://quick?id=1 ", true},
      {"morphelio://user@quick:80/x", true},
      {"morphelio://QUICK", false},
      {"morphelio://quicker", false},
      {"morphelio://open?id=1", false},
      {"morphelio:quick", false},
      {"https://quick", false},
      {"morphelio-x://quick", false},
      {"", false},
      {"/home/user/morphelio://quick", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_quick_link(c.url), c.quick) << c.url;
}

}  // namespace
}  // namespace mph::shell
