/*
 * Runs the installer against real files in a sandbox and checks the messages, the resulting files
 * and that no temporary file stays behind. Most tests put something at the destination first, call
 * InstallAt through the fixture, then look at what is there. Races are staged through the
 * beforeReplace hook, a global that the fixture clears after each test.
 */
#include "nexil/complete/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "nexil/complete/scripts.h"
#include "tests/testkit/testkit.h"

namespace nexil::complete {
namespace {

namespace fs = std::filesystem;

// Both homes come from the sandbox, so the tests that install do not depend on the XDG variables
// or HOME.
class InstallTest : public testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a hook left set cannot change files in the next
  // test.
  void TearDown() override { detail::beforeReplace = nullptr; }

  std::expected<void, std::string> install(const std::string& shell, base::proc::StringWriter& out) {
    return InstallAt(shell, box_.data.string(), box_.config.string(), out);
  }

  // Dereferences without a check, so it may only be called for a shell that has a script.
  std::string script(const char* shell) { return std::string(*Script(shell)); }

  // Nothing of ours may be left beside the destination.
  void expectNoTemporaries(const fs::path& dir) {
    // An install that stops early may never have created the directory, and then there is nothing
    // to look through.
    if (!fs::exists(dir)) return;
    for (const auto& e : fs::directory_iterator(dir)) {
      // rfind with position 0 matches only at the start of the name, so npos means the name lacks
      // the temporary prefix.
      EXPECT_EQ(e.path().filename().string().rfind(".nexil-completion-", 0), std::string::npos) << e.path();
    }
  }

  // Looks at the same two system paths as the installer, because the expected text depends on
  // whether the machine running the test has bash-completion.
  static std::string bashAdvice() {
    std::error_code ec;
    bool have = fs::exists("/usr/share/bash-completion/bash_completion", ec) || fs::exists("/etc/bash_completion", ec);
    return (have ? "" : "bash-completion is not installed; install it (package bash-completion) so bash loads them.\n") +
           std::string("Open a new terminal to use them.\n");
  }

