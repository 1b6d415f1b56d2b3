/*
 * Runs SyncLauncher and InstallLauncher on real files in a sandboxed home, then checks both the
 * returned flag or error and what is on disk. Each test builds a Home, which writes the payload's
 * script, and gets its Env from there with the test's own variables added. The table of modes runs
 * all its steps in one Home, so they build on each other, while the tables of refusals and shells
 * make a fresh Home for each case.
 */
#include "nexil/session/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

const std::string kScript = "#!/bin/sh\necho launcher\n";

// Uses lstat, so a link would report itself and not its target. The mask drops the file type,
// which lets a regular file's mode compare equal to plain 0755. A failed lstat fails the test but
// does not stop it, and the zeroed struct then gives 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

struct Home {
  Home() { testkit::write_file(payload / "scripts/nexil", kScript, fs::perms(0755)); }

  // The order of entries is the test's own first, then the empty runtime directory, then the
  // sandbox's; keep it in mind when a name can occur twice.
  Env session(const std::vector<std::string>& extra = {}) const {
    // No user manager: SyncShellPath would otherwise ask one for its PATH.
    std::vector<std::string> entries = extra;
    entries.push_back("XDG_RUNTIME_DIR=");
    for (const auto& [k, v] : box.env) entries.push_back(k + "=" + v);
    return NewEnv(entries);
  }

  // Must stay the first member: payload and launcher are computed from it, and members are
  // initialized in the order they are declared. The constructor's body runs after all three, so it
  // can already use payload.
  testkit::Sandbox box;
  fs::path payload = box.root / "payload";
  fs::path launcher = box.home / ".local/bin/nexil";
};

TEST(SyncLauncher, ModesInTurnReplaceALinkByACopyAndBack) {
  Home h;
  struct Step {
    std::string mode;
    bool changed;
    bool link;  // afterwards: a link (else a copy)
  };
  // Each step starts from what the one before left. Package-managed keeps whatever is there, a
  // copy at the fifth step and a link at the seventh, hence its two different rows. A mode
  // repeated directly must report false, since the launcher is already right.
  const std::vector<Step> steps = {
      {"repo-link", true, true},        {"repo-link", false, true},        {"repo-copy", true, false},
      {"repo-copy", false, false},      {"package-managed", false, false}, {"repo-link", true, true},
      {"package-managed", false, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.mode);
    auto got = SyncLauncher(h.session(), h.payload.string(), s.mode);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, s.changed);
    if (s.link) {
      ASSERT_TRUE(fs::is_symlink(h.launcher));
      // read_symlink gives the stored text without resolving it, so this also proves that the link
      // holds the absolute path.
      EXPECT_EQ(fs::read_symlink(h.launcher), h.payload / "scripts/nexil");
    } else {
      ASSERT_FALSE(fs::is_symlink(h.launcher));
      EXPECT_EQ(testkit::read_file(h.launcher), kScript);
      EXPECT_EQ(modeOf(h.launcher), 0755u);
    }
  }
}

TEST(SyncLauncher, ACopyOfOtherBytesOrModeIsRewritten) {
  Home h;
  // Wrong in both respects, old bytes and 0700, so a single call has to put contents and mode
  // right.
  testkit::write_file(h.launcher, "old\n", fs::perms(0700));
  auto got = SyncLauncher(h.session(), h.payload.string(), "repo-copy");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(*got);
  EXPECT_EQ(testkit::read_file(h.launcher), kScript);
  EXPECT_EQ(modeOf(h.launcher), 0755u);
}

