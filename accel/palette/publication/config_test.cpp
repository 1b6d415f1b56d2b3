/*
 * Checks the configuration edits and atomic_write against real files in a sandbox, and the
 * document helpers on parsed text in memory. The ConfigTest cases share a fixture that makes the
 * directory but not config.json, so each test decides what stands at the path: nothing, a file or
 * a link. Several of them list the directory afterwards, since a leftover temporary would show up
 * there. A write by another process is staged from inside the edit callback, and a held lock by a
 * second descriptor in the same process.
 */
#include "accel/palette/publication/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "accel/palette/publication/atomic_write.h"
#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace accel::publication {
namespace {

namespace fs = std::filesystem;

// Members are initialised in order, so box must stay above path, which is built from it. The
// constructor makes the directory because lock_config opens its lock file without creating
// parents.
struct ConfigTest : ::testing::Test {
  testkit::Sandbox box;
  fs::path path = box.config / "nexil" / "config.json";

  ConfigTest() { fs::create_directories(path.parent_path()); }

  void write(const std::string& text, fs::perms mode = fs::perms(0644)) { testkit::write_file(path, text, mode); }
  std::string text() const { return testkit::read_file(path); }
  // Directory iteration has no fixed order, hence the sort before the names are compared.
  std::vector<std::string> siblings() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path.parent_path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

Edit set_accent(std::string accent) {
  return [accent](Value& doc) { return put(doc, {"appearance", "palette", "accentColor"}, Value(accent)); };
}

TEST_F(ConfigTest, ReadGivesAnEmptyObjectForAMissingFileAndRefusesOtherTopLevels) {
  auto missing = read_config(path.string());
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Value(Value::Object{}));
  // Columns count from 1: in the second text the closing brace, found where a value should be, is
  // the 7th character. The third text ends after its 7th.
  const std::pair<std::string, std::string> bad[] = {
      {"[]", "config must be an object"},
      {"{\"a\": }", "expected value at line 1 column 7"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
  };
  for (const auto& [content, message] : bad) {
    write(content);
    auto r = read_config(path.string());
    ASSERT_FALSE(r) << content;
    EXPECT_EQ(r.error().text, message);
  }
  // The last bad content still stands at the path, and create_symlink fails on an existing name.
  fs::remove(path);
  testkit::write_file(box.root / "real.json", R"({"a": 1})");
  fs::create_symlink(box.root / "real.json", path);
  auto linked = read_config(path.string());
  ASSERT_TRUE(linked);  // reads follow the link
  EXPECT_TRUE(linked->get("a"));
}

TEST_F(ConfigTest, AnEditRewritesTheWholeFileSortedWithTwoSpacesAndKeepsItsMode) {
  // The input differs from the written form in each respect tested: keys out of order, four-space
  // indents, an array on one line and no final newline. 1.50 comes out as 1.5, while the 30-digit
  // number, too wide for 64 bits, must keep every digit.
  write("{\n    \"zeta\": 1.50,\n    \"alpha\": {\"b\": [1, 2], \"a\": null},\n"
        "    \"wide\": 123456789012345678901234567890,\n    \"appearance\": {\"palette\": {\"accentColor\": \"#111111\"}}\n}",
        fs::perms(0640));
  ASSERT_TRUE(update_config(path.string(), set_accent("#222222")));
  EXPECT_EQ(text(),
            "{\n"
            "  \"alpha\": {\n"
            "    \"a\": null,\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  },\n"
            "  \"appearance\": {\n"
            "    \"palette\": {\n"
            "      \"accentColor\": \"#222222\"\n"
            "    }\n"
            "  },\n"
            "  \"wide\": 123456789012345678901234567890,\n"
            "  \"zeta\": 1.5\n"
            "}\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0640 is neither the 0644 default of write() nor the 0600 of the lock file, so it can only come
  // from the old config.json.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The lock file stays after the edit; the temporary must not.
  EXPECT_EQ(siblings(), (std::vector<std::string>{"config.json", "config.json.lock"}));
}

TEST_F(ConfigTest, AnEditThatChangesNothingLeavesTheBytesAlone) {
  const std::string original = "{\"b\":1,   \"appearance\":{\"palette\":{\"accentColor\":\"#111111\"}}}";
  write(original);
  struct stat before{};
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(update_config(path.string(), set_accent("#111111")));
  EXPECT_EQ(text(), original);
  struct stat after{};
  ::stat(path.c_str(), &after);
  // A rewrite would rename a new file over the path and so change the inode; the same inode shows
  // that no write took place, not merely that equal bytes were written.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ConfigTest, AMissingFileIsNotCreatedAndALinkIsRefused) {
  // With no file the call succeeds without doing anything, and returns before the lock is taken.
  ASSERT_TRUE(update_config(path.string(), set_accent("#222222")));
  EXPECT_FALSE(fs::exists(path));
  testkit::write_file(box.root / "real.json", "{}");
  fs::create_symlink(box.root / "real.json", path);
  // The link leads to a regular file, so it passes the first stat in update_config and is stopped
  // by the lstat under the lock.
  auto r = update_config(path.string(), set_accent("#222222"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "refusing linked config file");
  EXPECT_EQ(testkit::read_file(box.root / "real.json"), "{}");
}

TEST_F(ConfigTest, AChangeByAnotherProcessDuringTheEditWins) {
  write(R"({"appearance": {"palette": {"accentColor": "#111111"}}})");
  const std::string theirs = "{\"theirs\": true}\n";
  // update_config calls the edit after reading the file and before atomic_write, so a write made
  // here falls exactly into the window that the expected bytes guard. The edit itself still
  // succeeds, as doc was parsed from the old content; the refusal comes from the second read. The
  // path reaches the shell as $0 and so needs no quoting.
  auto r = update_config(path.string(), [&](Value& doc) {
    // The running shell saves its settings without the lock, between the
    // read and the rename.
    testkit::Result w = testkit::run_process("/bin/sh", {"sh", "-c", "printf '%s\\n' '{\"theirs\": true}' > \"$0\"",
                                                         path.string()},
                                             {{"PATH", "/usr/bin:/bin"}}, {});
    EXPECT_EQ(w.status, 0) << w.err;
    return set_accent("#222222")(doc);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "config changed during wallpaper update");
  EXPECT_EQ(r.error().kind, ErrorKind::Other);
  EXPECT_EQ(text(), theirs);
  EXPECT_EQ(siblings(), (std::vector<std::string>{"config.json", "config.json.lock"}));
}

TEST_F(ConfigTest, AHeldLockTimesOutAfterFiveSeconds) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  write("{}");
  // An flock belongs to the open file description, so this separate open conflicts with the one
  // made by lock_config even within one process.
  int other = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  testkit::ScopedEnv env;
  const std::string log = (box.root / "sleeps").string();
  // The clock and the sleep log are set through the environment before the wait starts; they need
  // the test hooks, hence the skip above.
  env.set("NEXIL_TEST_CLOCK", "1000");
  env.set("NEXIL_TEST_SLEEP_LOG", log.c_str());
  auto r = update_config(path.string(), set_accent("#222222"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "another process held " + path.string() + ".lock past the 5 s wait; try again");
  EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
  // 5000 ms over 250 logged sleeps averages 20 ms each, so a change to the limit or the polling
  // step shows here.
  EXPECT_EQ(testkit::split_lines(testkit::read_file(log)).size(), 250u);
  EXPECT_EQ(text(), "{}");
  ::close(other);
}

TEST_F(ConfigTest, TheLockFileIsPrivateAndKept) {
  write("{}");
  // The lock file has to outlive the edit: were it removed, one process could hold the old inode
  // while another locks a new file of the same name.
  ASSERT_TRUE(update_config(path.string(), set_accent("#222222")));
  struct stat st{};
  ASSERT_EQ(::stat((path.string() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConfigPut, CreatesObjectsOnTheWayAndStopsAtOtherValues) {
  auto doc = jsonvalue::parse(R"({"background": null, "appearance": {"palette": "x"}, "n": 5})");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(put(*doc, {"background", "wallpaperPath"}, Value("/w.png")));
  EXPECT_EQ(doc->pointer("/background/wallpaperPath")->str(), "/w.png");
  ASSERT_TRUE(put(*doc, {"new", "deep", "member"}, Value(true)));
  EXPECT_TRUE(doc->pointer("/new/deep/member")->boolean());
  // "palette" holds a text, so the walk stops when it looks for accentColor inside it. The message
  // names the member sought, not the value in the way.
  auto bad = put(*doc, {"appearance", "palette", "accentColor"}, Value("#fff"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "config is not an object at accentColor");
  // The document itself is checked before the first name is followed, so an array at the top fails
  // on "background".
  Value top(Value::Array{});
  auto at_top = put(top, {"background", "wallpaperPath"}, Value("/w"));
  ASSERT_FALSE(at_top);
  EXPECT_EQ(at_top.error().text, "config is not an object at background");
}

TEST(ConfigNumber, NumbersAsTheirTextTextsAsTheyAreOtherwiseTheDefault) {
  auto doc = jsonvalue::parse(R"({"w": {"a": 0.65, "b": 100, "c": 1.0, "d": 1.50, "e": "abc", "f": "null", "g": "",
                      "h": true, "i": null, "j": 123456789012345678901234567890}})");
  ASSERT_TRUE(doc);
  // 100 gains no decimal point and 1.50 loses its last zero. The text "null", the empty text,
  // true, null and a missing member all give the default.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/w/a", "0.65"}, {"/w/b", "100"}, {"/w/c", "1.0"},  {"/w/d", "1.5"},     {"/w/e", "abc"},
      {"/w/f", "1.0"},  {"/w/g", "1.0"}, {"/w/h", "1.0"},  {"/w/i", "1.0"},     {"/w/missing", "1.0"},
      {"/w/j", "123456789012345678901234567890"},
  };
  for (const auto& [ptr, want] : cases) EXPECT_EQ(number(*doc, ptr, "1.0"), want) << ptr;
}

TEST(ConfigEdits, PerMonitorEntryReplacesThatMonitorsEntries) {
  // The first case has two DP-1 entries around another monitor's: both go, the other stays, and
  // the new one comes last. In the second a text gives way to an array; in the third the parents
  // are created.
  const struct {
    std::string doc;
    std::string want;
  } cases[] = {
      {R"({"background": {"wallpapersByMonitor": [
           {"monitor": "DP-1", "path": "/a"}, {"monitor": "HDMI-A-1", "path": "/b"}, {"monitor": "DP-1", "path": "/c"}]}})",
       R"([{"monitor": "HDMI-A-1", "path": "/b"},
           {"monitor": "DP-1", "path": "/new", "workspaceFirst": 1, "workspaceLast": 10}])"},
      {R"({"background": {"wallpapersByMonitor": "text"}})",
       R"([{"monitor": "DP-1", "path": "/new", "workspaceFirst": 1, "workspaceLast": 10}])"},
      {R"({})", R"([{"monitor": "DP-1", "path": "/new", "workspaceFirst": 1, "workspaceLast": 10}])"},
  };
  for (const auto& c : cases) {
    auto doc = jsonvalue::parse(c.doc);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(per_monitor_edit("DP-1", 1, 10, "/new")(*doc));
    // Both sides are compared as values, so the layout of the wanted text is free, but the numbers
    // built by the edit must equal parsed ones.
    EXPECT_EQ(*doc->pointer("/background/wallpapersByMonitor"), *jsonvalue::parse(c.want)) << c.doc;
  }
}

TEST(ConfigEdits, AccentAndWallpaperEdits) {
  auto doc = jsonvalue::parse(R"({"appearance": {"palette": {"accentColor": "#123456"}}, "background": null})");
  ASSERT_TRUE(doc);
  // One document passes through all the steps below, so each check also depends on what the
  // earlier edits left.
  ASSERT_TRUE(accent_clearing_edit()(*doc));
  EXPECT_EQ(doc->pointer("/appearance/palette/accentColor")->str(), "");

  ASSERT_TRUE(wallpaper_and_accent_edit("#abcdef", "/w.mp4", true, "/still.jpg")(*doc));
  EXPECT_EQ(doc->pointer("/appearance/palette/accentColor")->str(), "#abcdef");
  // The skip flag holds back the wallpaper part only: the accent was written, and background has
  // not even become an object.
  EXPECT_TRUE(doc->pointer("/background")->is_null());

  // The byte 0xFF cannot occur in UTF-8; it becomes U+FFFD, the three bytes EF BF BD, and the text
  // around it stays.
  ASSERT_TRUE(wallpaper_and_accent_edit(std::nullopt, "/w.mp4", false, std::string("/st\xffill.jpg"))(*doc));
  EXPECT_EQ(doc->pointer("/background/wallpaperPath")->str(), "/w.mp4");
  EXPECT_EQ(doc->pointer("/background/thumbnailPath")->str(), "/st\xEF\xBF\xBDill.jpg");
  ASSERT_TRUE(wallpaper_and_accent_edit(std::nullopt, "/w.png", false, std::nullopt)(*doc));
  EXPECT_EQ(doc->pointer("/background/thumbnailPath")->str(), "");
  // The accent from two calls earlier remains, since an absent accent means no change rather than
  // an empty one.
  EXPECT_EQ(doc->pointer("/appearance/palette/accentColor")->str(), "#abcdef");
}

TEST(AtomicWrite, ModesParentsLinksAndTheMissingParent) {
  testkit::Sandbox box;
  const fs::path target = box.root / "new" / "dir" / "path.txt";
  ASSERT_TRUE(atomic_write(target.string(), "one", 0644));
  EXPECT_EQ(testkit::read_file(target), "one");
  struct stat st{};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The mode comes from the argument each time, not from the file being replaced; update_config
  // has to pass the old mode itself.
  ASSERT_TRUE(atomic_write(target.string(), "two", 0600));
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  testkit::write_file(box.root / "elsewhere", "keep");
  const fs::path link = box.root / "link";
  fs::create_symlink(box.root / "elsewhere", link);
  // The rename replaces the link, so its target keeps its content. The refusal of links belongs to
  // update_config, not to this function.
  ASSERT_TRUE(atomic_write(link.string(), "mine", 0600));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testkit::read_file(box.root / "elsewhere"), "keep");

  for (const char* p : {"", "/"}) {
    auto r = atomic_write(p, "x", 0600);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text, "missing parent");
  }
  // The file holds "two", so the check before the rename fails, and the listing below shows that
  // the temporary was removed as well.
  auto expected = atomic_write(target.string(), "three", 0600, std::string_view("not two"));
  ASSERT_FALSE(expected);
  EXPECT_EQ(expected.error().text, "config changed during wallpaper update");
  EXPECT_EQ(testkit::read_file(target), "two");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(target.parent_path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"path.txt"});
}

}  // namespace
}  // namespace accel::publication
