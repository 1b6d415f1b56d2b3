/*
 * Checks how the state of a runtime entry is recorded and compared: the conversion of mode bits,
 * the JSON form in both directions, inspection of real files, and the comparison of two stat
 * snapshots. The inspection tests share a fixture that opens a payload::Root on a sandbox
 * directory, and they address entries by names relative to it. To change a file in the middle of
 * hashing they install a callback in the global detail::inspectHashing, which has to be cleared
 * again before another test inspects anything.
 */
#include "nexil/prebuilt/state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "nexil/gofmt/gofmt.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The type and special bits move to flags of their own while the low nine permission bits stay
// put, so 04755 becomes kSetuid | 0755. A character device carries two flags and a block device
// one. The special bits must not make a file count as nonregular, hence the comparison with
// S_ISREG.
TEST(ModeWord, FromStatPlacesEveryBit) {
  struct Case {
    mode_t in;
    std::uint32_t want;
  } cases[] = {
      {S_IFREG | 0644, 0644},
      {S_IFREG | 04755, mode::kSetuid | 0755},
      {S_IFREG | 02711, mode::kSetgid | 0711},
      {S_IFDIR | 01777, mode::kDir | mode::kSticky | 0777},
      {S_IFLNK | 0777, mode::kSymlink | 0777},
      {S_IFBLK | 0660, mode::kDevice | 0660},
      {S_IFCHR | 0620, mode::kDevice | mode::kCharDevice | 0620},
      {S_IFIFO | 0600, mode::kNamedPipe | 0600},
      {S_IFSOCK | 0755, mode::kSocket | 0755},
  };
  for (const Case& c : cases) {
    std::uint32_t w = mode::fromStat(c.in);
    EXPECT_EQ(w, c.want) << std::oct << c.in;
    EXPECT_EQ(mode::regular(w), S_ISREG(c.in)) << std::oct << c.in;
  }
  EXPECT_TRUE(mode::executable(0100));
  EXPECT_TRUE(mode::executable(0001));
  EXPECT_FALSE(mode::executable(0666 | mode::kSetuid));
}

TEST(StateJson, WritesFieldNamesInOrderAsPlainIntegers) {
  // The extremes show any detour through a narrower or floating type: Device is the largest
  // unsigned 64-bit value, Size is negative, and ModTime has more digits than a double holds
  // exactly.
  entryState s{18446744073709551615ull, 7, mode::kSymlink | 0777, -1, 1700000000123456789, "a<b", ""};
  EXPECT_EQ(gofmt::Marshal(toJson(s)),
            R"({"Device":18446744073709551615,"Inode":7,"Mode":134218239,"Size":-1,)"
            R"("ModTime":1700000000123456789,"Link":"a\u003cb","Hash":""})");
  createdDirectory c{"qml/QtWebEngine", {3, 4}};
  EXPECT_EQ(gofmt::Marshal(toJson(c)), R"({"Name":"qml/QtWebEngine","ID":{"Device":3,"Inode":4}})");

  auto back = entryStateFromJson(json::parse(gofmt::Marshal(toJson(s))));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, s);
  auto cback = createdDirectoryFromJson(toJson(c));
  ASSERT_TRUE(cback) << cback.error().text;
  EXPECT_EQ(*cback, c);
}

TEST(StateJson, ReadsKeysWithoutCaseAndRefusesWrongKinds) {
  // "INODE" and "Inode" name the same field, so the later 3 replaces the 2. Mode 420 is decimal
  // for 0644, the unknown key is passed over, and null leaves Link empty.
  auto s = entryStateFromJson(json::parse(
      R"({"device":1,"INODE":2,"Inode":3,"mOdE":420,"size":5,"unknown":[1],"Link":null,"hash":"ab"})"));
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->Device, 1u);
  EXPECT_EQ(s->Inode, 3u);  // the last of a repeated key
  EXPECT_EQ(s->Mode, 0644u);
  EXPECT_EQ(s->Size, 5);
  EXPECT_EQ(s->Link, "");
  EXPECT_EQ(s->Hash, "ab");

  // Besides wrong kinds, two numbers are just out of range: 4294967296 is one more than 32 bits
  // hold, and 18446744073709551615 does not fit the signed Size.
  const char* bad[] = {
      R"({"Inode":"2"})",        R"({"Inode":-1})",   R"({"Inode":1.5})",       R"({"Mode":4294967296})",
      R"({"Size":18446744073709551615})", R"({"Link":3})", R"([])", R"({"ID":{"Device":true}})",
  };
  for (const char* text : bad) {
    auto j = json::parse(text);
    // A text holding "ID" goes to the createdDirectory reader and the others to the entryState
    // reader.
    bool refused = std::string_view(text).find("ID") != std::string_view::npos ? !createdDirectoryFromJson(j)
                                                                                 : !entryStateFromJson(j);
    EXPECT_TRUE(refused) << text;
  }
}