TEST(SyncLauncher, RefusalsWriteNothing) {
  struct Case {
    std::string name, mode;
    std::string payload;  // empty: the home's payload
    std::vector<std::string> env;
    std::string error;  // <payload> stands for the payload's path
    fs::perms script = fs::perms(0755);
  };
  const std::vector<Case> cases = {
      {"unknown mode", "copy", "", {}, "unknown launcher install mode: copy"},
      {"no execute bit",
       "repo-link",
       "",
       {},
       "installed launcher is not executable: <payload>/scripts/nexil",
       fs::perms(0644)},
      {"relative payload", "repo-link", "payload", {}, "expected an absolute runtime payload"},
      {"a line break in the bin directory", "repo-copy", "", {"XDG_BIN_HOME=/bin\nx"},
       "expected an absolute XDG_BIN_HOME path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    // Home has just written the script as 0755; only the "no execute bit" row turns it into 0644
    // before the call.
    fs::permissions(h.payload / "scripts/nexil", c.script);
    std::string payload = c.payload.empty() ? h.payload.string() : c.payload;
    auto got = SyncLauncher(h.session(c.env), payload, c.mode);
    ASSERT_FALSE(got);
    std::string want = c.error;
    // The payload's path differs with each sandbox, so the table cannot hold it. 9 is the length
    // of the "<payload>" marker being replaced.
    if (auto at = want.find("<payload>"); at != std::string::npos) want.replace(at, 9, h.payload.string());
    EXPECT_EQ(got.error(), want);
    // Not even the bin directory may appear, so a refusal has to come before the first directory
    // is made.
    EXPECT_FALSE(fs::exists(h.launcher.parent_path()));
  }
  // A relative bin directory and home, and none in the password database:
  // no home to put the launcher below, and nothing written.
  Home h;
  testkit::ScopedEnv standIn;
  standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
  // A missing home arrives as an exception and not through the expected, so a caller that checks
  // only the result does not catch it.
  EXPECT_THROW((void)SyncLauncher(h.session({"XDG_BIN_HOME=bin", "HOME=home"}), h.payload.string(), "repo-copy"),
               base::NoHome);
  EXPECT_FALSE(fs::exists(h.launcher.parent_path()));
}

TEST(SyncLauncher, AMissingSourceOrADirectoryInTheLaunchersPlaceFails) {
  Home h;
  fs::remove(h.payload / "scripts/nexil");
  auto missing = SyncLauncher(h.session(), h.payload.string(), "repo-copy");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "openat scripts/nexil: no such file or directory");

  // The script is put back so that the second call gets past its source and fails on the target
  // alone.
  testkit::write_file(h.payload / "scripts/nexil", kScript, fs::perms(0755));
  // Creates a directory at the launcher's own path, not just its parents.
  fs::create_directories(h.launcher);
  auto dir = SyncLauncher(h.session(), h.payload.string(), "repo-link");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "not a regular file or link: " + h.launcher.string());
  EXPECT_TRUE(fs::is_directory(h.launcher));
}

TEST(InstallLauncher, PackageManagedTouchesNothing) {
  Home h;
  // SHELL names a shell that has a completion, so the absent files below are due to the mode and
  // not to the shell.
  auto got = InstallLauncher(h.session({"SHELL=/usr/bin/bash"}), h.payload.string(), "package-managed");
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(*got);
  EXPECT_FALSE(fs::exists(h.box.home / ".local/bin"));
  EXPECT_FALSE(fs::exists(h.box.home / ".profile"));
  EXPECT_FALSE(fs::exists(h.box.data / "bash-completion"));
  EXPECT_FALSE(fs::exists(h.box.config / "fish"));
}

TEST(InstallLauncher, TheLoginShellGetsItsCompletion) {
  struct Case {
    std::string shell;
    std::optional<std::string> completion;  // relative to the home; none: no script anywhere
  };
  const std::vector<Case> cases = {
      {"", ".local/share/bash-completion/completions/nexil"},
      {"/usr/bin/bash", ".local/share/bash-completion/completions/nexil"},
      {"/usr/bin/zsh", ".local/share/zsh/site-functions/_nexil"},
      {"/usr/bin/fish", ".config/fish/completions/nexil.fish"},
      {"/bin/sh", std::nullopt},
      {"/usr/bin/tcsh", std::nullopt},
  };
  const std::vector<std::string> every = {".local/share/bash-completion/completions/nexil",
                                          ".local/share/zsh/site-functions/_nexil",
                                          ".config/fish/completions/nexil.fish"};
  for (const auto& c : cases) {
    SCOPED_TRACE("SHELL=" + c.shell);
    Home h;
    auto got = InstallLauncher(h.session({"SHELL=" + c.shell}), h.payload.string(), "repo-link");
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(*got);
    EXPECT_TRUE(fs::is_symlink(h.launcher));
    // The PATH block is there for every shell.
    EXPECT_NE(testkit::read_file(h.box.home / ".profile").find("# nexil launcher PATH\n"), std::string::npos);
    // Looks at all three places for each shell, so a script written for the wrong shell fails as
    // well. For /bin/sh and tcsh none of them may exist.
    for (const auto& rel : every) {
      bool want = c.completion && *c.completion == rel;
      EXPECT_EQ(fs::is_regular_file(h.box.home / rel), want) << rel;
      if (want) {
        EXPECT_EQ(modeOf(h.box.home / rel), 0644u);
      }
    }
    // A second run rewrites nothing.
    auto again = InstallLauncher(h.session({"SHELL=" + c.shell}), h.payload.string(), "repo-link");
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
  }
}

TEST(InstallLauncher, ACompletionFileOfTheUsersIsTheError) {
  Home h;
  fs::path mine = h.box.data / "bash-completion/completions/nexil";
  // A directory in the script's own place is neither a file nor a link, which makes the completion
  // step fail after the launcher step has succeeded.
  fs::create_directories(mine);
  auto got = InstallLauncher(h.session({"SHELL=/bin/bash"}), h.payload.string(), "repo-copy");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "not a completion file or link: " + mine.string());
  // The launcher was placed before the completion was tried.
  EXPECT_EQ(testkit::read_file(h.launcher), kScript);
}

}  // namespace
}  // namespace nexil::session
