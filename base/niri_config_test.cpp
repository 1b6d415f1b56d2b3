#include "base/niri_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "base/hooks.h"
#include "base/lock_in.h"
#include "tests/testkit/held_flock.h"
#include "tests/testkit/testkit.h"

namespace base::niri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sandbox as this process's environment: the lock and the
// configuration are looked for there.
struct Home {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path dir = box.config / "niri";
  Home() {
    for (const auto& [k, v] : box.env) env.set(k.c_str(), v.c_str());
  }
};

TEST(NiriConfigPaths, UnderTheConfigHomeMainFileThenDropInsByName) {
  Home h;
  EXPECT_EQ(dir(), h.dir.string());
  EXPECT_EQ(file("config.d/50-startup.kdl"), (h.dir / "config.d/50-startup.kdl").string());
  // A relative value is no config home: HOME's own is taken.
  h.env.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(dir(), (h.box.home / ".config/niri").string());
  EXPECT_EQ(dir_in("/elsewhere"), "/elsewhere/niri");

  testkit::write_file(h.dir / "config.d/70-binds.kdl", "");
  testkit::write_file(h.dir / "config.d/10-input.kdl", "");
  testkit::write_file(h.dir / "config.d/notes.txt", "");
  EXPECT_EQ(files_in(h.box.config.string()),
            (std::vector<std::string>{(h.dir / "config.kdl").string(), (h.dir / "config.d/10-input.kdl").string(),
                                      (h.dir / "config.d/70-binds.kdl").string()}));
}

// In the runtime directory, else the cache; held for the edit's life
// only, never by a child; none to be had means an unlocked edit.
TEST(NiriConfigEdit, TheLockLivesInTheRuntimeDirectoryElseTheCache) {
  Home h;
  const fs::path runtime = h.box.runtime / "nexil/niri-config.lock";
  {
    auto edit = Edit::begin(0ms);
    ASSERT_TRUE(edit) << edit.error();
    EXPECT_TRUE(edit->locked());
    EXPECT_EQ(fs::status(h.box.runtime / "nexil").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(testkit::flock_free(runtime));
    testkit::Result r = h.box.run("/bin/sh", {"-c", "ls -l /proc/self/fd | grep -c niri-config.lock || true"});
    EXPECT_EQ(r.out, "0\n");
  }
  EXPECT_TRUE(testkit::flock_free(runtime));

  h.env.set("XDG_RUNTIME_DIR", nullptr);
  {
    auto edit = Edit::begin(0ms);
    ASSERT_TRUE(edit && edit->locked());
    EXPECT_FALSE(testkit::flock_free(h.box.cache / "nexil/niri-config.lock"));
  }
  // The same places from an environment the caller keeps itself.
  {
    auto edit = Edit::begin_in(h.box.runtime.string(), "", h.box.home.string(), 0ms);
    ASSERT_TRUE(edit && edit->locked());
    EXPECT_FALSE(testkit::flock_free(runtime));
  }

  h.env.set("XDG_RUNTIME_DIR", "/proc/nowhere");
  h.env.set("XDG_CACHE_HOME", "/proc/nowhere");
  auto unlocked = Edit::begin(0ms);
  ASSERT_TRUE(unlocked);
  EXPECT_FALSE(unlocked->locked());
  EXPECT_EQ(Edit::live(), &*unlocked);
}

TEST(NiriConfigEdit, AHolderPastTheWaitGetsTheLocksMessage) {
  if constexpr (!kTestHooks) GTEST_SKIP() << "needs the test clock";
  Home h;
  auto first = Edit::begin(0ms);
  ASSERT_TRUE(first && first->locked());
  h.env.set("NEXIL_TEST_CLOCK", "1000");
  h.env.set("NEXIL_TEST_SLEEP_LOG", (h.box.root / "sleeps").c_str());
  auto second = Edit::begin();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another niri configuration change held " + (h.box.runtime / "nexil/niri-config.lock").string() +
                                " past the 60 s wait; try again");
  EXPECT_TRUE(fs::exists(h.box.root / "sleeps"));
  // The first edit is still the live one.
  EXPECT_EQ(Edit::live(), &*first);
}

