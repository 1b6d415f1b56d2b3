/*
 * Exercises the session repairs on a sandboxed home, with fake commands and a fake user manager in
 * place of the real ones. A typical test arranges files, runs a check, compares the lines it
 * reports, then calls a line's mend() and reads the files back. Because a mend belongs to what its
 * check saw, several tests change the file or environment between the two steps to see whether the
 * repair notices. The StartShell tests add a niri session and a launcher path, and mostly pass in
 * their own answer to whether the shell is up.
 */
#include "nexil/doctor/session_repairs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "base/hooks.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/runtime_fixture.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_runtime::SandboxEnv;
using testing_runtime::shown;
using V = std::vector<std::string>;

// The block as a bash profile must end up holding, written out rather than
// built, so that a slip in the builder shows.
constexpr const char* kBashBlock =
    "# nexil environment\n"
    "# Terminal colors (Material You from the wallpaper) and the prompt only where someone types: ssh commands, "
    "scp and\n"
    "# scripts that read this file get clean output\n"
    "case $- in *i*)\n"
    "  if [ -f ~/.local/state/quickshell/user/generated/terminal/sequences.txt ]; then\n"
    "    cat ~/.local/state/quickshell/user/generated/terminal/sequences.txt\n"
    "  fi\n"
    "  # Starship prompt (fish is wired via config.fish; bash needs its own init)\n"
    "  if command -v starship >/dev/null 2>&1; then\n"
    "    eval \"$(starship init bash)\"\n"
    "  fi\n"
    "  ;;\n"
    "esac\n"
    "# end nexil\n";

// Holds the sandbox, the checker and the lines of the latest check. The lines are kept as a member
// because their repairs are called after run() has returned.
class SessionRepairs : public testing::Test {
 protected:
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    sys_ = box_.root / "sys";
    fs::create_directories(sys_);
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    // The sandbox's bin directory comes first, so a fake placed there is found before a system
    // command of the same name.
    scoped_.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
    scoped_.set("HOME", box_.home.c_str());
    scoped_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    niri_ = box_.config / "niri";
  }

  // Each call replaces lines_ whole, so a test has to call the mends it wants before it runs
  // another check. The returned strings are for comparison only; the repairs stay in lines_.
  V run(void (*check)(checker&, step&)) {
    step s;
    check(c_, s);
    lines_ = std::move(s.lines);
    return shown(lines_);
  }

  // A link at `at` into the (test root's) Nix store.
  void nixLink(const fs::path& at, const std::string& text) {
    // The stored file keeps the link's own file name, so links with different names can stand side
    // by side in the one store directory.
    const fs::path stored = sys_ / "nix/store/abc-home-manager-files" / at.filename();
    testkit::write_file(stored, text);
    fs::create_directories(at.parent_path());
    // create_symlink fails when something already stands at the path, while remove accepts a
    // missing one. This lets a test turn a regular file it wrote earlier into a link.
    fs::remove(at);
    fs::create_symlink(stored, at);
  }

  // The ".bak-" copies beside a file.
  V copiesOf(const fs::path& file) {
    // Returns contents, not names, so a test can compare a copy with the text before the repair.
    // Directory order is unspecified, which does not matter while tests expect one copy or none.
    V out;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      if (entry.path().filename().string().starts_with(file.filename().string() + ".bak-"))
        out.push_back(testkit::read_file(entry.path()));
    return out;
  }

  // Members are built in the order they are declared: env_ takes box_, and c_ takes env_.env.
  // Moving one of them up would hand it an object that is not built yet.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path sys_, niri_;
  SandboxEnv env_{box_};
  checker c_{.e = env_.env, .out = discardWriter()};
  std::vector<Line> lines_;
};

