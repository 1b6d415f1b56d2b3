// The cursor picker's list of themes over fixture icon directories, and
// niri's cursor carried to the session by sync-cursor.
#include "accel/niri/niriconfig/cursor_themes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// Makes the least that counts as a theme: a directory, with its parents, that holds a `cursors`
// directory.
void theme(const fs::path& dir) { fs::create_directories(dir / "cursors"); }

// The names the system's own icon directory adds, which are not ours.
std::vector<std::string> system_themes() {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed in, a missing directory gives an empty loop instead of an
  // exception, so the tests also run on a machine without system icons.
  for (const auto& e : fs::directory_iterator("/usr/share/icons", ec)) {
    if (fs::is_directory(e.path() / "cursors")) names.push_back(e.path().filename().string());
  }
  return names;
}

// Anything but a JSON array of strings makes the parse or the conversion throw, which fails the
// calling test.
std::vector<std::string> listed(const std::string& out) {
  std::vector<std::string> names;
  for (const auto& v : nlohmann::json::parse(out)) names.push_back(v.get<std::string>());
  return names;
}

// The listing without the system's themes, after checking it is sorted
// and holds each name once.
std::vector<std::string> ours(const Printed& p) {
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  std::vector<std::string> names = listed(p.out);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << p.out;
  // Equal names are neighbours once sorted, so one pass over adjacent pairs finds a duplicate.
  // This relies on the order checked just before.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << p.out;
  const auto system = system_themes();
  // A fixture theme that shares its name with a system theme is dropped here as well, so fixture
  // names have to be ones a system is unlikely to install.
  std::erase_if(names, [&](const std::string& n) { return std::ranges::count(system, n) > 0; });
  return names;
}

// Mixes real themes with near misses. Bibata-Modern stands in both user directories and must come
// out once; a link to a theme and a theme whose `cursors` is itself a link both count. A plain
// file, a dangling link, an icon theme without cursors and a `cursors` that is a regular file do
// not.
TEST(ListCursorThemes, ThemesOfTheUsersDirectories) {
  Editor e;
  const fs::path data = e.box.data / "icons", dot = e.box.home / ".icons";
  theme(data / "Bibata-Modern");
  theme(data / "zz-last");
  fs::create_directories(data / "hicolor" / "scalable");  // icons, no cursors
  write_file(data / "cursors-file", "");
  theme(e.box.root / "elsewhere" / "Linked");
  fs::create_symlink(e.box.root / "elsewhere" / "Linked", data / "Linked");
  fs::create_directories(data / "CursorsLinked");
  fs::create_symlink(e.box.root / "elsewhere" / "Linked" / "cursors", data / "CursorsLinked" / "cursors");
  fs::create_symlink(e.box.root / "gone", data / "Dangling");
  fs::create_directories(data / "FileCursors");
  write_file(data / "FileCursors" / "cursors", "");
  theme(dot / "Bibata-Modern");
  theme(dot / "Adwaita-Dot");
  theme(dot / "\xc3\x89toile");
  const Printed p = cli({"list-cursor-themes"});
  // The order is by byte, not by locale: the accented name begins with byte 0xC3 and so follows
  // "zz-last", whose first byte is 0x7A.
  EXPECT_EQ(ours(p), (std::vector<std::string>{"Adwaita-Dot", "Bibata-Modern", "CursorsLinked", "Linked", "zz-last",
                                               "\xc3\x89toile"}));
}

TEST(ListCursorThemes, MissingDirectoriesAreSkipped) {
  Editor e;
  // No icon directory has been made for this user yet, and that gives an empty list with status 0,
  // not an error.
  EXPECT_TRUE(ours(cli({"list-cursor-themes"})).empty());
  // Without XDG_DATA_HOME the data home is ~/.local/share.
  e.env.set("XDG_DATA_HOME", nullptr);
  theme(e.box.home / ".local/share/icons/Home-Theme");
  EXPECT_EQ(ours(cli({"list-cursor-themes"})), (std::vector<std::string>{"Home-Theme"}));
}

