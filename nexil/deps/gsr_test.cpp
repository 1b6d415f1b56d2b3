/*
 * Tests the recorder's version check and drives buildGSR against fakes. The fixture hands buildGSR
 * three callables that append their command line to one shared list and then imitate the effect
 * inside a sandbox: a run creates the source tree and the binaries, a query looks its answer up, a
 * root command copies or removes files. Because the three share that list, a test can check the
 * order across them and which call came last. Tests script answers, failures and tampering first
 * and then start the build.
 */
#include "nexil/deps/gsr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "nexil/text/text.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Parts compare as numbers: 5.13.10 passes although it sorts before 5.13.8 as text. White space in
// front and a suffix behind are accepted; a word or a "v" in front, or a missing third number, is
// not. "5.13.8-dirty" passes here, yet the build refuses it as the version of its own binary.
TEST(GSR, CompatibleVersions) {
  const std::pair<std::string_view, bool> cases[] = {
      {"5.13.8", true},           {"5.14.0 (abc)", true},   {"  5.13.8\n", true}, {"6.0.0", true},
      {"5.13.10", true},          {"5.13.7", false},        {"5.12.99", false},   {"gpu-screen-recorder 5.14.0", false},
      {"", false},                {"5.14", false},          {"v5.14.0", false},   {"5.13.8-dirty", true},
  };
  for (auto [text, want] : cases) EXPECT_EQ(compatibleGSR(text), want) << text;
}

// The pin given to buildGSR. The rev-parse answer has to match it, less its newline, before meson
// runs.
constexpr std::string_view kCommit = "0123456789abcdef0123456789abcdef01234567";

// A build driven through its three ways of running programs, which here
// act out what git, meson and root would do to the sandbox.
class GSRBuild : public ::testing::Test {
 public:
  void SetUp() override {
    // With this root, installs meant for /usr/local/bin land in sysroot/usr/local/bin. The
    // upstream override is the address that shows up in the recorded clone command.
    env.set("NEXIL_TEST_SYSTEM_ROOT", sysroot.c_str());
    env.set("NEXIL_TEST_HOST_GSR_UPSTREAM", "file:///upstream.git");
    fs::create_directories(work);
  }

  UserRun run() {
    return [this](const V& argv) -> std::expected<void, std::string> {
      // Recorded before the outcome is decided, so a command that fails is still the last entry in
      // the list.
      calls.push_back("run " + join(argv));
      if (argv[0] == "git") fs::create_directories(work / "src");
      if (argv[0] == "meson" && argv[1] == "compile") {
        // Each binary holds its own name, which lets a test tell from the contents which file was
        // copied where.
        for (const char* name : {"gpu-screen-recorder", "gsr-cli", "gsr-kms-server"}) {
          testkit::write_file(work / "build" / name, std::string("binary ") + name + "\n", fs::perms(0755));
        }
      }
      // The key is the first two words, such as "meson compile". The lookup comes after the side
      // effects, so a command scripted to fail still leaves its files behind.
      if (auto it = runFails.find(argv[0] + " " + argv[1]); it != runFails.end()) return std::unexpected(it->second);
      return {};
    };
  }

  QueryFunc query() {
    return [this](std::string_view name, const V& args) -> QueryResult {
      std::string line = std::string(name) + " " + join(args);
      calls.push_back("query " + line);
      auto it = answers.find(line);
      // An unscripted question fails with exit status 1, so a changed command line shows up as a
      // failed build.
      return it == answers.end() ? QueryResult{"", 1} : it->second;
    };
  }

