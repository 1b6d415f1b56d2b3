// `nexil-accel claude-code-theme` (also run as claude_code_theme): what it
// prints and writes, the former script's tracebacks, and files never left
// half written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
// The user id the permission test runs the program as. That test is skipped, with the reason
// printed, where the switch to this user is not possible.
constexpr unsigned kNobody = 65534;

// The order matters: the command reports and writes the themes in it, kChanged and kUnchanged
// repeat it, and `written` in the failure table counts from its front. A new or moved name has to
// be carried into all of them.
const V kNames = {"nexil.json", "nexil-soft.json", "nexil-monokai.json", "nexil-monokai-soft.json"};
const std::string kChanged = "changed: nexil.json nexil-soft.json nexil-monokai.json nexil-monokai-soft.json\n";
const std::string kUnchanged = "nexil.json\nnexil-soft.json\nnexil-monokai.json\nnexil-monokai-soft.json\n";

// Failures are compared with the whole of stderr, so this is the complete text: a fixed header, a
// fixed frame line, and then the one line that differs by error.
std::string traceback(const std::string& line) { return "Traceback (most recent call last):\n  (nexil-accel)\n" + line + "\n"; }

// One sandbox with both inputs in place. It is separate from the gtest fixture so that a table
// test can build a new one for each case. `box` has to stay the first member, because the three
// paths are initialized from its root.
struct World {
  testkit::Sandbox box;
  fs::path terminal = box.root / "terminal.json";
  fs::path palette = box.root / "palette.json";
  fs::path out = box.root / "themes";

  // The inputs are copies, so a test may break, remove or replace them without touching the
  // fixtures. `out` is not created here: the first run has to make the directory itself.
  World() {
    fs::copy_file(testkit::fixture("claude/dark-terminal.json"), terminal);
    fs::copy_file(testkit::fixture("claude/dark-palette.json"), palette);
  }
  // The subcommand word comes first and `more` goes last. The alias run relies on that when it
  // erases the first element.
  V args(V more = {}) const {
    V a = {"claude-code-theme", "--terminal", terminal.string(), "--palette", palette.string(), "--out-dir",
           out.string()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  testkit::Result run(const V& a, const testkit::RunOptions& opts = {}) const {
    return box.run((testkit::bin_dir() / "nexil-accel").string(), a, opts);
  }
  // Fixtures are named by mode and theme: "dark" and "nexil.json" give claude/dark-nexil.json.
  std::string golden(const std::string& mode, const std::string& name) const {
    return testkit::read_file(testkit::fixture("claude/" + mode + "-" + name));
  }
  void expect_goldens(const std::string& mode) const {
    for (const auto& n : kNames) EXPECT_EQ(testkit::read_file(out / n), golden(mode, n)) << n;
  }
  // Takes a leading dot as the mark of a temporary. `out` must exist by then, since
  // directory_iterator throws on a missing directory.
  bool no_temporaries() const {
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().filename().string().starts_with(".")) return false;
    return true;
  }
};

struct ClaudeCommand : ::testing::Test, World {};

TEST_F(ClaudeCommand, WritesChangedThemesThenLeavesThemAlone) {
  auto r = run(args());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kChanged);
  EXPECT_EQ(r.err, "");
  expect_goldens("dark");
  // Equal contents would not show whether the second run wrote. A file replaced by rename would
  // get another inode, and one rewritten in place would get another modification time, so both are
  // compared.
  struct stat before{};
  ASSERT_EQ(::stat((out / "nexil.json").c_str(), &before), 0);

