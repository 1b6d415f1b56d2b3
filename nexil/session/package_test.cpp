/*
 * Checks the checksum against the system's cksum program and drives the package sync with a
 * made-up payload in a sandbox. The payload's setup is a shell script that leaves one numbered
 * file per run, so a test can count the runs and read back their arguments and environment.
 * Standard error is caught in a file around a sync, which lets the messages be compared word for
 * word. A test arranges payload, stamp and user copy, syncs, then looks at the run count, the
 * caught text and the result.
 */
#include "nexil/session/package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

TEST(Cksum, MatchesCoreutilsCksum) {
  // A fixed seed gives the same bytes on each run, so a length reported as failing can be
  // reproduced.
  std::mt19937 rng(20);
  // The single NUL byte must not sum like the empty input, and the 0xff bytes show up a table
  // index taken from a signed char.
  std::vector<std::string> inputs = {"", "a", "123456789", std::string(1, '\0'), std::string(256, '\xff')};
  // Lengths around the byte boundaries of the appended length.
  for (size_t len : {255u, 256u, 257u, 65535u, 65536u, 70001u}) {
    // 255 fits in one byte of length, 256 and 65535 take two, 65536 and 70001 take three.
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  for (int i = 0; i < 40; ++i) {
    std::string s(rng() % 300, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  for (const auto& in : inputs) {
    base::proc::Spec spec;
    spec.path = "/usr/bin/cksum";
    spec.argv = {"cksum"};
    // Fed through standard input with no file operand, cksum prints the sum and the size without a
    // name, hence the two fields compared below.
    spec.in = base::proc::Input::Text;
    spec.in_text = in;
    base::proc::Result r = base::proc::Run(spec);
    ASSERT_TRUE(r.exited && r.code == 0) << "coreutils cksum is needed: " << r.error;
    EXPECT_EQ(std::to_string(Cksum(in)) + " " + std::to_string(in.size()) + "\n", r.out) << "length " << in.size();
  }
  // With no data and a zero length nothing enters the sum, so the result is the complement of 0,
  // 0xffffffff. This holds the edge case without the help of the external program.
  EXPECT_EQ(Cksum(""), 4294967295u);
}

// A packaged payload whose setup records each call (arguments, then the
// environment) and answers with the exit status in `<root>/setup-exit`.
struct World {
  // Starts with a usable copy (its shell.qml is there), a valid package and no stamp written, so a
  // plain sync has a reason to run setup.
  World() {
    copy_ = box_.config / "quickshell/nexil";
    fs::create_directories(copy_);
    testkit::write_file(copy_ / "shell.qml", "");
    root_ = box_.root / "pkg";
    payload(root_);
  }

  // Can be called again on a directory that already holds a payload: the files are rewritten,
  // which is how a case changes the version or turns the user's copy into a package.
  void payload(const fs::path& dir, const std::string& version = R"({"installMode": "package-managed"})") {
    testkit::write_file(dir / "version.json", version);
    testkit::write_file(dir / "shell.qml", "");
    // The script counts the files already in the calls directory before creating it, so the first
    // run writes `0` and the second `1`. `$0` is recorded to show the path setup was started by,
    // and `--` parts the arguments from the environment. The exit status is read when the script
    // runs, so it can be changed after the payload was written, and is 0 while that file is
    // missing.
    testkit::write_file(dir / "setup",
                        "#!/bin/sh\n"
                        "n=$(ls \"" + calls().string() + "\" 2>/dev/null | wc -l)\n"
                        "mkdir -p \"" + calls().string() + "\"\n"
                        "{ printf '%s\\n' \"$0\" \"$@\"; echo --; env; } > \"" + calls().string() + "/$n\"\n"
                        "echo 'setup says hello'\n"
                        "echo 'setup complains' >&2\n"
                        "exit $(cat \"" + (box_.root / "setup-exit").string() + "\" 2>/dev/null || echo 0)\n",
                        fs::perms(0755));
  }

  fs::path calls() const { return box_.root / "setup-calls"; }
  // The first setup run creates the directory, so its absence means zero runs.
  size_t runs() const {
    return fs::exists(calls()) ? static_cast<size_t>(std::distance(fs::directory_iterator(calls()), {})) : 0;
  }
  // Written exactly as given, which leaves trailing newlines to the caller.
  void stamp(const std::string& text) { testkit::write_file(box_.state / "nexil/package", text); }
  void failSetup() { testkit::write_file(box_.root / "setup-exit", "3"); }

  Env env(std::vector<std::string> extra = {}) {
    for (const auto& [k, v] : box_.env) extra.push_back(k + "=" + v);
    return NewEnv(extra);
  }

  // SyncPackage with standard error (ours and the setup's) collected.
  std::expected<void, std::string> sync(const Env& e, const fs::path& root) {
    std::string path = (box_.root / "stderr").string();
    // Truncating makes the text that of the latest sync alone. Close-on-exec stays on this
    // descriptor but not on the copy dup2 makes at 2, so the setup process inherits the file as
    // its standard error.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int saved = dup(2);
    dup2(file, 2);
    close(file);
    auto r = SyncPackage(e, root.string(), copy_.string());
    // Put back before the file is read and before returning, or later output of the test program
    // would land in the file.
    dup2(saved, 2);
    close(saved);
    err_ = testkit::read_file(path);
    return r;
  }

  testkit::Sandbox box_;
  fs::path copy_, root_;
  std::string err_;
};

// Deriving from World gives a test its own sandbox, package and copy; the table test below also
// builds Worlds directly, one per case.
class Sync : public testing::Test, public World {};

TEST_F(Sync, PackageStampIsTheResolvedPayloadAndItsChecksum) {
  std::string version = testkit::read_file(root_ / "version.json");
  // The stamp must name the target and not the link, so that a link moved to another payload
  // directory changes the stamp.
  fs::create_directory_symlink(root_, box_.root / "via-link");
  EXPECT_EQ(PackageStamp((box_.root / "via-link").string()), root_.string() + " " + std::to_string(Cksum(version)));
  // A path that does not exist is kept as it was given, and the blank still ends the stamp.
  EXPECT_EQ(PackageStamp((box_.root / "nowhere").string()), (box_.root / "nowhere").string() + " ");
}

TEST_F(Sync, RunsSetupOnlyWhenTheStampDiffers) {
  stamp("something older\n");
  ASSERT_TRUE(sync(env(), root_));
  ASSERT_EQ(runs(), 1u);
  std::string call = testkit::read_file(calls() / "0");
  // Everything before the `--` line is the program path and its arguments, one per line.
  EXPECT_EQ(call.substr(0, call.find("--\n")), (root_ / "setup").string() + "\nupdate\n-y\n");
  EXPECT_NE(call.find("\nNEXIL_SESSION_SYNC=1\n"), std::string::npos);
  // The leading newline ties the match to the start of a line; without it a variable such as
  // XDG_DATA_HOME could match by its tail.
  EXPECT_NE(call.find("\nHOME=" + box_.home.string() + "\n"), std::string::npos);
  // Both of the setup's streams land on standard error, after our line.
  EXPECT_EQ(err_, "nexil: bringing your copy in step with the package at " + root_.string() +
                      "\nsetup says hello\nsetup complains\n");

  // In step, with any number of trailing newlines: nothing runs, nothing
  // is said, and the stamp is only read.
  for (std::string tail : {"", "\n", "\n\n\n"}) {
    // The fake setup writes no stamp, so the test writes the matching one itself. The count stays
    // at the 1 left by the first sync.
    stamp(PackageStamp(root_.string()) + tail);
    ASSERT_TRUE(sync(env(), root_));
    EXPECT_EQ(runs(), 1u) << testing::PrintToString(tail);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(testkit::read_file(box_.state / "nexil/package"), PackageStamp(root_.string()) + tail);
  }
  // A changed version.json is a new package.
  testkit::write_file(root_ / "version.json", R"({"installMode": "package-managed", "v": 2})");
  // The stamp on disk still carries the checksum of the old version.json; the path is unchanged,
  // so the checksum alone makes the difference.
  ASSERT_TRUE(sync(env(), root_));
  EXPECT_EQ(runs(), 2u);
}

TEST_F(Sync, WhatIsNotAPackageRunsNothing) {
  struct Case {
    const char* name;
    std::function<fs::path(World&)> arrange;  // the package root to pass
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"NEXIL_RUNTIME_DIR set", [](World& t) { return t.root_; }, {"NEXIL_RUNTIME_DIR=/somewhere"}},
      {"no package root", [](World&) { return fs::path(); }, {}},
      {"the root is the user's copy through a link",
       [](World& t) {
         // The copy is given a full package-managed payload, so what rules it out is being the
         // same directory as the user's copy, seen through the link.
         t.payload(t.copy_);
         fs::create_directory_symlink(t.copy_, t.box_.root / "copy-link");
         return t.box_.root / "copy-link";
       },
       {}},
      {"a checkout", [](World& t) {
         fs::create_directory(t.root_ / ".git");
         return t.root_;
       }, {}},
      {"a .git link, even dangling", [](World& t) {
         // A check that follows links would report the dangling `.git` as absent and take the
         // checkout for a package.
         fs::create_symlink("nowhere", t.root_ / ".git");
         return t.root_;
       }, {}},
      {"another install mode", [](World& t) {
         t.payload(t.root_, R"({"installMode": "user"})");
         return t.root_;
       }, {}},
      {"setup not executable", [](World& t) {
         fs::permissions(t.root_ / "setup", fs::perms(0644));
         return t.root_;
       }, {}},
      {"no version.json", [](World& t) {
         fs::remove(t.root_ / "version.json");
         return t.root_;
       }, {}},
      {"shell.qml a directory", [](World& t) {
         fs::remove(t.root_ / "shell.qml");
         fs::create_directory(t.root_ / "shell.qml");
         return t.root_;
       }, {}},
  };
  for (const auto& c : cases) {
    // A fresh World has no stamp, so a root taken for a package would run setup. Zero runs
    // therefore come from the case's own condition and not from a stamp that happens to match.
    World t;
    fs::path root = c.arrange(t);
    auto r = t.sync(t.env(c.env), root);
    // A root that is not a package counts as success, and silently so.
    EXPECT_TRUE(r) << c.name;
    EXPECT_EQ(t.runs(), 0u) << c.name;
    EXPECT_EQ(t.err_, "") << c.name;
  }
}

TEST_F(Sync, EitherSpellingAndEitherPlaceIsAPackage) {
  // Removes the payload at the root itself, leaving the nested directory as the one place to find
  // a package.
  fs::remove_all(root_);
  fs::path nested = root_ / "share/quickshell/nexil";
  // The other spelling of the key, with a tab, a newline and a blank around the colon, so a search
  // for one fixed string would miss it.
  payload(nested, "{\n  \"install_mode\"\t:\n \"package-managed\"\n}\n");
  ASSERT_TRUE(sync(env(), root_));
  EXPECT_EQ(runs(), 1u);
  EXPECT_NE(err_.find("with the package at " + nested.string() + "\n"), std::string::npos);
}

TEST_F(Sync, AFailedUpdateFailsTheStartOnlyWithoutACopy) {
  failSetup();
  // Setup exits with 3, yet the sync succeeds because the copy still has its shell.qml; the
  // failure shows up as the last line of the message.
  ASSERT_TRUE(sync(env(), root_));
  EXPECT_EQ(err_, "nexil: bringing your copy in step with the package at " + root_.string() +
                      "\nsetup says hello\nsetup complains\n"
                      "nexil: could not bring your copy in step (see above); starting the one you have\n");

  // Without a copy the update runs even when the stamp matches, and its
  // failure is the start's.
  fs::remove(copy_ / "shell.qml");
  // Removing shell.qml alone made the copy unusable although its directory remains. The stamp now
  // matches, so staleness cannot be what starts setup.
  stamp(PackageStamp(root_.string()));
  auto r = sync(env(), root_);
  // One run from the sync above and one from this sync.
  EXPECT_EQ(runs(), 2u);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not set up your copy of the package (see above)");
  EXPECT_EQ(err_, "nexil: bringing your copy in step with the package at " + root_.string() +
                      "\nsetup says hello\nsetup complains\n");
}

}  // namespace
}  // namespace nexil::session