// A change by someone who takes no lock, made after the edit read the
// file (or found it absent), before the write or just before its rename:
// the write refuses, names the file, and the other's text stays.
TEST(NiriConfigEdit, AChangeItDidNotReadIsRefusedUpToTheRename) {
  Home h;
  const fs::path main = h.dir / "config.kdl", extra = h.dir / "config.d/90-user-extra.kdl";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the file's text as read; none: absent
    std::function<void()> meanwhile;    // the other writer
    bool at_rename;                     // it writes just before the rename
  } cases[] = {
      {"edited after the read", "a\n", [&] { testkit::write_file(main, "theirs\n"); }, false},
      {"edited just before the rename", "a\n", [&] { testkit::write_file(main, "theirs\n"); }, true},
      {"made where it was absent", std::nullopt, [&] { testkit::write_file(main, "theirs\n"); }, true},
      {"removed", "a\n", [&] { fs::remove(main); }, true},
      {"another file it read", "a\n", [&] { testkit::write_file(extra, "theirs\n"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(h.dir);
    testkit::write_file(extra, "extra\n");
    if (c.before) testkit::write_file(main, *c.before);
    auto edit = Edit::begin(0ms);
    ASSERT_TRUE(edit);
    ASSERT_EQ(*edit->read(main.string()), c.before);
    ASSERT_EQ(*edit->read(extra.string()), std::optional<std::string>("extra\n"));
    if (c.at_rename) {
      detail::set_recheck_hook([&](const std::string&) { c.meanwhile(); });
    } else {
      c.meanwhile();
    }
    auto written = edit->write(main.string(), "mine\n");
    detail::set_recheck_hook({});
    ASSERT_FALSE(written);
    ASSERT_TRUE(written.error().changed);
    const fs::path moved = c.name == std::string("another file it read") ? extra : main;
    EXPECT_EQ(*written.error().changed, moved.string());
    EXPECT_EQ(written.error().text(), "file changed meanwhile, not overwriting it: " + moved.string());
    if (fs::exists(main)) {
      EXPECT_NE(testkit::read_file(main), "mine\n");
    }
    for (const auto& e : fs::directory_iterator(h.dir)) {
      EXPECT_TRUE(e.path() == main || e.path() == h.dir / "config.d") << "left behind: " << e.path();
    }
    EXPECT_FALSE(edit->remove(main.string()));
  }
}

// What the edit wrote itself is what its next write and removal expect.
TEST(NiriConfigEdit, ItsOwnWritesAreWhatItExpectsNext) {
  Home h;
  const fs::path main = h.dir / "config.kdl";
  testkit::write_file(main, "a\n", fs::perms(0600));
  auto edit = Edit::begin(0ms);
  ASSERT_TRUE(edit);
  ASSERT_TRUE(edit->read(main.string()));
  ASSERT_TRUE(edit->write(main.string(), "b\n"));
  EXPECT_EQ(testkit::read_file(main), "b\n");
  EXPECT_EQ(fs::status(main).permissions() & fs::perms::all, fs::perms(0600));
  ASSERT_TRUE(edit->write(main.string(), "c\n"));
  EXPECT_EQ(testkit::read_file(main), "c\n");
  ASSERT_TRUE(edit->remove(main.string()));
  EXPECT_FALSE(fs::exists(main));
  EXPECT_FALSE(edit->changed());
}

// Outside an edit nothing is noted, so nothing counts as changed.
TEST(NiriConfigEdit, NothingIsNotedOutsideAnEdit) {
  Home h;
  const fs::path main = h.dir / "config.kdl";
  testkit::write_file(main, "a\n");
  note_read(main.string(), "other", false);
  EXPECT_EQ(Edit::live(), nullptr);
  EXPECT_FALSE(changed_since_read());
  auto edit = Edit::begin(0ms);
  ASSERT_TRUE(edit);
  EXPECT_FALSE(edit->changed());
  ASSERT_EQ(*read(main.string()), std::optional<std::string>("a\n"));
  EXPECT_FALSE(edit->changed()) << "a read outside the edit is not noted";
}

}  // namespace
}  // namespace base::niri