// The environment file counts when config.kdl includes it, and also when there is no config.kdl at
// all. If config.kdl exists without the include, or with the include commented out, a qt6ct in the
// environment file is ignored. A trailing comment after the value is accepted, other trailing text
// is not.
TEST_F(SessionRepairs, TheQtThemeIsLookedForInTheFileNiriReads) {
  const fs::path main = niri_ / "config.kdl", environment = niri_ / "config.d/40-environment.kdl";
  const std::string qt6ct = "environment {\n  QT_QPA_PLATFORMTHEME \"qt6ct\" // old\n}\n";
  const std::string pass = "pass Qt theming OK (plasma-integration + kde platform)";
  const std::string fixable = "fixable QT_QPA_PLATFORMTHEME is qt6ct | Switched QT_QPA_PLATFORMTHEME from qt6ct to kde";
  const struct {
    const char* name;
    std::optional<std::string> main, environment;
    V want;
  } cases[] = {
      {"nothing there", std::nullopt, std::nullopt, {pass}},
      {"included environment file", "include \"config.d/40-environment.kdl\" // env\n", qt6ct, {fixable}},
      {"environment file not included", "input {}\n", qt6ct, {pass}},
      {"no main file", std::nullopt, qt6ct, {fixable}},
      {"the main file sets it", "\tQT_QPA_PLATFORMTHEME\t\"qt6ct\"\n", qt6ct, {fixable}},
      {"other text after the value", "QT_QPA_PLATFORMTHEME \"qt6ct\" extra\n", std::nullopt, {pass}},
      {"already kde", "QT_QPA_PLATFORMTHEME \"kde\"\n", std::nullopt, {pass}},
      {"commented include", "// include \"config.d/40-environment.kdl\"\n", qt6ct, {pass}},
  };
  for (const auto& c : cases) {
    // Clears the previous case's files. Otherwise "no main file" would still find the config.kdl
    // written by the case before it and test something else.
    fs::remove_all(niri_);
    if (c.main) testkit::write_file(main, *c.main);
    if (c.environment) testkit::write_file(environment, *c.environment);
    EXPECT_EQ(run(native::qtPlatformTheme), c.want) << c.name;
  }

  fs::remove_all(niri_);
  // A directory in the file's place makes the read fail for a reason other than absence. That must
  // be reported as a failure, whereas a missing file passes.
  fs::create_directories(main);
  EXPECT_EQ(run(native::qtPlatformTheme),
            (V{"fail Could not inspect Qt platform theme: read " + main.string() + ": is a directory"}));

  fs::remove_all(niri_);
  testkit::write_file(main, "include \"config.d/40-environment.kdl\"\n");
  // The same setting behind a store link is reported as a failure with a hint and not as fixable,
  // since the change belongs in the Home Manager configuration.
  nixLink(environment, qt6ct);
  EXPECT_EQ(run(native::qtPlatformTheme), (V{"fail QT_QPA_PLATFORMTHEME is qt6ct in a Nix-managed config",
                                             "hint Set the platform theme in the Home Manager configuration"}));
}

