// `nexil-accel opencode-themegen` (also run as nexil-opencode-themegen):
// its positional words and defaults, what it merges, and every way its
// output can fail without leaving half a theme behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;
using V = std::vector<std::string>;

// The usual number of the unprivileged user `nobody`. Root passes over permission bits, so the
// refusals at the end have to be tried as someone else.
constexpr unsigned kNobody = 65534;

// Each test runs the real binary in a sandbox with a small SCSS file in the default place. The
// paths below are built from `box` and `work`, so those must stay declared before them.
struct OpenCodeCommand : ::testing::Test {
  Sandbox box;
  fs::path work = box.root / "work";
  // HOME's own state directory, whatever XDG_STATE_HOME says.
  fs::path gen = box.home / ".local/state/quickshell/user/generated";
  fs::path theme = box.home / ".config/opencode/themes/nexil.json";
  fs::path accel = testkit::bin_dir() / "nexil-accel";

  void SetUp() override {
    fs::create_directories(work);
    // These two colours are the lowest layer: a test that sees them in the theme knows that no
    // other input replaced them.
    testkit::write_file(gen / "material_colors.scss", "$darkmode: True;\n$primary: #a1a2a3;\n$surface: #101112;\n");
  }
  testkit::Result run(const V& words, testkit::RunOptions opts = {}) const {
    // Relative words, and relative paths in messages, are resolved against `work` unless a test
    // picks another directory.
    if (!opts.cwd) opts.cwd = work;
    V args = {"opencode-themegen"};
    args.insert(args.end(), words.begin(), words.end());
    return box.run(accel.string(), args, opts);
  }
  std::vector<std::string> listing(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(OpenCodeCommand, TheDefaultThemeFromAnEmptyScssFile) {
  testkit::write_file(gen / "material_colors.scss", "");
  const auto r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[opencode] Theme generated: " + theme.string() + "\n");
  EXPECT_EQ(r.err, "");
  // The whole file is compared, so a changed default, key order or indent shows up here.
  EXPECT_EQ(testkit::read_file(theme), testkit::read_file(testkit::fixture("opencode/empty.json")));
  EXPECT_EQ(testkit::lstat_of(theme).st_mode & 0777, testkit::under_umask(0666)) << "0666 less the umask";
  // The theme is the only entry, so no temporary file stayed beside it.
  EXPECT_EQ(listing(theme.parent_path()), V{"nexil.json"});

  // The alias answers as the word.
  const fs::path alias = testkit::install_as(box, "nexil-accel", "links/nexil-opencode-themegen");
  testkit::RunOptions opts;
  opts.cwd = work;
  // The words keep their positions under the alias. An empty first word is taken as a path and not
  // as a request for the default, hence the two spaces in the message, where the name would stand.
  const auto a = box.run(alias.string(), {"", "x", "y", (work / "alias").string()}, opts);
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.err, "Error:  not found\n");
  const auto b = box.run(alias.string(), {}, opts);
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, r.out);
}

// In the first case the palette's `#b1b2b3` replaces the SCSS primary `#a1a2a3`, the terminal's
// `#d1d2d3` replaces the palette's secondary `#c1c2c3`, and the surface stays `#101112` because no
// later input names it. A palette that cannot be parsed is passed over without a message, and the
// terminal file still counts.
TEST_F(OpenCodeCommand, TheInputsMergeScssUnderPaletteUnderTerminal) {
  struct Case {
    std::string name, palette, terminal;
    std::vector<std::pair<std::string, std::string>> want;  // fragments of the written theme
  } cases[] = {
      {"all three", R"({"primary":"#b1b2b3","secondary":"#c1c2c3","appearance":"dark"})",
       R"({"secondary":"#d1d2d3","term1":"#e1e2e3"})",
       {{"m3Primary", "#b1b2b3"}, {"m3Secondary", "#d1d2d3"}, {"ansiRed", "#e1e2e3"}, {"m3Surface", "#101112"}}},
      {"a palette that is not JSON", "{not json", R"({"term2":"#0a0b0c"})",
       {{"m3Primary", "#a1a2a3"}, {"ansiGreen", "#0a0b0c"}}},
      {"a terminal foreground", "{}", R"({"term0":"#202122","term15":"#ebdbb2","term7":"#a89984"})",
       {{"m3Surface", "#202122"}, {"m3OnSurface", "#ebdbb2"}, {"m3OnSurfaceVariant", "#a89984"}}},
      {"no palette or terminal files", "", "", {{"m3Primary", "#a1a2a3"}, {"m3Surface", "#101112"}}},
  };
  for (const Case& c : cases) {
    // An empty string in a case means that the file is absent, so what the case before wrote has
    // to go first.
    fs::remove(gen / "palette.json");
    fs::remove(gen / "terminal.json");
    if (!c.palette.empty()) testkit::write_file(gen / "palette.json", c.palette);
    if (!c.terminal.empty()) testkit::write_file(gen / "terminal.json", c.terminal);
    const auto r = run({});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    // Only the listed pairs are looked for, in the form `"key": "value"`; the rest of the theme is
    // left to the test of the defaults.
    const std::string text = testkit::read_file(theme);
    for (const auto& [key, value] : c.want)
      EXPECT_NE(text.find("\"" + key + "\": \"" + value + "\""), std::string::npos) << c.name << ": " << key;
  }
}