  Privileged privileged() {
    return [this](const V& argv) -> std::expected<void, std::string> {
      calls.push_back("root " + join(argv));
      if (argv[0] == "install" && argv[1] != "-d") {
        // install -o root -g root -m0755 SOURCE… DEST
        V sources(argv.begin() + 6, argv.end() - 1);
        // The six words before the sources are the program, two owner options with their values,
        // and the mode. With two sources and a destination that makes nine words, and sources
        // holds words 6 and 7.
        fs::path dest = argv.back();
        for (const auto& s : sources) {
          // A trailing slash means a directory, and the source keeps its file name beneath it.
          // Without one the destination is the full path of the new file, as for the server.
          fs::path to = dest.string().ends_with('/') ? dest / fs::path(s).filename() : dest;
          // Stands for a source that changed between the check and root's copy: the installed file
          // gets other contents than the build tree's.
          if (fs::path(s).filename() == tamper) {
            testkit::write_file(to, "something else\n", fs::perms(0755));
          } else {
            fs::copy_file(s, to, fs::copy_options::overwrite_existing);
          }
        }
      } else if (argv[0] == "install") {
        fs::create_directories(argv.back());
      } else if (argv[0] == "rm") {
        // Any other program, setcap among them, is recorded and has no effect on the sandbox.
        fs::remove(argv.back());
      }
      return {};
    };
  }

  std::expected<void, std::string> build(std::string_view version = "5.13.8") {
    return buildGSR(run(), query(), privileged(), work.string(), version, kCommit);
  }

  static std::string join(const V& v) { return text::joinWords(v); }

  // The answers of a build that succeeds. Keys must equal the joined command line exactly. The
  // installed recorder may add text after its version, as "(update 1)" shows.
  void answerAll() {
    answers["git -C " + (work / "src").string() + " rev-parse HEAD"] = {std::string(kCommit) + "\n", 0};
    answers[(work / "build/gpu-screen-recorder").string() + " --version"] = {"5.13.8\n", 0};
    answers["gpu-screen-recorder --version"] = {"5.13.8 (update 1)\n", 0};
  }

  // box has to stay above sysroot and work, which are initialised from its root in declaration
  // order.
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path sysroot = box.root / "sysroot";
  fs::path work = box.root / "work";
  std::map<std::string, std::string> runFails;
  std::map<std::string, QueryResult> answers;
  std::string tamper;
  V calls;
};

// The order is what is tested: the revision is asked before meson sees the sources, the built
// version before the first root command, and setcap comes right after the server's copy, ahead of
// the other two binaries.
TEST_F(GSRBuild, InstallsInOrderAndMarksOnlyTheCheckedServer) {
  answerAll();
  auto built = build();
  ASSERT_TRUE(built) << built.error();
  const std::string w = work.string(), bin = (sysroot / "usr/local/bin").string();
  EXPECT_EQ(calls, (V{
                       "run git clone --depth 1 --branch 5.13.8 file:///upstream.git " + w + "/src",
                       "query git -C " + w + "/src rev-parse HEAD",
                       "run meson setup " + w + "/build " + w +
                           "/src --prefix /usr/local --buildtype release -Dsystemd=false -Dcapabilities=false "
                           "-Dnvidia_suspend_fix=false -Dffmpeg_static=false",
                       "run meson compile -C " + w + "/build",
                       "query " + w + "/build/gpu-screen-recorder --version",
                       "root install -d -o root -g root -m0755 " + bin,
                       "root install -o root -g root -m0755 " + w + "/build/gsr-kms-server " + bin + "/gsr-kms-server",
                       "root setcap cap_sys_admin+ep " + bin + "/gsr-kms-server",
                       "root install -o root -g root -m0755 " + w + "/build/gsr-cli " + w + "/build/gpu-screen-recorder " +
                           bin + "/",
                       "query gpu-screen-recorder --version",
                   }));
  EXPECT_EQ(testkit::read_file(sysroot / "usr/local/bin/gsr-cli"), "binary gsr-cli\n");
}

// The mismatch is found after the copy, so the build has to undo it: rm is the last call, and
// neither setcap nor the second install happens.
TEST_F(GSRBuild, AServerChangedBeforeRootCopiedItIsRemovedAndNeverMarked) {
  answerAll();
  tamper = "gsr-kms-server";
  auto r = build();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "installed gsr-kms-server differs from the checked build artifact");
  const std::string bin = (sysroot / "usr/local/bin").string();
  EXPECT_EQ(calls.back(), "root rm -f -- " + bin + "/gsr-kms-server");
  for (const auto& c : calls) EXPECT_FALSE(c.starts_with("root setcap")) << c;
  EXPECT_FALSE(fs::exists(sysroot / "usr/local/bin/gsr-kms-server"));
  EXPECT_FALSE(fs::exists(sysroot / "usr/local/bin/gpu-screen-recorder"));
}

