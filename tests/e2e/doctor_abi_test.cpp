// `nexil doctor --fix-abi` rebuilding Quickshell for the installed Qt, as a
// user runs it: on a terminal that answers its question and sudo's, and
// piped, where only -y lets it build; and the Void install preflights.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/testkit/gitrepos.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Result;
using V = std::vector<std::string>;

// The fake qs prints this sentence and the expected messages quote it, so one constant keeps both
// sides in step.
constexpr std::string_view kMismatch = "quickshell 0.2.0, built against Qt 6.8.2 (running 6.9.1)";
constexpr std::string_view kRebuilt =
    "nexil: Quickshell is rebuilt for the installed Qt. Run 'nexil restart' to use it.\n";

// An Arch system in a sandbox: pacman knows Quickshell as Arch's package
// at 0.2.0-3, its recipe is served over file:// from a bare repository,
// qs complains about its Qt until the fake makepkg has built, and sudo
// has a cached ticket while the file `ticket` exists (`sudo -v` asks for
// the password "secret" on the terminal and caches one).
class FixABI : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(box_.root / "tmp");
    fs::create_directories(box_.root / "tools");
    // PATH below holds only the sandbox's bin and this directory, so git is the one host program
    // found by name. That is why the fake scripts call /bin/cp and /bin/touch by full path.
    fs::create_symlink("/usr/bin/git", box_.root / "tools/git");
    box_.env["PATH"] = box_.bin.string() + ":" + (box_.root / "tools").string();
    box_.env["TMPDIR"] = (box_.root / "tmp").string();
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "sys").string();
    box_.env["NEXIL_TEST_HOST_ARCH_GITLAB"] = "file://" + (box_.root / "gitlab").string();
    // With the global file empty and the system file off, the git settings of the machine running
    // the tests can't change how the recipe is cloned.
    box_.env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    box_.env["GIT_CONFIG_NOSYSTEM"] = "1";

    // Built here rather than with the other members, so that PATH and the git settings are already
    // in box_.env when the repositories are made.
    repos_.emplace(box_);
    // Version and release agree with the 0.2.0-3 that the fake pacman reports. The release matters
    // later: a rebuild is expected to turn 3 into 3.1.
    testkit::write_file(repos_->upstream / "PKGBUILD", "pkgname=quickshell\npkgver=0.2.0\npkgrel=3\n");
    repos_->push({"quickshell 0.2.0-3"});
    fs::create_directories(box_.root / "gitlab/archlinux/packaging/packages");
    fs::create_symlink(repos_->origin, box_.root / "gitlab/archlinux/packaging/packages/quickshell.git");

    const std::string root = box_.root.string();
    // The test for `built` happens at each call, so the same command reports the mismatch before
    // makepkg has run and a plain version afterwards.
    script("qs", "if [ -e " + root + "/built ]; then echo 'quickshell 0.2.0'; else echo '" + std::string(kMismatch) +
                     "'; fi\n");
    // Logs the working directory and the arguments on one line. The copied PKGBUILD serves twice:
    // its existence switches qs to the good answer, and its text shows which recipe was built.
    script("makepkg", "echo \"$PWD $*\" >> " + root + "/makepkg.log\n/bin/cp PKGBUILD " + root +
                          "/built\necho '==> Finished making: quickshell'\n");
    // Each call is logged before it is answered. `-n` runs nothing and returns whether the ticket
    // exists, `-v` fails on a wrong password, and other calls run their command as the current
    // user.
    script("sudo", "echo \"$*\" >> " + root +
                       "/sudo.log\n"
                       "case \"$1\" in\n"
                       "  -n) [ -e " +
                       root +
                       "/ticket ] ;;\n"
                       "  -v) printf 'Password: '; read pw; [ \"$pw\" = secret ] && /bin/touch " +
                       root +
                       "/ticket ;;\n"
                       "  *) exec \"$@\" ;;\n"
                       "esac\n");
    testkit::write_file(box_.root / "ticket", "");
    script("pacman", "case \"$1\" in -Qq) echo quickshell ;; -Q) echo 'quickshell 0.2.0-3' ;; *) exit 1 ;; esac\n");
    // A remembered check result. Tests look at whether it is gone after a successful rebuild and
    // still there when nothing was done.
    testkit::write_file(box_.cache / "nexil/abi-check", "v2:1:2");
  }
  // Runs after a failed assertion too, so a program still waiting at its question is stopped
  // before the sandbox is removed.
  void TearDown() override { pane_.stop(); }

  // Calling it again with the same name replaces the program, which is how a test overrides one of
  // the defaults from SetUp.
  void script(const std::string& name, const std::string& body) {
    testkit::write_file(box_.bin / name, "#!/bin/sh\n" + body, fs::perms(0755));
  }

  Result nexil(const V& args) { return box_.run("nexil", args); }

  // Runs nexil in the pane until it shows `texts`.
  void start(const V& words, const std::vector<std::string>& texts) {
    V argv = {(testkit::bin_dir() / "nexil").string()};
    argv.insert(argv.end(), words.begin(), words.end());
    // The environment is handed over again because pane_ was constructed before SetUp filled in
    // box_.env. The ASSERT macros return from this helper only, not from the test that called it.
    Result r = pane_.start(argv, box_.env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string screen = pane_.waitFor(texts, 20s);
    for (const std::string& t : texts) ASSERT_NE(screen.find(t), std::string::npos) << screen;
  }

  // A missing file reads as empty, so comparing a log with "" states that the program was not
  // called at all.
  std::string log(const std::string& name) const {
    return fs::exists(box_.root / name) ? testkit::read_file(box_.root / name) : "";
  }

  // The two lines expected on stderr before the tool builds, or before it refuses to.
  std::string head() const {
    return "nexil: " + std::string(kMismatch) + "\nnexil: the fix is to rebuild quickshell from Arch's recipe.\n";
  }

  // Must stay ahead of pane_, whose initializer reads box_.root and box_.env; members are
  // constructed in the order they are declared.
  testkit::Sandbox box_;
  std::optional<testkit::GitRepos> repos_;
  testkit::TmuxPane pane_{box_.root / "pane", box_.env, 120, 40};
};

