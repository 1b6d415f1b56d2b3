/*
 * Runs mergeTemplates, copyWalls and syncIconTheme on real files below a sandbox directory and
 * compares the bytes, modes and printed paths they leave. Tables of cases drive the tests; a case
 * either works in a directory named after it or clears what the one before left. For the template
 * merge the expected text comes from templates_merge.go, which gets the cases as NUL-ended fields
 * in one run and answers with one result per case. Cases, fields and results are therefore matched
 * by position alone, and adding or moving a case shifts them.
 */
#include "nexil/payload/setup_assets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

// HOME points below the sandbox, so an output such as `~/.config/kitty/colors.conf` stands for a
// path inside it and the real home plays no part. SetUp only names the home directory; it does not
// create it.
class SetupAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare whole path strings, for example in an error text or a printed wallpaper.
    // With links in the sandbox path resolved here, one file cannot turn up under two spellings.
    root = fs::canonical(box.root);
    env.set("HOME", (root / "home").c_str());
  }

  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path root;
};

// Takes the status of the entry itself, not of a link's target, so a caller that wants the mode of
// a linked file passes the target's path. A failure is recorded and a zeroed status returned; the
// test goes on.
struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// The merge of a user's manifest with the shipped one, case by case
// against Go's encoding/json doing the same; a second run writes nothing.
TEST_F(SetupAssets, MergesTemplateManifestsAsGoDoes) {
  const std::string home = (root / "home").string();
  // The spellings 1.50 and 1e3 and the member order b, a can change in a re-encoding without
  // changing the meaning of the JSON. They are here so that the comparison with Go's output covers
  // them byte for byte.
  const std::string shipped =
      R"({"templates":[{"output":"~/.config/kitty/colors.conf","input":"kitty.conf"},)"
      R"({"output":"~/.config/gtk-3.0/gtk.css","input":"gtk.css","z":1.50,"a":[1e3, {"b":2,"a":1}]}]})";
  struct Case {
    const char* name;
    std::string user;
    std::string shipped;
  };
  // In the first case the GTK stylesheet is spelled through `~`, through the absolute home and
  // through cfg, the parent of dest. The kitty output is claimed by the shipped manifest, so only
  // the foot template is the user's to keep. That case must stay first and "already merged" must
  // stay at index 5, since both are used by position below.
  const std::vector<Case> cases = {
      {"own templates kept after the shipped ones, gtk.css and claimed outputs dropped",
       R"({"version": 2, "zeta": {"y": "<a&b>", "x": [ ]}, "templates": [)"
       R"({"output": "~/.config/gtk-3.0/gtk.css", "input": "old-gtk"},)"
       R"({"output": "~/.config/gtk-4.0/gtk.css"},)"
       R"({"output": ")" + home + R"(/.config/gtk-4.0/gtk.css"},)"
       R"({"output": ")" + (root / "cfg/gtk-3.0/gtk.css").string() + R"("},)"
       R"({"output": "~/.config/kitty/colors.conf", "input": "mine"},)"
       R"({"output": "~/.config/foot/colors.ini", "input": "foot", "extra": {"q": "\u2028", "p": 0.10}}],)"
       R"( "alpha": "\u00e9\ud800x"})",
       shipped},
      {"no templates member", R"({"keep": true})", shipped},
      {"templates null", R"({"templates": null})", shipped},
      {"a name given twice keeps its last", R"({"a": 1, "a": 2, "templates": []})", shipped},
      {"a user output of null counts as empty", R"({"templates": [{"output": null, "x": 1}]})", shipped},
      {"already merged", "", shipped},
      {"not an object", "[]", shipped},
      {"null document", "null", shipped},
      {"trailing bytes", R"({} x)", shipped},
      {"templates an object", R"({"templates": {}})", shipped},
      {"a template that is a string", R"({"templates": ["x"]})", shipped},
      {"a template without output", R"({"templates": [{"input": "x"}]})", shipped},
      {"a numeric output", R"({"templates": [{"output": 3}]})", shipped},
      {"a null template", R"({"templates": [null]})", shipped},
      {"an invalid shipped manifest", R"({})", R"({"templates": 1})"},
      {"a shipped template with an object output", R"({})", R"({"templates": [{"output": {}}]})"},
  };

  const fs::path src = root / "src";
  const fs::path dest = root / "cfg/matugen";
  const fs::path manifest = dest / "templates.json";
  std::string input;
  std::vector<std::string> users;
  for (const auto& c : cases) {
    std::string user = c.user;
    // An empty text marks the "already merged" case, and users[5] is overwritten below. The first
    // case needs a text of its own, because front() on an empty vector is undefined.
    if (user.empty()) user = users.front();  // filled from the first case's result below
    users.push_back(user);
  }
  // The "already merged" case takes Go's result for the first case.
  {
    // Six fields, each ended by a NUL, in the order the loop below uses: user manifest, shipped
    // manifest, manifest path, source path, dest, home. Adding the character '\0' appends a real
    // NUL byte, where a literal "\0" would append nothing.
    std::string first = cases[0].user + '\0' + shipped + '\0' + manifest.string() + '\0' +
                        (src / "templates.json").string() + '\0' + dest.string() + '\0' + home + '\0';
    auto once = testkit::split_nul(testkit::go_run("templates_merge.go", first));
    ASSERT_FALSE(once.empty());
    users[5] = once[0];
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const std::string& f : {users[i], cases[i].shipped, manifest.string(), (src / "templates.json").string(),
                                 dest.string(), home}) {
      input += f;
      input += '\0';
    }
  }
  std::vector<std::string> want = testkit::split_nul(testkit::go_run("templates_merge.go", input));
  // Stops the test here on a mismatch, since the loop below indexes want by case number and would
  // read past its end or compare the wrong pair.
  ASSERT_EQ(want.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    fs::remove_all(root / "cfg");
    fs::remove_all(src);
    write_file(src / "templates.json", c.shipped);
    write_file(src / "config.toml", "[config]\n");
    // With config.toml and templates.json both in dest nothing is missing, so this run only
    // merges. The check at the end of the loop that no ledger exists depends on it.
    write_file(dest / "config.toml", "[config]\n");
    write_file(manifest, users[i], fs::perms(0640));
    const std::string ledger = (root / "ledger").string();

    auto done = mergeTemplates(src.string(), dest.string(), ledger);
    // "error: " has seven characters, so substr(7) leaves the bare message to compare. A refused
    // merge must also leave the user's manifest byte for byte as it was.
    if (want[i].starts_with("error: ")) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().text, want[i].substr(7)) << c.name;
      EXPECT_EQ(read_file(manifest), users[i]) << c.name;
      continue;
    }
    ASSERT_TRUE(done) << c.name << ": " << done.error().text;
    EXPECT_EQ(read_file(manifest), want[i]) << c.name;
    EXPECT_EQ(statOf(manifest).st_mode & 0777, 0640u) << c.name;
    // A replacement by rename would bring a new inode and a write in place would move the
    // modification time, so both are compared across the second run.
    struct stat first = statOf(manifest);
    ASSERT_TRUE(mergeTemplates(src.string(), dest.string(), ledger)) << c.name;
    struct stat second = statOf(manifest);
    EXPECT_EQ(first.st_ino, second.st_ino) << c.name << ": a second run rewrote the manifest";
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec) << c.name;
    EXPECT_FALSE(fs::exists(ledger)) << c.name << ": nothing was installed";
  }
}

