/*
 * Runs the hub's version check, template copy and preview framing inside a fixture's folder and
 * compares exact messages, file modes and command arguments. The version tests start from a git
 * repository holding one published widget; a test then changes files, commits them and asks Bumps
 * what is wrong against origin/main. That ref is written locally, so git is the one outside
 * program they need. The template test covers what New writes, what it refuses and what remains
 * after a failed copy. The preview test puts a fake magick first on PATH and reads back the
 * arguments it received.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "nexil/hub/repo.h"
#include "nexil/hub/repo_testing.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using repotest::HubFixture;
using Lines = std::vector<std::string>;

class HubGit : public ::testing::Test {
 protected:
  // Runs git in the fixture's root and returns its standard output. A failing command is reported
  // with git's own error text, but the test goes on: gtest's ASSERT macros return without a value,
  // which a function returning a string cannot do.
  std::string git(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git", "-C", f_.root.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // HOME points into the fixture's box, so git looks for a personal .gitconfig there and not in
    // the developer's home. The author and committer variables let commits work without a
    // configured identity.
    auto r = testkit::run_process("/usr/bin/git", argv,
                                  {{"PATH", "/usr/bin:/bin"}, {"HOME", f_.box.home.string()},
                                   {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.org"},
                                   {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.org"}},
                                  {});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // Stages additions, edits and deletions alike. --allow-empty matters for the "nothing changed"
  // case, where git would otherwise exit with an error and fail the test.
  void commit(const std::string& message) {
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "-m", message});
  }
  // The published state as origin/main, without a remote to fetch.
  void publish(const std::string& ref = "refs/remotes/origin/main") { git({"update-ref", ref, "HEAD"}); }
  // Compares against origin/main and the extra baselines in more. Errors is emptied first because
  // the tests call this repeatedly on one repo, and a result must hold just the problems of its
  // own call.
  Lines bumps(const std::vector<std::string>& more = {}) {
    f_.repo.Errors.clear();
    f_.repo.Bumps("origin/main", more);
    return f_.repo.Errors;
  }
  // Rewrites the clock's hub.json from the fixture's stock content. A null changes or a zero epoch
  // leaves that key out of the file altogether, so notes or an epoch set by an earlier call do not
  // carry over.
  void setVersion(const std::string& version, nlohmann::json changes = nullptr, int epoch = 0) {
    nlohmann::json h = HubFixture::hub(version);
    if (!changes.is_null()) h["changes"] = changes;
    if (epoch != 0) h["versionEpoch"] = epoch;
    f_.json("widgets/clock/hub.json", h);
  }

  // Leaves HEAD, the working tree and origin/main at the same commit with the clock at 1.2.0. That
  // is the published state the tests measure their changes against.
  void SetUp() override {
    // Naming the branch keeps the repository the same whatever default branch the local git is
    // configured with.
    git({"init", "-q", "-b", "main"});
    f_.widget();
    commit("clock 1.2.0");
    setVersion("1.2.0");
    commit("clock 1.2.0");
    publish();
  }

  HubFixture f_;
};

// Each case makes one change on top of the published commit and lists the exact errors expected.
// The item's own preview.png may change freely, while a file of that name in a subfolder counts as
// content. A lower version, or a new epoch with the version still at 1.2.0, does not count as a
// raise, and a brand new item has no published version to pass.
TEST_F(HubGit, VersionRaises) {
  const std::string raise =
      "widgets/clock/hub.json: files changed: raise \"version\" past 1.2.0 (published at origin/main) so installed "
      "copies update";
  const std::string notes = "widgets/clock/hub.json: \"changes\" › \"1.3.0\": say what people will notice in this version";
  struct Case {
    std::string name;
    std::function<void()> change;
    Lines errors;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, {}},
      {"only the preview", [&] { f_.file("widgets/clock/preview.png", "new"); }, {}},
      {"a preview in a subfolder", [&] { f_.file("widgets/clock/sub/preview.png", "new"); }, {raise}},
      {"same version", [&] { f_.file("widgets/clock/Clock.qml", "Item {}\n"); }, {raise}},
      {"raised without notes", [&] { setVersion("1.3.0"); }, {notes}},
      {"raised with notes", [&] { setVersion("1.3.0", {{"1.3.0", {"Faster"}}}); }, {}},
      {"lowered", [&] { setVersion("1.1.0"); },
       {"widgets/clock/hub.json: files changed: raise \"version\" past 1.2.0 (published at origin/main) so installed "
        "copies update"}},
      {"epoch only", [&] { setVersion("1.2.0", nullptr, 1); }, {raise}},
      {"a new item", [&] {
         f_.widget("alarm");
         f_.json("widgets/alarm/hub.json", HubFixture::hub("1.0.0"));
       },
       {}},
      {"dist", [&] { f_.file("dist/index.json", "{}"); }, {"dist/index.json: dist/ is built by CI; leave it out of the pull request"}},
  };
  for (const Case& c : cases) {
    // Moves HEAD, the index and the files back to the published commit, and the clean below
    // removes untracked and ignored leftovers. Without both, one case's change would still be
    // there in the next one.
    git({"reset", "-q", "--hard", "origin/main"});
    git({"clean", "-qfdx"});
    c.change();
    commit(c.name);
    EXPECT_EQ(bumps(), c.errors) << c.name;
  }
}

// Covers a baseline that does not exist, two baselines that give different answers for the same
// work, and edits that were never committed.
TEST_F(HubGit, BaselinesAndUncommittedWork) {
  EXPECT_EQ(bumps({"origin/nowhere"}),
            Lines{".: publication baseline origin/nowhere is not available; fetch it before checking versions"});
  // Changed against the base, and the same at the published release:
  // no notes are asked for.
  f_.file("widgets/clock/Clock.qml", "Item {}\n");
  setVersion("1.3.0");
  commit("work");
  // The tag sits on the commit that already has 1.3.0, so nothing differs from that baseline,
  // while origin/main is still at 1.2.0.
  publish("refs/tags/released");
  const Lines notes{"widgets/clock/hub.json: \"changes\" › \"1.3.0\": say what people will notice in this version"};
  EXPECT_EQ(bumps(), notes);
  EXPECT_EQ(bumps({"released"}), Lines{});
  // One added space, left uncommitted, is enough. The expected list holds this single error, so
  // the request for notes seen above is no longer reported for the item.
  f_.file("widgets/clock/Clock.qml", "Item { }\n");
  EXPECT_EQ(bumps(), Lines{"widgets/clock: commit item changes before checking publication"});
}

// A file moved from one item into another changes both: the one it left
// must raise its version too, or its next package would replace the
// published one under the same version.
TEST_F(HubGit, AMoveChangesTheItemItLeft) {
  f_.widget("alarm");
  f_.file("widgets/alarm/AlarmLogic.qml", "QtObject {\n  property int snooze: 5\n}\n");
  commit("alarm");
  publish();
  // The file is moved unedited, the case in which git can report a single rename rather than a
  // deletion and an addition.
  git({"mv", "widgets/alarm/AlarmLogic.qml", "widgets/clock/AlarmLogic.qml"});
  commit("move");
  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // between the two strings.
  EXPECT_EQ(bumps(), (Lines{"widgets/alarm/hub.json: files changed: raise \"version\" past 1.0.0 (published at "
                            "origin/main) so installed copies update",
                            "widgets/clock/hub.json: files changed: raise \"version\" past 1.2.0 (published at "
                            "origin/main) so installed copies update"}));
}

// Copies a template under a new id and author, then tries refused requests, then a copy that
// breaks off. The order matters: the "alarm" widget made halfway is what later makes the id taken
// for a theme.
TEST(HubNew, FromTheTemplate) {
  HubFixture f;
  f.file("templates/widget/__PASCAL__.qml", "// __NAME__ by __AUTHOR__\nItem { id: __ID__ }\n");
  f.file("templates/widget/hub.json", "{\"authors\": [\"__AUTHOR__\"]}\n");
  // Holds a placeholder next to a byte that is not valid UTF-8. The picture and the shell script
  // are expected back byte for byte, placeholder included, while the .qml and .json files are
  // filled in.
  f.file("templates/widget/icon.png", "__ID__\x89PNG");
  f.file("templates/widget/run.sh", "echo __ID__\n");
  fs::permissions(f.root / "templates/widget/run.sh", fs::perms(0755));
  f.file("templates/widget/parts/Face.qml", "Item {}\n");
  f.file("templates/theme/theme.json", "{}");
  // The umask decides the modes of new files, so it is pinned for the 0755 and 0644 checks below.
  // It belongs to the whole process and is put back before the first ASSERT, which could leave the
  // test early.
  const mode_t mask = ::umask(022);
  auto made = f.repo.New("widget", "world-clock", "tarn");
  ::umask(mask);
  ASSERT_TRUE(made) << made.error().Msg;
  EXPECT_EQ(*made, "widgets/world-clock");
  const fs::path dir = f.root / "widgets/world-clock";
  EXPECT_EQ(testkit::lstat_of(dir).st_mode & 07777, 0755u) << "the item's folder is shared like its subfolders";
  EXPECT_EQ(testkit::lstat_of(dir / "parts").st_mode & 07777, 0755u);
  // The id world-clock gives two spellings: WorldClock in the file name and "World Clock" in the
  // text.
  EXPECT_EQ(testkit::read_file(dir / "WorldClock.qml"), "// World Clock by tarn\nItem { id: world-clock }\n");
  EXPECT_EQ(testkit::read_file(dir / "hub.json"), "{\"authors\": [\"tarn\"]}\n");
  EXPECT_EQ(testkit::read_file(dir / "icon.png"), "__ID__\x89PNG");
  EXPECT_EQ(testkit::read_file(dir / "run.sh"), "echo __ID__\n");
  EXPECT_EQ(testkit::lstat_of(dir / "run.sh").st_mode & 0777, 0755u);
  EXPECT_EQ(testkit::lstat_of(dir / "hub.json").st_mode & 0777, 0644u);

  auto defaulted = f.repo.New("widget", "alarm", "");
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(testkit::read_file(f.root / "widgets/alarm/hub.json"), "{\"authors\": [\"your-github-handle\"]}\n");

  struct Bad {
    std::string kind, id;
    int code;
    std::string msg;
  };
  // Code 2 goes with a bad kind or id, code 1 with a well-formed id that is already in use. Ids
  // are shared between kinds, since a theme is refused for a widget's name.
  for (const Bad& b : std::vector<Bad>{
           {"family", "x-y", 2, "kind is one of the templates: widget, theme"},
           {"gadget", "x-y", 2, "kind is one of the templates: widget, theme"},
           {"widget", "X", 2, "id: 3-48 chars, lowercase letters, digits and dashes"},
           {"theme", "alarm", 1, "\"alarm\" is taken by widgets/alarm"},
       }) {
    auto r = f.repo.New(b.kind, b.id, "");
    ASSERT_FALSE(r) << b.kind << " " << b.id;
    EXPECT_EQ(r.error().Code, b.code);
    EXPECT_EQ(r.error().Msg, b.msg);
  }
  // A copy that fails midway leaves nothing behind: the last template
  // file is beyond what is read of one.
  f.file("templates/theme/zz.bin", "");
  // One byte over 64 MiB. Resizing extends the file without the test having to write that much
  // data.
  fs::resize_file(f.root / "templates/theme/zz.bin", (std::uintmax_t{64} << 20) + 1);
  auto failed = f.repo.New("theme", "dusk", "");
  EXPECT_FALSE(failed);
  EXPECT_FALSE(fs::exists(f.root / "themes/dusk"));
  for (const auto& e : fs::directory_iterator(f.root / "themes")) ADD_FAILURE() << "left behind: " << e.path();
  // This folder rightly holds the two widgets made above, so only names starting with a dot count
  // as leftovers.
  for (const auto& e : fs::directory_iterator(f.root / "widgets")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

// Preview framing with a fake magick that records its arguments. (The shot
// road runs this program itself, so it is driven end to end, not here.)
TEST(HubPreview, MagickArgumentVectors) {
  HubFixture f;
  const fs::path dir = f.widget();
  auto magick = f.box.fake("magick");
  testkit::ScopedEnv env;
  // The fake's folder comes first, so an installed magick is not picked up instead.
  env.set("PATH", (f.box.bin.string() + ":/usr/bin:/bin").c_str());
  f.file("small.png", repotest::pngHeader(300, 200));
  f.file("big.png", repotest::pngHeader(2000, 1000));
  f.file("-wall.png", repotest::pngHeader(1920, 1080));
  const std::string small = (f.root / "small.png").string(), big = (f.root / "big.png").string();
  const std::string out = (dir / "preview.webp").string();
  const std::string wall = (f.root / "-wall.png").string();
  struct Case {
    std::string wallpaper, shot, side;
    Lines args;
  };
  // Without a wallpaper the shot itself fills the 1280x800 frame: "^" scales it to cover the frame
  // and -extent trims the rest around the centre. With one, the shot is laid over it. The 300x200
  // shot keeps its size, and the 2000x1000 one shrinks to 589x294. On the right the left margin is
  // mirrored: 1280 - 300 - 102 = 878. Both heights share a centre line, 276 + 100 and 229 + 147
  // both being 376.
  const std::vector<Case> cases = {
      {"", small, "left",
       {small + "[0]", "-resize", "1280x800^", "-gravity", "center", "-extent", "1280x800", "-quality", "88", out}},
      {wall, small, "left",
       {wall + "[0]", "-resize", "1280x800^", "-gravity", "center", "-extent", "1280x800", "(", small, "-background",
        "black", "-alpha", "background", "-resize", "300x200", ")", "-gravity", "northwest", "-geometry", "+102+276",
        "-composite", "-quality", "88", out}},
      {wall, small, "right",
       {wall + "[0]", "-resize", "1280x800^", "-gravity", "center", "-extent", "1280x800", "(", small, "-background",
        "black", "-alpha", "background", "-resize", "300x200", ")", "-gravity", "northwest", "-geometry", "+878+276",
        "-composite", "-quality", "88", out}},
      {wall, big, "left",
       {wall + "[0]", "-resize", "1280x800^", "-gravity", "center", "-extent", "1280x800", "(", big, "-background",
        "black", "-alpha", "background", "-resize", "589x294", ")", "-gravity", "northwest", "-geometry", "+102+229",
        "-composite", "-quality", "88", out}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto r = f.repo.Preview(dir.string(), c.wallpaper, c.shot, c.side);
    ASSERT_TRUE(r) << r.error().Msg;
    EXPECT_EQ(*r, out);
    auto calls = magick.calls();
    // Exactly one more call per preview, which also guarantees that back() below has something to
    // return.
    ASSERT_EQ(calls.size(), i + 1);
    // The first argument is the program itself and is skipped.
    EXPECT_EQ(Lines(calls.back().argv.begin() + 1, calls.back().argv.end()), c.args) << i;
  }
  // A relative wallpaper named like an option reaches magick as a path.
  const fs::path before = fs::current_path();
  // The working directory is shared by the whole process, so it is restored before the ASSERT that
  // might end the test.
  fs::current_path(f.root);
  auto relative = f.repo.Preview(dir.string(), "-wall.png", "small.png", "left");
  fs::current_path(before);
  ASSERT_TRUE(relative);
  // The full path starts with a slash, so magick cannot read the leading dash of the file name as
  // an option.
  EXPECT_EQ(magick.calls().back().argv[1], wall + "[0]");

  struct Bad {
    std::string folder, wallpaper, shot;
    int code;
    std::string msg;
  };
  for (const Bad& b : std::vector<Bad>{
           {dir.string(), "", (f.root / "none.png").string(), 2, (f.root / "none.png").string() + ": no such file"},
           {dir.string(), "", (dir / "widget.json").string(), 2, (dir / "widget.json").string() + ": not an image"},
           {dir.string(), (f.root / "gone.png").string(), small, 2,
            "give an item folder and a screenshot, or a wallpaper for a widget"},
           {(f.root / "nowhere").string(), "", small, 2, "give an item folder and a screenshot, or a wallpaper for a widget"},
       }) {
    auto r = f.repo.Preview(b.folder, b.wallpaper, b.shot, "left");
    ASSERT_FALSE(r) << b.msg;
    EXPECT_EQ(r.error().Code, b.code);
    EXPECT_EQ(r.error().Msg, b.msg);
  }
  // A magick that runs and fails gives code 1, while bad input and a missing program give code 2.
  magick.answer({.exit_code = 1, .err = "magick: no decode delegate\n"});
  auto failed = f.repo.Preview(dir.string(), "", small, "left");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Code, 1);

  env.set("PATH", "/nonexistent");
  auto none = f.repo.Preview(dir.string(), "", small, "left");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Code, 2);
  EXPECT_EQ(none.error().Msg, "preview needs ImageMagick (the magick command)");
  // Nothing is left in the temporary directory.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    // The temporary directory is shared with other programs, so only names with the preview's own
    // prefix count.
    if (e.path().filename().string().starts_with("nexil-hub-preview-")) ADD_FAILURE() << "left: " << e.path();
  }
}

}  // namespace
}  // namespace nexil::hub
