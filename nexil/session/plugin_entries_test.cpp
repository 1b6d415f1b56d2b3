/*
 * Runs the plugin-entry sync inside a sandbox and judges it by the files in the applications
 * directory. The fixture turns the sandbox's variables into an environment for a sync, so
 * successive runs in a test share nothing but the disk. Tests place files there beforehand, sync a
 * list of plugins, then compare the directory listing, the text, the file metadata or the verdict
 * of desktop-file-validate.
 */
#include "nexil/session/plugin_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

class PluginEntriesTest : public testing::Test {
 protected:
  // desktop-file-validate's verdict: empty when it has nothing to say.
  std::string validate(const fs::path& file) const {
    // The output is returned even when the exit status is 0, so comparing with an empty string
    // demands success without a single warning or hint.
    testkit::Result r =
        testkit::run_process("/usr/bin/desktop-file-validate", {"desktop-file-validate", file.string()}, box_.env, {});
    return r.status == 0 ? r.out + r.err : "exit " + std::to_string(r.status) + ": " + r.out + r.err;
  }
  std::expected<void, std::string> sync(const V& args) {
    V entries;
    for (const auto& [k, v] : box_.env) entries.push_back(k + "=" + v);
    Env env = NewEnv(entries);
    return SyncPluginEntries(env, args);
  }
  // Spells the file name out instead of borrowing it from the code under test, so a changed name
  // pattern fails here.
  fs::path entry(const std::string& id) const { return apps_ / ("nexil-plugin-" + id + ".desktop"); }
  fs::path plugin(const std::string& id) const { return box_.root / "plugins" / id; }
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    // A missing applications directory reads as an empty list, where the iterator would throw.
    if (!fs::exists(apps_)) return out;
    for (const auto& e : fs::directory_iterator(apps_)) out.push_back(e.path().filename().string());
    // Directory order is unspecified. In byte order `-` comes before `.`, which puts
    // `nexil-plugin-...` ahead of `nexil.desktop` in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  testkit::Sandbox box_;
  // Built from `box_`, so it has to be declared after it: members are initialised in order of
  // declaration.
  fs::path apps_ = box_.data / "applications";
};

TEST(DesktopValue, BackslashesDoubledLineBreaksAndTabsSpaces) {
  EXPECT_EQ(desktopValue(""), "");
  // The CR LF pair gives two spaces, the tab one. The two-byte é and the characters `;=[]` pass
  // through unchanged.
  EXPECT_EQ(desktopValue("a\\b\r\nc\td é;=[x]"), "a\\\\b  c d é;=[x]");
}

TEST_F(PluginEntriesTest, EightLinesThatTheValidatorAccepts) {
  fs::create_directories(plugin("weather"));
  // The name carries a line break and the summary a backslash, so the expected text below shows
  // both conversions in a real entry. The plugin's directory is empty, hence the stock icon.
  ASSERT_TRUE(sync({"weather", "Weather\nnow", "Rain \\ shine", plugin("weather").string()}));
  const std::string want =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Weather now\n"
      "Comment=Rain \\\\ shine\n"
      "Icon=applications-other\n"
      "Exec=nexil weather toggle\n"
      "Categories=Utility;\n"
      "Terminal=false\n";
  EXPECT_EQ(testkit::read_file(entry("weather")), want);
  // The mask drops the file type and keeps the setuid, setgid and sticky bits, so those must be
  // clear as well.
  EXPECT_EQ(testkit::lstat_of(entry("weather")).st_mode & 07777, 0644u);
  EXPECT_EQ(validate(entry("weather")), "");
}

TEST_F(PluginEntriesTest, TheIconIsTheSvgThenThePngThenAStockName) {
  // An empty `icon` means that the stock name is expected.
  struct Case {
    std::string name;
    V files;  // under the plugin's directory; a trailing / makes a directory
    std::string icon;
  };
  for (const Case& c : std::vector<Case>{
           {"both", {"icon.svg", "icon.png"}, "icon.svg"},
           {"a png", {"icon.png"}, "icon.png"},
           {"a directory named icon.svg", {"icon.svg/", "icon.png"}, "icon.png"},
           {"nothing", {"icon.svg/"}, ""},
       }) {
    // Clears the icons of the previous case. The entry itself stays in the applications directory,
    // so from the second case on the sync has to replace an existing file.
    fs::remove_all(box_.root / "plugins");
    const fs::path dir = plugin("notes");
    fs::create_directories(dir);
    for (const std::string& f : c.files) {
      if (f.ends_with('/')) fs::create_directories(dir / f);
      else testkit::write_file(dir / f, "<icon/>\n");
    }
    ASSERT_TRUE(sync({"notes", "Notes", "Jot", dir.string()})) << c.name;
    const std::string icon = c.icon.empty() ? "applications-other" : (dir / c.icon).string();
    // The newlines on both sides make this a match of the whole line, so a longer path or extra
    // text after it would fail.
    EXPECT_NE(testkit::read_file(entry("notes")).find("\nIcon=" + icon + "\n"), std::string::npos) << c.name;
    EXPECT_EQ(validate(entry("notes")), "") << c.name;
  }
}

