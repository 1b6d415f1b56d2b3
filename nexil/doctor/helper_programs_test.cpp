/*
 * Tests the helper-program checks with files, links and fake programs inside a sandbox. The hook
 * and Deno tests call the predicates directly, while the step tests run a whole check and compare
 * its lines. The fixture's paths mirror those the code derives from env_, so a test changes the
 * outcome by creating or removing files there. The Quickshell fixture builds on it and adds a
 * separate root that stands in for the system directories.
 */
#include "nexil/doctor/helper_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/lines.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The repair text is left out here; tests that care about it compare Fix separately.
V shown(const step& s) { return shownLines(s.lines); }

// These names must agree with those the check looks for, or the case with all links in place would
// fail. Some tests pick a hook by its index.
const V kHooks = {"nexil-kozra", "nexil-opencode-themegen", "nexil-vscode-themegen", "nexil-zed-themegen"};

// The members are public because the setup functions in the case table reach them through a
// reference to this class, which protected access would not allow from the class of a test.
class HelperPrograms : public testing::Test {
 public:
  void SetUp() override {
    env_.Home = box_.home.string();
    env_.DataHome = box_.data.string();
    env_.StateHome = box_.state.string();
    env_.ConfigHome = box_.config.string();
    hooks_ = box_.state / "quickshell/user/generated/bin";
    accel_ = box_.data / "nexil/accel/current/nexil-accel";
    fs::create_directories(hooks_);
  }

  void installAccel() { testkit::write_file(accel_, "#!/bin/sh\n", fs::perms(0755)); }
  // The target need not exist, which lets a test leave a link to an accelerator of another home.
  // Creating a link over an existing name throws, so the directory has to be emptied between
  // cases.
  void link(const std::string& hook, const std::string& target) { fs::create_symlink(target, hooks_ / hook); }
  void linkAll(const std::string& target) {
    for (const auto& h : kHooks) link(h, target);
  }
  // A program on PATH alone (besides the sandbox's system directories).
  void path(const std::string& dirs) { scoped_.set("PATH", dirs.c_str()); }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  Env env_;
  fs::path hooks_;
  fs::path accel_;
};

TEST_F(HelperPrograms, HookLinksMustNameTheInstalledAcceleratorAsText) {
  struct Case {
    const char* what;
    bool accel;
    std::function<void(HelperPrograms&)> setup;
    bool ok;
  };
  const Case cases[] = {
      {"all four link the accelerator", true, [](HelperPrograms& t) { t.linkAll(t.accel_.string()); }, true},
      {"one missing", true,
       [](HelperPrograms& t) {
         // Starting at 1 leaves out the first hook, so three correct links must not make up for
         // one that is missing.
         for (std::size_t i = 1; i < kHooks.size(); ++i) t.link(kHooks[i], t.accel_.string());
       },
       false},
      {"one a plain file", true,
       [](HelperPrograms& t) {
         for (std::size_t i = 1; i < kHooks.size(); ++i) t.link(kHooks[i], t.accel_.string());
         // The file is executable and still refused, because only a link can name the installed
         // accelerator.
         testkit::write_file(t.hooks_ / kHooks[0], "#!/bin/sh\n", fs::perms(0755));
       },
       false},
      // Another spelling of the same file is not the text the integration writes.
      {"through another path to the same file", true,
       [](HelperPrograms& t) {
         // The second path leads to the very same file. A check that resolved links would accept
         // it, while the comparison of stored text must not.
         fs::create_symlink(t.box_.data, t.box_.root / "data-link");
         t.linkAll((t.box_.root / "data-link/nexil/accel/current/nexil-accel").string());
       },
       false},
      {"no accelerator, no hooks", false, [](HelperPrograms&) {}, true},
      {"no accelerator, a hook still names one", false,
       [](HelperPrograms& t) { t.link(kHooks[2], "/old/home/.local/share/nexil/accel/current/nexil-accel"); }, false},
      {"no accelerator, a personal link", false, [](HelperPrograms& t) { t.link(kHooks[0], "/usr/bin/true"); }, true},
  };
  for (const auto& c : cases) {
    // The cases share one sandbox, so the hooks and the accelerator of the previous case go first.
    // The setup function runs last because it expects an empty hook directory.
    fs::remove_all(hooks_);
    fs::create_directories(hooks_);
    fs::remove(accel_);
    if (c.accel) installAccel();
    c.setup(*this);
    EXPECT_EQ(accelHooksOK(env_), c.ok) << c.what;
  }
}

TEST_F(HelperPrograms, HooksMatchTheCleanedDataDirectory) {
  installAccel();
  linkAll(accel_.string());
  // The links keep the clean path while the data directory gains a trailing slash and then a
  // doubled slash with a dot. Both spellings must be cleaned before the comparison, or correct
  // links would be reported.
  env_.DataHome = box_.data.string() + "/";
  EXPECT_TRUE(accelHooksOK(env_));
  env_.DataHome = box_.data.string() + "//.";
  EXPECT_TRUE(accelHooksOK(env_));
}

