/*
 * Checks how version texts are read and how a tool's minimum system version is weighed against the
 * current one. Two tables drive one exact comparison each: the first pairs a text with the three
 * numbers it must give, the second pairs a platform and two optional versions with the whole
 * sentence expected. An empty expectation means a refused text in the first table and no problem
 * in the second. The last test asks the running system itself, so its answer holds on Linux only.
 */
#include "core/tools/os_requirement.h"

#include <gtest/gtest.h>

namespace mph::tools {
namespace {

// An empty version means the text is refused as a whole, not read up to its first bad character:
// "14a" gives nothing rather than 14.
struct VersionText {
  const char* text;
  std::optional<OsVersion> version;
};

class NumericVersion : public ::testing::TestWithParam<VersionText> {};

TEST_P(NumericVersion, ReadsOneToThreeDecimalRuns) {
  EXPECT_EQ(numeric_os_version(GetParam().text), GetParam().version);
}

// Missing parts count as zero and leading zeros are allowed, so "014.2" gives 14, 2, 0. Each part
// has to fit in 32 bits: 4294967295 passes and 4294967296 does not. A major version of zero is
// refused even in a well-formed text such as "0.9".
INSTANTIATE_TEST_SUITE_P(
    Cases, NumericVersion,
    ::testing::Values(VersionText{"14", OsVersion{14, 0, 0}}, VersionText{"10.15.7", OsVersion{10, 15, 7}},
                      VersionText{"014.2", OsVersion{14, 2, 0}},
                      VersionText{"4294967295", OsVersion{4294967295u, 0, 0}},
                      VersionText{"1.0.4294967295", OsVersion{1, 0, 4294967295u}}, VersionText{"0.9", std::nullopt},
                      VersionText{"14.", std::nullopt}, VersionText{".14", std::nullopt},
                      VersionText{"14..1", std::nullopt}, VersionText{"14.0.0.1", std::nullopt},
                      VersionText{" 14", std::nullopt}, VersionText{"+14", std::nullopt},
                      VersionText{"14a", std::nullopt}, VersionText{"4294967296", std::nullopt},
                      VersionText{"1.99999999999999999999", std::nullopt}, VersionText{"", std::nullopt}));

struct Requirement {
  const char* platform;
  std::optional<std::string> minimum;
  std::optional<std::string> current;
  std::optional<std::string> problem;
};

class MinimumOs : public ::testing::TestWithParam<Requirement> {};

TEST_P(MinimumOs, NamesTheProblemInOneSentence) {
  EXPECT_EQ(minimum_os_problem(GetParam().platform, GetParam().minimum, GetParam().current), GetParam().problem);
}

// Parts compare as numbers, so 15.10 satisfies 15.2. The minimum is judged before the platform:
// "ten" is invalid on Windows too, and without a minimum even an unreadable current version is no
// problem. Messages quote the texts as given, "014.2" included.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinimumOs,
    ::testing::Values(
        Requirement{"mac_arm64", "15.2", "14.6.1",
                    "Requires macOS 15.2 or later. This computer is running macOS 14.6.1. Existing installed tools can "
                    "still be used."},
        Requirement{"mac_arm64", "15.2", "15.2", std::nullopt}, Requirement{"mac_arm64", "15.2", "15.10", std::nullopt},
        Requirement{"mac_arm64", "15", "15.0.1", std::nullopt},
        Requirement{"mac_arm64", "15.0.1", "15",
                    "Requires macOS 15.0.1 or later. This computer is running macOS 15. Existing installed tools can "
                    "still be used."},
        Requirement{"windows_x86_64", "10", std::nullopt,
                    "This tool's operating-system requirement cannot be checked on this platform."},
        Requirement{"linux_x86_64", "10", "11",
                    "This tool's operating-system requirement cannot be checked on this platform."},
        Requirement{"windows_x86_64", "ten", std::nullopt, "The tool's minimum operating-system version is invalid."},
        Requirement{"mac_arm64", "ten", "15", "The tool's minimum operating-system version is invalid."},
        Requirement{"windows_x86_64", std::nullopt, "ten", std::nullopt},
        Requirement{"mac_arm64", "014.2", std::nullopt,
                    "Requires macOS 014.2 or later. This computer's macOS version could not be checked."},
        Requirement{"mac_arm64", "14", "15.1\n",
                    "Requires macOS 14 or later. This computer's macOS version could not be checked."}));

TEST(CurrentOsVersion, IsNoneOnLinux) { EXPECT_EQ(current_os_version(), std::nullopt); }

}  // namespace
}  // namespace mph::tools