// A config.toml that declares a `[templates.…]` table, indented or not, keeps templates.json from
// being installed; a commented-out declaration does not count. The ledger must name just the files
// that the run put there.
TEST_F(SetupAssets, InstallsWhatIsMissingBeforeMerging) {
  const fs::path src = root / "src";
  write_file(src / "templates.json", R"({"templates":[{"output":"a"}]})" "\n");
  write_file(src / "config.toml", "[config]\n");
  const std::string ledger = (root / "state/ledger").string();
  struct Case {
    const char* name;
    const char* config;    // nullptr: none
    const char* manifest;  // nullptr: none
    bool manifestAfter;
    std::vector<std::string> ledgerNames;
  };
  const std::vector<Case> cases = {
      {"nothing there: both shipped files installed", nullptr, nullptr, true, {"config.toml", "templates.json"}},
      {"a configuration that declares its templates", "[templates.kitty]\ninput_path = 'x'\n", nullptr, false, {}},
      {"an indented declaration", "[config]\n  \t[templates.foot]\n", nullptr, false, {}},
      {"a configuration without declarations", "[config]\n# [templates.x]\n", nullptr, true, {"templates.json"}},
  };
  for (const auto& c : cases) {
    const fs::path dest = root / "cfg" / c.name;
    // The cases share one ledger, so it is removed first; otherwise lines of an earlier case would
    // show up in this one.
    fs::remove(ledger);
    if (c.config) write_file(dest / "config.toml", c.config);
    if (c.manifest) write_file(dest / "templates.json", c.manifest);
    auto done = mergeTemplates(src.string(), dest.string(), ledger);
    ASSERT_TRUE(done) << c.name << ": " << done.error().text;
    EXPECT_EQ(fs::exists(dest / "templates.json"), c.manifestAfter) << c.name;
    // One full path per line, in the order the case lists them. A ledger that was never created
    // counts as empty text, which is what the two declaring cases expect.
    std::string lines;
    for (const auto& n : c.ledgerNames) lines += (dest / n).string() + "\n";
    EXPECT_EQ(fs::exists(ledger) ? read_file(ledger) : "", lines) << c.name;
  }

  // A manifest reached through a link is replaced where it lies; the link
  // stays.
  const fs::path dest = root / "linked";
  write_file(dest / "config.toml", "[config]\n");
  write_file(root / "dotfiles/templates.json", R"({"templates":[{"output":"b"}]})", fs::perms(0600));
  fs::create_symlink(root / "dotfiles/templates.json", dest / "templates.json");
  ASSERT_TRUE(mergeTemplates(src.string(), dest.string(), ledger));
  EXPECT_TRUE(fs::is_symlink(dest / "templates.json"));
  // The shipped template "a" comes before the user's "b", indented by two spaces and with a final
  // newline.
  EXPECT_EQ(read_file(root / "dotfiles/templates.json"),
            "{\n  \"templates\": [\n    {\n      \"output\": \"a\"\n    },\n    {\n      \"output\": \"b\"\n    }\n  ]\n}\n");
  EXPECT_EQ(statOf(root / "dotfiles/templates.json").st_mode & 0777, 0600u);
}