// Runs the real program in a working directory that holds decoys: work/icons would be found if the
// empty value meant the current directory, and work/rel/icons if the relative value were followed.
// Both values must lead to the theme under the home's own data directory instead.
TEST(ListCursorThemes, AnEmptyOrRelativeDataHomeIsTheHomes) {
  testkit::Sandbox box;
  theme(box.root / "work" / "icons" / "NotHere");
  theme(box.root / "work" / "rel" / "icons" / "NorHere");
  theme(box.data / "icons" / "Here");
  for (const char* value : {"", "rel"}) {
    testkit::RunOptions opts;
    opts.cwd = box.root / "work";
    opts.env["XDG_DATA_HOME"] = value;
    const auto r = box.run("nexil-accel", {"niri-config", "list-cursor-themes"}, opts);
    EXPECT_EQ(ours({r.status, r.out, r.err}), (std::vector<std::string>{"Here"})) << value;
  }
}

// Mode 0300 leaves write and search permission but takes away read. The folder therefore still
// passes the directory check and fails when it is opened for listing, which must end in a
// traceback and not in a shorter list.
TEST(ListCursorThemes, ADirectoryThatCannotBeListedIsATraceback) {
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << *why;
  testkit::Sandbox box;
  const fs::path icons = box.data / "icons";
  theme(icons / "Some");
  // As root the listing runs as nobody, who owns the whole sandbox (made
  // private under any umask) and is refused only by the closed folder.
  for (const auto& p : fs::recursive_directory_iterator(box.root)) testkit::hand_over(p.path(), kNobody);
  // The recursive iterator does not yield the directory it starts from, so the root is handed over
  // separately.
  testkit::hand_over(box.root, kNobody);
  ::chmod(icons.c_str(), 0300);
  testkit::RunOptions opts;
  opts.user = kNobody;
  const auto r = box.run("nexil-accel", {"niri-config", "list-cursor-themes"}, opts);
  ::chmod(icons.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, traceback("PermissionError: [Errno 13] Permission denied: '" + icons.string() + "'"));
}

// What one run of the command printed and left on disk. An empty optional means the file does not
// exist, which the tests tell apart from a file with no content.
struct Synced {
  Printed printed;
  std::optional<std::string> env_file;  // ~/.config/environment.d/cursor.conf
  std::optional<std::string> index;     // ~/.local/share/icons/default/index.theme
};

Synced sync(Editor& e) {
  // The command runs while this object is initialised, so the files looked at below are the ones
  // it left behind.
  Synced out{cli({"sync-cursor"}), {}, {}};
  const fs::path env_file = e.box.home / ".config/environment.d/cursor.conf";
  const fs::path index = e.box.home / ".local/share/icons/default/index.theme";
  if (fs::exists(env_file)) out.env_file = read_file(env_file);
  if (fs::exists(index)) out.index = read_file(index);
  return out;
}

// The index file is expected just where a theme with a non-empty name was found: a size alone or
// an empty theme still writes the environment file but leaves no index.theme.
TEST(SyncCursor, CarriesWhatTheCursorBlockHolds) {
  struct Case {
    const char* what;
    std::string block;
    std::string out;
    std::string env_file;
    bool index;
  };
  const std::vector<Case> cases = {
      {"theme and size", "cursor {\n    xcursor-theme \"Bibata\"\n    xcursor-size 32\n}\n",
       "{\"synced\": true, \"theme\": \"Bibata\", \"size\": 32}\n", "XCURSOR_THEME=Bibata\nXCURSOR_SIZE=32\n", true},
      {"only a size", "cursor {\n    xcursor-size 32\n}\n", "{\"synced\": true, \"theme\": null, \"size\": 32}\n",
       "XCURSOR_SIZE=32\n", false},
      {"the size's leading zeros", "cursor {\n    xcursor-size 0024\n}\n",
       "{\"synced\": true, \"theme\": null, \"size\": 24}\n", "XCURSOR_SIZE=24\n", false},
      {"a commented theme line in the block counts",
       "cursor {\n    // xcursor-theme \"Old\"\n    hide-when-typing\n}\n",
       "{\"synced\": true, \"theme\": \"Old\", \"size\": null}\n", "XCURSOR_THEME=Old\n", true},
      {"an empty theme", "cursor {\n    xcursor-theme \"\"\n}\n", "{\"synced\": true, \"theme\": \"\", \"size\": null}\n",
       "XCURSOR_THEME=\n", false},
      {"a non-ASCII theme", "cursor {\n    xcursor-theme \"\xc3\x89toile\"\n}\n",
       "{\"synced\": true, \"theme\": \"\\u00c9toile\", \"size\": null}\n", "XCURSOR_THEME=\xc3\x89toile\n", true},
  };
  // Runs the whole table twice, with the block in the config.d section file and then in a single
  // config.kdl, and expects identical results from both layouts.
  for (const bool config_d : {true, false}) {
    for (const Case& c : cases) {
      Editor e;
      if (config_d) {
        e.sample();
        // Replaces the sample's section file, so the sample's own theme and size cannot leak into
        // the result. The input block in front shows that the cursor block need not come first.
        write_file(e.dir / "config.d/10-input-and-cursor.kdl", "input {\n}\n\n" + c.block);
      } else {
        e.alone("prefer-no-csd\n" + c.block);
      }
      const Synced got = sync(e);
      EXPECT_EQ(got.printed.status, 0) << c.what << got.printed.err;
      EXPECT_EQ(got.printed.out, c.out) << c.what;
      EXPECT_EQ(got.env_file, c.env_file) << c.what;
      EXPECT_EQ(got.index.has_value(), c.index) << c.what;
    }
  }
  // The sample is left unedited here, so its own cursor block supplies the values, and the full
  // text of the index file is compared once.
  Editor sample;
  sample.sample();
  const Synced got = sync(sample);
  EXPECT_EQ(got.printed.out, "{\"synced\": true, \"theme\": \"capitaine-cursors-light\", \"size\": 24}\n");
  EXPECT_EQ(got.index, "[Icon Theme]\nName=Default\nComment=Default cursor theme\nInherits=capitaine-cursors-light\n");
}

