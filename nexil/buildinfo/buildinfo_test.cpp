/*
 * Checks how version texts are ordered and how the identity text is put together. The ordering is
 * tested through Newer and directly on versionKey; the identity is tested on fixed inputs through
 * detail::identity, then on whatever the running build was given.
 */
#include "nexil/buildinfo/buildinfo.h"

#include <gtest/gtest.h>

namespace nexil::buildinfo {
namespace {

TEST(Newer, ComparesVersionKeys) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // The less obvious rows: "1.2" pads to {1,2,0} and equals "1.2.0", a suffix after the dash does
  // not count, "v2" reads as 0, the twenty-digit number overflows to 0, and "1..2" becomes
  // {1,0,2}, above {1,0,1}.
  const Case cases[] = {
      {"1.10.0", "1.9.9", true},   {"1.9.9", "1.10.0", false}, {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},     {"1.2.3.0", "1.2.3", true}, {"1.2.3", "1.2.3.0", false},
      {"2.0.0-rc1", "2.0.0", false}, {"2.0.0", "2.0.0-rc1", false}, {"v2", "1", false},
      {"1", "v2", true},           {"", "0", false},          {"0", "", false},
      {"0.0.1", "", true},         {"", "0.0.1", false},      {"1.-5.0", "1.0.0", false},
      {"+2", "1.9", true},         {"99999999999999999999", "1", false},
      {"0.2.22", "0.2.9", true},   {"1..2", "1.0.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Newer, KeyIsPaddedAndCut) {
  EXPECT_EQ(detail::versionKey(""), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(detail::versionKey("3"), (std::vector<std::int64_t>{3, 0, 0}));
  EXPECT_EQ(detail::versionKey("1.2.3.4-beta.7"), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(detail::versionKey("x.08.1"), (std::vector<std::int64_t>{0, 8, 1}));
  EXPECT_EQ(detail::versionKey("1.x-2.3"), (std::vector<std::int64_t>{1, 0, 0}));
}

TEST(String, VersionWithOrWithoutCommit) {
  EXPECT_EQ(detail::identity("0.2.22", "", ""), "0.2.22");
  EXPECT_EQ(detail::identity("0.2.22", "", "abc12"), "0.2.22");  // too short to be a revision
  EXPECT_EQ(detail::identity("0.2.22", "", "0123456789abcdef"), "0.2.22 (0123456)");
  EXPECT_EQ(detail::identity("0.2.22", "deadbee", "0123456789"), "0.2.22 (deadbee)");
  EXPECT_EQ(detail::identity("dev", "", ""), "dev");
}

TEST(String, StartsWithTheBuildVersion) {
  std::string s = String();
  ASSERT_FALSE(Version().empty());
  EXPECT_EQ(s.substr(0, Version().size()), Version());
  if (s.size() > Version().size()) {
    // This holds for a seven-character commit; a build that sets a commit of another length fails
    // here.
    EXPECT_EQ(s.size(), Version().size() + 10) << s;  // " (" + 7 + ")"
    EXPECT_EQ(s.substr(Version().size(), 2), " (");
    EXPECT_EQ(s.back(), ')');
  }
}

}  // namespace
}  // namespace nexil::buildinfo