// The wallpaper walk over one tree, cloned and bundled: what is copied,
// what is left, and which wallpaper is chosen.
TEST_F(SetupAssets, CopiesWallpapers) {
  const fs::path src = root / "walls";
  // Two files are called a.png, this one and sub/a.png, and the flat copy has room for one. The
  // expected content "png" shows that the first one walked wins, as the second then meets a file
  // with content.
  write_file(src / "a.png", "png");
  write_file(src / "b.jpeg", "jpeg");
  write_file(src / "empty.jpg", "");
  write_file(src / "notes.txt", "notes");
  write_file(src / "x.JPG", "upper");
  write_file(src / ".dot.jpg", "hidden file");
  write_file(src / "sub/c.jpg", "c");
  write_file(src / "sub/a.png", "second a");
  write_file(src / "sub/deeper/z.jpg", "z");
  write_file(src / "thumbs/t.jpg", "thumb");
  write_file(src / ".hidden/h.jpg", "hidden");
  write_file(src / "line\nbreak.jpg", "odd");
  fs::create_symlink("a.png", src / "link.jpg");
  ::mkfifo((src / "pipe.jpg").c_str(), 0644);

  struct Case {
    const char* name;
    bool cloned;
    std::vector<std::string> present;  // name=content, after the copy
    std::vector<std::string> absent;
    std::string printed;
  };
  // x.JPG is copied when bundled but not when cloned, so the image endings are matched by case.
  // The cloned run prints c.jpg although a.png and b.jpeg are met earlier, because .jpg is
  // preferred to both; z.jpg lies deeper and comes later.
  const std::vector<Case> cases = {
      {"cloned",
       true,
       {"a.png=png", "b.jpeg=mine", "c.jpg=c", "z.jpg=z", "full.jpg=kept"},
       {"empty.jpg", "notes.txt", "x.JPG", ".dot.jpg", "t.jpg", "h.jpg", "link.jpg", "pipe.jpg", "line\nbreak.jpg"},
       "c.jpg"},
      {"bundled",
       false,
       {"a.png=png", "b.jpeg=mine", "notes.txt=notes", "x.JPG=upper", "full.jpg=kept"},
       {"empty.jpg", "c.jpg", "z.jpg", ".dot.jpg", "t.jpg", "link.jpg", "pipe.jpg"},
       ""},
  };
  for (const auto& c : cases) {
    const fs::path dest = root / "out" / c.name;
    write_file(dest / "a.png", "");         // left by an interrupted copy: filled
    write_file(dest / "b.jpeg", "mine");    // has content: kept
    write_file(dest / "full.jpg", "kept");  // nothing of that name in the source
    fs::create_directories(dest / "sub");   // a directory where a file would go
    base::proc::StringWriter out;
    auto done = copyWalls(src.string(), dest.string(), c.cloned, out);
    ASSERT_TRUE(done) << c.name << ": " << done.error().text;
    for (const auto& p : c.present) {
      size_t eq = p.find('=');
      EXPECT_EQ(read_file(dest / p.substr(0, eq)), p.substr(eq + 1)) << c.name << " " << p;
    }
    // symlink_status looks at the entry itself, so even a dangling link left in dest would fail
    // this check.
    for (const auto& a : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(dest / a))) << c.name << " " << a;
    EXPECT_EQ(out.text(), c.printed.empty() ? "" : (dest / c.printed).string() + "\n") << c.name;
    EXPECT_EQ(statOf(dest / "a.png").st_mode & 0777, 0644u) << c.name;
  }

  // The preference order decides before the walk order; a present file
  // counts.
  const fs::path only = root / "prefs";
  // The avif, webp and png files are walked first, yet a jpeg is printed. Of the two jpeg files,
  // equal in preference, the earlier one, 4.jpeg, wins.
  write_file(only / "a/1.avif", "1");
  write_file(only / "b/2.webp", "2");
  write_file(only / "c/3.png", "3");
  write_file(only / "d/4.jpeg", "4");
  write_file(only / "e/5.jpeg", "5");
  const fs::path dest = root / "out/prefs";
  base::proc::StringWriter out;
  ASSERT_TRUE(copyWalls(only.string(), dest.string(), true, out));
  EXPECT_EQ(out.text(), (dest / "4.jpeg").string() + "\n");

  // No image at all: nothing printed. A missing source is an error.
  write_file(root / "plain/readme.txt", "x");
  base::proc::StringWriter none;
  ASSERT_TRUE(copyWalls((root / "plain").string(), (root / "out/none").string(), true, none));
  EXPECT_EQ(none.text(), "");
  auto missing = copyWalls((root / "absent").string(), (root / "out/none").string(), true, none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "lstat " + (root / "absent").string() + ": no such file or directory");
  // A source that is a link is not followed.
  fs::create_symlink(only, root / "linked");
  base::proc::StringWriter linked;
  ASSERT_TRUE(copyWalls((root / "linked").string(), (root / "out/linked").string(), true, linked));
  EXPECT_EQ(linked.text(), "");
  // The destination directory is still created, and stays empty.
  EXPECT_TRUE(fs::is_empty(root / "out/linked"));
}

