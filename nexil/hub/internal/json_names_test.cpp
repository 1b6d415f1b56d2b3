#include "nexil/hub/internal/json_names.h"

#include <gtest/gtest.h>

namespace nexil::hub::detail {
namespace {

TEST(FoldName, MatchesNamesAsTheDecoderDoes) {
  struct Case {
    std::string_view key, field;
    bool same;
  } cases[] = {
      {"kind", "kind", true},
      {"KIND", "kind", true},
      {"\xE2\x84\xAAind", "kind", true},  // the Kelvin sign
      {"\xC5\xBF" "chema", "schema", true},  // the long s
      {"SHA256", "sha256", true},
      {"k\xC4\xB1nd", "kind", false},  // a dotless i is no i
      {"kinds", "kind", false},
      {"Ki\xCC\x87nd", "kind", false},
      {"\xFFind", "kind", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foldName(c.key) == foldName(c.field), c.same) << c.key;
  }
}

}  // namespace
}  // namespace nexil::hub::detail
