#include "base/xdg.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testkit/testkit.h"

namespace base {
namespace {

// Every variable, each way a user's environment may hold it: only an
// absolute value counts; the rest fall back under HOME, or to nothing for
// the runtime directory, whose fallback belongs to each caller.
TEST(XdgDir, OnlyAnAbsoluteValueCounts) {
  struct Variable {
    const char* name;
    const char* fallback;  // below HOME; "" for none
  };
  const Variable variables[] = {
      {"XDG_CONFIG_HOME", "/home/u/.config"},   {"XDG_STATE_HOME", "/home/u/.local/state"},
      {"XDG_DATA_HOME", "/home/u/.local/share"}, {"XDG_CACHE_HOME", "/home/u/.cache"},
      {"XDG_BIN_HOME", "/home/u/.local/bin"},    {"XDG_RUNTIME_DIR", ""},
  };
  struct Value {
    const char* label;
    const char* value;  // nullptr unsets
    bool counts;
  };
  const Value values[] = {
      {"unset", nullptr, false},         {"empty", "", false},
      {"relative", "rel/dir", false},    {"dot-relative", "./here", false},
      {"home-relative", "~/x", false},   {"absolute", "/srv/x dir", true},
      {"absolute, not clean", "/srv//x/", true},
  };
  for (const auto& v : variables) {
    for (const auto& c : values) {
      testkit::ScopedEnv env;
      env.set("HOME", "/home/u");
      env.set(v.name, c.value);
      const std::string want = c.counts ? c.value : v.fallback;
      EXPECT_EQ(xdg_dir(v.name), want) << v.name << " " << c.label;
      EXPECT_EQ(xdg_dir(c.value, "/home/u", xdg_default(v.name)), want) << v.name << " " << c.label;
    }
  }
}

TEST(XdgDir, CallersOwnHomeAndFallback) {
  EXPECT_EQ(xdg_dir("rel", "/h", ".config"), "/h/.config");
  EXPECT_EQ(xdg_dir(nullptr, "/h/", "x/y"), "/h/x/y");
  EXPECT_EQ(xdg_dir("/abs", "/h", ""), "/abs");
  EXPECT_EQ(xdg_dir("rel", "/h", ""), "");
  EXPECT_EQ(xdg_default("XDG_DATA_DIRS"), "");
}

}  // namespace
}  // namespace base
