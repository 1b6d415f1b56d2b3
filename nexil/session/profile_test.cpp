/*
 * Checks the profile code from its text functions up to whole runs on files. The pure text tests
 * compare literal strings; the others work in a testkit::Sandbox home, write the starting files,
 * call the function and read back content, mode, links and the change count. Runs that reach the
 * user manager talk to fakesystemctl::Manager, with the process environment set through ScopedEnv.
 * Second calls that must count nothing guard against runs that never settle.
 */
#include "nexil/session/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPath[] = {"path"};
constexpr std::string_view kBoth[] = {"path", "env"};

// One complete block and nothing else, so a file with just this text is one that prune deletes.
const std::string kBlock = "# nexil launcher PATH\nexport PATH=/x:$PATH\n# end nexil launcher PATH\n";

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

Env sessionOf(const testkit::Sandbox& box, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> entries = extra;
  for (const auto& [k, v] : box.env) entries.push_back(k + "=" + v);
  return NewEnv(entries);
}

TEST(StripRCBlocks, CompleteBlocksGoWithTheBlankLinesBeforeThem) {
  struct Case {
    std::string name, in;
    std::span<const std::string_view> kinds;
    std::string want;
    bool unterminated = false;
  };
  // In the first row the two blank lines before the block go with it, since they are popped from
  // the kept lines once the end marker is found. In the row with no end marker the blank line
  // stays, because nothing is popped before a block proves complete. In the row with a second
  // begin, the first begin and user are kept as text and the later begin, x and its end go. In the
  // last row an end marker by itself means nothing and stays.
  const std::vector<Case> cases = {
      {"middle block", "a\n\n \t\n# nexil launcher PATH\nx\n# end nexil launcher PATH\nb\n", kPath, "a\nb\n"},
      {"indented and trailing blanks", "a\n   # nexil launcher PATH  \nx\n\t# end nexil launcher PATH \r\nb", kPath,
       "a\nb"},
      {"last line without newline", "a\n# nexil launcher PATH\n# end nexil launcher PATH", kPath, "a\n"},
      {"two blocks", "# nexil launcher PATH\n1\n# end nexil launcher PATH\nk\n\n# nexil launcher PATH\n2\n"
                     "# end nexil launcher PATH\n", kPath, "k\n"},
      {"no end: the begin stays", "a\n\n# nexil launcher PATH\nx\n", kPath, "a\n\n# nexil launcher PATH\nx\n", true},
      {"a second begin ends the search", "# nexil launcher PATH\nuser\n# nexil launcher PATH\nx\n"
                                         "# end nexil launcher PATH\nz\n", kPath,
       "# nexil launcher PATH\nuser\nz\n", true},
      {"the other kind is left", "a\n# nexil environment\ne\n# end nexil\n", kPath,
       "a\n# nexil environment\ne\n# end nexil\n"},
      {"both kinds", "a\n# nexil environment\ne\n# end nexil\n\n# nexil launcher PATH\np\n"
                     "# end nexil launcher PATH\n", kBoth, "a\n"},
      {"a marker inside words is text", "echo # nexil launcher PATH\n# end nexil launcher PATH\n", kPath,
       "echo # nexil launcher PATH\n# end nexil launcher PATH\n"},
  };
  for (const auto& c : cases) {
    StrippedBlocks got = stripRCBlocks(c.in, c.kinds);
    EXPECT_EQ(got.text, c.want) << c.name;
    EXPECT_EQ(got.unterminated, c.unterminated) << c.name;
  }
}