TEST_F(SessionRepairs, TheQtRepairSwitchesToKdeKeepingTheLineAndACopy) {
  const fs::path main = niri_ / "config.kdl", environment = niri_ / "config.d/40-environment.kdl";
  testkit::write_file(main, "include \"config.d/40-environment.kdl\"\n");
  // Two lines carry the setting, with different indentation and one with a trailing comment; both
  // must change in the value alone. The line for X has the same value under another key and must
  // stay.
  const std::string before =
      "environment {\n  QT_QPA_PLATFORMTHEME \"qt6ct\" // old\n\tQT_QPA_PLATFORMTHEME \"qt6ct\"\n  X \"qt6ct\"\n}\n";
  testkit::write_file(environment, before, fs::perms(0600));
  ASSERT_EQ(run(native::qtPlatformTheme).size(), 1u);
  ASSERT_TRUE(lines_[0].mend());
  EXPECT_EQ(testkit::read_file(environment),
            "environment {\n  QT_QPA_PLATFORMTHEME \"kde\" // old\n\tQT_QPA_PLATFORMTHEME \"kde\"\n  X \"qt6ct\"\n}\n");
  // The file was written with mode 0600, so a repair that created its replacement with default
  // permissions would show here.
  EXPECT_EQ(fs::status(environment).permissions() & fs::perms::all, fs::perms(0600));
  // Exactly one copy is expected, holding the text from before the repair.
  EXPECT_EQ(copiesOf(environment), V{before});
  EXPECT_EQ(testkit::read_file(main), "include \"config.d/40-environment.kdl\"\n");
  // Running the check again shows that it accepts what its own repair wrote.
  EXPECT_EQ(run(native::qtPlatformTheme), (V{"pass Qt theming OK (plasma-integration + kde platform)"}));

  // Edited between check and fix: nothing written, not even a copy.
  fs::remove_all(niri_);
  testkit::write_file(main, "QT_QPA_PLATFORMTHEME \"qt6ct\"\n");
  // This check captures the file as it is now; the write that follows makes the captured text out
  // of date before the mend runs.
  ASSERT_EQ(run(native::qtPlatformTheme).size(), 1u);
  testkit::write_file(main, "QT_QPA_PLATFORMTHEME \"qt6ct\"\n// mine\n");
  auto refused = lines_[0].mend();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, main.string() + " changed meanwhile");
  EXPECT_EQ(testkit::read_file(main), "QT_QPA_PLATFORMTHEME \"qt6ct\"\n// mine\n");
  EXPECT_EQ(copiesOf(main), V{});
}

TEST_F(SessionRepairs, TheAllocatorFileLosesOnlyItsTuning) {
  const fs::path file = box_.config / "environment.d/quickshell-mem.conf";
  // Covers how lines are matched: surrounding blanks are ignored, as in the indented
  // MALLOC_ARENA_MAX=2 and the trailing tab after 131072, but the value has to agree.
  // MALLOC_ARENA_MAX=4 therefore stays, while the two settings and the three comment lines go.
  const std::string before =
      "# Quickshell/nexil memory optimization\n"
      "# Prevents glibc malloc arenas from retaining freed wallpaper textures.\n"
      "# See: scripts/quickshell-env.sh for details. \t\n"
      "  MALLOC_ARENA_MAX=2\n"
      "MALLOC_MMAP_THRESHOLD_=131072\t\n"
      "MALLOC_ARENA_MAX=4\n";
  testkit::write_file(file, before);
  EXPECT_EQ(run(native::legacyAllocatorEnvironment),
            (V{"fixable Legacy allocator tuning in " + file.string() + " | Removed legacy allocator tuning from " +
               file.string()}));
  ASSERT_TRUE(lines_[0].mend());
  EXPECT_EQ(testkit::read_file(file), "MALLOC_ARENA_MAX=4\n");
  // The remaining value 4 is not the old tuning, so the second run reports no line at all, not
  // even a pass.
  EXPECT_EQ(run(native::legacyAllocatorEnvironment), V{});

  // A file of tuning only is left empty; one without a final newline gets
  // none.
  testkit::write_file(file, "MALLOC_ARENA_MAX=2");
  // The result is not compared here. The at(0) below throws if the check reported nothing, which
  // fails the test instead of reading past the end of the vector.
  run(native::legacyAllocatorEnvironment);
  ASSERT_TRUE(lines_.at(0).mend());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(testkit::read_file(file), "");

  testkit::write_file(file, "MALLOC_ARENA_MAX=2\n");
  run(native::legacyAllocatorEnvironment);
  // The old line is still there and could be removed, yet the added line is enough for a refusal:
  // the whole content is compared, not just the lines to drop.
  testkit::write_file(file, "MALLOC_ARENA_MAX=2\nMINE=1\n");
  auto refused = lines_.at(0).mend();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, file.string() + " changed meanwhile");
  EXPECT_EQ(testkit::read_file(file), "MALLOC_ARENA_MAX=2\nMINE=1\n");

  nixLink(file, "MALLOC_MMAP_THRESHOLD_=131072\n");
  EXPECT_EQ(run(native::legacyAllocatorEnvironment),
            (V{"fail Legacy allocator tuning in Nix-managed config: " + file.string()}));

  // Removes the link made above, not the stored file it points to, so that a directory can take
  // its place.
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_EQ(run(native::legacyAllocatorEnvironment),
            (V{"fail Could not inspect allocator config: read " + file.string() + ": is a directory"}));
}

