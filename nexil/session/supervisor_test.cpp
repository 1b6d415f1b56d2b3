/*
 * Runs syncStartup and syncRun on files in a sandbox and compares the results byte for byte. The
 * startup cases put text in niri's configuration, sync it for runsvdir and expect the user's part
 * followed by one fixed tail. The run-file test goes through writing, removal and the files that
 * must be left alone.
 */
#include "nexil/session/supervisor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/niri_config.h"
#include "nexil/session/integration.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

// Spelled out here because the constants in supervisor.cpp are local to that file. If the wording
// changes there, these comparisons fail.
const std::string kNote =
    "// nexil is managed by the runit user service (service/nexil).\n"
    "// Do not add a compositor startup entry here or you'll get two shells.\n";

// `launcher` is inserted as it is, so the caller passes it with its KDL quotes and escapes.
std::string runsvdirBlock(const std::string& launcher) {
  return "// BEGIN nexil-runsvdir-fallback\nspawn-at-startup " + launcher +
         " \"__session-handoff\" \"runsvdir\"\n// END nexil-runsvdir-fallback\n";
}

// Builds the session from the sandbox's variables alone, so the paths lead into the sandbox and
// not to the home of whoever runs the tests.
Env sessionOf(const testkit::Sandbox& box) {
  std::vector<std::string> entries;
  for (const auto& [k, v] : box.env) entries.push_back(k + "=" + v);
  return NewEnv(entries);
}

TEST(SyncStartup, WhatGoesAndWhatStays) {
  testkit::Sandbox box;
  const fs::path file = box.config / "niri/config.kdl";
  // What follows the kept text in each case: a blank line, the note, another blank line and the
  // block.
  const std::string tail = "\n\n" + kNote + "\n" + runsvdirBlock("\"nexil\"");
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // the text before the note and block
  };
  // The inputs cover removal and restraint. The first leaves nothing of the user's, so the file
  // begins with the tail's line breaks; the second has a block of another mode, with blanks before
  // its markers and after its end line. The lookalike comment and the runsvdir line without
  // "service" must stay.
  const Case cases[] = {
      {"only the program's", kNote + "\n" + runsvdirBlock("\"/old/nexil\""), ""},
      {"indented block and note", "a\n  " + kNote.substr(0, kNote.find('\n') + 1) + "\t" +
                                      kNote.substr(kNote.find('\n') + 1) + "b\n  // BEGIN nexil-systemd-environment\n"
                                      "x\n  // END nexil-systemd-environment  \nc\n",
       "a\nb\nc"},
      {"old spawn lines, trimmed", "a\n  spawn-at-startup \"bash\" \"-c\" \"systemctl --user import-environment "
                                   "XDG_MENU_PREFIX && kbuildsycoca6\"  \nb\n",
       "a\nb"},
      {"a runsvdir start line but not another", "spawn-sh-at-startup \"runsvdir -P ~/.config/service\"\n"
                                                "spawn-sh-at-startup \"runsvdir ~/elsewhere\"\n",
       "spawn-sh-at-startup \"runsvdir ~/elsewhere\""},
      {"the user's comment that looks like a note", "// nexil is managed by the user.\n", "// nexil is managed by the user."},
      {"trailing blanks of the user's text", "a  \r\n\n\t\n", "a"},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    auto r = syncStartup(sessionOf(box), "runsvdir", "nexil");
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(read_file(file), c.want + tail) << c.name;
    // Converged: the next run finds it as it would write it.
    struct stat before {}, after {};
    // A write replaces the file by a rename, which would give it another inode. The same number
    // after the second run shows that nothing was written, which equal content alone would not.
    stat(file.c_str(), &before);
    ASSERT_TRUE(syncStartup(sessionOf(box), "runsvdir", "nexil")) << c.name;
    stat(file.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << c.name;
  }
}

