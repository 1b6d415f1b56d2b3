// `nexil doctor` on the shell's settings file and state directories, as
// the built program checks and mends them: a commented config.json, a
// missing directory, files of other users seen by an unprivileged doctor,
// and a settings lock another writer holds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

constexpr unsigned kUser = 4242;
constexpr unsigned kOverflow = 65534;

class DoctorSettings : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(box_.config / "quickshell/nexil", "{}");
    fakeqs::noSystemRuntimes(box_);
    box_.env["PATH"] = box_.bin.string();
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "system").string();
    // Disks as roomy as the checks want, whatever the machine's are.
    box_.env["NEXIL_TEST_FREE_BYTES"] =
        box_.config.string() + "=10737418240\n" + box_.state.string() + "=10737418240\n";
    settings_ = box_.config / "nexil/config.json";
  }

  Result nexil(const V& args, const testkit::RunOptions& opts = {}) { return box_.run("nexil", args, opts); }

  // The lines of each step of a JSON report: "<level> <text>".
  static std::vector<V> lines(const Result& r) {
    std::vector<V> out;
    auto report = nlohmann::json::parse(r.out);
    for (const auto& step : report["steps"]) {
      V shown;
      for (const auto& line : step["lines"])
        shown.push_back(line["level"].get<std::string>() + " " + line["text"].get<std::string>());
      out.push_back(shown);
    }
    return out;
  }

  std::vector<fs::path> kept() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(settings_.parent_path()))
      if (entry.path().filename().string().starts_with("config.json.bak-")) out.push_back(entry.path());
    return out;
  }

  testkit::Sandbox box_;
  fs::path settings_;
};