TEST_F(OpenCodeCommand, WordsAndDefaults) {
  // Its primary differs from the one in the default SCSS file, so finding `#0d0e0f` in a theme
  // proves that the first word was used.
  testkit::write_file(work / "in.scss", "$primary: #0d0e0f;\n");
  // Words are purely positional: `--help` is a file name like any other, an empty out-dir means
  // the working directory, and a fifth word is ignored. `p.json` and `t.json` do not exist, which
  // is no error; only the SCSS file is required.
  struct Case {
    std::string name;
    V words;
    bool home_unset;
    int status;
    std::string out, err;
    fs::path written;  // empty: nothing
  } cases[] = {
      // No home, nor one in the password database's stand-in.
      {"HOME unset", {}, true, 1, "", "nexil-accel: " + std::string(base::NoHome::message()) + "\n", {}},
      {"a missing SCSS file", {"missing.scss", "", "", (work / "made").string()}, false, 1, "",
       "Error: missing.scss not found\n", {}},
      {"an empty first word", {""}, false, 1, "", "Error:  not found\n", {}},
      {"--help is a path", {"--help"}, false, 1, "", "Error: --help not found\n", {}},
      {"an empty out-dir", {"in.scss", "", "", ""}, false, 0, "[opencode] Theme generated: nexil.json\n", "",
       work / "nexil.json"},
      {"an out-dir ending in a slash", {"in.scss", "p.json", "t.json", "out/a/"}, false, 0,
       "[opencode] Theme generated: out/a/nexil.json\n", "", work / "out/a/nexil.json"},
      {"a fifth word", {"in.scss", "p.json", "t.json", "five", "ignored"}, false, 0,
       "[opencode] Theme generated: five/nexil.json\n", "", work / "five/nexil.json"},
  };
  for (const Case& c : cases) {
    testkit::RunOptions opts;
    // This takes HOME out of the environment altogether, which is not the same as setting it to an
    // empty string.
    if (c.home_unset) opts.env["HOME"] = std::nullopt;
    const auto r = run(c.words, opts);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    if (!c.written.empty()) {
      EXPECT_NE(testkit::read_file(c.written).find("\"m3Primary\": \"#0d0e0f\""), std::string::npos) << c.name;
    }
  }
  // Failed runs made nothing.
  EXPECT_FALSE(fs::exists(work / "made"));
  // The runs that succeeded were given a folder of their own, so the default place must be
  // untouched as well.
  EXPECT_FALSE(fs::exists(box.home / ".config/opencode"));
  // This is where the theme would land if a missing home were taken as an empty string.
  EXPECT_FALSE(fs::exists("/.config/opencode/themes/nexil.json"));
}