// Each row starts from `before` (nullopt: no file) and runs one action.
TEST(SyncRCBlock, Actions) {
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::string action, kind, body;
    std::optional<std::string> after;  // nullopt: no file afterwards
    bool changed;
    std::string error;
  };
  const std::string setPath = "# nexil launcher PATH\nnew\n# end nexil launcher PATH\n";
  // In the second row the old block goes with the two blank lines before it, the blanks after b
  // are trimmed, and the new block follows after one blank line, now at the end. The third row
  // builds the bytes it started from, so the result is false. The refusing rows expect the file
  // untouched. A remove passes over a lone half block without an error, while a set of its kind
  // fails.
  const std::vector<Case> cases = {
      {"set creates", std::nullopt, "set", "path", "\n\nnew\n\n", setPath, true, ""},
      {"set replaces a middle block", "a\n\n\n# nexil launcher PATH\nold\n# end nexil launcher PATH\nb\n  \n", "set",
       "path", "new", "a\nb\n\n" + setPath, true, ""},
      {"set again changes nothing", "a\n\n" + setPath, "set", "path", "new\n", "a\n\n" + setPath, false, ""},
      {"set env beside path", "a\n\n" + setPath, "set", "env", "E=1",
       "a\n\n" + setPath + "\n# nexil environment\nE=1\n# end nexil\n", true, ""},
      {"set refuses a half block", "a\n# nexil launcher PATH\nuser\n", "set", "path", "new",
       "a\n# nexil launcher PATH\nuser\n", false, "incomplete nexil block in <file>; preserve and review this profile"},
      {"set refuses a begin marker in the body", "a\n", "set", "path", "x\n  # nexil launcher PATH\ny", "a\n", false,
       "shell profile block holds a nexil marker line: # nexil launcher PATH"},
      {"set refuses an end marker of the other kind", "a\n", "set", "path", "x\n# end nexil \n", "a\n", false,
       "shell profile block holds a nexil marker line: # end nexil"},
      {"set refuses an unknown kind", "a\n", "set", "other", "x", "a\n", false, "unknown shell profile block: other"},
      {"unknown action", "a\n", "add", "path", "x", "a\n", false, "unknown shell profile action: add"},
      {"remove keeps a half block", "a\n# nexil launcher PATH\nx\n", "remove", "", "",
       "a\n# nexil launcher PATH\nx\n", false, ""},
      {"remove both kinds", "a\n\n" + setPath + "\n# nexil environment\nE\n# end nexil\n\n\n", "remove", "", "",
       "a\n", true, ""},
      {"remove of a missing file", std::nullopt, "remove", "", "", std::nullopt, false, ""},
      {"remove leaving nothing deletes", "\n" + setPath, "remove", "", "", std::nullopt, true, ""},
      {"prune deletes a file of blocks only", kBlock, "prune", "", "", std::nullopt, true, ""},
      {"prune leaves other lines", "a\n" + kBlock, "prune", "", "", "a\n" + kBlock, false, ""},
      {"prune leaves a blank file", " \n\n", "prune", "", "", " \n\n", false, ""},
  };
  for (const auto& c : cases) {
    testkit::Sandbox box;
    fs::path file = box.home / ".profile";
    // The starting file has mode 0600 so that the check below can tell a kept mode from the 0644
    // that a new file gets.
    if (c.before) testkit::write_file(file, *c.before, fs::perms(0600));
    auto got = SyncRCBlock(c.action, c.kind, file.string(), c.body);
    std::string error = c.error;
    if (auto at = error.find("<file>"); at != std::string::npos) error.replace(at, 6, file.string());
    if (error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.changed) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), error) << c.name;
    }
    if (c.after) {
      ASSERT_TRUE(fs::exists(file)) << c.name;
      EXPECT_EQ(testkit::read_file(file), *c.after) << c.name;
      EXPECT_EQ(modeOf(file), c.before ? 0600u : 0644u) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(file)) << c.name;
    }
  }
}

TEST(SyncRCBlock, ThroughALinkTheTargetIsWrittenAndTheLinkStays) {
  testkit::Sandbox box;
  fs::path target = box.home / "dotfiles" / "profile", link = box.home / ".profile";
  testkit::write_file(target, kBlock);
  // The link's text is relative, and the same text must be read back below, which shows that the
  // link was neither rewritten nor replaced by a file.
  fs::create_symlink("dotfiles/profile", link);
  auto removed = SyncRCBlock("remove", "", link.string(), "");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "dotfiles/profile");
  // The target held only the block and is emptied, not deleted. Deleted, it would leave a dangling
  // link, and the set that follows would fail in profileSnapshot instead of writing through the
  // link.
  EXPECT_EQ(testkit::read_file(target), "");

  auto set = SyncRCBlock("set", "env", link.string(), "A=1");
  ASSERT_TRUE(set) << set.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testkit::read_file(target), "# nexil environment\nA=1\n# end nexil\n");
}