  r = run(args());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kUnchanged);
  struct stat after{};
  ASSERT_EQ(::stat((out / "nexil.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // A theme that lost only its final newline is written again.
  std::string soft = testkit::read_file(out / "nexil-soft.json");
  // Only the last byte is dropped. The output must then name this theme alone, which shows that
  // each file is compared by its exact bytes and that the other three are left out of the
  // "changed:" line.
  testkit::write_file(out / "nexil-soft.json", soft.substr(0, soft.size() - 1));
  r = run(args());
  EXPECT_EQ(r.out, "changed: nexil-soft.json\n");
  EXPECT_EQ(testkit::read_file(out / "nexil-soft.json"), soft);
  EXPECT_TRUE(no_temporaries());

  // The light pair, through the alias, writes the paper themes.
  fs::copy_file(testkit::fixture("claude/light-terminal.json"), terminal, fs::copy_options::overwrite_existing);
  // World has already copied the dark pair to these paths, and copy_file fails on an existing
  // target without overwrite_existing.
  fs::copy_file(testkit::fixture("claude/light-palette.json"), palette, fs::copy_options::overwrite_existing);
  testkit::RunOptions alias;
  alias.argv0 = "claude_code_theme";
  // Under the alias the program name stands in for the subcommand, so that word is erased. The
  // dark themes are still in `out`, which is why all four names count as changed.
  V light = args({"--mode=light"});
  light.erase(light.begin());
  r = run(light, alias);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kChanged);
  expect_goldens("light");
}

TEST_F(ClaudeCommand, PrintShowsTheDocumentsAndWritesNothing) {
  auto r = run(args({"--print"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want;
  // Each theme is printed as its name, a space and the document, all four before the closing list
  // of bare names.
  for (const auto& n : kNames) want += n + " " + golden("dark", n) + "\n";
  for (const auto& n : kNames) want += n + "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_FALSE(fs::exists(out));

  // --print does not lift the need for --out-dir. A usage error exits with 2 and has no traceback,
  // unlike the failures below, which exit with 1.
  r = run({"claude-code-theme", "--print", "--terminal", terminal.string(), "--palette", palette.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil-accel claude-code-theme: error: the following arguments are required: --out-dir\n");
}

TEST_F(ClaudeCommand, FailuresAreTheScriptsTracebacks) {
  // `setup` damages one thing in a fresh World. `line` is a function because most messages contain
  // paths that are known only once that World exists.
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    std::function<std::string(World&)> line;
    // A count from the front of kNames: with nexil-soft.json blocked only nexil.json was written,
    // so 1; with nexil-monokai.json blocked the first two were, so 2.
    std::size_t written;  // files that stay written
  } cases[] = {
      {"a missing terminal file", [](World& c) { fs::remove(c.terminal); },
       [](World& c) {
         return "FileNotFoundError: [Errno 2] No such file or directory: '" + c.terminal.string() + "'";
       },
       0},
      {"broken palette JSON", [](World& c) { testkit::write_file(c.palette, "{\"primary\": "); },
       [](World&) { return std::string("json.decoder.JSONDecodeError: Expecting value"); }, 0},
      {"a terminal without term5",
       [](World& c) { testkit::write_file(c.terminal, R"({"term0":"#000000","term15":"#ffffff"})"); },
       [](World&) { return std::string("KeyError: 'term5'"); }, 0},
      {"a file where the directory goes", [](World& c) { testkit::write_file(c.out, "x"); },
       [](World& c) { return "FileExistsError: [Errno 17] File exists: '" + c.out.string() + "'"; }, 0},
      {"a directory as a target", [](World& c) { fs::create_directories(c.out / "nexil-soft.json"); },
       [](World& c) {
         return "IsADirectoryError: [Errno 21] Is a directory: '" + (c.out / "nexil-soft.json").string() + "'";
       },
       1},
      {"a target that is not UTF-8",
       [](World& c) {
         fs::create_directories(c.out);
         // The text before the bad byte, {"name": ", is ten bytes long, so 0xff sits at offset 10,
         // the position the message gives. The old target is decoded before it is replaced, hence
         // no file written.
         testkit::write_file(c.out / "nexil.json", "{\"name\": \"\xff\"}");
       },
       [](World&) {
         return std::string(
             "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 10: invalid start byte");
       },
       0},
      {"a link to a full device",
       [](World& c) {
         fs::create_directories(c.out);
         // Writing to /dev/full fails with ENOSPC. The failure also shows that a link is written
         // through: a rename over it would have succeeded. The message names the link, not the
         // device.
         fs::create_symlink("/dev/full", c.out / "nexil-monokai.json");
       },
       [](World& c) {
         return "OSError: [Errno 28] No space left on device: '" + (c.out / "nexil-monokai.json").string() + "'";
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    c.setup(t);
    auto r = t.run(t.args());
    EXPECT_EQ(r.status, 1);
    // Nothing is reported on stdout even where earlier themes were already written.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, traceback(c.line(t)));
    for (std::size_t i = 0; i < c.written; ++i) EXPECT_EQ(testkit::read_file(t.out / kNames[i]), t.golden("dark", kNames[i]));
  }
}

TEST_F(ClaudeCommand, AnUnwritableTargetKeepsTheEarlierFiles) {
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permission is not tested: " << *why;
  // The other user has to pass through box.root to reach the inputs and `out`. The walk stops
  // before the parent, whose mode is left alone.
  for (fs::path p = box.root; p != box.root.parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  fs::create_directories(out);
  testkit::hand_over(out, kNobody);
  // Read-only and, as root, left root's: refused to whoever runs the program.
  testkit::write_file(out / "nexil-monokai.json", "kept\n", fs::perms(0444));
  testkit::RunOptions opts;
  opts.user = kNobody;
  auto r = run(args(), opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, traceback("PermissionError: [Errno 13] Permission denied: '" + (out / "nexil-monokai.json").string() + "'"));
  EXPECT_EQ(testkit::read_file(out / "nexil-soft.json"), golden("dark", "nexil-soft.json"));
  // The third theme is refused after the second is in place, and its old text survives.
  EXPECT_EQ(testkit::read_file(out / "nexil-monokai.json"), "kept\n");
}

// A write cut short by the file size limit leaves the old theme whole and
// no temporary beside it.
TEST_F(ClaudeCommand, AWriteCutShortLeavesTheOldFile) {
  fs::create_directories(out);
  testkit::write_file(out / "nexil.json", "old\n");
  // The limit is 600 bytes. Going over it normally kills the process with SIGXFSZ; the shell
  // ignores that signal, and exec keeps it ignored, so the write returns error 27 and the program
  // can report it. The lone "sh" fills $0, so "$@" starts at the program.
  V cmd = {"--fsize=600", "/bin/sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh",
           (testkit::bin_dir() / "nexil-accel").string()};
  for (const auto& a : args()) cmd.push_back(a);
  auto r = box.run("/usr/bin/prlimit", cmd);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, traceback("OSError: [Errno 27] File too large: '" + (out / "nexil.json").string() + "'"));
  EXPECT_EQ(testkit::read_file(out / "nexil.json"), "old\n");
  EXPECT_TRUE(no_temporaries());
}

}  // namespace