TEST_F(GSRBuild, EachCheckStopsTheBuildWhereItStands) {
  struct Case {
    std::string name;
    std::function<void(GSRBuild&)> arrange;
    std::string version;
    std::string message;
    std::string lastCall;  // prefix of the last call made; empty: none at all
  };
  // Some arrange functions capture w by reference, so it has to outlive the table.
  const std::string w = work.string();
  const Case cases[] = {
      {"older than the minimum", [](GSRBuild&) {}, "5.12.0", "invalid GPU Screen Recorder version or commit", ""},
      {"clone fails", [](GSRBuild& t) { t.runFails["git clone"] = "exit status 128"; }, "5.13.8", "exit status 128",
       "run git clone"},
      {"tag on another commit",
       [&](GSRBuild& t) { t.answers["git -C " + w + "/src rev-parse HEAD"] = {std::string(40, 'f') + "\n", 0}; }, "5.13.8",
       "GPU Screen Recorder upstream revision does not match pin " + std::string(kCommit), "query git -C"},
      {"compile fails", [](GSRBuild& t) { t.runFails["meson compile"] = "exit status 1"; }, "5.13.8", "exit status 1",
       "run meson compile"},
      {"dirty build", [&](GSRBuild& t) { t.answers[w + "/build/gpu-screen-recorder --version"] = {"5.13.8-dirty\n", 0}; },
       "5.13.8", "GPU Screen Recorder build version does not match pin 5.13.8", "query " + w + "/build/gpu-screen-recorder"},
      {"older recorder first on PATH",
       [](GSRBuild& t) { t.answers["gpu-screen-recorder --version"] = {"5.13.7\n", 0}; }, "5.13.8",
       "installed GPU Screen Recorder is unavailable or incompatible", "query gpu-screen-recorder --version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not per case, so the loop itself wipes what the previous
    // case recorded, scripted and wrote.
    calls.clear();
    runFails.clear();
    answers.clear();
    fs::remove_all(work);
    fs::remove_all(sysroot);
    fs::create_directories(work);
    // The good answers go in first, then the case overrides one of them; swapped, answerAll would
    // restore the answer the case broke.
    answerAll();
    c.arrange(*this);
    auto r = build(c.version);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    if (c.lastCall.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_FALSE(calls.empty());
      EXPECT_TRUE(calls.back().starts_with(c.lastCall)) << calls.back();
    }
    // The installed version can be asked only after root has copied the files, so that case is
    // exempt; the others must stop before the first root command.
    if (c.message != "installed GPU Screen Recorder is unavailable or incompatible") {
      for (const auto& call : calls) EXPECT_FALSE(call.starts_with("root")) << call;
    }
  }
}

TEST_F(GSRBuild, ArtifactsMustBeExecutableRegularFiles) {
  answerAll();
  // The wrapper lets the normal fake build a good artifact first and then replaces or removes it,
  // so one artifact is bad at a time.
  UserRun base = run();
  for (const char* broken : {"gpu-screen-recorder", "gsr-cli", "gsr-kms-server"}) {
    SCOPED_TRACE(broken);
    for (std::string how : {"plain", "link", "missing"}) {
      calls.clear();
      fs::remove_all(work / "build");
      UserRun spoil = [&](const V& argv) -> std::expected<void, std::string> {
        auto r = base(argv);
        if (argv[0] == "meson" && argv[1] == "compile") {
          fs::path p = work / "build" / broken;
          fs::remove(p);
          if (how == "plain") testkit::write_file(p, "x\n", fs::perms(0644));
          // The link's target is itself an executable regular file, so a check that followed links
          // would accept it.
          if (how == "link") fs::create_symlink("/bin/true", p);
        }
        return r;
      };
      auto r = buildGSR(spoil, query(), privileged(), work.string(), "5.13.8", kCommit);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::string("missing or invalid GPU Screen Recorder build artifact: ") + broken);
      // The artifacts are checked straight after compiling, before the built recorder is asked its
      // version.
      EXPECT_TRUE(calls.back().starts_with("run meson compile")) << calls.back();
    }
  }
}

}  // namespace
}  // namespace nexil::deps