TEST(SyncRCBlock, AProfileInAStoreIsLeftAlone) {
  if (!base::kTestHooks) GTEST_SKIP() << "the fixture store needs the test hooks";
  testkit::Sandbox box;
  testkit::ScopedEnv scoped;
  fs::path system = box.root / "system";
  scoped.set("NEXIL_TEST_SYSTEM_ROOT", system.c_str());
  for (std::string store : {"nix", "gnu"}) {
    fs::path target = system / store / "store" / "abc-home" / "profile";
    testkit::write_file(target, "managed\n");
    fs::path link = box.home / (".profile-" + store);
    fs::create_symlink(target, link);
    for (std::string action : {"set", "remove", "prune"}) {
      // A skipped store file is no error: the three actions report success with nothing changed.
      // The kind and body matter only to set.
      auto r = SyncRCBlock(action, "path", link.string(), "x");
      ASSERT_TRUE(r) << store << " " << action << ": " << r.error();
      EXPECT_FALSE(*r);
    }
    EXPECT_EQ(testkit::read_file(target), "managed\n");
    EXPECT_TRUE(fs::is_symlink(link));
  }
  // A directory of the same name elsewhere is no store.
  fs::path elsewhere = box.root / "nix" / "store" / "abc-home" / "profile";
  // This path contains nix/store but does not begin with the redirected root, so the prefix test
  // in inStore fails and the block is written through the link.
  testkit::write_file(elsewhere, "");
  fs::create_symlink(elsewhere, box.home / ".zprofile");
  auto r = SyncRCBlock("set", "path", (box.home / ".zprofile").string(), "x");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
}

TEST(ProfileSnapshot, TheRecheckSeesTheLinkAndItsTargetMove) {
  testkit::Sandbox box;
  EXPECT_EQ(profileSnapshot(".profile").error(), "expected an absolute shell profile");

  fs::path a = box.home / "dotfiles" / "a", b = box.home / "dotfiles" / "b", link = box.home / ".profile";
  testkit::write_file(a, "same\n");
  // Both files hold the same bytes, so content cannot tell them apart; the rechecks have to notice
  // the link or the path.
  testkit::write_file(b, "same\n");
  fs::create_symlink(a, link);

  auto snap = profileSnapshot(link.string());
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(snap->entry.path, a.string());
  EXPECT_TRUE(snap->recheck());

  // Link pointed elsewhere: the link's own snapshot notices first.
  fs::remove(link);
  fs::create_symlink(b, link);
  // The link was replaced, so its own entry fails first and the message names the link; the
  // resolving step is not reached.
  EXPECT_EQ(snap->recheck().error(), "integration file changed meanwhile: " + link.string());

  // A directory on the way swapped: the link's text is the same, where it
  // leads is not.
  fs::path dirLink = box.home / "current";
  // Here .zprofile leads to current/a and current leads to dotfiles. Pointing current at other
  // leaves .zprofile itself unchanged, so its entry passes and the second evalSymlinks finds that
  // the path has moved from dotfiles/a to other/a.
  fs::create_symlink("dotfiles", dirLink);
  fs::path via = box.home / ".zprofile";
  fs::create_symlink("current/a", via);
  auto viaSnap = profileSnapshot(via.string());
  ASSERT_TRUE(viaSnap) << viaSnap.error();
  EXPECT_EQ(viaSnap->entry.path, a.string());
  fs::create_directories(box.home / "other");
  testkit::write_file(box.home / "other" / "a", "same\n");
  fs::remove(dirLink);
  fs::create_symlink("other", dirLink);
  EXPECT_EQ(viaSnap->recheck().error(), "profile link changed meanwhile: " + via.string());

  // The target edited.
  auto again = profileSnapshot(link.string());
  ASSERT_TRUE(again);
  // The link still leads to b, so the first two checks pass and the one on the target's entry
  // fails, naming b.
  testkit::write_file(b, "edited\n");
  EXPECT_EQ(again->recheck().error(), "integration file changed meanwhile: " + b.string());

  // A dangling link cannot be resolved.
  fs::path dangling = box.home / ".bashrc";
  // The relative target counts from the link's directory, so the lstat error names dotfiles/none
  // under home and not .bashrc.
  fs::create_symlink("dotfiles/none", dangling);
  EXPECT_EQ(profileSnapshot(dangling.string()).error(),
            "lstat " + (box.home / "dotfiles" / "none").string() + ": no such file or directory");
}

