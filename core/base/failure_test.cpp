#include "core/base/failure.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base/result.h"

namespace mph {
namespace {

TEST(Failure, OsErrorsCarryTheSystemTextItsNumberAndAKindFromTheNumber) {
  struct Case {
    Failure failure;
    std::string sentence;
    FailureKind kind;
  } cases[] = {
      {os_failure(ENOENT), "No such file or directory (os error 2)", FailureKind::Io},
      {os_failure(EISDIR, "failed to open file at path: /x with error: "),
       "failed to open file at path: /x with error: Is a directory (os error 21)", FailureKind::Io},
      {os_failure(EACCES, "", " at path \"/x\""), "Permission denied (os error 13) at path \"/x\"", FailureKind::Io},
      {start_failure(ENOENT), "No such file or directory (os error 2)", FailureKind::ToolMissing},
      {start_failure(EACCES), "Permission denied (os error 13)", FailureKind::Io},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.message, c.sentence);
    EXPECT_EQ(c.failure.kind, c.kind) << c.sentence;
  }
}

TEST(Failure, ResultsHandTheKindOnWithTheSentence) {
  Result<int> missing = start_failure(ENOENT);
  Result<void> handed_on = missing.failure();
  EXPECT_EQ(handed_on.kind(), FailureKind::ToolMissing);
  EXPECT_EQ(handed_on.error(), "No such file or directory (os error 2)");
  Result<int> cancelled = conversion_cancelled();
  EXPECT_EQ(cancelled.kind(), FailureKind::Cancelled);
  EXPECT_EQ(cancelled.error(), kConversionCancelled);
  EXPECT_EQ(Result<int>(fail("plain")).kind(), FailureKind::Failed);
}

TEST(Failure, EveryKindHasItsOwnWireName) {
  const FailureKind kinds[] = {FailureKind::Cancelled,       FailureKind::ToolMissing, FailureKind::OutsideScope,
                               FailureKind::InvalidArgument, FailureKind::ToolFailed,  FailureKind::Io,
                               FailureKind::Failed};
  std::set<std::string_view> names;
  for (auto kind : kinds) names.insert(wire_name(kind));
  EXPECT_EQ(names, (std::set<std::string_view>{"cancelled", "toolMissing", "outsideScope", "invalidArgument",
                                               "toolFailed", "io", "failed"}));
}

}  // namespace
}  // namespace mph