TEST_F(SessionRepairs, TheUserManagersTuningIsRecheckedBeforeItIsUnset) {
  fakesystemctl::Manager manager(box_);
  // OTHER stands for what the user put there; it must survive both repairs.
  manager.setEnvironment({{"MALLOC_ARENA_MAX", "2"}, {"MALLOC_MMAP_THRESHOLD_", "131072"}, {"OTHER", "1"}});
  EXPECT_EQ(run(native::legacyAllocatorEnvironment),
            (V{"fixable Legacy user manager environment: MALLOC_ARENA_MAX=2 | Removed MALLOC_ARENA_MAX=2 from the "
               "user manager",
               "fixable Legacy user manager environment: MALLOC_MMAP_THRESHOLD_=131072 | Removed "
               "MALLOC_MMAP_THRESHOLD_=131072 from the user manager"}));
  // One pair went away by fix time.
  manager.setEnvironment({{"MALLOC_ARENA_MAX", "2"}, {"OTHER", "1"}});
  // Both mends must succeed, although the second pair is already gone: finding nothing left to
  // unset counts as done.
  for (const Line& l : lines_) EXPECT_TRUE(l.mend()) << l.Text;
  EXPECT_EQ(manager.environment(), (std::map<std::string, std::string>{{"OTHER", "1"}}));
  V unsets;
  // The verb is the third argument, after the program and --user. The size test keeps shorter
  // calls from being indexed out of range.
  for (const auto& call : manager.calls())
    if (call.argv.size() > 2 && call.argv[2] == "unset-environment") unsets.push_back(call.argv.back());
  // One call is expected, for the pair still present. It passes the name without a value, and no
  // call is made for the pair that had gone.
  EXPECT_EQ(unsets, V{"MALLOC_ARENA_MAX"});

  // A manager without the pairs, or a value that differs, says nothing.
  manager.setEnvironment({{"MALLOC_ARENA_MAX", "4"}});
  EXPECT_EQ(run(native::legacyAllocatorEnvironment), V{});

  // A failed query must be reported. Treating it as an empty environment would look the same as a
  // manager without the tuning.
  manager.script("show-environment", {.exit_code = 1});
  EXPECT_EQ(run(native::legacyAllocatorEnvironment), (V{"fail Could not read the user manager's environment"}));
}

TEST_F(SessionRepairs, InheritedTuningIsClearedFromThisProcessAndTheSession) {
  // The tuning can sit in three places: the real environment of this process, the variables the
  // fixture gives the checker, and the session already resolved. The test fills all three, to see
  // that one mend clears its name from more than the place it was reported from.
  scoped_.set("MALLOC_ARENA_MAX", "2");
  env_.vars = {{"MALLOC_ARENA_MAX", "2"}, {"MALLOC_MMAP_THRESHOLD_", "131072"}};
  env_.env.resolved = std::make_shared<session::Env>(
      session::NewEnv({"MALLOC_MMAP_THRESHOLD_=131072", "MALLOC_ARENA_MAX=2", "KEEP=1"}));
  EXPECT_EQ(run(native::legacyAllocatorEnvironment),
            (V{"fixable Legacy allocator environment: MALLOC_ARENA_MAX | Cleared inherited MALLOC_ARENA_MAX in this "
               "Doctor process",
               "fixable Legacy allocator environment: MALLOC_MMAP_THRESHOLD_ | Cleared inherited "
               "MALLOC_MMAP_THRESHOLD_ in this Doctor process"}));
  for (const Line& l : lines_) EXPECT_TRUE(l.mend()) << l.Text;
  // The variable must be gone, not merely empty, which is why the test asks for a null pointer.
  EXPECT_EQ(::getenv("MALLOC_ARENA_MAX"), nullptr);
  // Both names leave the resolved session, though the test put only MALLOC_ARENA_MAX into the
  // process itself. KEEP shows that the list is filtered and not discarded.
  EXPECT_EQ(env_.env.resolved->List(), V{"KEEP=1"});

  // Another value is someone's own choice.
  env_.vars = {{"MALLOC_ARENA_MAX", "8"}};
  EXPECT_EQ(run(native::legacyAllocatorEnvironment), V{});
}