// Another writer between the snapshot and the rename: its bytes stay.
TEST(SyncRCBlock, AProfileEditedMeanwhileKeepsTheUsersBytes) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  testkit::Sandbox box;
  fs::path file = box.home / ".profile";
  testkit::write_file(file, "a\n");
  // The hook writes the user's edit after SyncRCBlock has read the file and built its new text,
  // and the publish must then notice it.
  detail::setPublishHook([&](const std::string&) { testkit::write_file(file, "a\nthe user's edit\n"); });
  auto r = SyncRCBlock("set", "path", file.string(), "x");
  // The hook holds locals of this test by reference, so it is cleared before an ASSERT can return
  // early and leave it set for the tests that follow.
  detail::setPublishHook({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "integration file changed meanwhile: " + file.string());
  EXPECT_EQ(testkit::read_file(file), "a\nthe user's edit\n");
  for (const auto& e : fs::directory_iterator(box.home)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".nexil-integration-")) << e.path();
  }
}

TEST(ShellDoubleQuote, EscapesWhatDoubleQuotesExpand) {
  // The dollar, the backquote, the double quote and the backslash each gain a backslash. The blank
  // and the single quotes pass unchanged, as they have no special meaning between double quotes.
  EXPECT_EQ(shellDoubleQuote(R"(/a b/$x/`y`/"q"/\z/'s')"), R"(/a b/\$x/\`y\`/\"q\"/\\z/'s')");
}

TEST(SyncShellPath, RefusesAPathItCannotPutOnPATH) {
  testkit::Sandbox box;
  // The directories are, in turn, not absolute, split in two by the colon, broken over two lines,
  // and empty. HOME is valid throughout, so the directory alone causes the refusal.
  for (auto [home, dir] : std::vector<std::pair<std::string, std::string>>{
           {box.home.string(), "relative/bin"},
           {box.home.string(), "/opt/a:b/bin"},
           {box.home.string(), "/opt/a\nb"},
           {box.home.string(), ""},
       }) {
    auto r = SyncShellPath(NewEnv({"HOME=" + home}), dir);
    ASSERT_TRUE(r.error) << dir;
    EXPECT_EQ(*r.error, "expected absolute HOME and a launcher directory without PATH separators");
    EXPECT_EQ(r.count, 0);
  }
  for (std::string name : {".profile", ".bash_profile", ".bashrc", ".zprofile", ".zshrc"}) {
    EXPECT_FALSE(fs::exists(box.home / name)) << name;
  }
  EXPECT_FALSE(fs::exists(box.config / "fish"));
}

TEST(SyncShellPath, ABashProfileOfTheBlockOnlyMakesWayForProfile) {
  testkit::Sandbox box;
  // Bash would read this .bash_profile and not get to .profile. The prune deletes it first, after
  // which no login file is left and .profile is created.
  testkit::write_file(box.home / ".bash_profile", kBlock);
  testkit::write_file(box.home / ".bashrc", "alias l=ls\n");
  auto r = SyncShellPath(sessionOf(box, {"SHELL=/bin/bash", "XDG_RUNTIME_DIR="}), "/opt/nexil/bin");
  ASSERT_FALSE(r.error) << *r.error;
  // The prune, .profile, .bashrc and the fish snippet.
  EXPECT_EQ(r.count, 4);
  EXPECT_FALSE(fs::exists(box.home / ".bash_profile"));
  const std::string block =
      "# nexil launcher PATH\n"
      "case \":$PATH:\" in\n"
      "  *:\"/opt/nexil/bin\":*) ;;\n"
      "  *) export PATH=\"/opt/nexil/bin:$PATH\" ;;\n"
      "esac\n"
      "# end nexil launcher PATH\n";
  EXPECT_EQ(testkit::read_file(box.home / ".profile"), block);
  EXPECT_EQ(testkit::read_file(box.home / ".bashrc"), "alias l=ls\n\n" + block);
  EXPECT_FALSE(fs::exists(box.home / ".zprofile"));
  EXPECT_EQ(testkit::read_file(box.config / "fish/conf.d/nexil-path.fish"),
            "if not contains -- \"/opt/nexil/bin\" $PATH\n"
            "    set -gx PATH \"/opt/nexil/bin\" $PATH\n"
            "end\n");

  // The second run finds .profile and .bashrc with the same block at their end and the fish file
  // with the same text, so it rebuilds equal bytes and counts nothing.
  auto again = SyncShellPath(sessionOf(box, {"SHELL=/bin/bash", "XDG_RUNTIME_DIR="}), "/opt/nexil/bin");
  ASSERT_FALSE(again.error) << *again.error;
  EXPECT_EQ(again.count, 0);
}