TEST_F(OpenCodeCommand, OutputFailuresLeaveNoHalfTheme) {
  // A file where the folder belongs, a folder where the file belongs.
  testkit::write_file(work / "blocker", "x");
  // The input is given as an absolute path and is good, so what fails here can only be the output.
  auto r = run({(gen / "material_colors.scss").string(), "", "", "blocker"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkdir blocker: not a directory\n");
  r = run({(gen / "material_colors.scss").string(), "", "", "blocker/sub"});
  EXPECT_EQ(r.err, "mkdir blocker/sub: not a directory\n");
  // Here the folder can be used and the failure moves on to the file, so the message starts with
  // `open` and not `mkdir`.
  fs::create_directories(work / "dir/nexil.json");
  r = run({(gen / "material_colors.scss").string(), "", "", "dir"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "open dir/nexil.json: is a directory\n");
  EXPECT_EQ(r.out, "");

  // A link is written through: to a full device that fails.
  fs::create_directories(work / "full");
  // Every write to /dev/full fails for lack of space. The link must still be there afterwards,
  // which it would not be if a finished file had been renamed over it.
  fs::create_symlink("/dev/full", work / "full/nexil.json");
  r = run({(gen / "material_colors.scss").string(), "", "", "full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "open full/nexil.json: no space left on device\n");
  EXPECT_TRUE(fs::is_symlink(work / "full/nexil.json"));

  // A write stopped part way by the file-size limit keeps the old theme whole.
  fs::create_directories(work / "limited");
  testkit::write_file(work / "limited/nexil.json", "{\"old\": true}\n", fs::perms(0600));
  // The inode tells an untouched file from one that was replaced by another with the same text.
  const ino_t inode = testkit::lstat_of(work / "limited/nexil.json").st_ino;
  testkit::RunOptions opts;
  opts.cwd = work;
  // Going over the limit raises SIGXFSZ, which would kill the program. The shell ignores it, and
  // an ignored signal stays ignored across `exec`, so the write returns an error that can be
  // reported. In the script `$0` is the program and `$1` the SCSS file.
  r = box.run("/bin/sh",
              {"-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=4096 \"$0\" opencode-themegen \"$1\" '' '' limited",
               accel.string(), (gen / "material_colors.scss").string()},
              opts);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "open limited/nexil.json: file too large\n");
  EXPECT_EQ(testkit::read_file(work / "limited/nexil.json"), "{\"old\": true}\n");
  EXPECT_EQ(testkit::lstat_of(work / "limited/nexil.json").st_ino, inode);
  EXPECT_EQ(listing(work / "limited"), V{"nexil.json"}) << "no temporary left";

  // A user's own file is replaced whole, its mode kept.
  r = run({(gen / "material_colors.scss").string(), "", "", "limited"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A theme that did not exist before gets 0666 less the umask; one that replaces a file takes
  // over that file's 0600.
  EXPECT_EQ(testkit::lstat_of(work / "limited/nexil.json").st_mode & 0777, 0600u);
  EXPECT_EQ(listing(work / "limited"), V{"nexil.json"});

  // The skip leaves the test at this point, after the checks above have run; only the permission
  // cases below need the other user.
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permissions are not tested: " << *why;
  // Opens every folder from `work` up to and including the sandbox root, as the other user has to
  // pass through all of them to reach its files.
  for (fs::path p = work; p != box.root.parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  const fs::path ro = work / "ro";
  fs::create_directories(ro / "themes");
  testkit::write_file(ro / "themes/nexil.json", "keep me", fs::perms(0444));
  testkit::write_file(ro / "in.scss", "");
  // The user owns these files, so what refuses the writes is the read-only modes and not someone
  // else's ownership.
  for (const fs::path& p : {ro, ro / "themes", ro / "themes/nexil.json", ro / "in.scss"})
    testkit::hand_over(p, kNobody);
  fs::permissions(ro, fs::perms(0555));
  fs::permissions(ro / "themes", fs::perms(0555));
  testkit::RunOptions as_nobody;
  as_nobody.user = kNobody;
  as_nobody.cwd = work;
  // Two levels are missing, and the message names the whole folder that was asked for, not the
  // first level that could not be made.
  r = run({(ro / "in.scss").string(), "", "", (ro / "new/deeper").string()}, as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkdir " + (ro / "new/deeper").string() + ": permission denied\n");
  // This folder exists, so making it is no obstacle and the refusal comes at the file; the old
  // text must survive and no temporary may appear.
  r = run({(ro / "in.scss").string(), "", "", (ro / "themes").string()}, as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "open " + (ro / "themes/nexil.json").string() + ": permission denied\n");
  EXPECT_EQ(testkit::read_file(ro / "themes/nexil.json"), "keep me");
  EXPECT_EQ(listing(ro / "themes"), V{"nexil.json"});
}

}  // namespace
