/*
 * Runs the patches and the installation on real files in a sandbox, then compares text, mode and
 * file identity with what was there before. The base fixture lays out a niri directory with a
 * config.kdl and an empty config.d, and points the environment at the sandbox, which has to happen
 * before patchNiri runs because it takes niri's lock. Tests write a file, stamp it, call the code
 * and stamp it again, since equal text alone can't show that nothing was written. The setup tests
 * extend that fixture with a small payload checkout and a ledger path. The pattern test takes its
 * expected texts from a Go program instead of spelling them out.
 */
#include "nexil/payload/niri.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/hooks.h"
#include "base/niri_config.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The script calls as older binds files hold them; migration has to turn this one into `spawn
// "nexil" "terminal"` and the next into `spawn "nexil" "close-window"`.
const std::string kOldTerminal = R"(spawn "bash" "-lc" "exec \"$(nexil path)/scripts/launch-terminal.sh\"")";
const std::string kOldClose = R"(spawn "bash" "-lc" "exec \"$(nexil path)/scripts/close-window.sh\"")";
// Has to equal the appended line byte for byte, as whole files are compared. When niri runs it,
// the booster starts only if it is on PATH and the cgroup file is readable.
const std::string kBoosterLine =
    "spawn-sh-at-startup \"command -v niri-focused-booster >/dev/null 2>&1 && "
    "[ -r /sys/fs/cgroup/dmem.capacity ] && exec niri-focused-booster\"\n";

// Two fields because a file can be rewritten in two ways: a replacement by rename brings a new
// inode, a write in place keeps the inode but moves the modification time.
struct Stamp {
  ino_t ino;
  timespec mtime;
};

Stamp stamp(const fs::path& p) {
  struct stat st;
  // EXPECT rather than ASSERT, here and in modeOf: a fatal assertion returns without a value, so
  // it compiles only in a function returning void.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_mtim};
}

bool same(const Stamp& a, const Stamp& b) {
  return a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

mode_t modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so
  // the result compares directly with a value such as 0640.
  return st.st_mode & 07777;
}

// Names left in `dir` that a publication would have made and lost.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
  }
  return out;
}

// niri's lock is looked for in this process's environment: the sandbox's,
// never the real home's.
void lockInSandbox(testkit::ScopedEnv& env, const testkit::Sandbox& box) {
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) env.set(name, box.env.at(name).c_str());
}

class NiriTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved up front because tests compare paths as text, in the recheck hook's target and in
    // the lstat error; a temporary directory reached through a link would otherwise make them
    // differ.
    root = fs::canonical(box.root);
    niri = root / "niri";
    fs::create_directories(niri / "config.d");
    testkit::write_file(niri / "config.kdl", "include \"config.d/70-binds.kdl\"\n");
    lockInSandbox(env, box);
  }

  // Declared before `env`, so `env` is destroyed first, while the sandbox object still exists.
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path root, niri;
};

