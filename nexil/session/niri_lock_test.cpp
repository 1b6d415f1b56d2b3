#include "nexil/session/niri_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/lock_in.h"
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
    std::optional<base::niri::Edit> first;
    {
      auto begun = niriEdit(env, 0ms);
      ASSERT_TRUE(begun) << begun.error();
      first.emplace(std::move(*begun));
    }
    EXPECT_TRUE(first->locked());
    EXPECT_TRUE(fs::is_regular_file(c.file));
    auto second = niriEdit(env, 100ms);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another niri configuration change held " + c.file.string() + " past the 100 ms wait; try again");
    first.reset();
    auto third = niriEdit(env, 0ms);
    EXPECT_TRUE(third && third->locked());
  }
}

}  // namespace
}  // namespace nexil::session
