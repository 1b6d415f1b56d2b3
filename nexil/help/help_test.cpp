/*
 * Runs wantsHelp over a table of argument lists and compares both the flag and the path left once
 * the help word is taken off.
 */
#include "nexil/help/help.h"

#include <gtest/gtest.h>

namespace nexil::help {
namespace {

TEST(WantsHelp, Shapes) {
  using V = std::vector<std::string>;
  // The settings row is refused because -c comes before the closing --help; "Help" fails because
  // case matters.
  struct Case {
    V args;
    bool wanted;
    V path;
  } cases[] = {
      {{}, true, {}},
      {{"help"}, true, {}},
      {{"--help", "logs"}, true, {"logs"}},
      {{"-h", "hub", "install"}, true, {"hub", "install"}},
      {{"logs", "--help"}, true, {"logs"}},
      {{"overview", "-h"}, true, {"overview"}},
      {{"settings", "-c", "DIR", "--help"}, false, {}},
      {{"logs"}, false, {}},
      {{"Help"}, false, {}},
  };
  for (const auto& c : cases) {
    HelpAsk h = wantsHelp(c.args);
    EXPECT_EQ(h.wanted, c.wanted) << testing::PrintToString(c.args);
    EXPECT_EQ(h.path, c.path) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace nexil::help
