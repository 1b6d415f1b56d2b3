#include "nexil/payload/temporaries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// What a sweep takes: the prefixed entries nobody holds and the caller
// calls stale; what is held, named otherwise, or a link, stays.
TEST(Temporaries, ASweepTakesOnlyWhatNobodyHolds) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "work";
  testkit::write_file(dir / ".work-dead/inner/file", "x");
  testkit::write_file(dir / ".work-file", "x");
  testkit::write_file(dir / ".work-held/file", "x");
  testkit::write_file(dir / ".work-kept/file", "x");
  testkit::write_file(dir / "work-visible/file", "x");
  testkit::write_file(box.root / "elsewhere/file", "x");
  fs::create_directory_symlink(box.root / "elsewhere", dir / ".work-link");
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  auto held = holdTemporary(*root, ".work-held");
  ASSERT_TRUE(held) << held.error().text;

  // Another process holds one as well: its builder lives on.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  testkit::write_file(dir / ".work-other/file", "x");
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    auto mine = Root::Open(dir.string());
    std::expected<File, Error> lock = std::unexpected(Error{});
    if (mine) lock = holdTemporary(*mine, ".work-other");
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  auto swept = sweepTemporaries(*root, ".work-", [](std::string_view name) { return name != ".work-kept"; });
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ASSERT_TRUE(swept) << swept.error().text;
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{".work-held", ".work-kept", ".work-link", ".work-other", "work-visible"}));
  EXPECT_TRUE(fs::exists(box.root / "elsewhere/file"));

  // Its builder gone, the other one goes with the next sweep.
  ASSERT_TRUE(sweepTemporaries(*root, ".work-o"));
  EXPECT_FALSE(fs::exists(dir / ".work-other"));
}

}  // namespace
}  // namespace nexil::payload