TEST(SyncShellPath, TheFishSnippetIsRewrittenOnlyWhileItIsOurs) {
  struct Case {
    std::string name, before;
    bool rewritten;
  };
  // Recognition goes by shape after trimming: three lines with the known beginning. The second row
  // differs only in its outer newlines and still counts; the third has a fourth line and the last
  // another beginning, so both are left as they are.
  const std::vector<Case> cases = {
      {"earlier snippet", "if not contains -- \"/old/bin\" $PATH\n    set -gx PATH \"/old/bin\" $PATH\nend\n", true},
      {"earlier snippet, loose blank lines",
       "\n\nif not contains -- \"/old/bin\" $PATH\n    set -gx PATH \"/old/bin\" $PATH\nend", true},
      {"edited into four lines",
       "if not contains -- \"/old/bin\" $PATH\n    set -gx PATH \"/old/bin\" $PATH\n    echo hi\nend\n", false},
      {"the user's own", "set -gx PATH /mine $PATH\n", false},
  };
  for (const auto& c : cases) {
    testkit::Sandbox box;
    fs::path snippet = box.config / "fish/conf.d/nexil-path.fish";
    testkit::write_file(snippet, c.before, fs::perms(0600));
    // The directory holds a dollar, a double quote and backquotes: in the fish text the first two
    // gain a backslash and the backquotes do not, unlike in the POSIX block.
    auto r = SyncShellPath(sessionOf(box, {"SHELL=/usr/bin/fish", "XDG_RUNTIME_DIR="}), "/opt/$dir\"/bin`x`");
    ASSERT_FALSE(r.error) << c.name << ": " << *r.error;
    if (c.rewritten) {
      EXPECT_EQ(testkit::read_file(snippet),
                "if not contains -- \"/opt/\\$dir\\\"/bin`x`\" $PATH\n"
                "    set -gx PATH \"/opt/\\$dir\\\"/bin`x`\" $PATH\n"
                "end\n")
          << c.name;
      EXPECT_EQ(modeOf(snippet), 0600u) << c.name;
    } else {
      EXPECT_EQ(testkit::read_file(snippet), c.before) << c.name;
    }
  }
}

TEST(SyncShellPath, TheManagerGetsTheDirectoryOnlyWhenItLacksIt) {
  struct Case {
    std::string managerPath;
    std::string want;  // the manager's PATH afterwards
    bool set;
  };
  // No blank: the manager prints such a value quoted, and it is read as
  // printed.
  const std::string dir = "/opt/nexil/bin";
  // Matching is by whole elements, so the last row, with only a sub directory in PATH, still gets
  // the launcher directory put in front. In the second and third rows it is already there, in the
  // middle or alone, and nothing is set.
  for (const Case& c : {
           Case{"/usr/bin:/bin", dir + ":/usr/bin:/bin", true},
           Case{"/usr/bin:" + dir + ":/bin", "/usr/bin:" + dir + ":/bin", false},
           Case{dir, dir, false},
           Case{"/usr/bin:/opt/nexil/bin/sub", dir + ":/usr/bin:/opt/nexil/bin/sub", true},
       }) {
    testkit::Sandbox box;
    fakesystemctl::Manager mgr(box);
    testkit::ScopedEnv scoped;
    scoped.set("PATH", box.env["PATH"].c_str());
    scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    mgr.setEnvironment({{"PATH", c.managerPath}, {"HOME", box.home.string()}});
    auto r = SyncShellPath(sessionOf(box, {"SHELL=/bin/sh"}), dir);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(mgr.environment()["PATH"], c.want) << c.managerPath;
    int sets = 0;
    for (const auto& call : mgr.calls()) {
      // The verb comes third, after systemctl and --user; the size test keeps a shorter call from
      // being read past its end.
      if (call.argv.size() > 2 && call.argv[2] == "set-environment") {
        ++sets;
        EXPECT_EQ(call.argv, (std::vector<std::string>{"systemctl", "--user", "set-environment",
                                                       "PATH=" + c.want}));
        EXPECT_EQ(call.env.at("XDG_RUNTIME_DIR"), box.runtime.string());
      }
    }
    EXPECT_EQ(sets, c.set ? 1 : 0) << c.managerPath;
  }
}