// Each row runs twice on the same file: the first run has to produce `after`, the second has to
// leave both the text and the stamp alone.
TEST_F(NiriTest, EachPatchDoesItsWorkOnceAndKeepsTheMode) {
  struct Case {
    std::string label;
    std::string name;
    NiriFlags flags;
    bool booster;  // niri-focused-booster on PATH
    std::string before, after;
  };
  // Holds both values, so with either flag one line needs changing and the other is already right;
  // both have to end up the same.
  const std::string mixed = "    QT_QPA_PLATFORMTHEME \"kde\"\n    QT_QPA_PLATFORMTHEME \"qt6ct\"\n";
  // The absolute paths to nexil lose their directory whatever it is, so `spawn
  // "/usr/local/bin/nexil" "overview"` becomes `spawn "nexil" "overview"`. The nexil-accel line is
  // a near miss, its name going on after "nexil", and foot is another program; both have to stay.
  const std::string binds = "Mod+T { " + kOldTerminal + "; }\nMod+Q { " + kOldClose + "; }\n" +
                            "Mod+O { spawn \"/usr/local/bin/nexil\" \"overview\" \"toggle\"; }\n"
                            "Mod+A { spawn \"/usr/bin/nexil-accel\" \"x\"; }\n"
                            "Mod+F { spawn \"/usr/bin/foot\" \"-e\"; }\n"
                            "Mod+H { spawn \"/home/me/.local/bin/nexil\" \"help\"; }\n";
  const std::string migrated =
      "Mod+T { spawn \"nexil\" \"terminal\"; }\nMod+Q { spawn \"nexil\" \"close-window\"; }\n"
      "Mod+O { spawn \"nexil\" \"overview\" \"toggle\"; }\n"
      "Mod+A { spawn \"/usr/bin/nexil-accel\" \"x\"; }\n"
      "Mod+F { spawn \"/usr/bin/foot\" \"-e\"; }\n"
      "Mod+H { spawn \"nexil\" \"help\"; }\n";
  const std::string startup = "spawn-at-startup \"nexil\"\n";
  // The booster line needs four things at once: shippedDefaults, cachyos, the program on PATH, and
  // a file that doesn't name it yet, where even a comment counts as naming it. The booster rows
  // after the first each take one of these away.
  const Case cases[] = {
      {"kde wanted", "40-environment.kdl", {.kdePlatform = true}, false, mixed,
       "    QT_QPA_PLATFORMTHEME \"kde\"\n    QT_QPA_PLATFORMTHEME \"kde\"\n"},
      {"qt6ct wanted", "40-environment.kdl", {}, false, mixed,
       "    QT_QPA_PLATFORMTHEME \"qt6ct\"\n    QT_QPA_PLATFORMTHEME \"qt6ct\"\n"},
      {"binds migrated", "70-binds.kdl", {.migrateBinds = true}, false, binds, migrated},
      {"binds kept without migration", "70-binds.kdl", {.shippedDefaults = true}, false, binds, binds},
      {"booster added", "50-startup.kdl", {.shippedDefaults = true, .cachyos = true}, true, startup,
       startup + "\n" + kBoosterLine},
      {"booster named already", "50-startup.kdl", {.shippedDefaults = true, .cachyos = true}, true,
       "// niri-focused-booster is started elsewhere\n", "// niri-focused-booster is started elsewhere\n"},
      {"booster not on PATH", "50-startup.kdl", {.shippedDefaults = true, .cachyos = true}, false, startup, startup},
      {"booster without shipped defaults", "50-startup.kdl", {.cachyos = true}, true, startup, startup},
      {"booster off CachyOS", "50-startup.kdl", {.shippedDefaults = true}, true, startup, startup},
      {"a name without a patch", "60-other.kdl", {.shippedDefaults = true, .kdePlatform = true, .migrateBinds = true},
       false, binds + mixed, binds + mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The pointer difference is the row's index, which gives each row its own directory. The
    // booster written to bin-4 and bin-5 therefore can't be found by row 6, which expects it to be
    // absent.
    const fs::path bin = root / ("bin-" + std::to_string(&c - cases));
    fs::create_directories(bin);
    if (c.booster) testkit::write_file(bin / "niri-focused-booster", "#!/bin/sh\n", fs::perms(0755));
    testkit::ScopedEnv path;
    // PATH holds nothing but this directory, so a booster installed on the machine running the
    // test has no effect.
    path.set("PATH", bin.c_str());

    const fs::path file = niri / "config.d" / c.name;
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement that
    // failed to carry the mode over would show.
    testkit::write_file(file, c.before, fs::perms(0640));
    Stamp was = stamp(file);

    auto first = patchNiri(niri.string(), c.flags, {c.name});
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(testkit::read_file(file), c.after);
    EXPECT_EQ(modeOf(file), 0640);
    // Compares two truths: the stamp has to stay the same exactly when the row expects no change.
    // "kde wanted" gives false on both sides, "booster named already" true on both.
    EXPECT_EQ(same(was, stamp(file)), c.before == c.after) << "written although nothing changed, or the reverse";

    Stamp once = stamp(file);
    auto second = patchNiri(niri.string(), c.flags, {c.name});
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(testkit::read_file(file), c.after);
    EXPECT_TRUE(same(once, stamp(file))) << "the second run wrote again";
    EXPECT_EQ(leftovers(niri / "config.d"), std::vector<std::string>{});
    fs::remove(file);
  }
}

// The pattern must read a line as the pattern's own language does: within
// one line, across any bytes, the longest match from the left.
TEST(NiriPattern, MatchesGoRegexp) {
  // The inputs probe the edges: two candidates on one line tell a longest match from a shortest
  // one, and others have a newline inside the path, bytes that aren't UTF-8, a name that goes on
  // after "nexil", and no slash at all.
  const std::vector<std::string> inputs = {
      "spawn \"/usr/local/bin/nexil\" \"overview\"",
      "spawn \"/a/nexil\" \"x\" spawn \"/b/nexil\" \"y\"",
      "spawn \"/a\n/nexil\" \"x\"",
      "spawn \"/usr/bin/nexil-accel\" \"x\"",
      "spawn \"/opt/\xff\xfe/nexil\" \"x\"",
      "spawn \"/opt/caf\xc3\xa9/nexil\" \"x\"",
      "spawn \"nexil\" \"x\"",
      "spawn \"/nexil\" \"",
      "spawn \"a/nexil\" \"b/nexil\" \"",
      "spawn  \"/x/nexil\" \"",
  };
  std::string joined;
  // NUL separates the inputs because one of them contains a newline. The string is built by count,
  // since appending the literal "\0" would add nothing.
  for (const auto& s : inputs) joined += s + std::string(1, '\0');
  // Without the last separator, ten inputs carry nine NULs and no empty eleventh entry follows.
  joined.pop_back();
  const auto want = testkit::split_nul(testkit::go_run("niri_binds.go", joined));
  // Fatal, because the loop below indexes `want` by the position of the input.
  ASSERT_EQ(want.size(), inputs.size());

  testkit::Sandbox box;
  testkit::ScopedEnv env;
  lockInSandbox(env, box);
  const fs::path niri = fs::canonical(box.root) / "niri";
  fs::create_directories(niri);
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    // No config.d exists here, so the binds patch falls back to config.kdl.
    testkit::write_file(niri / "config.kdl", inputs[i]);
    auto r = patchNiri(niri.string(), {.migrateBinds = true}, {"70-binds.kdl"});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(testkit::read_file(niri / "config.kdl"), want[i]);
  }
}

