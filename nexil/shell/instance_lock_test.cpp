/*
 * Checks the reading of instance.lock from the bytes up: single strings, whole records, and then
 * the file with its lock. The fakeqs helpers encode the records, and RecordTest supplies a good
 * one from which table rows differ by a field or a cut. The file tests cover a lock nobody holds,
 * a missing directory and a FIFO, none of which may pass for a running instance.
 */
#include "nexil/shell/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "tests/fakes/qs_lockfile.h"
#include "tests/testkit/testkit.h"

namespace nexil::shell {
namespace {

using fakeqs::be32;
using fakeqs::LockRecord;

TEST(InstanceString, Decoding) {
  std::string largest;
  // 65536 bytes make 32768 UTF-16 units, and each one becomes three bytes of UTF-8.
  for (int i = 0; i < 32768; ++i) largest += "\xE6\x85\xA1";  // U+6161 from the bytes "aa"
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> want;  // nullopt: an error
  } cases[] = {
      {"ascii", fakeqs::qstring(std::string_view("abc")), "abc"},
      {"null string", fakeqs::nullString(), ""},
      {"empty", be32(0), ""},
      {"pair", fakeqs::qstring(std::u16string_view(u"\U0001F600")), "\xF0\x9F\x98\x80"},
      {"lone high", fakeqs::qstring(std::u16string_view(u"a\xD800" u"b")), "a\xEF\xBF\xBD" "b"},
      {"lone low", fakeqs::qstring(std::u16string_view(u"\xDC00")), "\xEF\xBF\xBD"},
      {"high at end", fakeqs::qstring(std::u16string_view(u"x\xD83D")), "x\xEF\xBF\xBD"},
      {"odd count", fakeqs::rawString(3, "abc"), std::nullopt},
      {"oversized", be32(65538), std::nullopt},
      {"largest", be32(65536) + std::string(65536, 'a'), largest},
      {"short", be32(8) + "abcd", std::nullopt},
      {"no count", std::string("\x00\x01", 2), std::nullopt},
  };
  // The error rows part the checks: 3 is odd, 65538 is even but over the limit, and a count of 8
  // with four bytes behind it runs out of data.
  for (auto& c : cases) {
    LockReader in(c.bytes);
    auto got = instanceString(in);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
  // LockReader keeps only a view, so the bytes need a named string that outlives it.
  std::string oddBytes = fakeqs::rawString(5, "abcde");
  LockReader odd(oddBytes);
  EXPECT_EQ(instanceString(odd).error(), "invalid instance string length");
}

// The record's shell path must name this entry file once canonicalised.
class RecordTest : public testing::Test {
 protected:
  void SetUp() override {
    testkit::write_file(box_.root / "payload" / "shell.qml", "");
    std::filesystem::create_directory_symlink(box_.root / "payload", box_.root / "link");
    // The entry is canonicalised here because recordMatches compares against it as given.
    entry_ = canonicalPath((box_.root / "payload" / "shell.qml").string());
  }
  LockRecord good() {
    LockRecord r;
    r.id = "abc123";
    // The record goes through the link while `entry_` names the real directory, so the good record
    // matches only once its path is resolved.
    r.shellPath = (box_.root / "link" / "shell.qml").string();
    r.pid = 4242;
    r.display = "wayland-1";
    return r;
  }
  // The id and pid asked for are fixed, so a row fails by changing the record. The pid matters
  // only with a display: an empty one ends the check after the shell path.
  bool matches(const std::string& bytes, std::string_view display) {
    return recordMatches(bytes, "abc123", entry_, 4242, display);
  }
  testkit::Sandbox box_;
  std::string entry_;
};

TEST_F(RecordTest, Table) {
  auto with = [&](auto change) {
    LockRecord r = good();
    change(r);
    return fakeqs::encode(r);
  };
  // Rows that go wrong after the shell path are true in the first column and false in the second.
  // The "null display" row cuts the last 4 + 34 bytes, the count and the 17 UTF-16 units of
  // "wayland/wayland-1", and puts a null string there. The uncleaned path runs through a missing
  // directory, so it matches by lexical cleaning.
  struct Case {
    std::string name;
    std::string bytes;
    bool anyDisplay;
    bool onWayland1;
  } cases[] = {
      {"good", fakeqs::encode(good()), true, true},
      {"time spec 0", with([](LockRecord& r) { r.timeSpec = 0; }), true, true},
      {"time spec 2 skips its offset", with([](LockRecord& r) { r.timeSpec = 2; r.offset = -7200; }), true, true},
      {"time spec 3", with([](LockRecord& r) { r.timeSpec = 3; }), true, false},
      {"other display", with([](LockRecord& r) { r.display = "wayland-2"; }), true, false},
      {"other pid in record", with([](LockRecord& r) { r.pid = 1; }), true, false},
      {"other instance id", with([](LockRecord& r) { r.id = "zzz"; }), false, false},
      {"other shell", with([&](LockRecord& r) { r.shellPath = (box_.root / "x.qml").string(); }), false, false},
      {"the canonical path itself", with([&](LockRecord& r) { r.shellPath = entry_; }), true, true},
      {"uncleaned path", with([&](LockRecord& r) { r.shellPath = (box_.root / "gone/../payload/./shell.qml").string(); }),
       true, true},
      {"empty shell path", with([](LockRecord& r) { r.shellPath = ""; }), false, false},
      {"null shell path", fakeqs::qstring(std::string_view("abc123")) + fakeqs::nullString(), false, false},
      {"null skipped strings",
       fakeqs::qstring(std::string_view("abc123")) + fakeqs::qstring(std::string_view(good().shellPath)) +
           fakeqs::nullString() + fakeqs::nullString() + fakeqs::be64(1) + be32(2) + std::string(1, '\1') +
           be32(4242) + fakeqs::qstring(std::string_view("wayland/wayland-1")),
       true, true},
      {"null display", fakeqs::encode(good()).substr(0, fakeqs::encode(good()).size() - 4 - 34) + fakeqs::nullString(),
       true, false},
      {"odd count in skipped string",
       fakeqs::qstring(std::string_view("abc123")) + fakeqs::qstring(std::string_view(good().shellPath)) +
           fakeqs::rawString(3, "abc"),
       true, false},
      {"oversized id", be32(70000) + std::string(70000, 'a'), false, false},
      {"truncated after shell path",
       fakeqs::qstring(std::string_view("abc123")) + fakeqs::qstring(std::string_view(good().shellPath)), true, false},
      {"empty file", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.bytes, ""), c.anyDisplay) << c.name;
    EXPECT_EQ(matches(c.bytes, "wayland-1"), c.onWayland1) << c.name;
  }
}

TEST_F(RecordTest, UnlockedFileIsNoInstance) {
  // The runtime crashed and left its file: nobody holds the lock.
  auto dir = box_.root / "abc123";
  testkit::write_file(dir / "instance.lock", fakeqs::encode(good()));
  int fd = open((dir / "instance.lock").c_str(), O_RDONLY);
  // Asking for the holder takes no lock, so a descriptor opened for reading is enough.
  EXPECT_EQ(lockHolder(fd), std::nullopt);
  close(fd);
  EXPECT_FALSE(ownsInstance(dir.string(), (box_.root / "payload/shell.qml").string(), 4242, ""));
  // Here there is no lock file to open at all.
  EXPECT_FALSE(ownsInstance((box_.root / "nothing").string(), (box_.root / "payload/shell.qml").string(), 4242, ""));
}

// A FIFO in the lock's place answers "not an instance" at once; were it
// opened for reading the ordinary way, the caller would wait for a writer
// for ever (the test lets such a wait go by opening the other end).
TEST_F(RecordTest, FifoIsNoInstance) {
  auto dir = box_.root / "abc123";
  std::filesystem::create_directories(dir);
  auto lock = dir / "instance.lock";
  ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
  // The call runs on another thread so that the test can notice when it hangs.
  auto pending = std::async(std::launch::async, [&] {
    return ownsInstance(dir.string(), (box_.root / "payload/shell.qml").string(), getpid(), "");
  });
  // After the failure is noted, opening the FIFO for writing releases the blocked reader;
  // otherwise get() below would wait too.
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "a FIFO lock blocks";
    ::close(::open(lock.c_str(), O_WRONLY));
  }
  EXPECT_FALSE(pending.get());
}

TEST(CleanPath, Lexical) {
  // ".." takes back b, "." and the last slash drop out, and /a/c/d is left.
  EXPECT_EQ(cleanPath("/a/b/../c/./d/"), "/a/c/d");
  EXPECT_EQ(cleanPath("//a//b"), "/a/b");
  // Nothing lies above the root, so the leading ".." is dropped.
  EXPECT_EQ(cleanPath("/../a"), "/a");
  // The first ".." cancels a; the second has nothing to cancel in a relative path and stays.
  EXPECT_EQ(cleanPath("a/../../b"), "../b");
  // An empty path becomes ".", so canonicalPath gives "." for it as well.
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(cleanPath("./"), ".");
}

}  // namespace
}  // namespace nexil::shell