TEST(SyncStartup, TheLauncherInKdlQuotesAndTheConfigDirFileFirst) {
  testkit::Sandbox box;
  const fs::path dropIn = box.config / "niri/config.d/50-startup.kdl";
  const fs::path main = box.config / "niri/config.kdl";
  // Being there is enough for the file in config.d to be chosen, even empty; the main file must
  // then keep its bytes.
  write_file(dropIn, "");
  write_file(main, "main\n");
  ASSERT_TRUE(syncStartup(sessionOf(box), "runsvdir", R"(/opt/a "b"\c/nexil)"));
  EXPECT_EQ(read_file(dropIn), "\n\n" + kNote + "\n" + runsvdirBlock(R"("/opt/a \"b\"\\c/nexil")"));
  EXPECT_EQ(read_file(main), "main\n");

  // No niri configuration: nothing is made.
  testkit::Sandbox empty;
  ASSERT_TRUE(syncStartup(sessionOf(empty), "runsvdir", "nexil"));
  EXPECT_FALSE(fs::exists(empty.config / "niri"));
}

TEST(SyncStartup, AnEditMeanwhileKeepsTheUsersBytes) {
  testkit::Sandbox box;
  const fs::path file = box.config / "niri/config.kdl";
  write_file(file, "a\n");
  // The hook changes the file between the read and the write, the moment at which a user's edit
  // could be lost.
  base::niri::detail::set_recheck_hook([&](const std::string&) { write_file(file, "a\nthe user's edit\n"); });
  auto r = syncStartup(sessionOf(box), "runsvdir", "nexil");
  // Cleared before the first assertion, since a failed ASSERT returns at once and would leave a
  // hook holding a reference to a dead local.
  base::niri::detail::set_recheck_hook({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file changed meanwhile, not overwriting it: " + file.string());
  EXPECT_EQ(read_file(file), "a\nthe user's edit\n");
  // The configuration must be the only entry in its directory, so a temporary from the refused
  // write would show up.
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(e.path(), file) << "a temporary is left";
  }
}

TEST(SyncRun, OnlyTheManagedRunFileIsWrittenOrRemoved) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("PATH", "/usr/bin:/bin");
  const fs::path dir = box.config / "service/pipewire";

  // No deadline is given, so none can cut these calls short.
  ASSERT_TRUE(syncRun(std::nullopt, dir.string(), "exec /usr/bin/pipewire", false));
  EXPECT_EQ(read_file(dir / "run"), std::string(kManagedRun) + "exec /usr/bin/pipewire\n");
  EXPECT_EQ(fs::status(dir / "run").permissions() & fs::perms::all, fs::perms(0755));

  ASSERT_TRUE(syncRun(std::nullopt, dir.string(), "", false));
  // Nothing but the run file was in the directory, so the directory goes as well.
  EXPECT_FALSE(fs::exists(dir));
  // A down marker keeps the directory when the run file goes.
  ASSERT_TRUE(syncRun(std::nullopt, dir.string(), "exec /usr/bin/pipewire", false));
  write_file(dir / "down", "");
  ASSERT_TRUE(syncRun(std::nullopt, dir.string(), "", false));
  EXPECT_FALSE(fs::exists(dir / "run"));
  EXPECT_TRUE(fs::exists(dir / "down"));

  // The user's: neither replaced nor removed; a file where the directory
  // should be is left alone too.
  for (const std::string& text : {std::string("#!/bin/sh\nexec pipewire\n"), std::string("# Managed by nexil.\n")}) {
    // The second text has the marker but not the "#!/bin/sh" line before it. Ownership needs the
    // whole of kManagedRun from the first byte, so this one counts as the user's too.
    write_file(dir / "run", text, fs::perms(0755));
    ASSERT_TRUE(syncRun(std::nullopt, dir.string(), "exec x", false));
    ASSERT_TRUE(syncRun(std::nullopt, dir.string(), "", false));
    EXPECT_EQ(read_file(dir / "run"), text);
  }
  fs::remove_all(dir);
  // With a plain file in the directory's place, syncRun reports success and leaves it untouched.
  write_file(dir, "not a directory");
  ASSERT_TRUE(syncRun(std::nullopt, dir.string(), "exec x", false));
  EXPECT_EQ(read_file(dir), "not a directory");
}

}  // namespace
}  // namespace nexil::session