TEST_F(SessionRepairs, TheProfileBlockReplacesTheOldHooks) {
  const fs::path bashrc = box_.home / ".bashrc";
  // Lines that source nexil-env.sh go, in either the "source" or the "." form, while a comment
  // that mentions the name stays. Trailing blank lines shrink to one before the block: "export
  // A=1" followed by two blank lines ends with one. A profile left with nothing gets the block
  // without a blank line ahead of it, and a missing final newline is supplied.
  const struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"hooks and other lines",
       "alias ll='ls -l'\nsource ~/.config/nexil/nexil-env.sh\n  . /x/nexil-env.sh  \nexport A=1\n\n\n",
       std::string("alias ll='ls -l'\nexport A=1\n\n") + kBashBlock},
      {"empty", "", kBashBlock},
      {"only a hook", "source ~/.config/nexil/nexil-env.sh\n", kBashBlock},
      {"no final newline; a mention kept", "# nexil-env.sh was here",
       std::string("# nexil-env.sh was here\n\n") + kBashBlock},
  };
  for (const auto& c : cases) {
    testkit::write_file(bashrc, c.before);
    // The text just written is also passed as the inspected content; the repair would refuse if
    // the two differed.
    ASSERT_TRUE(native::repairShellProfile(bashrc.string(), "bash", c.before)) << c.name;
    EXPECT_EQ(testkit::read_file(bashrc), c.after) << c.name;
  }

  std::string zsh = kBashBlock;
  // The zsh block differs from the bash one in the shell's name alone, in a comment and in the
  // starship call. The search may resume at the same position because "zsh" does not contain
  // "bash", so the loop ends.
  for (auto at = zsh.find("bash"); at != std::string::npos; at = zsh.find("bash", at)) zsh.replace(at, 4, "zsh");
  EXPECT_EQ(native::profileBlock("zsh"), zsh);

  // A shell other than bash and zsh is turned away with an error naming it, rather than given a
  // block it could not run.
  auto refused = native::repairShellProfile(bashrc.string(), "fish", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "unsupported shell profile: fish");
}

// Runs the real bash and zsh on a repaired profile, since comparing text cannot show that the
// block parses or stays quiet.
TEST_F(SessionRepairs, ARepairedProfileSpeaksOnlyToPeopleTyping) {
  const fs::path sequences = box_.state / "quickshell/user/generated/terminal/sequences.txt";
  testkit::write_file(sequences, "\x1b]4;0;#101010\x1b\\");
  // The block names its colour file under ~, so HOME has to be the sandbox's home. ZDOTDIR would
  // send zsh to another .zshrc, and BASH_ENV would make a non-interactive bash read a further
  // file, so the surrounding environment must not supply them.
  std::map<std::string, std::optional<std::string>> env = {{"HOME", box_.home.string()},
                                                           {"PATH", "/usr/bin:/bin"},
                                                           {"ZDOTDIR", std::nullopt},
                                                           {"BASH_ENV", std::nullopt},
                                                           {"ENV", std::nullopt}};
  for (const std::string shell : {"bash", "zsh"}) {
    const fs::path profile = box_.home / (shell == "bash" ? ".bashrc" : ".zshrc");
    testkit::write_file(profile, "X=1\n");
    ASSERT_TRUE(native::repairShellProfile(profile.string(), shell, "X=1\n"));

    // With -n the shell parses the profile without running it, so a syntax error is told apart
    // from a failure while running.
    testkit::Result syntax = box_.run("/usr/bin/" + shell, {"-n", profile.string()}, {.env = env});
    EXPECT_EQ(syntax.status, 0) << shell << syntax.err;
    EXPECT_EQ(syntax.err, "") << shell;

    // -i puts an "i" into $-, which selects the block's case branch. The command itself prints
    // nothing, so the output must be exactly the colour file.
    testkit::Result typing = box_.run("/usr/bin/" + shell, {"-i", "-c", "true"}, {.env = env});
    EXPECT_EQ(typing.status, 0) << shell << typing.err;
    EXPECT_EQ(typing.out, testkit::read_file(sequences)) << shell;

    // As ssh runs a command, or a script sources the profile.
    testkit::Result command =
        box_.run("/usr/bin/" + shell, {"-c", ". " + profile.string() + "; echo $X"}, {.env = env});
    EXPECT_EQ(command.status, 0) << shell << command.err;
    // X=1 proves that the profile was read to the point of setting it, and the lack of anything
    // else proves that the block kept silent.
    EXPECT_EQ(command.out, "1\n") << shell;
  }
}