// A commented settings file with a trailing comma and a missing state
// directory: the check reports both, the fix mends them, and the next
// check finds nothing wrong.
TEST_F(DoctorSettings, MendsTheSettingsAndTheDirectories) {
  const std::string broken = "{\n  // the bar on top\n  \"bar\": {\"position\": \"top\",},\n  \"scale\": 1.50,\n}\n";
  testkit::write_file(settings_, broken);
  fs::create_directories(box_.cache / "quickshell");

  Result check = nexil({"doctor", "--check", "--only=7,8"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.out,
            "\n"
            "   nexil doctor   checking your install\n"
            "\n"
            "   7  !  The settings file is broken (line 2): " + settings_.string() + " (nexil doctor fixes it)\n"
            "   8  !  1 state directory(ies) missing (nexil doctor fixes it)\n"
            "\n"
            "  ╭───────────────────────────────────────────────────────────────────╮\n"
            "  │  0 passed  ·  2 fixable  ·  0 failed                              │\n"
            "  │  Run nexil doctor without --check and it fixes what is marked !.  │\n"
            "  ╰───────────────────────────────────────────────────────────────────╯\n");

  Result fix = nexil({"doctor", "-y", "--only=7,8"});
  EXPECT_EQ(fix.status, 0) << fix.out;
  EXPECT_NE(fix.out.find("Repaired the settings file's syntax; every setting kept (the broken one is beside it, "
                         ".bak-\u2026)"),
            std::string::npos)
      << fix.out;
  EXPECT_NE(fix.out.find("Created 1 directory(ies)"), std::string::npos) << fix.out;
  EXPECT_EQ(testkit::read_file(settings_), "{\n  \n  \"bar\": {\"position\": \"top\"},\n  \"scale\": 1.50\n}\n");
  const auto copies = kept();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(testkit::read_file(copies[0]), broken);
  EXPECT_TRUE(fs::is_directory(box_.state / "quickshell/user"));

  Result again = nexil({"doctor", "--check", "--json", "--only=7,8"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(lines(again), (std::vector<V>{{"pass User config valid"}, {"pass State directories exist"}}));
}

// 200,000 levels of arrays or of objects: no step's reading of the file
// ends in a signal, the file counts as broken (Go's decoder refuses it),
// and the repair keeps it byte for byte beside the new one.
TEST_F(DoctorSettings, ASettingsFileNestedTooDeepIsBroken) {
  const std::string arrays = std::string(200000, '[') + std::string(200000, ']');
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(200000, '}');
  for (const std::string* deep : std::initializer_list<const std::string*>{&arrays, &objects}) {
    SCOPED_TRACE(deep == &arrays ? "arrays" : "objects");
    testkit::write_file(settings_, *deep);
    for (const auto& copy : kept()) fs::remove(copy);

    Result all = nexil({"doctor", "--check"});
    EXPECT_EQ(all.signal, 0) << all.err;
    EXPECT_EQ(all.status, 1) << all.err;
    EXPECT_NE(all.out.find("The settings file is broken (line 1): " + settings_.string() + " (nexil doctor fixes it)"),
              std::string::npos)
        << all.out;

    Result fix = nexil({"doctor", "-y", "--only=7"});
    EXPECT_EQ(fix.status, 0) << fix.signal << fix.out << fix.err;
    EXPECT_NE(fix.out.find("Started the settings file again (the broken one is beside it, .bak-\u2026)"),
              std::string::npos)
        << fix.out;
    EXPECT_EQ(testkit::read_file(settings_), "{}\n");
    const auto copies = kept();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(testkit::read_file(copies[0]) == *deep) << "the copy differs from the broken file";
  }
}

// Another writer holds the settings lock: the repair waits about 5 s for
// it, then fails and leaves the file as it was.
TEST_F(DoctorSettings, TheLockHeldElsewhere) {
  testkit::write_file(settings_, "{\"a\": 1,}");
  int held = ::open((settings_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  Result fix = nexil({"doctor", "-y", "--json", "--only=7"});
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(held);
  EXPECT_EQ(fix.status, 1);
  EXPECT_EQ(lines(fix), (std::vector<V>{{"fail The settings file is broken (line 1): " + settings_.string(),
                                         "hint another process held " + settings_.string() +
                                             ".lock past the 5 s wait; try again"}}));
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(9));
  EXPECT_EQ(testkit::read_file(settings_), "{\"a\": 1,}");
  EXPECT_TRUE(kept().empty());
}

// A doctor that is not root, among files of root and of the overflow
// user: the overflow user's link is the container's doing and passes; the
// rest are counted, and the repair asks sudo, without a terminal to ask
// on, to give back the trees that hold them.
TEST_F(DoctorSettings, FilesOfOtherUsersSeenByAnUnprivilegedDoctor) {
  if (auto why = testkit::needs_root("files given to root and to the overflow user")) GTEST_SKIP() << *why;
  if (auto why = testkit::cannot_run_as(kUser)) GTEST_SKIP() << "the ownership is not tested: " << *why;
  for (const fs::path& p : {box_.state / "quickshell/user", box_.config / "nexil"}) fs::create_directories(p);
  testkit::write_file(box_.cache / "quickshell/qmlcache/deep/er/file.qmlc", "");
  testkit::write_file(box_.state / "nexil/overflow-file", "");
  fs::create_symlink("overflow-file", box_.state / "nexil/overflow-link");
  auto sudo = box_.fake("sudo");
  fs::permissions(box_.root, fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(box_.root))
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
  ASSERT_EQ(::lchown(box_.root.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::lchown((box_.cache / "quickshell/qmlcache/deep/er/file.qmlc").c_str(), 0, 0), 0);
  ASSERT_EQ(::lchown((box_.state / "nexil/overflow-file").c_str(), kOverflow, kOverflow), 0);
  ASSERT_EQ(::lchown((box_.state / "nexil/overflow-link").c_str(), kOverflow, kOverflow), 0);
  testkit::RunOptions asUser;
  asUser.user = kUser;

  Result check = nexil({"doctor", "--check", "--json", "--only=8"}, asUser);
  EXPECT_EQ(lines(check), (std::vector<V>{{"pass State directories exist",
                                           "fixable 2 of the shell's files belong to another user: nothing saves there"}}))
      << check.err;

  Result fix = nexil({"doctor", "-y", "--json", "--only=8"}, asUser);
  const auto asked = sudo.calls();
  ASSERT_EQ(asked.size(), 1u) << fix.out << fix.err;
  EXPECT_EQ(V(asked[0].argv.begin() + 1, asked[0].argv.end()),
            (V{"-n", "chown", "-hR", "4242:4242", (box_.cache / "quickshell").string(), (box_.state / "nexil").string()}));
  // This sudo gives nothing back, so the files are still another's.
  EXPECT_EQ(lines(fix), (std::vector<V>{{"fail 2 of the shell's files belong to another user: nothing saves there",
                                         "hint Repair did not resolve the problem"}}));
}

}  // namespace
