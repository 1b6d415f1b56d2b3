/*
 * Drives the terminal file writers against real files under a Home of each test's own, and
 * compares results, exception texts, printed lines and the bytes left on disk. The tests go from
 * inserting one line, through plain replacing and appending, to generated files whose receipt
 * decides whether a backup is due. State passes from call to call through the disk (the target,
 * its backups, the receipt), so the order of calls within a test matters. The last test uses the
 * after-read hook to change a file between a writer's read and its write.
 */
#include "accel/theming/terminals/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "accel/runtime/py/json.h"
#include "accel/theming/terminals/test_support.h"
#include "base/hex.h"
#include "base/sha256.h"

namespace accel::terminals {
namespace {

using namespace testing_support;

TEST(TerminalFiles, EnsureLineInFile) {
  Home h;
  struct Case {
    const char* name;
    // No value and an empty string are different starts: with none, even the directory is absent
    // and the call has to make it.
    std::optional<std::string> before;  // none: no file
    bool prepend = false;
    bool pattern = true;
    bool wrote;
    std::string after;
  };
  // A last line without a newline gets one before the new line is added: "x" becomes "x\ntheme =
  // vl-auto\n". The edit is built from the decoded text and not the raw bytes, so a rewritten CRLF
  // file comes back with LF throughout. Without a pattern the line must occur exactly: "theme =
  // vl-auto" with two spaces does not count, though the pattern would accept it.
  const Case cases[] = {
      {"missing", std::nullopt, false, true, true, "theme = vl-auto\n"},
      {"missing, prepend", std::nullopt, true, true, true, "theme = vl-auto\n"},
      {"one letter, no newline", "x", false, true, true, "x\ntheme = vl-auto\n"},
      {"empty", "", false, true, true, "theme = vl-auto\n"},
      {"in a comment", "# theme=vl-auto-dark\n", false, true, false, "# theme=vl-auto-dark\n"},
      {"prepend", "a\nb", true, true, true, "theme = vl-auto\na\nb"},
      {"substring without a pattern", "xtheme = vl-autox", false, false, false, "xtheme = vl-autox"},
      {"substring absent", "theme =  vl-auto\n", false, false, true, "theme =  vl-auto\ntheme = vl-auto\n"},
      {"CRLF read as LF", "a\r\nb\r\n", false, true, true, "a\nb\ntheme = vl-auto\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's file, so that the "missing" rows really start without one.
    fs::remove_all(h.path("deep"));
    std::string path = h.path("deep/er/config").string();
    if (c.before) h.write("deep/er/config", *c.before);
    std::optional<std::string_view> pattern;
    if (c.pattern) pattern = R"(theme\s*=\s*vl-auto)";
    auto r = ensure_line_in_file(path, "theme = vl-auto", pattern, c.prepend);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.wrote);
    EXPECT_EQ(h.read("deep/er/config"), c.after);
  }

  // A link is read through, but cannot be replaced.
  h.write("real.conf", "x\n");
  fs::create_symlink(h.path("real.conf"), h.path("link.conf"));
  std::string link = h.path("link.conf").string();
  // The pattern is not in "x\n", so a write is attempted and refused with ELOOP (40 on Linux). The
  // file behind the link must stay as it was.
  auto changed = ensure_line_in_file(link, "include current-theme.conf", R"(include\s+current-theme\.conf)", false);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().type, "OSError");
  EXPECT_EQ(changed.error().message, "[Errno 40] Too many levels of symbolic links: '" + link + "'");
  EXPECT_EQ(h.read("real.conf"), "x\n");
  // The line is already there when read through the link, so no write is attempted and the link is
  // no obstacle.
  auto there = ensure_line_in_file(link, "x", std::nullopt, false);
  ASSERT_TRUE(there);
  EXPECT_FALSE(*there);

