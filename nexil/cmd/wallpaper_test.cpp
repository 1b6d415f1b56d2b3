#include "nexil/cmd/wallpaper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nexil::cmd {
namespace {

// The entry answers `nexil wallpaper -h` with its help page before this
// handler is asked; called as a handler, it has a usage line of its own.
TEST(WallpaperWord, ItsOwnHelpAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stdout;
  } cases[] = {
      {{"-h"}, 0, true}, {{"--help"}, 0, true}, {{}, 2, false}, {{"random"}, 2, false}, {{"-h", "x"}, 2, false},
      {{"fetch", "osu"}, 2, false},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runWallpaper(c.args);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(c.on_stdout ? out : err, "Usage: nexil wallpaper random <konachan|osu>\n");
    EXPECT_EQ(c.on_stdout ? err : out, "");
  }
}

}  // namespace
}  // namespace nexil::cmd
