#include "core/convert/helper.h"

#include <sstream>

#include <gtest/gtest.h>

namespace mph::convert {
namespace {

TEST(ConversionHelper, OnlyTheExactFirstArgumentMakesAHelper) {
  std::ostringstream out;
  EXPECT_FALSE(run_conversion_helper_if_requested({"/app/Morphelio"}, out));
  EXPECT_FALSE(run_conversion_helper_if_requested({"/app/Morphelio", "--Conversion-Helper", "{}"}, out));
  EXPECT_FALSE(run_conversion_helper_if_requested({"/app/Morphelio", "--mph-open", "--conversion-helper"}, out));
  EXPECT_EQ(out.str(), "");

  EXPECT_TRUE(run_conversion_helper_if_requested({"/app/Morphelio", "--conversion-helper"}, out));
  EXPECT_EQ(out.str(), "MPH_RESULT:{\"Err\":\"Missing helper request\"}\n");
}

TEST(ConversionHelper, RequestsAreCheckedBeforeAnythingRuns) {
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"kind":"pdf"})", "Missing input path"},
      {R"({"kind":"pdf","input":"/a.pdf"})", "Missing PDF scale"},
      {R"({"kind":"vector","input":"/a.svg","format":"png"})", "Missing output path"},
      {R"({"kind":"vector","input":"/a.svg","output":"/b.png"})", "Missing output format"},
      {R"({"kind":"comic","input":"/a.cbr"})", "Missing comic format"},
      {R"({"kind":"comic","input":"/a.cbr","format":"zip"})", "Unsupported native comic output"},
      {R"({"kind":"audio","input":"/a.wav"})", "Unknown native conversion helper"},
  };
  for (const auto& c : cases) {
    auto outcome = serve_helper_request({"/app/Morphelio", "--conversion-helper", c.request});
    EXPECT_EQ(outcome, nlohmann::json({{"Err", c.error}})) << c.request;
  }
  auto broken = serve_helper_request({"/app/Morphelio", "--conversion-helper", "{not json"});
  ASSERT_TRUE(broken.contains("Err"));
  EXPECT_NE(broken["Err"].get<std::string>().find("parse error"), std::string::npos);
  auto overflow = serve_helper_request({"/app/Morphelio", "--conversion-helper", R"({"input":"/a","scale":1e400})"});
  ASSERT_TRUE(overflow.contains("Err"));
  EXPECT_NE(overflow["Err"].get<std::string>().find("number overflow"), std::string::npos);
}

}  // namespace
}  // namespace mph::convert