TEST_F(SessionRepairs, AnInspectedFileIsReplacedOnlyAsItWasSeen) {
  const fs::path dots = box_.root / "dotfiles/bashrc", profile = box_.home / ".bashrc";
  testkit::write_file(dots, "mine\n", fs::perms(0600));
  fs::create_symlink(dots, profile);
  // The profile is a link into a dotfiles directory. Renaming a new file over the link would leave
  // a regular file in its place and the dotfiles unchanged, so the link, the target's text and its
  // mode are checked separately.
  ASSERT_TRUE(replaceInspectedUserFile(profile.string(), "mine\n", "new\n"));
  EXPECT_TRUE(fs::is_symlink(profile));
  EXPECT_EQ(testkit::read_file(dots), "new\n");
  EXPECT_EQ(fs::status(dots).permissions() & fs::perms::all, fs::perms(0600));

  // The cases build on one another and must keep their order: the directory can be created only
  // because the case before removed the file of that name. The last case replaces the profile link
  // itself.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"changed", [&] { testkit::write_file(dots, "other\n"); }, profile.string() + " changed meanwhile"},
      {"a dangling link", [&] { fs::remove(dots); }, "not a regular file: " + profile.string()},
      {"a directory", [&] { fs::create_directories(dots); }, "not a regular file: " + profile.string()},
      {"Nix-managed", [&] { nixLink(profile, "new\n"); }, profile.string() + " is Nix-managed"},
  };
  for (const auto& c : cases) {
    c.arrange();
    // In the Nix case the stored text equals the inspected "new", so a content mismatch cannot be
    // what causes the refusal.
    auto refused = replaceInspectedUserFile(profile.string(), "new\n", "newer\n");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text, c.error) << c.name;
  }
  // Reads through the Nix link: the store's file still holds its old text, not "newer".
  EXPECT_EQ(testkit::read_file(profile), "new\n");
}

// A niri session the probe accepts, a launcher in the bin home.
class StartShell : public SessionRepairs {
 protected:
  void SetUp() override {
    SessionRepairs::SetUp();
    // A skip in the base class returns from that function only, so without this test the set-up
    // below would still run.
    if (IsSkipped()) return;
    // The probe refuses a session whose socket is missing. The listener sits in an optional so
    // that a test can drop it partway.
    socket_.emplace(box_.runtime / "niri.sock");
    box_.fake("niri").answer({.out = "{}"});
    env_.vars = {{"WAYLAND_DISPLAY", "wayland-1"},
                 {"XDG_CURRENT_DESKTOP", "niri"},
                 {"NIRI_SOCKET", (box_.runtime / "niri.sock").string()}};
    dir_ = box_.config / "quickshell/nexil";
    testkit::write_file(dir_ / "shell.qml", "");
    // Only the path is set. Tests create the launcher themselves, which leaves room to see the
    // error for a missing one.
    launcher_ = box_.home / ".local/bin/nexil";
  }
  // A launched shell is a separate process and could outlive the test, so the instances are ended
  // here.
  void TearDown() override { fakeqs::killInstances(box_); }

