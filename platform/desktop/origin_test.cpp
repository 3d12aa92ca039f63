/*
 * Pins down the string rules for addresses: which count as the application's own, what a bundle
 * path becomes, and which arguments carry the application's URL scheme. The functions are called
 * directly, with no fixture or window.
 */
#include "platform/desktop/origin.h"

#include <gtest/gtest.h>

namespace mph::desktop {

// The near misses "localhost.example" and "localhostx" begin with the whole origin and fail only
// on the character right after it.
TEST(Origin, OnlyOurOwnOriginCounts) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"quorvex://localhost/index.html", true},
      {"quorvex://localhost", true},
      {"quorvex://localhost/?mph-window=log", true},
      {"quorvex://localhost.example/index.html", false},
      {"quorvex://localhostx/", false},
      {"QUORVEX://other/", false},
      {"data:text/html,<p>hi</p>", false},
      {"http://127.0.0.1:8000/", false},
      {"about:blank", false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.own) << (c.uri ? c.uri : "null");
}

TEST(Origin, PagesOfTheBundleGetOurOrigin) {
  EXPECT_EQ(page_url("index.html"), "quorvex://localhost/index.html");
  EXPECT_EQ(page_url("/index.html?mph-window=log"), "quorvex://localhost/index.html?mph-window=log");
  EXPECT_EQ(page_url("https://example.org/"), "https://example.org/");
  EXPECT_EQ(page_url("about:blank"), "about:blank");
}

TEST(Origin, AppUrlsAreToldApartByScheme) {
  EXPECT_TRUE(is_app_url("morphelio://quick?id=1"));
  EXPECT_TRUE(is_app_url("MORPHELIO://quick"));
  EXPECT_FALSE(is_app_url("morphelio"));
  EXPECT_FALSE(is_app_url("morphelio-x://quick"));
  // The scheme must open the argument: here index 9, where the colon is expected, holds the "m" of
  // the file name.
  EXPECT_FALSE(is_app_url("/home/me/morphelio:notes.txt"));
  EXPECT_FALSE(is_app_url("--mph-open"));
}

}  // namespace mph::desktop