TEST(SyncShellPath, AFailedSetEnvironmentIsTheError) {
  testkit::Sandbox box;
  fakesystemctl::Manager mgr(box);
  testkit::ScopedEnv scoped;
  scoped.set("PATH", box.env["PATH"].c_str());
  scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  mgr.setEnvironment({{"PATH", "/usr/bin"}});
  mgr.script("set-environment", {.exit_code = 1, .err = "Access denied\n"});
  auto r = SyncShellPath(sessionOf(box, {"SHELL=/bin/sh"}), "/opt/bin");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "systemctl: exit status 1: Access denied");
  // The files were changed before it and are counted.
  EXPECT_EQ(r.count, 2);
}

TEST(LegacyNiriStartup, OnlyTheShellsOwnStartLines) {
  struct Case {
    std::string line;
    bool legacy;
  };
  // Among the rows that must not match are an argument after start, names where nexil has no slash
  // directly before it, a line that is itself a comment, and a block comment where only // is
  // allowed. The third row ends in \r, which counts as white space.
  for (const Case& c : {
           Case{R"(spawn-at-startup "nexil" "start")", true},
           Case{R"(  spawn-at-startup   "/home/u/.local/bin/nexil" "start"  // old)", true},
           Case{"\tspawn-at-startup \"qs\" \"-c\" \"vl\"\r", true},
           Case{R"(spawn-at-startup "qs" "-c" "nexil")", true},
           Case{R"(spawn-at-startup "qs" "-c" "other")", false},
           Case{R"(spawn-at-startup "nexil" "start" "--debug")", false},
           Case{R"(spawn-at-startup "notnexil" "start")", false},
           Case{R"(spawn-at-startup "/opt/my nexil" "start")", false},
           Case{R"(// spawn-at-startup "nexil" "start")", false},
           Case{R"(spawn-at-startup "nexil" "start" /* x */)", false},
       }) {
    EXPECT_EQ(LegacyNiriStartup("a\n" + c.line + "\nb"), c.legacy) << c.line;
  }
}

TEST(RemoveLegacyNiriStartup, OnlyThoseLinesGo) {
  testkit::Sandbox box;
  fs::path startup = box.config / "niri/config.d/50-startup.kdl", config = box.config / "niri/config.kdl";
  testkit::write_file(startup, "spawn-at-startup \"nexil\" \"start\"\nspawn-at-startup \"waybar\"\n", fs::perms(0600));
  // Mixed line endings show that kept lines are not normalised: the input lines keep \r\n. The
  // last line has no newline and still goes, and the blank line after the removed qs line stays.
  testkit::write_file(config,
                      "input {\r\n}\r\n  spawn-at-startup \"qs\" \"-c\" \"vl\" // old\n\n"
                      "spawn-at-startup \"mako\"\nspawn-at-startup \"qs\" \"-c\" \"nexil\"");
  auto r = RemoveLegacyNiriStartup(sessionOf(box));
  ASSERT_FALSE(r.error) << *r.error;
  // The count is of files, not lines: config.kdl loses two lines and counts once.
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(testkit::read_file(startup), "spawn-at-startup \"waybar\"\n");
  EXPECT_EQ(modeOf(startup), 0600u);
  EXPECT_EQ(testkit::read_file(config), "input {\r\n}\r\n\nspawn-at-startup \"mako\"\n");

  auto again = RemoveLegacyNiriStartup(sessionOf(box));
  ASSERT_FALSE(again.error) << *again.error;
  EXPECT_EQ(again.count, 0);
}

}  // namespace
}  // namespace nexil::session
