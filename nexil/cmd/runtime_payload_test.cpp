/*
 * Drives runtimePayload in process against a small checkout in a sandbox and compares status,
 * output and error text exactly. The fixture writes the payload's lists and files, and run
 * supplies the input as a real file and the variables through fakeGetenv. Tests change the shared
 * environment map before a run, and SetUp resets it for the next test.
 */
#include "nexil/cmd/runtime_payload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Global because runtimePayload takes a plain function pointer, which cannot carry a map with it.
// std::less<> lets find take a string_view without making a string.
std::map<std::string, std::string, std::less<>> environment;
std::string fakeGetenv(std::string_view name) {
  auto it = environment.find(name);
  return it == environment.end() ? "" : it->second;
}

struct Outcome {
  int status;
  std::string out, err;
};

class RuntimePayload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real path, so that links in the sandbox's own path cannot make the checkout named in the
    // output differ from src.
    src = fs::canonical(box.root) / "checkout";
    fs::create_directories(src / "sdata");
    // One rule of three kinds, a whole name, a suffix and a path, which the expected --exclude
    // lines below show again.
    testkit::write_file(src / "sdata/runtime-exclusions.json",
                        R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[".bak"],)"
                        R"("excludedPaths":["modules/x/cache"],"excludedDirectorySuffixes":{}})");
    testkit::write_file(src / "sdata/runtime-root-files.txt", "shell.qml\n");
    testkit::write_file(src / "sdata/runtime-payload-dirs.txt", "modules\n");
    testkit::write_file(src / "shell.qml", "");
    testkit::write_file(src / "modules/qmldir", "module x\n");
    environment = {{"HOME", box.home.string()}};
  }

  // Input goes through a file because runtimePayload reads from a descriptor; without the argument
  // the file is empty, which is an end of input at once.
  Outcome run(const V& args, const std::string& input = "") {
    fs::path file = box.root / "stdin";
    testkit::write_file(file, input);
    int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    base::proc::StringWriter out, err;
    int status = runtimePayload(payload::Context{}, args, in, out, err, fakeGetenv);
    ::close(in);
    return {status, out.text(), err.text()};
  }

  testkit::Sandbox box;
  fs::path src;
};

TEST_F(RuntimePayload, Grammar) {
  const std::string root = "--root=" + src.string();
  const std::string missing = (box.root / "missing").string();
  // Some rows fix the order of the checks. In {"--probe", "x"} the x is read as an option with no
  // value after it. In "--root --bogus --bogus 1" the first --bogus is the root's value and the
  // second the unknown name. An unknown operation gives 2 with a good root but 1 with a missing
  // one. In the filters row, --subdir modules turns modules/x/cache into /x/cache.
  struct Case {
    V args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--probe"}, 0, "runtime-payload-v2\n", ""},
      {{}, 2, "", "runtime payload: expected manifest, filters, filter-installed, copy or retire-checkout\n"},
      {{"--probe", "x"}, 2, "", "runtime payload: x needs a value\n"},
      {{"copy", "--target"}, 2, "", "runtime payload: --target needs a value\n"},
      {{"copy", "--delete=yes", "--target=/x"}, 2, "", "runtime payload: unknown argument: --delete\n"},
      {{"copy", "--root", "--bogus", "--bogus", "1"}, 2, "", "runtime payload: unknown argument: --bogus\n"},
      {{"bogus", root}, 2, "", "runtime payload: unknown operation: bogus\n"},
      {{"bogus", "--root=" + missing}, 1, "",
       "runtime payload: realpath " + missing + ": no such file or directory\n"},
      {{"filters", root, "--subdir=/abs"}, 1, "", "runtime payload: invalid runtime subdirectory: \"/abs\"\n"},
      {{"copy", root}, 1, "", "runtime payload: --target is required\n"},
      {{"filter-installed", root}, 0, "", ""},
      {{"filters", "--target=/unused", "--root", src.string(), "--delete", "--subdir", "modules"},
       0,
       "--exclude=.git\n--exclude=*.bak\n--exclude=/x/cache\n",
       ""},
      {{"manifest", root}, 0, "modules/qmldir:\nshell.qml:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n",
       ""},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    // Names the failing row by its arguments, as the loop's expectations share the same source
    // lines.
    std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

TEST_F(RuntimePayload, FilterInstalledReadsItsInput) {
  // Of the three lines the directory and the excluded .bak file are dropped, and the kept line
  // comes back unchanged.
  Outcome r = run({"filter-installed", "--root=" + src.string()}, "d\tmodules\nf\tmodules/a.qml\nf\tmodules/a.bak\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "f\tmodules/a.qml\n");
  // A colon also parts path and hash in a manifest line, so a path holding one is refused and not
  // silently dropped.
  r = run({"filter-installed", "--root=" + src.string()}, "f\tmodules/a:b\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "runtime payload: invalid installed runtime path: \"modules/a:b\"\n");
}

// The state directory is XDG_STATE_HOME, else under HOME; with neither,
// the retirement refuses rather than write somewhere unasked.
TEST_F(RuntimePayload, RetireCheckoutFindsTheStateDirectory) {
  fs::path target = box.root / "runtime";
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    fs::path backups;
  } cases[] = {
      {{{"HOME", box.home.string()}}, box.home / ".local/state/quickshell/backups"},
      {{{"HOME", box.home.string()}, {"XDG_STATE_HOME", (box.root / "st").string()}},
       box.root / "st/quickshell/backups"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, since the run before has moved it away.
    fs::create_directories(target / ".git");
    environment = c.env;
    Outcome r = run({"retire-checkout", "--root=" + src.string(), "--target=" + target.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Asserted and not merely expected, because the next line reads the first entry of this
    // directory. Each case has a backups directory of its own, so that entry is the archive just
    // made.
    ASSERT_TRUE(fs::is_directory(c.backups));
    fs::path archive = fs::directory_iterator(c.backups)->path();
    EXPECT_EQ(r.out, "Moved the installed copy's old .git to " + archive.string() + "; updates now come from " +
                         src.string() + "\n");
    EXPECT_FALSE(fs::exists(target / ".git"));
  }
  // Gives the refused run something to move, so that the last check can show it was left in place.
  fs::create_directories(target / ".git");
  // Neither XDG_STATE_HOME nor HOME has an answer now, which leaves no absolute state directory to
  // archive into.
  environment = {};
  testkit::ScopedEnv standIn;
  standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
  Outcome r = run({"retire-checkout", "--root=" + src.string(), "--target=" + target.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "runtime payload: checkout archive requires an absolute state directory\n");
  EXPECT_TRUE(fs::exists(target / ".git"));
}

}  // namespace
}  // namespace nexil::cmd