TEST(SyncCursor, NothingFoundOrRefusedSyncsNothing) {
  const std::string not_found = "{\"error\": \"No cursor theme/size found in niri config\"}\n";
  struct Case {
    const char* what;
    std::optional<std::string> text;  // config.kdl; none: no configuration at all
    std::string out;
  };
  // The first five cases end in the same message because no top-level cursor block yields a
  // setting. In the others a theme is found but refused, and the one that also has a valid size
  // shows that a refused theme holds back the size too.
  const std::vector<Case> cases = {
      {"no configuration", std::nullopt, not_found},
      {"no cursor block", "input {\n}\n", not_found},
      {"an empty block", "cursor {\n}\n", not_found},
      {"the head commented out", "// cursor {\n    xcursor-size 24\n// }\n", not_found},
      {"nested in another block", "input {\n    cursor {\n        xcursor-size 24\n    }\n}\n", not_found},
      {"a theme with a backslash", "cursor {\n    xcursor-theme \"a\\\\b\"\n}\n",
       "{\"error\": \"cursor theme may not hold a backslash\"}\n"},
      {"a theme across lines", "cursor {\n    xcursor-theme \"a\nb\"\n    xcursor-size 24\n}\n",
       "{\"error\": \"cursor theme may not hold a line break\"}\n"},
      {"a theme with a control character", "cursor {\n    xcursor-theme \"a\tb\"\n}\n",
       "{\"error\": \"cursor theme may not hold a control character (U+0009)\"}\n"},
  };
  for (const Case& c : cases) {
    Editor e;
    if (c.text) e.alone(*c.text);
    const Synced got = sync(e);
    EXPECT_EQ(got.printed.status, 1) << c.what;
    EXPECT_EQ(got.printed.out, c.out) << c.what;
    EXPECT_EQ(got.printed.err, "") << c.what;
    // The directory itself must be absent, which shows that the refusal came before any writing
    // had begun.
    EXPECT_FALSE(fs::exists(e.box.home / ".config/environment.d")) << c.what;
    EXPECT_FALSE(got.index) << c.what;
  }
}

// The bad byte sits in a comment, yet the file is decoded as a whole before it is searched.
// Position 32 is the 9 bytes of the first line plus the 23 that precede the byte on the second.
TEST(SyncCursor, UndecodableTextIsATraceback) {
  Editor e;
  e.alone("cursor {\n    xcursor-size 24 // \xff\n}\n");
  const Synced got = sync(e);
  EXPECT_EQ(got.printed.status, 1);
  EXPECT_EQ(got.printed.out, "");
  EXPECT_EQ(got.printed.err,
            traceback("UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 32: invalid start byte"));
  EXPECT_FALSE(got.env_file);
}

}  // namespace
}  // namespace accel::niriconfig