  // Must be declared before the two paths below, which are built from it; members are initialised
  // in declaration order.
  testkit::Sandbox box_;
  fs::path bashDest_ = box_.data / "bash-completion/completions/nexil";
  fs::path fishDest_ = box_.config / "fish/completions/nexil.fish";
};

TEST_F(InstallTest, Destinations) {
  EXPECT_EQ(*destFor("bash", "/d", "/c"), "/d/bash-completion/completions/nexil");
  // The trailing slash in "/d/" must not show up as a double slash in the result.
  EXPECT_EQ(*destFor("zsh", "/d/", "/c"), "/d/zsh/site-functions/_nexil");
  EXPECT_EQ(*destFor("fish", "/d", "/c"), "/c/fish/completions/nexil.fish");
  EXPECT_EQ(destFor("tcsh", "/d", "/c").error(), "completions exist for bash, zsh and fish, not tcsh");
}

TEST_F(InstallTest, InstallsOnceThenStaysSilent) {
  base::proc::StringWriter out;
  ASSERT_TRUE(install("bash", out));
  EXPECT_EQ(out.text(), "Installed bash completions: " + bashDest_.string() + "\n" + bashAdvice());
  EXPECT_EQ(testkit::read_file(bashDest_), script("bash"));
  EXPECT_EQ(fs::status(bashDest_).permissions() & fs::perms::all, fs::perms(0644));
  expectNoTemporaries(bashDest_.parent_path());

  // Inode and modification time are noted before the second run. A replacement by way of a
  // temporary file would change the inode, so equal values show that nothing was written.
  struct stat first {};
  ASSERT_EQ(stat(bashDest_.c_str(), &first), 0);
  base::proc::StringWriter again;
  ASSERT_TRUE(install("bash", again));
  EXPECT_EQ(again.text(), "");
  struct stat second {};
  ASSERT_EQ(stat(bashDest_.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

  base::proc::StringWriter fish;
  ASSERT_TRUE(install("fish", fish));
  EXPECT_EQ(fish.text(), "Installed fish completions: " + fishDest_.string() + "\nfish loads them in new terminals.\n");
  EXPECT_EQ(testkit::read_file(fishDest_), script("fish"));
}

TEST_F(InstallTest, ReplacesItsOwnOlderFile) {
  // The text differs from the current script but holds the marker, which is all that makes it
  // replaceable.
  testkit::write_file(bashDest_, "# an older script, " + std::string(kMarker) + "\n");
  base::proc::StringWriter out;
  ASSERT_TRUE(install("bash", out));
  EXPECT_EQ(testkit::read_file(bashDest_), script("bash"));
  EXPECT_EQ(out.text().rfind("Installed bash completions: ", 0), 0u);
  expectNoTemporaries(bashDest_.parent_path());
}

TEST_F(InstallTest, LeavesTheUsersFilesAndLinksAlone) {
  // No marker in this text, so it must count as the user's own.
  testkit::write_file(bashDest_, "complete -W 'mine' nexil\n");
  base::proc::StringWriter out;
  ASSERT_TRUE(install("bash", out));
  EXPECT_EQ(out.text(), "Left " + bashDest_.string() + " as it is: it is a file of your own, not one nexil made.\n");
  EXPECT_EQ(testkit::read_file(bashDest_), "complete -W 'mine' nexil\n");

  // Links that lead nowhere of ours: to a file of the user's, nowhere at
  // all, or to a device that would never end if read.
  testkit::write_file(box_.home / "mine.fish", "complete -c nexil -a mine\n");
  for (const fs::path& target : {box_.home / "mine.fish", fs::path("/nowhere/nexil.fish"), fs::path("/dev/zero")}) {
    // Removes the link from the round before, not its target; in the first round there is nothing
    // to remove, which is no error.
    fs::remove(fishDest_);
    fs::create_directories(fishDest_.parent_path());
    fs::create_symlink(target, fishDest_);
    base::proc::StringWriter link;
    ASSERT_TRUE(install("fish", link)) << target;
    EXPECT_EQ(link.text(), "Left personal completion link in place: " + fishDest_.string() + "\n");
    EXPECT_TRUE(fs::is_symlink(fishDest_));
    // The link must still hold the same target, not merely be some link.
    EXPECT_EQ(fs::read_symlink(fishDest_), target);
  }
}

TEST_F(InstallTest, ReplacesLinksIntoThePayloadOrToItsScripts) {
  // A link into a payload's scripts/completions/, whatever it leads to.
  fs::path payload = box_.config / "quickshell/nexil/scripts/completions/nexil.fish";
  // This text has no marker, so only the scripts/completions part of the link's path can identify
  // it as ours.
  testkit::write_file(payload, "old payload script\n");
  fs::create_directories(fishDest_.parent_path());
  fs::create_symlink(payload, fishDest_);
  base::proc::StringWriter out;
  ASSERT_TRUE(install("fish", out));
  EXPECT_FALSE(fs::is_symlink(fishDest_));
  EXPECT_EQ(testkit::read_file(fishDest_), script("fish"));
  // Shows that the link itself was replaced and not written through to the file behind it.
  EXPECT_EQ(testkit::read_file(payload), "old payload script\n");

  // A link elsewhere that leads to a file with the marker.
  fs::path copy = box_.home / "copy.bash";
  // The opposite case: nothing in the path identifies the link, only the marker in the file it
  // leads to.
  testkit::write_file(copy, "# " + std::string(kMarker) + "\n");
  fs::create_directories(bashDest_.parent_path());
  fs::create_symlink(copy, bashDest_);
  ASSERT_TRUE(install("bash", out));
  EXPECT_FALSE(fs::is_symlink(bashDest_));
  EXPECT_EQ(testkit::read_file(bashDest_), script("bash"));
  expectNoTemporaries(bashDest_.parent_path());
}

TEST_F(InstallTest, RefusesWhatItCannotReplace) {
  base::proc::StringWriter out;
  // Makes a directory at the destination path itself, which is neither a regular file nor a link.
  fs::create_directories(bashDest_);
  EXPECT_EQ(install("bash", out).error(), "not a completion file or link: " + bashDest_.string());

  // The path now runs through a regular file, so the installer's lstat fails with ENOTDIR instead
  // of ENOENT and the install stops there.
  testkit::write_file(box_.config / "fish", "a file where a directory belongs\n");
  auto blocked = install("fish", out);
  ASSERT_FALSE(blocked);
  // Only the path is checked, since the rest of the message is the system's own wording.
  EXPECT_NE(blocked.error().find(box_.config.string() + "/fish"), std::string::npos) << blocked.error();

  EXPECT_EQ(InstallAt("bash", "rel/data", box_.config.string(), out).error(),
            "completions require absolute data and config directories");
  // Bash does not use the config home, yet an empty one is refused all the same.
  EXPECT_EQ(InstallAt("bash", box_.data.string(), "", out).error(),
            "completions require absolute data and config directories");
  EXPECT_EQ(install("tcsh", out).error(), "completions exist for bash, zsh and fish, not tcsh");
  // One writer served all the calls above, so this shows that none of the refusals printed a
  // message.
  EXPECT_EQ(out.text(), "");
}

// Whatever changes the destination between the look and the replace wins:
// the install fails, and the change and the directory stay as they are.
TEST_F(InstallTest, ChangesMeanwhileFailTheInstall) {
  // `change` is a plain function pointer, so the lambdas in the table cannot capture anything and
  // get the destination as their argument. A null `left` skips the check of the exact content.
  struct Case {
    const char* name;
    bool before;  // our older file is there at first
    detail::Hook change;
    const char* error;
    const char* left;  // what the destination holds afterwards
  };
  // Each row reaches a different branch of the check: same inode with new text, another inode, an
  // entry that is gone, and a name that was free at first.
  const Case cases[] = {
      {"content", true, [](const std::string& d) { testkit::write_file(d, "# edited " + std::string(kMarker)); },
       "completion content changed meanwhile: ", nullptr},
      {"replaced", true,
       [](const std::string& d) {
         // The old and new files exist side by side before the rename, so their inodes differ and
         // the identity check fails before any content is compared.
         testkit::write_file(d + ".new", "replaced\n");
         fs::rename(d + ".new", d);
       },
       "completion changed meanwhile: ", "replaced\n"},
      {"removed", true, [](const std::string& d) { fs::remove(d); }, "completion changed meanwhile: ", nullptr},
      {"appeared", false, [](const std::string& d) { testkit::write_file(d, "appeared\n"); },
       "completion appeared meanwhile: ", "appeared\n"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so `before` alone decides whether a file is there at
    // first.
    fs::remove_all(bashDest_.parent_path());
    // Needs the marker; without it the install would leave the file alone and succeed before the
    // hook is ever called.
    std::string old = "# older " + std::string(kMarker) + "\n";
    if (c.before) testkit::write_file(bashDest_, old);
    detail::beforeReplace = c.change;
    base::proc::StringWriter out;
    auto r = install("bash", out);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error + bashDest_.string()) << c.name;
    EXPECT_EQ(out.text(), "") << c.name;
    if (c.left) {
      EXPECT_EQ(testkit::read_file(bashDest_), c.left) << c.name;
    }
    // Holds for every case, including the one where the file is gone: the new script must not have
    // reached the destination.
    EXPECT_NE(fs::exists(bashDest_) ? testkit::read_file(bashDest_) : "", script("bash")) << c.name;
    expectNoTemporaries(bashDest_.parent_path());
  }
}

}  // namespace
}  // namespace nexil::complete