  // 0xff cannot occur in UTF-8, so decoding fails before there is any text to search or edit.
  h.write("bad.conf", "\xff");
  auto bad = ensure_line_in_file(h.path("bad.conf").string(), "x", std::nullopt, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().type, "UnicodeDecodeError");
  EXPECT_EQ(bad.error().message, "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte");
  EXPECT_TRUE(leftovers(h.box.root).empty());
}

TEST(TerminalFiles, WriteTextAppendTextAndWriteOut) {
  Home h;
  std::string path = h.path("a.conf").string();
  h.write("a.conf", "same");
  Stamp before = stamp(path);
  ASSERT_TRUE(write_text(path, "same"));
  EXPECT_EQ(stamp(path), before) << "equal content is not rewritten";

  ::chmod(path.c_str(), 0600);
  // The replacement is a new file renamed over the old one, so the mode has to be carried across.
  // 0600 shows that it was, being different from the 0644 a fresh file gets below.
  ASSERT_TRUE(write_text(path, "new"));
  EXPECT_EQ(h.read("a.conf"), "new");
  EXPECT_EQ(testkit::lstat_of(path).st_mode & 0777, 0600u);

  // The file holds "new" by now, so a basis of "old" is out of date and the write must be refused.
  auto stale = write_text(path, "newer", Basis("old"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().type, "OSError");
  EXPECT_EQ(stale.error().message, "theme file changed during update: \"" + path + "\"");
  EXPECT_EQ(h.read("a.conf"), "new");
  // Basis() is a basis that is present but holds nothing: it demands that the file not exist.
  // Leaving the argument out would demand nothing at all.
  auto appeared = write_text(path, "newer", Basis());
  ASSERT_FALSE(appeared);
  EXPECT_EQ(h.read("a.conf"), "new");

  std::string fresh = h.path("b.conf").string();
  ASSERT_TRUE(append_text(fresh, "text"));
  EXPECT_EQ(h.read("b.conf"), "text");
  EXPECT_EQ(testkit::lstat_of(fresh).st_mode & 0777, 0644u);
  // The basis of an append is the content before it, "text", and not the joined result.
  ASSERT_TRUE(append_text(fresh, "+more", Basis("text")));
  EXPECT_EQ(h.read("b.conf"), "text+more");

  // A regular file stands where a directory is needed. If it is the last directory to make, the
  // error is "File exists" and names it; if another directory is to go beneath it, the error is
  // "not a directory".
  h.write("blocker", "file");
  auto out = write_out(h.path("blocker/file").string(), "x");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().type, "FileExistsError");
  EXPECT_EQ(out.error().message, "[Errno 17] File exists: '" + h.path("blocker").string() + "'");
  auto deeper = write_out(h.path("blocker/sub/file").string(), "x");
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().type, "NotADirectoryError");

  ASSERT_TRUE(write_out(h.path("new/dir/file").string(), "x"));
  EXPECT_EQ(h.read("new/dir/file"), "x");

  std::string fifo = h.path("fifo").string();
  // Opening a FIFO for reading normally waits for a writer, so a missing type check could show up
  // here as a hanging test and not as a failed one.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto nonregular = write_text(fifo, "x");
  ASSERT_FALSE(nonregular);
  EXPECT_EQ(nonregular.error().type, "OSError");
  EXPECT_EQ(nonregular.error().message, "nonregular theme file \"" + fifo + "\"");
  auto read = read_config(fifo);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "nonregular theme file \"" + fifo + "\"");

  fs::create_directories(h.path("adir"));
  auto dir = read_config(h.path("adir").string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().type, "IsADirectoryError");
  EXPECT_EQ(dir.error().message, "[Errno 21] Is a directory: '" + h.path("adir").string() + "'");

  // Following the link would create "nowhere" beside it. The link itself is refused instead, with
  // the same error as a link that leads to a file.
  fs::create_symlink("nowhere", h.path("dangling"));
  auto dangling = write_text(h.path("dangling").string(), "x");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().message, "[Errno 40] Too many levels of symbolic links: '" + h.path("dangling").string() + "'");
  EXPECT_TRUE(leftovers(h.box.root).empty());
}

TEST(TerminalFiles, GeneratedNamesKeepAUsersOwnFile) {
  Home h;
  std::string path = h.path(".config/alacritty/colors.toml").string();
  // Backup names carry the time to the second, so the exact name holds only while the clock stands
  // still at this second. That also makes the later backups collide and take ".1" and ".2".
  std::string backup = path + ".backup_20260101_000000";

  // Nothing there: written, and recorded.
  std::string out = printed([&] { ASSERT_TRUE(write_generated(path, "one")); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(h.read(".config/alacritty/colors.toml"), "one");
  // What this program wrote last is replaced without a copy.
  out = printed([&] { ASSERT_TRUE(write_generated(path, "two")); });
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(backup));

  // The user's own bytes are kept first, with their mode.
  h.write(".config/alacritty/colors.toml", "mine");
  ::chmod(path.c_str(), 0640);
  // "mine" is not on the receipt, so it counts as the user's and is copied before "three" replaces
  // it.
  out = printed([&] { ASSERT_TRUE(write_generated(path, "three")); });
  EXPECT_EQ(out, "  → Kept the earlier " + path + " as " + backup + "\n");
  EXPECT_EQ(testkit::read_file(backup), "mine");
  EXPECT_EQ(testkit::lstat_of(backup).st_mode & 0777, 0640u);
  EXPECT_EQ(h.read(".config/alacritty/colors.toml"), "three");

  // Further such files in the same second take the next free names.
  for (const char* n : {".1", ".2"}) {
    // Foreign bytes are put back on each turn; otherwise the second turn would find its own "four"
    // and make no copy.
    h.write(".config/alacritty/colors.toml", std::string("mine") + n);
    out = printed([&] { ASSERT_TRUE(write_generated(path, "four")); });
    EXPECT_EQ(out, "  → Kept the earlier " + path + " as " + backup + n + "\n");
    EXPECT_EQ(testkit::read_file(backup + n), std::string("mine") + n);
    EXPECT_EQ(h.read(".config/alacritty/colors.toml"), "four");
  }
  // The later backups must not have overwritten the first one.
  EXPECT_EQ(testkit::read_file(backup), "mine");

  // The same bytes as the new text need no copy; nor does a run that
  // writes nothing new touch the receipt.
  h.write(".config/alacritty/colors.toml", "five");
  ASSERT_TRUE(write_generated(path, "five"));
  // Stamped after the first "five" call, since that call may still have to record the digest. The
  // second call has nothing left to do to either file.
  Stamp file = stamp(path), receipt = stamp(receipt_path());
  ASSERT_TRUE(write_generated(path, "five"));
  EXPECT_EQ(stamp(path), file);
  EXPECT_EQ(stamp(receipt_path()), receipt);
  EXPECT_EQ(receipt_path(), (h.box.state / "quickshell/user/generated/terminal-theme.hashes").string());

  // This is valid JSON but not an object. It is reported as an error and not taken for an empty
  // receipt, which would make the program's own file look like a user's.
  testkit::write_file(receipt_path(), "[]");
  auto invalid = write_generated(path, "six");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "invalid terminal theme receipt \"" + receipt_path() + "\"");
  EXPECT_TRUE(leftovers(h.box.root).empty());
}