  // Folds both outcomes into one string, "ok" or the error text, so that a test can compare either
  // with a single expectation.
  std::string refusal(const std::string& display,
                      const std::function<bool(const std::string&, const std::string&)>& answers) {
    auto r = native::startShell(c_, dir_.string(), display, answers);
    return r ? "ok" : r.error().text;
  }

  std::optional<testkit::UnixListener> socket_;
  fs::path dir_, launcher_;
};

TEST_F(StartShell, ItStartsOnlyWhereTheCheckSawItMissing) {
  auto never = [](const std::string&, const std::string&) { return false; };
  // The session is on wayland-1 while the caller names wayland-2, so the start is refused before
  // the launcher is looked for; none exists yet.
  EXPECT_EQ(refusal("wayland-2", never), "cannot start nexil: shell display changed or unavailable");
  // Already there: nothing started, so no launcher needed.
  EXPECT_EQ(refusal("wayland-1", [](const std::string&, const std::string&) { return true; }), "ok");
  EXPECT_EQ(refusal("wayland-1", never), "nexil launcher missing: " + launcher_.string());

  auto launcher = box_.fake_at(launcher_);
  // The blanks and the newline around the output test the trimming: the message must end in plain
  // "no payload".
  launcher.answer({.exit_code = 3, .out = "  no payload\n"});
  EXPECT_EQ(refusal("wayland-1", never), "launcher failed (3): no payload");
  ASSERT_EQ(launcher.calls().size(), 1u);
  EXPECT_EQ(launcher.calls()[0].argv, (V{launcher_.string(), "start", "-c", dir_.string()}));
  // These values come from the fixture's session variables, so they show that the launcher
  // receives the session that was probed.
  EXPECT_EQ(launcher.calls()[0].env.at("WAYLAND_DISPLAY"), "wayland-1");
  EXPECT_EQ(launcher.calls()[0].env.at("NIRI_SOCKET"), (box_.runtime / "niri.sock").string());
  EXPECT_EQ(launcher.calls()[0].env.at("XDG_RUNTIME_DIR"), box_.runtime.string());

  // Dropping the listener makes the probe fail, and its reason appears in the error even though a
  // launcher is now in place.
  socket_.reset();
  EXPECT_EQ(refusal("wayland-1", never), "cannot start nexil: Niri IPC socket is missing");
}

TEST_F(StartShell, ItWaitsTenSecondsForTheShellToAppear) {
  box_.fake_at(launcher_);
  scoped_.set("NEXIL_TEST_CLOCK", "1000");
  scoped_.set("NEXIL_TEST_SLEEP_LOG", (box_.root / "sleeps").c_str());
  // One value on each side of the 10 s limit: a shell that appears after 9 s is accepted, one that
  // needs 11 s is given up.
  for (auto [after, want] :
       {std::pair{9s, std::string("ok")}, std::pair{11s, std::string("nexil did not appear on wayland-1")}}) {
    // Declared inside the loop so that each case starts its own count. The count begins at the
    // first question, which startShell asks before it launches anything.
    std::optional<base::clock::time_point> first;
    auto appears = [&](const std::string& dir, const std::string& display) {
      EXPECT_EQ(dir, dir_.string());
      EXPECT_EQ(display, "wayland-1");
      if (!first) first = base::clock::now();
      return base::clock::now() - *first >= after;
    };
    EXPECT_EQ(refusal("wayland-1", appears), want) << after.count();
  }
}