// Gives each test a fresh sandbox with gen/sub in it and a root opened on gen.
class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.root / "gen";
    fs::create_directories(dir / "sub");
    auto r = payload::Root::Open(dir.string());
    ASSERT_TRUE(r) << r.error().text;
    root = std::move(*r);
  }
  // The hook is global, so a callback left in place would run during a later test's inspection.
  void TearDown() override { detail::inspectHashing = nullptr; }

  testkit::Sandbox box;
  fs::path dir;
  // Declared after the sandbox, so it is destroyed before the sandbox is.
  payload::Root root;
};

TEST_F(InspectTest, RegularFileHashAgreesWithSha256sum) {
  // The content ends in different text, so a hash that missed the last bytes would not match.
  std::string content(200000, 'x');
  content += "tail\n";
  testkit::write_file(dir / "sub" / "lib.so", content, fs::perms(0755));
  auto s = inspect(root, "sub/lib.so");
  ASSERT_TRUE(s) << s.error().text;
  auto sum = testkit::run_process("/usr/bin/sha256sum", {"sha256sum", (dir / "sub" / "lib.so").string()}, {}, {});
  ASSERT_EQ(sum.status, 0) << sum.err;
  // sha256sum prints 64 hex digits first and the file name after them.
  EXPECT_EQ(s->Hash, sum.out.substr(0, 64));
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "sub" / "lib.so").c_str(), &st), 0);
  EXPECT_EQ(s->Device, st.st_dev);
  EXPECT_EQ(s->Inode, st.st_ino);
  EXPECT_EQ(s->Mode, 0755u);
  EXPECT_EQ(s->Size, static_cast<std::int64_t>(content.size()));
  // ModTime counts nanoseconds since the epoch; the LL factor makes the product at least 64 bits
  // wide.
  EXPECT_EQ(s->ModTime, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  EXPECT_EQ(s->Link, "");
}

TEST_F(InspectTest, AbsentLinkAndNonRegularEntries) {
  auto absent = inspect(root, "none");
  ASSERT_TRUE(absent) << absent.error().text;
  // Absence is a result and not an error: an entryState with default fields.
  EXPECT_EQ(*absent, entryState{});

  // The target does not exist, so this passes only if the link itself is examined.
  fs::create_symlink("sub/missing-target", dir / "link");
  auto link = inspect(root, "link");
  ASSERT_TRUE(link) << link.error().text;
  EXPECT_EQ(link->Link, "sub/missing-target");
  EXPECT_EQ(link->Hash, "");
  // The size of a link is the length of its target text, here 18 characters.
  EXPECT_EQ(link->Size, 18);
  EXPECT_EQ(link->Mode & mode::kType, mode::kSymlink);

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Binding is what creates the socket's entry in the directory, and closing the descriptor leaves
  // that entry there for the loop below.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = (dir / "sock").string();
  // Strictly less, so the zeroed array keeps a terminating zero after the copied path.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  for (const char* name : {"sub", "fifo", "sock"}) {
    auto s = inspect(root, name);
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error().text, std::string("preserving nonregular runtime file: ") + name);
  }
}