TEST_F(SetupAssets, IconThemeReachesKdeglobals) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no settings.ini
    const char* kdeBefore;  // nullptr: none
    const char* kdeAfter;   // nullptr: still none
  };
  // Where kdeglobals did not exist the expected text opens with a newline, the same shape
  // setThemeKey gives a file it creates. An existing Theme line is replaced in place and the
  // sections after it stay.
  const Case cases[] = {
      {"quoted", "[Settings]\ngtk-icon-theme-name=\"Papirus-Dark\"\n", nullptr, "\n[Icons]\nTheme=Papirus-Dark\n"},
      {"spaced and single-quoted", "[Settings]\n  gtk-icon-theme-name = 'Adwaita' \r\n",
       "[Icons]\nTheme=old\n[General]\nx=1\n", "[Icons]\nTheme=Adwaita\n[General]\nx=1\n"},
      {"the first line wins", "gtk-icon-theme-name=One\ngtk-icon-theme-name=Two\n", nullptr, "\n[Icons]\nTheme=One\n"},
      {"no theme name", "[Settings]\ngtk-theme-name=Foo\n", nullptr, nullptr},
      {"only quotes", "gtk-icon-theme-name=\"\"\n", nullptr, nullptr},
      {"no settings.ini", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const fs::path cfg = root / "cfg" / c.name;
    fs::create_directories(cfg);
    if (c.settings) write_file(cfg / "gtk-3.0/settings.ini", c.settings);
    if (c.kdeBefore) write_file(cfg / "kdeglobals", c.kdeBefore);
    auto done = syncIconTheme(cfg.string());
    ASSERT_TRUE(done) << c.name << ": " << done.error().text;
    if (c.kdeAfter) {
      EXPECT_EQ(read_file(cfg / "kdeglobals"), c.kdeAfter) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(cfg / "kdeglobals")) << c.name;
    }
  }
}

}  // namespace
}  // namespace nexil::payload