TEST_F(NiriTest, OneConfigFileTakesEveryPatchInTurnWhileSplitFilesTakeTheirOwn) {
  fs::create_directories(root / "bin");
  testkit::write_file(root / "bin/niri-focused-booster", "#!/bin/sh\n", fs::perms(0755));
  env.set("PATH", (root / "bin").c_str());
  const NiriFlags all{.shippedDefaults = true, .kdePlatform = true, .migrateBinds = true, .cachyos = true};
  const Names names = {"40-environment.kdl", "50-startup.kdl", "70-binds.kdl"};
  const std::string text = "environment { QT_QPA_PLATFORMTHEME \"qt6ct\"; }\nbinds { Mod+T { " + kOldTerminal +
                           "; } }\n";

  // With the split files gone, all three names resolve to config.kdl, so each patch has to build
  // on the text the one before it left.
  fs::remove_all(niri / "config.d");
  testkit::write_file(niri / "config.kdl", text);
  auto one = patchNiri(niri.string(), all, names);
  ASSERT_TRUE(one) << one.error().text;
  EXPECT_EQ(testkit::read_file(niri / "config.kdl"),
            "environment { QT_QPA_PLATFORMTHEME \"kde\"; }\nbinds { Mod+T { spawn \"nexil\" \"terminal\"; } }\n\n" +
                kBoosterLine);

  // Split files for two of the three: the start-up line goes to config.kdl.
  testkit::write_file(niri / "config.kdl", "include \"config.d/40-environment.kdl\"\n");
  // config.d was removed above, so this relies on write_file creating the parent directory. There
  // is deliberately no 50-startup.kdl: the fallback is decided for each name, not once for the
  // run.
  testkit::write_file(niri / "config.d/40-environment.kdl", "QT_QPA_PLATFORMTHEME \"qt6ct\"\n");
  testkit::write_file(niri / "config.d/70-binds.kdl", "Mod+T { " + kOldTerminal + "; }\n");
  auto split = patchNiri(niri.string(), all, names);
  ASSERT_TRUE(split) << split.error().text;
  EXPECT_EQ(testkit::read_file(niri / "config.d/40-environment.kdl"), "QT_QPA_PLATFORMTHEME \"kde\"\n");
  EXPECT_EQ(testkit::read_file(niri / "config.d/70-binds.kdl"), "Mod+T { spawn \"nexil\" \"terminal\"; }\n");
  EXPECT_EQ(testkit::read_file(niri / "config.kdl"),
            "include \"config.d/40-environment.kdl\"\n\n" + kBoosterLine);
}