TEST_F(FixABI, YesRebuildsTheBumpedRecipeWithoutAQuestion) {
  Result r = nexil({"doctor", "--fix-abi", "-y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Compared whole, so it also fixes the order, and shows that makepkg's output is passed on to
  // stderr while stdout stays empty.
  EXPECT_EQ(r.err, head() + "==> Finished making: quickshell\n" + std::string(kRebuilt));
  V made = testkit::split_lines(log("makepkg.log"));
  ASSERT_EQ(made.size(), 1u);
  // The line starts with makepkg's working directory, which must be a fresh one under TMPDIR and
  // not the user's own.
  EXPECT_TRUE(made[0].starts_with((box_.root / "tmp/nexil-quickshell-").string())) << made[0];
  EXPECT_TRUE(made[0].ends_with(" --syncdeps --install --rmdeps --noconfirm")) << made[0];
  // The recipe as makepkg saw it: pkgrel went from 3 to 3.1, and the other lines are unchanged.
  EXPECT_EQ(log("built"), "pkgname=quickshell\npkgver=0.2.0\npkgrel=3.1\n");
  // The ticket exists, so the probe succeeds and no `-v` follows.
  EXPECT_EQ(log("sudo.log"), "-n true\n");
  EXPECT_FALSE(fs::exists(box_.cache / "nexil/abi-check"));
  // The working copy of the recipe is removed once the build is over.
  EXPECT_TRUE(fs::is_empty(box_.root / "tmp"));

  // Rebuilt, there is nothing left to do.
  r = nexil({"doctor", "--fix-abi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "nexil: Quickshell matches the installed Qt, nothing to do.\n");
}

TEST_F(FixABI, PipedWithoutYesNothingIsClonedOrAsked) {
  // The second pass takes the ticket away, showing that the refusal doesn't depend on what sudo
  // would say. The logs are appended to, so the checks after the loop cover both passes.
  for (bool ticket : {true, false}) {
    if (!ticket) fs::remove(box_.root / "ticket");
    Result r = nexil({"doctor", "--fix-abi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, head() + "Run in a terminal: nexil doctor --fix-abi\n");
  }
  EXPECT_EQ(log("sudo.log"), "");
  EXPECT_EQ(log("makepkg.log"), "");
  EXPECT_TRUE(fs::is_empty(box_.root / "tmp"));
  EXPECT_TRUE(fs::exists(box_.cache / "nexil/abi-check"));
}

TEST_F(FixABI, ARebuildThatLeavesTheMismatchFails) {
  // This qs ignores `built`, so makepkg succeeds and the mismatch still shows when the tool asks
  // qs again.
  script("qs", "echo '" + std::string(kMismatch) + "'\n");
  Result r = nexil({"doctor", "--fix-abi", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, head() + "==> Finished making: quickshell\nnexil: the rebuild finished but the mismatch persists: " +
                       std::string(kMismatch) + "\n");
}

TEST_F(FixABI, OnATerminalEnterRebuildsAndNoDeclines) {
  ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  start({"doctor", "--fix-abi"}, {"Rebuild it now? [Y/n]"});
  // Declining counts as failure, status 1, and must come before sudo is touched.
  ASSERT_TRUE(pane_.keys({"n", "Enter"}));
  EXPECT_EQ(pane_.waitStatus(20s), 1);
  EXPECT_NE(pane_.history().find("nexil: nothing was rebuilt."), std::string::npos) << pane_.history();
  EXPECT_EQ(log("sudo.log"), "");
  EXPECT_EQ(log("makepkg.log"), "");

  // Enter is yes; without a ticket sudo asks on the terminal first, and
  // makepkg is left to ask its own questions there.
  pane_.stop();
  // Makes `sudo -n true` fail, which leads to the password question.
  fs::remove(box_.root / "ticket");
  start({"doctor", "--fix-abi"}, {"Rebuild it now? [Y/n]"});
  ASSERT_TRUE(pane_.keys({"Enter"}));
  // The password is typed only once the prompt is visible, so it goes to sudo's read and not to
  // whatever ran before it.
  ASSERT_NE(pane_.waitFor({"Password:"}, 20s).find("Password:"), std::string::npos) << pane_.screen();
  ASSERT_TRUE(pane_.type("secret"));
  ASSERT_TRUE(pane_.keys({"Enter"}));
  EXPECT_EQ(pane_.waitStatus(30s), 0) << pane_.history();
  std::string seen = pane_.history();
  EXPECT_NE(seen.find("nexil: Quickshell is rebuilt for the installed Qt. Run 'nexil restart' to use it."),
            std::string::npos)
      << seen;
  // The probe comes first and `-v` only after it failed. The declined run added nothing, so these
  // two lines belong to the second run alone.
  EXPECT_EQ(log("sudo.log"), "-n true\n-v\n");
  V made = testkit::split_lines(log("makepkg.log"));
  ASSERT_EQ(made.size(), 1u);
  // Without -y there is no --noconfirm at the end, unlike the piped run.
  EXPECT_TRUE(made[0].ends_with(" --syncdeps --install --rmdeps")) << made[0];
  EXPECT_FALSE(fs::exists(box_.cache / "nexil/abi-check"));
}

TEST_F(FixABI, TheDoctorsFixModeOffersTheSameRebuild) {
  ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  // No --fix-abi here: the question has to come from the doctor's own step 15.
  start({"doctor", "--only=15"}, {"Rebuild it now? [Y/n]"});
  ASSERT_TRUE(pane_.keys({"n", "Enter"}));
  ASSERT_TRUE(pane_.waitStatus(20s).has_value()) << pane_.screen();
  std::string seen = pane_.history();
  EXPECT_NE(seen.find("  Quickshell was built for another Qt version: " + std::string(kMismatch)), std::string::npos)
      << seen;
  EXPECT_LT(seen.find("nexil: the fix is to rebuild quickshell from Arch's recipe."),
            seen.find("nexil: nothing was rebuilt."))
      << seen;
  EXPECT_EQ(log("makepkg.log"), "");
}

// The preflights the Void setup script runs, through both of their names.
class VoidPreflight : public testing::Test {
 protected:
  Result nexil(const V& args, testkit::RunOptions opts = {}) { return box_.run("nexil", args, opts); }

  testkit::Sandbox box_;
};

TEST_F(VoidPreflight, OnlyARenderNodeTheUserMayUseCounts) {
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permission is not tested: " << *why;
  // The other user must be able to pass through the sandbox's root to reach the nodes and the
  // program's files.
  fs::permissions(box_.root, fs::perms(0755));
  // As root the nodes are root's and the program runs as nobody, who is let
  // in through a node's group as the render group's members are; a normal
  // user's own nodes keep it out at mode 000 and let it in at 0660.
  const bool root = ::geteuid() == 0;
  // Mode 0660 on a file of root's shuts out nobody, who is neither owner nor in the group. Without
  // root the test owns the file, so only mode 000 will do.
  const fs::perms shut = root ? fs::perms(0660) : fs::perms::none;
  // Root leaves the mode at 0660 and changes the group, so access comes through the group bits.
  // The id 65534 serves as both user and group.
  auto letIn = [&](const fs::path& node) {
    if (root) return ::chown(node.c_str(), 0, kNobody) == 0;
    fs::permissions(node, fs::perms(0660));
    return true;
  };
  const fs::path dri = box_.root / "dri";
  testkit::write_file(dri / "renderD128", "", shut);
  // A VirtIO GPU without VirGL, and the sysfs tree that says so.
  testkit::write_file(dri / "renderD129", "", shut);
  testkit::write_file(box_.root / "sys/devices/virtual/gpu/virtio3/features", "0000\n");
  fs::create_directories(box_.root / "sys/class/drm/renderD129");
  // The driver's features file is reached through this link, as device/virtio3/features below the
  // node's entry.
  fs::create_symlink(box_.root / "sys/devices/virtual/gpu", box_.root / "sys/class/drm/renderD129/device");
  // Open to all as /dev and /sys are, whatever the umask made them.
  for (const fs::path& top : {dri, box_.root / "sys"}) testkit::open_tree(top);

  testkit::RunOptions asNobody;
  asNobody.user = kNobody;
  asNobody.env = {{"NEXIL_DRI_ROOT", dri.string()}, {"NEXIL_SYSFS_ROOT", (box_.root / "sys").string()}};
  Result r = nexil({"cli", "void-graphics"}, asNobody);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No accessible DRM render node was found under " + dri.string() +
                       ".\nVoid must already have working kernel/firmware and Mesa or vendor graphics support before "
                       "installing nexil.\n");

  // Only the VirtIO node opens. renderD128 stays shut, so the answer moves from "no node", 2, to
  // "no VirGL", 3.
  ASSERT_TRUE(letIn(dri / "renderD129"));
  r = nexil({"__void-graphics"}, asNobody);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "VirtIO GPU has no VirGL support. Niri cannot use this VM renderer configuration.\n"
            "Enable 3D acceleration with virtio-vga-gl or virtio-gpu-gl; lavapipe/software EGL is not a "
            "supported fallback here.\n");
  // With both open, the usable renderD128 is enough, and the VirtIO node beside it no longer fails
  // the check.
  ASSERT_TRUE(letIn(dri / "renderD128"));
  r = nexil({"cli", "void-graphics"}, asNobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "DRM render node available: " + (dri / "renderD128").string() + "\n");
  EXPECT_EQ(r.err, "");

  // Only "1" skips.
  asNobody.env["NEXIL_DRI_ROOT"] = (box_.root / "none").string();
  asNobody.env["NEXIL_SKIP_GRAPHICS_PREFLIGHT"] = "true";
  EXPECT_EQ(nexil({"cli", "void-graphics"}, asNobody).status, 2);
  asNobody.env["NEXIL_SKIP_GRAPHICS_PREFLIGHT"] = "1";
  r = nexil({"cli", "void-graphics"}, asNobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Graphics preflight skipped by NEXIL_SKIP_GRAPHICS_PREFLIGHT=1\n");
}

TEST_F(VoidPreflight, TheReleaseProfileAsksThisMachinesOwnPrograms) {
  // Gives a program's output without trailing blanks and newlines, or an empty string when it
  // fails, as getconf may where the libc isn't glibc.
  auto answer = [&](const V& argv) {
    Result r = box_.run(argv[0], V(argv.begin() + 1, argv.end()));
    std::string out = r.status == 0 ? r.out : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  };
  const std::string arch = answer({"/usr/bin/uname", "-m"});
  const std::string libc = answer({"/usr/bin/getconf", "GNU_LIBC_VERSION"});
  ASSERT_FALSE(arch.empty());
  Result r = nexil({"cli", "void-release-profile"});
  const std::string only = "This nexil release supports Void Linux x86_64 glibc only";
  // The expectation follows the machine the test runs on. Architecture is judged before libc, so a
  // foreign architecture gives 2 whatever its libc is.
  if (arch != "x86_64") {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Unsupported Void architecture: " + arch + "\n" + only + ".\n");
  } else if (libc.starts_with("glibc ")) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Void release profile supported: x86_64 / " + libc + "\n");
  } else {
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Unsupported Void libc: " + (libc.empty() ? std::string("unknown/musl") : libc) + "\n" + only +
                         "; musl is not a release target.\n");
  }

  testkit::RunOptions musl;
  // The overrides reach the musl answer on any machine; the architecture must read x86_64 or the
  // check would stop there with 2.
  musl.env = {{"NEXIL_TEST_VOID_ARCH", "x86_64"}, {"NEXIL_TEST_VOID_LIBC", "musl 1.2.5"}};
  r = nexil({"__void-release-profile"}, musl);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unsupported Void libc: musl 1.2.5\n" + only + "; musl is not a release target.\n");
  // Here "true" skips as well, unlike in the graphics preflight, and the message says =1 whatever
  // the value was.
  musl.env["NEXIL_SKIP_VOID_PROFILE_PREFLIGHT"] = "true";
  r = nexil({"cli", "void-release-profile"}, musl);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Void release-profile preflight skipped by NEXIL_SKIP_VOID_PROFILE_PREFLIGHT=1\n");
}

}  // namespace