// Goes through the check and its repair as a user would, with the real question about the display
// instead of a lambda.
TEST_F(StartShell, TheLaunchedShellIsSeenOnItsDisplay) {
  fs::create_directories(launcher_.parent_path());
  // The launcher is called with "start -c" and the directory, so $3 is the directory, which the
  // script passes on to the fake shell.
  testkit::write_file(launcher_, "#!/bin/sh\nexec " + testkit::sh_quote(fakeqs::program().string()) + " -n -d -p \"$3\"\n",
                      fs::perms(0755));
  env_.env.RuntimeDir = dir_.string();
  EXPECT_EQ(run(quickshellLoads), (V{"fixable Quickshell is not running | nexil started through its launcher"}));
  ASSERT_TRUE(lines_[0].mend());
  // Counts the instances of this directory: the repair must have started one and no second.
  EXPECT_EQ(fakeqs::instances(box_, dir_).size(), 1u);
  EXPECT_EQ(run(quickshellLoads), (V{"pass Quickshell running"}));
}

TEST_F(SessionRepairs, ColoursAreGeneratedOnlyWhenMissing) {
  const fs::path generated = box_.state / "quickshell/user/generated";
  const fs::path scss = generated / "material_colors.scss";
  auto accel = box_.fake_at(box_.data / "nexil/accel/current/nexil-accel");
  // Output on both streams shows how the message is put together: standard output comes first,
  // then standard error. Only the outer blanks are trimmed, so the line break and the indentation
  // before "details" remain.
  accel.answer({.exit_code = 3, .out = "cannot read the wallpaper\n", .err = "  details\n"});

  auto refused = native::generateThemeColors(c_, "/w.png", generated.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "nexil-accel failed (3): cannot read the wallpaper\n  details");
  // The directory is made before the command runs, so it is there even though the command failed.
  EXPECT_TRUE(fs::is_directory(generated));
  // The expected mode depends on the umask of whoever runs the test: 022 leaves 0755, while 077
  // leaves 0700.
  EXPECT_EQ(fs::status(generated).permissions() & fs::perms::all, fs::perms(testkit::under_umask(0755)));
  ASSERT_EQ(accel.calls().size(), 1u);
  // There is no templates.json yet, so the templates argument is an empty string that still holds
  // its place before "false".
  EXPECT_EQ(accel.calls()[0].argv, (V{accel.path().string(), "material-publish", generated.string(), "", "false",
                                      "--path", "/w.png", "--mode", "dark"}));
  const auto env = accel.calls()[0].env;
  EXPECT_EQ(env.at("HOME"), box_.home.string());
  EXPECT_EQ(env.at("XDG_CONFIG_HOME"), box_.config.string());
  EXPECT_EQ(env.at("XDG_DATA_HOME"), box_.data.string());
  EXPECT_EQ(env.at("XDG_STATE_HOME"), box_.state.string());
  EXPECT_EQ(env.at("XDG_CACHE_HOME"), box_.cache.string());
  EXPECT_EQ(env.at("DOTS_CORE_CONFDIR"), (box_.config / "nexil").string());

  // The user's templates are rendered too.
  testkit::write_file(box_.config / "matugen/templates.json", "{}");
  // The fake now succeeds but writes nothing, so the directory still lacks a palette set for the
  // steps below.
  accel.answer({});
  EXPECT_TRUE(native::generateThemeColors(c_, "/w.png", generated.string()));
  EXPECT_EQ(accel.calls().back().argv,
            (V{accel.path().string(), "material-publish", generated.string(), (box_.config / "matugen").string(),
               "false", "--path", "/w.png", "--mode", "dark"}));

  // A whole set stands: nothing to do. A journal between two renames
  // makes the set in place a mix, which a publication replaces.
  testkit::write_file(scss, "");
  // An empty material_colors.scss is enough to count as published here. The call succeeds without
  // running the command, so the count stays at two.
  EXPECT_TRUE(native::generateThemeColors(c_, "/w.png", generated.string()));
  EXPECT_EQ(accel.calls().size(), 2u);
  testkit::write_file(generated / ".palette-stage-1-2/.publishing", "");
  EXPECT_TRUE(native::generateThemeColors(c_, "/w.png", generated.string()));
  // The scss file is still in place, so the third run comes from the .publishing marker in the
  // stage directory alone.
  EXPECT_EQ(accel.calls().size(), 3u);
}

}  // namespace
}  // namespace nexil::doctor