TEST_F(NiriTest, LinksAreWrittenThroughExceptIntoTheNixStore) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  const fs::path system = root / "system";
  // Makes the directory under `root` stand for the system root, so its nix/store counts as the
  // store and the test needs no real one.
  env.set("NEXIL_TEST_SYSTEM_ROOT", system.c_str());
  const std::string old = "Mod+T { " + kOldTerminal + "; }\n";

  const fs::path store = system / "nix/store/abc-niri-config/70-binds.kdl";
  // Mode 0444 alone wouldn't stop a replacement by rename, which needs write permission on the
  // directory and not on the file. The unchanged stamp is what shows the file was passed over.
  testkit::write_file(store, old, fs::perms(0444));
  fs::create_symlink(store, niri / "config.d/70-binds.kdl");
  Stamp was = stamp(store);
  auto kept = patchNiri(niri.string(), {.migrateBinds = true}, {"70-binds.kdl"});
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(testkit::read_file(store), old);
  EXPECT_TRUE(same(was, stamp(store)));
  EXPECT_TRUE(fs::is_symlink(niri / "config.d/70-binds.kdl"));

  // A link through a directory of the store is just as much the store's.
  fs::remove(niri / "config.d/70-binds.kdl");
  // Works only because the link was config.d's sole entry: fs::remove refuses a directory that
  // isn't empty. The later removal of config.d takes away just the link, not the store directory
  // behind it.
  fs::remove(niri / "config.d");
  fs::create_symlink(store.parent_path(), niri / "config.d");
  // Here 70-binds.kdl is a regular file and only its parent is a link, so checking the last path
  // element alone would miss the store.
  ASSERT_TRUE(patchNiri(niri.string(), {.migrateBinds = true}, {"70-binds.kdl"}));
  EXPECT_EQ(testkit::read_file(store), old);
  fs::remove(niri / "config.d");
  fs::create_directories(niri / "config.d");

  // Elsewhere the file a link leads to is patched and the link stays.
  const fs::path dots = root / "dots/70-binds.kdl";
  testkit::write_file(dots, old, fs::perms(0600));
  fs::create_symlink(dots, niri / "config.d/70-binds.kdl");
  auto through = patchNiri(niri.string(), {.migrateBinds = true}, {"70-binds.kdl"});
  ASSERT_TRUE(through) << through.error().text;
  // A rename onto the link's own name would have put a regular file in its place, so the
  // replacement has to happen at the resolved path.
  EXPECT_TRUE(fs::is_symlink(niri / "config.d/70-binds.kdl"));
  EXPECT_EQ(testkit::read_file(dots), "Mod+T { spawn \"nexil\" \"terminal\"; }\n");
  EXPECT_EQ(modeOf(dots), 0600);
}