TEST(DenoVersion, NeedsTwoPointThreeInPlainDecimalNumbers) {
  // The accepted cases include 2.10.0, which a comparison as text would rank below 2.3, and
  // shorter versions whose absent parts count as zero. The refused ones cover old versions,
  // missing words, leading zeros, signs, suffixes, empty parts and a number too large to hold.
  const std::pair<const char*, bool> cases[] = {
      {"deno 2.3.0 (stable, release, x86_64-unknown-linux-gnu)", true},
      {"deno 2.3.1", true},
      {"deno 3.0.0", true},
      {"deno 2.10.0", true},
      {"deno 2.3", true},
      {"deno 10", true},
      {"  deno\t2.4.0  ", true},
      {"deno 2.3.0.junk.more", true},  // only three numbers are read
      {"deno 2.2.12", false},
      {"deno 2.2.9", false},
      {"deno 1.46.3", false},
      {"deno", false},
      {"", false},
      {"deno 2.03.0", false},
      {"deno 02.3.0", false},
      {"deno 2.3.0-rc1", false},
      {"deno +2.3.0", false},
      {"deno -3.0.0", false},
      {"deno 2..0", false},
      {"deno 2.3.", false},
      {"deno 99999999999999999999.0.0", false},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(detail::denoVersionCompatible(line), want) << line;
}

TEST_F(HelperPrograms, DenoIsAskedOnlyWhenExecutable) {
  auto deno = box_.fake("deno");
  // The two streams disagree on purpose: if standard error were read as well, its 1.0.0 could be
  // taken for the version.
  deno.answer({.out = "deno 2.3.0 (stable)\nv8 13\n", .err = "deno 1.0.0\n"});
  EXPECT_TRUE(denoCompatible(deno.path().string()));
  deno.answer({.exit_code = 1, .out = "deno 2.5.0\n"});
  EXPECT_TRUE(denoCompatible(deno.path().string())) << "the exit status is not looked at";
  deno.answer({.out = "deno 2.2.12\n"});
  EXPECT_FALSE(denoCompatible(deno.path().string()));
  EXPECT_FALSE(denoCompatible(""));
  // The script would report a new enough version if it were run, so the refusal must come from the
  // missing execute permission.
  testkit::write_file(box_.root / "plain", "#!/bin/sh\necho deno 9.9.9\n", fs::perms(0644));
  EXPECT_FALSE(denoCompatible((box_.root / "plain").string()));
}

TEST_F(HelperPrograms, HelpersStepLinesAndProviders) {
  checker c{.e = env_, .out = discardWriter()};
  // Only the sandbox's programs can be found, so a deno on the host does not affect the result.
  path(box_.bin.string());
  {
    step s;
    helpers(c, s);
    // With neither accelerator nor hooks there is nothing to mismatch, so no line about them
    // appears.
    EXPECT_EQ(shown(s),
              (V{"fixable yt-dlp missing for YT Music", "fixable YT Music JS runtime missing or older than Deno 2.3"}));
    EXPECT_EQ(s.lines[0].Fix, "Installed current yt-dlp for YT Music");
    EXPECT_EQ(s.lines[1].Fix, "Installed current Deno runtime for YT Music");
  }
  installAccel();
  linkAll(accel_.string());
  // yt-dlp is looked for at this fixed place in the data directory and not on PATH, whereas deno
  // is searched on PATH.
  testkit::write_file(box_.data / "nexil/yt-dlp/yt-dlp", "#!/bin/sh\n", fs::perms(0755));
  box_.fake("deno").answer({.out = "deno 2.3.0\n"});
  {
    step s;
    helpers(c, s);
    EXPECT_EQ(shown(s), (V{"pass yt-dlp OK", "pass YT Music JS runtime OK"}));
  }
  // With the accelerator still installed, the loss of a single link is enough to bring the hook
  // finding back, ahead of the two pass lines.
  fs::remove(hooks_ / kHooks[3]);
  {
    step s;
    helpers(c, s);
    ASSERT_EQ(shown(s), (V{"fixable nexil-accel hooks do not match what is installed", "pass yt-dlp OK",
                           "pass YT Music JS runtime OK"}));
    EXPECT_EQ(s.lines[0].Fix, "nexil-accel hooks match what is installed again");
    EXPECT_TRUE(s.lines[0].mend) << "the hooks are repaired by this program";
  }
}

// Adds the directories that decide whether a qs counts as local, packaged or neither. The base
// SetUp has to run first, since the paths and env_ it fills are used here.
class StaleQuickshell : public HelperPrograms {
 protected:
  void SetUp() override {
    HelperPrograms::SetUp();
    sys_ = box_.root / "sys";
    // System paths such as /usr/bin/qs are looked up below this directory, so a Quickshell
    // installed on the host plays no part.
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    local_ = box_.home / ".local/bin";
    fs::create_directories(local_);
    fs::create_directories(box_.root / "other");
    // strings from the system, qs only where the test puts it.
    fs::create_directories(box_.root / "tools");
    // A directory of its own makes strings available without putting the host's /usr/bin, and
    // perhaps its qs, on PATH.
    fs::create_symlink("/usr/bin/strings", box_.root / "tools/strings");
  }
  // A Quickshell-like executable whose printable strings carry `version`.
  static void quickshell(const fs::path& p, const std::string& version) {
    // The Qt number comes first in the file, so the version reader has to pass over 6.8.2 to reach
    // the program's own version.
    testkit::write_file(p, "#!/bin/sh\n# built for Qt 6.8.2\n# quickshell " + version + " release\n", fs::perms(0755));
  }
  step check() {
    checker c{.e = env_, .out = discardWriter()};
    step s;
    staleQuickshell(c, s);
    return s;
  }

  fs::path sys_;
  fs::path local_;
};

TEST_F(StaleQuickshell, LocalCopyShadowingTheSystemPackage) {
  const std::string tools = (box_.root / "tools").string();
  const std::string pass = "pass No stale local quickshell";
  quickshell(sys_ / "usr/bin/qs", "0.2.0");

  path(tools);
  EXPECT_EQ(shown(check()), V{pass}) << "no qs on PATH";

  quickshell(local_ / "qs", "0.1.0");
  // The local directory comes first, so the lookup finds its qs; the tools directory only supplies
  // strings.
  path(local_.string() + ":" + tools);
  const std::string localQs = (local_ / "qs").string();
  const std::string systemQs = (sys_ / "usr/bin/qs").string();
  const V stale = {"fail Stale local quickshell shadows system package", "warn Local:  " + localQs + " (0.1.0)",
                   "warn System: " + systemQs + " (0.2.0)", "hint Fix: rm " + localQs};
  EXPECT_EQ(shown(check()), stale);

  // The qs found on PATH is now a link outside the local directory, but it resolves into it. Both
  // the copy and the link are named for removal.
  fs::create_symlink(local_ / "qs", box_.root / "other/qs");
  path((box_.root / "other").string() + ":" + tools);
  V linked = stale;
  linked.push_back("hint Also: rm " + (box_.root / "other/qs").string());
  EXPECT_EQ(shown(check()), linked);

  // The two copies still differ, but without strings neither version can be read, and an unproven
  // difference is not reported.
  path(local_.string());
  EXPECT_EQ(shown(check()), V{pass}) << "without strings";

  quickshell(local_ / "qs", "0.2.0");
  path(local_.string() + ":" + tools);
  EXPECT_EQ(shown(check()), V{pass}) << "same version";

  fs::remove(local_ / "qs");
  // The name lies in the local directory while the file behind it is the package. Judging by the
  // unresolved path would get this wrong.
  fs::create_symlink(sys_ / "usr/bin/qs", local_ / "qs");
  EXPECT_EQ(shown(check()), V{pass}) << "a link to the system package";
}

TEST_F(StaleQuickshell, SystemQuickshellNameAndLocalPrefix) {
  const std::string tools = (box_.root / "tools").string();
  quickshell(sys_ / "usr/local/bin/qs", "0.1.0");
  // The package provides only the longer program name here, so the search has to go on to its
  // second candidate.
  quickshell(sys_ / "usr/bin/quickshell", "0.2.0");
  // A copy under /usr/local/bin is treated as local even though it lies below the system root.
  path((sys_ / "usr/local/bin").string() + ":" + tools);
  step s = check();
  // The count is asserted before the third line is read by index.
  ASSERT_EQ(s.lines.size(), 4u);
  EXPECT_EQ(s.lines[2].Text, "System: " + (sys_ / "usr/bin/quickshell").string() + " (0.2.0)");

  // The copy is still there, but with no packaged program it shadows nothing.
  fs::remove(sys_ / "usr/bin/quickshell");
  EXPECT_EQ(shown(check()), V{"pass No stale local quickshell"}) << "no system runtime";

  // Elsewhere on PATH, a qs is no local copy.
  quickshell(sys_ / "usr/bin/qs", "0.2.0");
  // The versions differ, yet the directory is neither the home's local bin nor /usr/local/bin, so
  // the copy is left alone.
  quickshell(box_.root / "other/qs", "0.1.0");
  path((box_.root / "other").string() + ":" + tools);
  EXPECT_EQ(shown(check()), V{"pass No stale local quickshell"});
}

}  // namespace
}  // namespace nexil::doctor
