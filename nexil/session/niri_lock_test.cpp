#include "nexil/session/niri_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lock lives where the accelerator's editor looks for it: in the
// runtime directory, else in the cache; one holder keeps a second out
// until it lets go.
TEST(NiriConfigLock, OneHolderAtATimeWhereTheEditorLooks) {
  testkit::Sandbox box;
  const struct {
    const char* name;
    bool runtime;
    fs::path file;
  } cases[] = {
      {"runtime directory", true, box.runtime / "nexil/niri-config.lock"},
      {"no runtime directory", false, box.cache / "nexil/niri-config.lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = NewEnv({"HOME=" + box.home.string(), "XDG_CACHE_HOME=" + box.cache.string(),
                      c.runtime ? "XDG_RUNTIME_DIR=" + box.runtime.string() : "XDG_RUNTIME_DIR="});
    auto first = niriConfigLock(env, 0ms);
    ASSERT_TRUE(first) << first.error();
    EXPECT_GE(first->fd(), 0);
    EXPECT_TRUE(fs::is_regular_file(c.file));
    auto second = niriConfigLock(env, 100ms);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another niri configuration change held " + c.file.string() + " past the 100 ms wait; try again");
    first->close();
    auto third = niriConfigLock(env, 0ms);
    EXPECT_TRUE(third && third->fd() >= 0);
  }
}

}  // namespace
}  // namespace nexil::session