TEST_F(NiriTest, AnEditBetweenReadAndRenameIsKept) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  const fs::path file = niri / "config.d/40-environment.kdl";
  // kdePlatform is left false below, so "kde" is the wrong value and a change is due; without one
  // there would be no replacement for the hook to interrupt.
  testkit::write_file(file, "QT_QPA_PLATFORMTHEME \"kde\"\n");
  testkit::write_file(niri / "config.d/70-binds.kdl", "Mod+T { " + kOldTerminal + "; }\n");
  std::string seen;
  base::niri::detail::set_recheck_hook([&](const std::string& target) {
    seen = target;
    testkit::write_file(file, "QT_QPA_PLATFORMTHEME \"kde\"\n// the user's edit\n");
  });
  auto r = patchNiri(niri.string(), {.migrateBinds = true}, {"40-environment.kdl", "70-binds.kdl"});
  // Cleared before the assertions: the hook captures locals by reference, and a failing ASSERT
  // returns at once, which would leave it installed with dangling references.
  base::niri::detail::set_recheck_hook({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Niri configuration changed during setup");
  EXPECT_EQ(seen, file.string());
  // "kde" is still there too: the edited file is left whole, not patched on top of the edit.
  EXPECT_EQ(testkit::read_file(file), "QT_QPA_PLATFORMTHEME \"kde\"\n// the user's edit\n");
  // The failure ends the run: the binds are not reached.
  EXPECT_EQ(testkit::read_file(niri / "config.d/70-binds.kdl"), "Mod+T { " + kOldTerminal + "; }\n");
  EXPECT_EQ(leftovers(niri / "config.d"), std::vector<std::string>{});
}

TEST_F(NiriTest, MissingConfigurationIsTheLinkResolutionError) {
  // There is no split binds file either, so the fallback target is missing as well.
  fs::remove(niri / "config.kdl");
  auto r = patchNiri(niri.string(), {.migrateBinds = true}, {"70-binds.kdl"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "lstat " + (niri / "config.kdl").string() + ": no such file or directory");
  EXPECT_TRUE(r.error().missing());
}

// A payload checkout holding the fixture's shipped niri configuration.
class NiriSetupTest : public NiriTest {
 protected:
  void SetUp() override {
    NiriTest::SetUp();
    payload = root / "checkout";
    fs::create_directories(payload / "sdata");
    // parseExclusions refuses a policy that lacks one of these five members, so the empty ones are
    // spelled out.
    testkit::write_file(payload / "sdata/runtime-exclusions.json",
                        R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
                        R"("excludedPaths":[],"excludedDirectorySuffixes":{}})");
    testkit::write_file(payload / "sdata/runtime-root-files.txt", "shell.qml\n");
    testkit::write_file(payload / "sdata/runtime-payload-dirs.txt", "defaults\n");
    testkit::write_file(payload / "shell.qml", "// shell\n");
    fs::create_directories(payload / "defaults");
    fs::copy(testkit::fixture("shell/defaults/niri"), payload / "defaults/niri", fs::copy_options::recursive);
    ledger = root / "state/installed.txt";
    // Undoes the base fixture's niri directory, so a setup starts from no configuration unless the
    // test writes one.
    fs::remove_all(niri);
  }

  // Opens the tree afresh for each call and keeps the result in `r` until the tree is closed, so
  // Close is checked even when the setup failed. A copy that reports anything fails the test.
  std::expected<void, Error> setup(const NiriFlags& flags) {
    auto tree = Tree::Open(payload.string());
    EXPECT_TRUE(tree) << tree.error().text;
    if (!tree) return std::unexpected(tree.error());
    base::proc::StringWriter err;
    auto r = setupNiri(*tree, {}, niri.string(), ledger.string(), flags, err);
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(tree->Close());
    return r;
  }

  std::string shipped(const std::string& name) { return testkit::read_file(payload / "defaults/niri" / name); }

  fs::path payload, ledger;
};

TEST_F(NiriSetupTest, ShippedConfigurationGoesInOnlyWhereItIsWanted) {
  const std::string own = "binds { Mod+T { spawn \"foot\"; } }\n";
  struct Case {
    std::string label;
    bool hasConfig;
    // A row with no binds file still has config.kdl when `hasConfig` is set, which covers a user
    // who keeps everything in one file.
    std::string binds;  // config.d/70-binds.kdl; empty: none
    bool shippedDefaults;
    bool installs;
  };
  const Case cases[] = {
      {"no configuration", false, "", false, true},
      {"no configuration, shipped wanted", false, "", true, true},
      {"binds without the shell, shipped wanted", true, own, true, true},
      {"one file without the shell, shipped wanted", true, "", true, true},
      {"binds without the shell, shipped not wanted", true, own, false, false},
      {"binds calling the shell", true, "Mod+T { spawn \"nexil\" \"terminal\"; }\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(niri);
    fs::remove(ledger);
    // Made even for rows without a configuration: what decides is whether config.kdl exists, not
    // whether its directory does.
    fs::create_directories(niri / "config.d");
    if (c.hasConfig) testkit::write_file(niri / "config.kdl", "// mine\n");
    if (!c.binds.empty()) testkit::write_file(niri / "config.d/70-binds.kdl", c.binds);
    // Shows which way the run went: an installation deletes it because the payload doesn't ship
    // it, otherwise it has to survive.
    testkit::write_file(niri / "config.d/90-stale.kdl", "// not shipped\n");

    auto r = setup({.shippedDefaults = c.shippedDefaults});
    ASSERT_TRUE(r) << r.error().text;
    if (c.installs) {
      for (const char* name : {"config.kdl", "config.d/40-environment.kdl", "config.d/50-startup.kdl",
                               "config.d/70-binds.kdl"}) {
        // The patches run after the copy, so equality also needs shipped files in which they find
        // nothing to change with the other flags off. A fixture setting the platform theme to
        // "kde" would be turned to "qt6ct" and fail here.
        EXPECT_EQ(testkit::read_file(niri / name), shipped(name)) << name;
      }
      EXPECT_FALSE(fs::exists(niri / "config.d/90-stale.kdl")) << "the copy keeps what it does not ship";
      auto lines = testkit::split_lines(testkit::read_file(ledger));
      // Sorted so the test doesn't depend on the order of copying; "config.d/" comes before
      // "config.kdl" because 'd' sorts before 'k'.
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(lines, (std::vector<std::string>{(niri / "config.d/40-environment.kdl").string(),
                                                 (niri / "config.d/50-startup.kdl").string(),
                                                 (niri / "config.d/70-binds.kdl").string(),
                                                 (niri / "config.kdl").string()}));
    } else {
      EXPECT_EQ(testkit::read_file(niri / "config.kdl"), "// mine\n");
      EXPECT_EQ(testkit::read_file(niri / "config.d/70-binds.kdl"), c.binds);
      EXPECT_TRUE(fs::exists(niri / "config.d/90-stale.kdl"));
      EXPECT_FALSE(fs::exists(ledger));
    }
  }
}

TEST_F(NiriSetupTest, SecondRunChangesNothing) {
  // cachyos stays off, so a booster on the machine's PATH can't alter the result.
  const NiriFlags flags{.shippedDefaults = true, .kdePlatform = true, .migrateBinds = true};
  auto first = setup(flags);
  ASSERT_TRUE(first) << first.error().text;
  // The shipped environment names qt6ct: the KDE session flips it.
  EXPECT_NE(testkit::read_file(niri / "config.d/40-environment.kdl").find("QT_QPA_PLATFORMTHEME \"kde\""),
            std::string::npos);
  const std::string recorded = testkit::read_file(ledger);
  std::map<std::string, Stamp> was;
  for (const auto& e : fs::recursive_directory_iterator(niri)) {
    if (e.is_regular_file()) was.emplace(e.path().string(), stamp(e.path()));
  }

  // shippedDefaults is still set, so only a `spawn "nexil"` in the installed binds keeps this run
  // from copying again. A second copy followed by the patches could end in the same text, which is
  // why stamps are compared.
  auto second = setup(flags);
  ASSERT_TRUE(second) << second.error().text;
  std::map<std::string, Stamp> now;
  for (const auto& e : fs::recursive_directory_iterator(niri)) {
    if (e.is_regular_file()) now.emplace(e.path().string(), stamp(e.path()));
  }
  ASSERT_EQ(now.size(), was.size());
  // Equal counts and every earlier path found again mean the same set of files; at() throws for a
  // path that has gone, which fails the test.
  for (const auto& [path, s] : was) EXPECT_TRUE(same(s, now.at(path))) << path;
  EXPECT_EQ(testkit::read_file(ledger), recorded) << "the second run installed again";
}

}  // namespace
}  // namespace nexil::payload
