// Which version is newer: numbers compared part by part, anything else no version.
#include "commands/update/version.h"

#include <gtest/gtest.h>

namespace velorin {
namespace {

struct VersionCase {
  const char* candidate;
  const char* current;
  bool newer;
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, ComparesAsNumbers) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " " << c.current;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionOrder,
    ::testing::Values(VersionCase{"0.6.19", "0.6.18", true}, VersionCase{"0.6.100", "0.6.18", true},
                      VersionCase{"0.6.9", "0.6.18", false}, VersionCase{"0.6.18", "0.6.18", false},
                      VersionCase{"0.7", "0.6.18", true}, VersionCase{"0.7", "0.7.0", false},
                      VersionCase{"0.7.0.1", "0.7.0", true}, VersionCase{"1.0.0", "0.99.99", true},
                      VersionCase{"10.0.0", "9.0.0", true},
                      VersionCase{"0.7.0-beta", "0.6.18", false},
                      VersionCase{"v0.7.0", "0.6.18", false}, VersionCase{"0..7", "0.6.18", false},
                      VersionCase{"", "0.6.18", false}, VersionCase{"0.7.0.", "0.6.18", false},
                      VersionCase{"99999999999999999999", "0.6.18", false}));

}  // namespace
}  // namespace velorin
