/*
 * Checks SyncAccelHooks on real files in a sandbox home. Each test lays out hooks and backups,
 * installs or leaves out the accelerator, runs the sync and looks at links, contents, modes and
 * the count. Together they cover the round trip of a saved program, what stays untouched without
 * the accelerator, links from another home, the refusals and a bad state directory.
 */
#include "nexil/session/accel_hooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kNames = {"nexil-kozra", "nexil-opencode-themegen", "nexil-vscode-themegen",
                                         "nexil-zed-themegen"};

// lstat reads the path itself, so a link left where a file is expected would show its own mode
// instead of its target's.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Does not follow links, so a dangling one counts as present; fs::exists would call it absent.
bool present(const fs::path& p) { return fs::symlink_status(p).type() != fs::file_type::not_found; }

// A sandbox with the paths SyncAccelHooks works out for itself. They are spelled again here, so a
// changed location in the code shows up as a failing test.
struct Home {
  Env session() const {
    std::vector<std::string> entries;
    for (const auto& [k, v] : box.env) entries.push_back(k + "=" + v);
    return NewEnv(entries);
  }
  fs::path hook(const std::string& name) const { return dir / name; }
  // The execute bit matters: the accelerator counts only as an executable.
  void installAccel() { testkit::write_file(accel, "#!/bin/sh\n", fs::perms(0755)); }

  // Must stay above `dir` and `accel`, which are initialised from it in declaration order.
  testkit::Sandbox box;
  fs::path dir = box.state / "quickshell/user/generated/bin";
  fs::path accel = box.data / "nexil/accel/current/nexil-accel";
};

TEST(SyncAccelHooks, AProgramIsSavedWhileLinkedAndComesBack) {
  Home h;
  // 0750 is no usual default, so the checks below show that the mode was really carried to the
  // backup and back.
  testkit::write_file(h.hook("nexil-kozra"), "old program\n", fs::perms(0750));

  // No accelerator: a program of its own is nobody's business here.
  auto idle = SyncAccelHooks(h.session());
  ASSERT_FALSE(idle.error) << *idle.error;
  EXPECT_EQ(idle.count, 0);
  EXPECT_FALSE(present(h.hook("nexil-kozra.go.bak")));

  h.installAccel();
  auto linked = SyncAccelHooks(h.session());
  ASSERT_FALSE(linked.error) << *linked.error;
  // All four names changed: one program gave way to a link, and three links were made where
  // nothing was.
  EXPECT_EQ(linked.count, 4);
  for (const auto& name : kNames) {
    ASSERT_TRUE(fs::is_symlink(h.hook(name))) << name;
    EXPECT_EQ(fs::read_symlink(h.hook(name)), h.accel) << name;
  }
  EXPECT_EQ(testkit::read_file(h.hook("nexil-kozra.go.bak")), "old program\n");
  EXPECT_EQ(modeOf(h.hook("nexil-kozra.go.bak")), 0750u);
  EXPECT_FALSE(present(h.hook("nexil-zed-themegen.go.bak")));
  // A repeated run finds each link right and counts nothing.
  EXPECT_EQ(SyncAccelHooks(h.session()).count, 0);

  fs::remove(h.accel);
  auto restored = SyncAccelHooks(h.session());
  ASSERT_FALSE(restored.error) << *restored.error;
  // One program came back and three links were removed, since those names had no backup.
  EXPECT_EQ(restored.count, 4);
  ASSERT_FALSE(fs::is_symlink(h.hook("nexil-kozra")));
  EXPECT_EQ(testkit::read_file(h.hook("nexil-kozra")), "old program\n");
  EXPECT_EQ(modeOf(h.hook("nexil-kozra")), 0750u);
  EXPECT_FALSE(present(h.hook("nexil-kozra.go.bak")));
  for (const auto& name : {"nexil-opencode-themegen", "nexil-vscode-themegen", "nexil-zed-themegen"})
    EXPECT_FALSE(present(h.hook(name))) << name;
  EXPECT_EQ(SyncAccelHooks(h.session()).count, 0);
}

TEST(SyncAccelHooks, WithoutTheAcceleratorOnlyOurLinksGo) {
  Home h;
  fs::create_directories(h.dir);
  // The path is not this home's accelerator, but it ends in /accel/current/nexil-accel, which is
  // enough for the link to count as ours and go.
  fs::create_symlink("/home/other/.local/share/nexil/accel/current/nexil-accel", h.hook("nexil-kozra"));
  testkit::write_file(h.hook("nexil-zed-themegen"), "mine\n", fs::perms(0755));
  // With the accelerator installed this link would stop the run; without it, it is passed over and
  // no error comes.
  fs::create_symlink("/usr/bin/foo", h.hook("nexil-vscode-themegen"));
  // A directory at the accelerator's place is no accelerator.
  fs::create_directories(h.accel);
  auto got = SyncAccelHooks(h.session());
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_EQ(got.count, 1);
  EXPECT_FALSE(present(h.hook("nexil-kozra")));
  EXPECT_EQ(testkit::read_file(h.hook("nexil-zed-themegen")), "mine\n");
  EXPECT_EQ(fs::read_symlink(h.hook("nexil-vscode-themegen")), "/usr/bin/foo");
  EXPECT_FALSE(present(h.hook("nexil-opencode-themegen")));
}

