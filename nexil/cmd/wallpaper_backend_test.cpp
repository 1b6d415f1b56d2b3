/*
 * Checks the two matchers that decide which processes may be signalled, using made-up command
 * names and argument vectors, so no process is started. Each test walks a table, and a failure
 * prints the arguments of its case.
 */
#include "nexil/cmd/wallpaper_backend.h"

#include <gtest/gtest.h>

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

// Both the command name and the arguments have to fit: the name must be equal as a whole, so
// "awww-daemon2" fails, and an empty argument vector never matches.
TEST(AwwwProcess, ADaemonOutsideAnyNamespace) {
  struct Case {
    std::string comm;
    V argv;
    bool matches;
  };
  for (const Case& c : {Case{"awww-daemon", {"awww-daemon", "--no-cache"}, true},
                        Case{".awww-daemon", {"/nix/store/x/.awww-daemon"}, true},
                        Case{"awww-daemon", {"-n"}, true},  // only later arguments count
                        Case{"awww-daemon", {"awww-daemon", "-n", "lock"}, false},
                        Case{"awww-daemon", {"awww-daemon", "-nlock"}, false},
                        Case{"awww-daemon", {"awww-daemon", "--no-cache", "--namespace=lock"}, false},
                        Case{"awww-daemon", {}, false}, Case{"awww", {"awww-daemon"}, false},
                        Case{"awww-daemon2", {"awww-daemon"}, false}}) {
    // Brackets around each argument keep the boundaries visible in a failure message.
    std::string shown = c.comm;
    for (const auto& a : c.argv) shown += " [" + a + "]";
    EXPECT_EQ(awwwProcess(c.comm, c.argv), c.matches) << shown;
  }
}

// One matcher, bound to a single file and screen, is asked about all the vectors.
TEST(WebWallpaperMatcher, TheRunnerOfOneFileOnOneScreen) {
  auto matches = webWallpaperMatcher("/w/page.qml", "DP-1");
  struct Case {
    V argv;
    bool matches;
  };
  // The screen option may stand anywhere after the file, and one fitting pair is enough even if
  // another names DP-2. The value must directly follow the option.
  for (const Case& c : {Case{{"/usr/bin/qml6", "/w/page.qml", "--screen", "DP-1", "-x"}, true},
                        Case{{"qml", "/w/page.qml", "-a", "--screen", "DP-1"}, true},
                        Case{{"/n/.qml-wrapped", "/w/page.qml", "-a", "--screen", "DP-1"}, true},
                        Case{{"/n/.qml6-wrapped", "/w/page.qml", "--screen", "DP-1", "--screen", "DP-2"}, true},
                        Case{{"qml6", "/w/page.qml", "--screen", "DP-1"}, false},  // four elements
                        Case{{"qml6", "/w/other.qml", "--screen", "DP-1", "-x"}, false},
                        Case{{"qml6", "/w/page.qml", "--screen", "DP-2", "-x"}, false},
                        Case{{"qml6", "/w/page.qml", "-x", "DP-1", "--screen"}, false},
                        Case{{"qml6", "--screen", "DP-1", "/w/page.qml", "-x"}, false},
                        Case{{"/usr/bin/qmlscene", "/w/page.qml", "--screen", "DP-1", "-x"}, false}}) {
    std::string shown;
    for (const auto& a : c.argv) shown += " [" + a + "]";
    // The command name is the same throughout because this matcher ignores it and judges by the
    // first argument.
    EXPECT_EQ(matches("qml6", c.argv), c.matches) << shown;
  }
}

}  // namespace
}  // namespace nexil::cmd