// A run stopped between the receipt's two writes leaves the new digest
// and the one it replaces on record: the file holds one of them, this
// program's either way, and the next run replaces it without a copy. The
// record then holds the new digest alone.
TEST(TerminalFiles, AStoppedReplacementLeavesTheFileOurs) {
  Home h;
  const std::string path = h.path(".config/foot/nexil-colors.ini").string();
  auto digest = [](std::string_view bytes) {
    auto d = base::sha256(bytes);
    return base::hex(d.data(), d.size());
  };
  // Gives the recorded digest only when the entry is a single string. A list of two, or no entry,
  // gives a text that cannot equal a digest, so the comparison fails.
  auto on_record = [&] {
    auto doc = py::parse_document(testkit::read_file(receipt_path()));
    EXPECT_TRUE(doc && doc->is_object());
    const py::Json* v = doc ? doc->get(path) : nullptr;
    return v && v->is_str() ? v->str() : std::string("not one digest");
  };
  struct Case {
    const char* name;
    const char* on_disk;  // what the stopped run left there
    bool kept;            // a copy is made first
  };
  // The receipt lists the digests of "new" and "old". A file holding either is replaced silently,
  // while "mine" matches neither and is copied first.
  const Case cases[] = {
      {"stopped after the rename", "new", false},
      {"stopped before the rename", "old", false},
      {"a user's file meanwhile", "mine", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes the backups of earlier rows, so that the name is free again and its existence
    // speaks for this row alone.
    fs::remove_all(h.path(".config"));
    h.write(".config/foot/nexil-colors.ini", c.on_disk);
    testkit::write_file(receipt_path(),
                        "{\"" + path + "\": [\"" + digest("new") + "\", \"" + digest("old") + "\"]}");
    // A failed ASSERT inside the lambda leaves just the lambda, so the checks below still run.
    std::string out = printed([&] { ASSERT_TRUE(write_generated(path, "newer")); });
    const std::string backup = path + ".backup_20260101_000000";
    EXPECT_EQ(out, c.kept ? "  → Kept the earlier " + path + " as " + backup + "\n" : "");
    EXPECT_EQ(fs::exists(backup), c.kept);
    EXPECT_EQ(h.read(".config/foot/nexil-colors.ini"), "newer");
    EXPECT_EQ(on_record(), digest("newer"));
  }

  // A record left with two digests is set right by a run with nothing new
  // to write.
  testkit::write_file(receipt_path(), "{\"" + path + "\": [\"" + digest("newer") + "\", \"" + digest("x") + "\"]}");
  ASSERT_TRUE(write_generated(path, "newer"));
  EXPECT_EQ(on_record(), digest("newer"));
  EXPECT_TRUE(leftovers(h.box.root).empty());
}

TEST(TerminalFiles, EditsMadeMeanwhileAreNotOverwritten) {
  Home h;
  h.write("kitty.conf", "font_size 11\n");
  std::string path = h.path("kitty.conf").string();
  // The writer has read size 11 when the hook puts size 12 in the file. Its edit is then based on
  // text that is gone, and writing it would undo the other change.
  detail::set_after_read_for_test([&](const std::string& p) {
    if (p == path) testkit::write_file(p, "font_size 12\n");
  });
  auto r = ensure_line_in_file(path, "include current-theme.conf", std::nullopt, false);
  // Cleared before the first ASSERT: an early return would otherwise leave a hook holding
  // references to this test's locals.
  detail::set_after_read_for_test(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "theme file changed during update: \"" + path + "\"");
  EXPECT_EQ(h.read("kitty.conf"), "font_size 12\n");
}

}  // namespace
}  // namespace accel::terminals