TEST(SyncAccelHooks, AnotherHomesLinkIsTakenOver) {
  Home h;
  h.installAccel();
  fs::create_directories(h.dir);
  fs::create_symlink("/home/other/.local/share/nexil/accel/current/nexil-accel", h.hook("nexil-kozra"));
  auto got = SyncAccelHooks(h.session());
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_EQ(got.count, 4);
  EXPECT_EQ(fs::read_symlink(h.hook("nexil-kozra")), h.accel);
  // What the hook held was a link and no program, so there was nothing to save.
  EXPECT_FALSE(present(h.hook("nexil-kozra.go.bak")));
}

TEST(SyncAccelHooks, RefusalsLeaveTheHookAndItsBackup) {
  // The hooks are handled in the order of kNames. A refusal on the third therefore comes after two
  // links were made, as in the second row, whose bare "nexil-accel" lacks the directories that
  // would mark it as ours.
  struct Case {
    std::string name;
    std::function<void(Home&)> setup;
    std::string error;  // <dir> stands for the hooks' directory
    int count;          // hooks changed before the refusal
  };
  const std::vector<Case> cases = {
      {"a personal link", [](Home& h) { fs::create_symlink("/usr/bin/foo", h.hook("nexil-kozra")); },
       "preserving personal helper link: <dir>/nexil-kozra", 0},
      {"a relative personal link on a later hook",
       [](Home& h) { fs::create_symlink("nexil-accel", h.hook("nexil-vscode-themegen")); },
       "preserving personal helper link: <dir>/nexil-vscode-themegen", 2},
      {"a backup that is a link",
       [](Home& h) {
         testkit::write_file(h.hook("nexil-kozra"), "prog\n");
         fs::create_symlink("elsewhere", h.hook("nexil-kozra.go.bak"));
       },
       "preserving nonregular helper backup: <dir>/nexil-kozra.go.bak", 0},
      {"a backup that is a directory", [](Home& h) { fs::create_directories(h.hook("nexil-kozra.go.bak")); },
       "not a regular file or link: <dir>/nexil-kozra.go.bak", 0},
      {"a backup of another program",
       [](Home& h) {
         testkit::write_file(h.hook("nexil-kozra"), "newer\n");
         testkit::write_file(h.hook("nexil-kozra.go.bak"), "older\n");
       },
       "preserving helper backup: <dir>/nexil-kozra.go.bak", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    h.installAccel();
    fs::create_directories(h.dir);
    c.setup(h);
    // Taken after the row's setup and before the sync, with hook and backup in one string per
    // name.
    std::vector<std::pair<std::string, std::string>> before;
    // Links are asked about before directories, because is_directory and read_file follow them;
    // the row with a link to "elsewhere" has no target to follow.
    auto look = [&](const fs::path& p) {
      if (!present(p)) return std::string("absent");
      if (fs::is_symlink(p)) return "link " + fs::read_symlink(p).string();
      if (fs::is_directory(p)) return std::string("directory");
      return "file " + testkit::read_file(p);
    };
    for (const auto& name : kNames)
      before.emplace_back(name, look(h.hook(name)) + " / " + look(h.hook(name + ".go.bak")));
    auto got = SyncAccelHooks(h.session());
    ASSERT_TRUE(got.error);
    std::string want = c.error;
    // Replaces the five characters of "<dir>", which each row's message contains; the sandbox's
    // path is not known before.
    want.replace(want.find("<dir>"), 5, h.dir.string());
    EXPECT_EQ(*got.error, want);
    // Nothing in these rows is linked beforehand, so each hook handled before the refusal counts
    // as changed. The count is thus also the index of the refused hook, where the comparison below
    // starts.
    EXPECT_EQ(got.count, c.count);
    // The refused hook and every later one are as they were.
    for (std::size_t i = static_cast<std::size_t>(c.count); i < kNames.size(); ++i) {
      const auto& name = kNames[i];
      EXPECT_EQ(look(h.hook(name)) + " / " + look(h.hook(name + ".go.bak")), before[i].second) << name;
    }
  }
}

// A relative XDG_STATE_HOME counts as unset; with a relative home too,
// the state directory is relative and refused.
TEST(SyncAccelHooks, ARelativeStateDirectoryIsRefused) {
  Home h;
  std::vector<std::string> entries = {"XDG_STATE_HOME=state", "HOME=home"};
  for (const auto& [k, v] : h.box.env) entries.push_back(k + "=" + v);
  // Nor is a relative home a home: without the password database's there
  // is none to fall back below.
  testkit::ScopedEnv standIn;
  standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
  // Finding no home is thrown as an exception and does not come back in `error`.
  EXPECT_THROW((void)SyncAccelHooks(NewEnv(entries)), base::NoHome);
  // A state directory that is no clean absolute path is refused.
  entries[0] = "XDG_STATE_HOME=/state\nx";
  auto got = SyncAccelHooks(NewEnv(entries));
  ASSERT_TRUE(got.error);
  // The data directory is worked out first and passed, so the message names the state variable.
  // The value does start with a slash; the newline in it is enough for the refusal.
  EXPECT_EQ(*got.error, "expected an absolute XDG_STATE_HOME path");
}

}  // namespace
}  // namespace nexil::session