TEST_F(PluginEntriesTest, BadOperandsWriteNothing) {
  // This entry is in none of the lists, so it would vanish if the cleanup ran, and a written entry
  // would add a second name to the listing.
  testkit::write_file(entry("old"), "[Desktop Entry]\n");
  struct Case {
    V args;
    std::string error;
  };
  // Where a good group comes before a bad one, as with `ok` and `-x`, the good one must not be
  // written either. The id with a tab shows that the message quotes it with the tab escaped.
  for (const Case& c : std::vector<Case>{
           {{"a", "A", "s", "/p", "b", "B", "s"}, "expected plugin id, name, summary and path"},
           {{"Weather", "W", "s", "/p"}, "invalid plugin entry \"Weather\""},
           {{"ok", "O", "s", "/p", "-x", "X", "s", "/p"}, "invalid plugin entry \"-x\""},
           {{"a_b", "A", "s", "/p"}, "invalid plugin entry \"a_b\""},
           {{"", "E", "s", "/p"}, "invalid plugin entry \"\""},
           {{"x\ty", "E", "s", "/p"}, "invalid plugin entry \"x\\ty\""},
           {{"rel", "R", "s", "plugins/rel"}, "invalid plugin entry \"rel\""},
           {{"empty", "E", "s", ""}, "invalid plugin entry \"empty\""},
           {{"twice", "T", "s", "/p", "twice", "T", "s", "/q"}, "duplicate plugin \"twice\""},
       }) {
    auto done = sync(c.args);
    ASSERT_FALSE(done) << testing::PrintToString(c.args);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(listing(), V{"nexil-plugin-old.desktop"}) << testing::PrintToString(c.args);
  }
}

TEST_F(PluginEntriesTest, StaleEntriesGoAndOnlyThey) {
  testkit::write_file(entry("old"), "[Desktop Entry]\nName=Old\n");
  // A link to nothing still has to go, though a check that follows links would call it absent.
  fs::create_symlink("nowhere", entry("gone"));
  // Right prefix but wrong suffix, so it stays; the directory made below has both and stays
  // because it is a directory.
  testkit::write_file(apps_ / "nexil-plugin-notes.txt", "mine\n");
  testkit::write_file(apps_ / "nexil.desktop", "[Desktop Entry]\n");
  testkit::write_file(apps_ / "firefox.desktop", "[Desktop Entry]\n");
  fs::create_directories(apps_ / "nexil-plugin-x.desktop");
  ASSERT_TRUE(sync({"clock", "Clock", "Time", plugin("clock").string()}));
  EXPECT_EQ(listing(), (V{"firefox.desktop", "nexil-plugin-clock.desktop", "nexil-plugin-notes.txt",
                          "nexil-plugin-x.desktop", "nexil.desktop"}));

  // No plugins at all: no entries of plugins.
  ASSERT_TRUE(sync({}));
  // The clock entry from the run before is now stale and goes, while the other four names remain.
  EXPECT_EQ(listing(), (V{"firefox.desktop", "nexil-plugin-notes.txt", "nexil-plugin-x.desktop", "nexil.desktop"}));
}

TEST_F(PluginEntriesTest, ASecondRunTouchesNothing) {
  const V args = {"clock", "Clock", "Time", plugin("clock").string(), "notes", "Notes", "Jot", plugin("notes").string()};
  ASSERT_TRUE(sync(args));
  // Replacing the file by a rename would change its inode, and rewriting it in place its
  // modification time, so the two together show that it was left alone.
  const struct stat clock = testkit::lstat_of(entry("clock"));
  // A directory's modification time moves when a name is added, renamed or removed, so even a
  // temporary file that was cleaned up again would show.
  const struct stat dir = testkit::lstat_of(apps_);
  ASSERT_TRUE(sync(args));
  const struct stat again = testkit::lstat_of(entry("clock"));
  EXPECT_EQ(again.st_ino, clock.st_ino);
  EXPECT_EQ(again.st_mtim.tv_nsec, clock.st_mtim.tv_nsec);
  // Nothing was made or removed in the directory either.
  EXPECT_EQ(testkit::lstat_of(apps_).st_mtim.tv_nsec, dir.st_mtim.tv_nsec);
  EXPECT_EQ(testkit::lstat_of(apps_).st_mtim.tv_sec, dir.st_mtim.tv_sec);

  // An entry someone changed is rewritten with the plugin's own text.
  testkit::write_file(entry("notes"), "[Desktop Entry]\nName=Mine\n");
  // The file name is unchanged, so this works only if existing entries are compared by their text
  // and not merely by presence.
  ASSERT_TRUE(sync(args));
  EXPECT_NE(testkit::read_file(entry("notes")).find("Name=Notes\n"), std::string::npos);
}

TEST_F(PluginEntriesTest, AnEntryPathThatIsADirectoryStopsTheRunBeforeAnyWrite) {
  fs::create_directories(entry("b"));
  // `a` is valid and comes first, so a sync that wrote group by group would have created its entry
  // before reaching the directory at `b`.
  auto done = sync({"a", "A", "s", "/a", "b", "B", "s", "/b"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "not a regular file or link: " + entry("b").string());
  EXPECT_FALSE(fs::exists(entry("a")));
}

}  // namespace
}  // namespace nexil::session
