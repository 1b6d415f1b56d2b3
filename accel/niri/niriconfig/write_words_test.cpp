// Which of the appearance, app-rules, cursor and bind commands wait for
// the editor's write lock: the writers give up, untouched, while another
// write holds it past the bound; the readers never wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/testing.h"
#include "base/niri_config.h"
#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

TEST(EditorWriteWords, WritersWaitForTheLockReadersDoNot) {
  if constexpr (!base::kTestHooks) GTEST_SKIP() << "needs the test clock";
  Editor e;
  e.sample();
  e.box.fake("niri");
  const fs::path icons = e.box.data / "icons" / "Mine" / "cursors";
  fs::create_directories(icons);
  // Held until the test ends, so the readers at the bottom also run against a taken lock.
  auto held = base::niri::Edit::begin();
  ASSERT_TRUE(held && held->locked());
  e.env.set("NEXIL_TEST_CLOCK", "1000");
  e.env.set("NEXIL_TEST_SLEEP_LOG", (e.box.root / "sleeps").c_str());

  const std::vector<std::vector<std::string>> writers = {
      {"replace-app-rules", "config.d/90-user-extra.kdl", "window-rule {\n}\n"},
      {"sync-backdrop-overview-shadow", "on"},
      {"sync-cursor"},
      {"remove-bind", "Mod+Return"},
  };
  // Paths go in with the contents, so a file added, removed or renamed shows up as well as one
  // that was edited.
  const auto snapshot = [&] {
    std::string all;
    for (const auto& f : fs::recursive_directory_iterator(e.dir)) {
      if (f.is_regular_file()) all += f.path().string() + "\n" + testkit::read_file(f.path());
    }
    return all;
  };
  const std::string before = snapshot();
  // Each writer must fail with status 1 and print the refusal as a JSON object on standard output.
  // The words are otherwise plausible commands, so the exact message shows that the lock stopped
  // them and not their arguments.
  for (const auto& words : writers) {
    const Printed p = cli(words);
    EXPECT_EQ(p.status, 1) << words[0];
    EXPECT_EQ(p.out, "{\"error\": \"another niri configuration change held " + (e.box.runtime / "nexil/niri-config.lock").string() +
                         " past the 60 s wait; try again\"}\n")
        << words[0];
  }
  // Compared once after all the writers: a single byte changed by any of them would show here.
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(e.box.home / ".config/environment.d")) << "sync-cursor synchronised nothing";

  // These run with the lock still held and the test clock set, so a reader that tried to take the
  // lock would get the same refusal and a status other than 0.
  for (const char* reader : {"get-blur", "get-window-rules", "list-cursor-themes"}) {
    const Printed p = cli({reader});
    EXPECT_EQ(p.status, 0) << reader << ": " << p.out;
  }
}

}  // namespace
}  // namespace accel::niriconfig