TEST_F(InspectTest, RefusesAFileOverOneGibibyte) {
  // 1 << 30 is 1073741824 bytes, the largest size accepted; one byte more is refused.
  for (off_t size : {off_t{1} << 30, (off_t{1} << 30) + 1}) {
    int fd = ::open((dir / "big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending by ftruncate gives the file its size without writing a gibibyte of data.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    auto s = inspect(root, "big");
    if (size == off_t{1} << 30) {
      // At the bound it is hashed, sparse bytes and all.
      ASSERT_TRUE(s) << s.error().text;
      EXPECT_EQ(s->Size, size);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text, "runtime file changed or is too large: big");
    }
  }
}

// Whatever happens to the file between the looks is caught: its content
// or times changed in place (the open file's metadata moves), or its
// directory swapped for another holding a new file of the same name (the
// open file is untouched, the name is not).
TEST_F(InspectTest, ChangeWhileHashingFails) {
  // Static because the callbacks are plain function pointers, and a lambda converts to one only if
  // it captures nothing.
  static fs::path target;
  struct Case {
    const char* what;
    void (*change)(std::string_view);
    const char* want;
  } cases[] = {
      {"touched",
       [](std::string_view) {
         // Sets both times to one second after the epoch. Content and size stay equal, so only the
         // times can give the change away.
         struct timespec t[2] = {{1, 0}, {1, 0}};
         ::utimensat(AT_FDCWD, target.c_str(), t, 0);
       },
       "runtime file changed while reading: sub/f"},
      {"appended", [](std::string_view) { testkit::write_file(target, "other"); },
       "runtime file changed while reading: sub/f"},
      {"replaced",
       [](std::string_view) {
         // The open file moves away with its directory, and the new one holds the same 100000
         // bytes. Size and content cannot tell them apart, and the error speaks of the entry, not
         // the file.
         fs::path sub = target.parent_path();
         fs::rename(sub, sub.string() + ".old");
         fs::create_directory(sub);
         testkit::write_file(target, std::string(100000, 'x'));
       },
       "runtime entry changed while reading: sub/f"},
  };
  for (const Case& c : cases) {
    target = dir / "sub" / "f";
    // The replaced case leaves sub.old behind, and a rename onto a directory that is not empty
    // fails.
    fs::remove_all(dir / "sub.old");
    testkit::write_file(target, std::string(100000, 'x'));
    detail::inspectHashing = c.change;
    auto s = inspect(root, "sub/f");
    // Cleared before the assertions, since a failed ASSERT leaves the test at once.
    detail::inspectHashing = nullptr;
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().text, c.want) << c.what;
  }
}

TEST(Identity, ComparesEveryFieldOfTheSnapshot) {
  struct stat base {};
  base.st_dev = 1;
  base.st_ino = 2;
  base.st_mode = S_IFREG | 0644;
  base.st_size = 3;
  base.st_mtim = {4, 5};
  base.st_ctim = {6, 7};
  base.st_nlink = 1;
  // Two absent entries count as the same, while an absent and a present one differ in either
  // order.
  EXPECT_TRUE(identity(std::nullopt, std::nullopt));
  EXPECT_FALSE(identity(base, std::nullopt));
  EXPECT_FALSE(identity(std::nullopt, base));
  EXPECT_TRUE(identity(base, base));
  struct stat linked = base;
  linked.st_nlink = 2;
  linked.st_atim = {9, 9};
  EXPECT_TRUE(identity(base, linked)) << "link count and access time are no part of it";
  // Each function alters one field, seconds and nanoseconds apart, so a comparison that skipped a
  // field would fail on exactly that one.
  void (*changes[])(struct stat&) = {
      [](struct stat& s) { s.st_dev = 9; },          [](struct stat& s) { s.st_ino = 9; },
      [](struct stat& s) { s.st_mode = S_IFREG | 0600; }, [](struct stat& s) { s.st_size = 9; },
      [](struct stat& s) { s.st_mtim.tv_nsec = 6; }, [](struct stat& s) { s.st_mtim.tv_sec = 9; },
      [](struct stat& s) { s.st_ctim.tv_nsec = 8; }, [](struct stat& s) { s.st_ctim.tv_sec = 9; },
  };
  for (auto change : changes) {
    // A new copy each time keeps the changes from adding up.
    struct stat other = base;
    change(other);
    EXPECT_FALSE(identity(base, other));
  }
  struct stat d = base;
  d.st_mode = S_IFDIR | 0755;
  EXPECT_EQ(directoryIdentity(d), (directoryID{1, 2}));
  // Anything but a directory yields the zero identity, even where device and inode are set.
  EXPECT_EQ(directoryIdentity(base), (directoryID{0, 0}));
}

}  // namespace
}  // namespace nexil::prebuilt
