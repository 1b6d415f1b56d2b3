#include "base/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
  // No home, or one taken as relative: a fallback below it is none.
  for (const char* home : {"", "rel/home"}) {
    EXPECT_THROW(xdg_dir("rel", home, ".config"), NoHome) << home;
    EXPECT_EQ(xdg_dir_if_home("rel", home, ".config"), "") << home;
    EXPECT_EQ(xdg_dir("/abs", home, ".config"), "/abs") << home;
    EXPECT_EQ(xdg_dir_if_home("/abs", home, ".config"), "/abs") << home;
  }
}

// The password database's home of `uid`, when it has one.
std::optional<std::string> password_home(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  if (!pw) return std::nullopt;
  return std::string(pw->pw_dir ? pw->pw_dir : "");
}

// A uid the password database does not know.
uid_t unknown_uid() {
  for (uid_t u = 3999999; u > 3000000; --u)
    if (!password_home(u)) return u;
  return 0;
}

// HOME each way a user's environment may hold it, for a user the password
// database knows and for one it does not: only an absolute HOME counts,
// else the database's home, else none.
TEST(HomeDir, HomeOrThePasswordDatabaseOrNone) {
  const uid_t unknown = unknown_uid();
  ASSERT_NE(unknown, 0u);
  const std::optional<std::string> root = password_home(0);
  ASSERT_TRUE(root && root->starts_with('/')) << "the password database has no absolute home for root";
  struct Case {
    const char* label;
    const char* value;  // nullptr: unset
    const char* want;   // nullptr: the password database's, or none
  } cases[] = {
      {"unset", nullptr, nullptr},          {"empty", "", nullptr},
      {"relative", "rel/home", nullptr},    {"tilde", "~", nullptr},
      {"absolute", "/srv/h ome", "/srv/h ome"}, {"the root", "/", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(home_dir(c.value, 0), c.want ? c.want : *root) << c.label;
    EXPECT_EQ(home_dir(c.value, unknown), c.want ? c.want : "") << c.label;
  }
  // The process's own: HOME through the same rule, and the one failure.
  // Test builds take the password database's answer from the stand-in.
  testkit::ScopedEnv env;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) env.set(name, nullptr);
  env.set("HOME", "/home/u");
  env.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
  EXPECT_EQ(home_dir(), "/home/u");
  EXPECT_EQ(need_home(), "/home/u");
  for (const char* home : {static_cast<const char*>(nullptr), "", "rel"}) {
    env.set("HOME", home);
    env.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
    EXPECT_EQ(need_home(), "/pw");
    EXPECT_EQ(xdg_dir("XDG_STATE_HOME"), "/pw/.local/state");
    env.set("NEXIL_TEST_PASSWORD_HOME", "");
    EXPECT_EQ(home_dir(), "");
    EXPECT_THROW(need_home(), NoHome);
    EXPECT_THROW(xdg_dir("XDG_CONFIG_HOME"), NoHome);
    EXPECT_EQ(xdg_dir_if_home("XDG_CONFIG_HOME"), "");
    EXPECT_EQ(xdg_dir("XDG_RUNTIME_DIR"), "");
  }
}

TEST(XdgDirs, OnlyAbsoluteEntries) {
  const struct {
    const char* list;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"/usr/local/share:/usr/share", {"/usr/local/share", "/usr/share"}},
      {"rel:/a::./b:~/c:/b/", {"/a", "/b/"}},
      {":", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(xdg_dirs(c.list), c.want) << c.list;
}

}  // namespace
}  // namespace base
