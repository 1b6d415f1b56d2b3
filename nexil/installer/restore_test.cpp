/*
 * Exercises the publishing of one restored file, the checks on directories and the mirroring of a
 * whole tree. Each test lays out real files in a sandbox, makes the call, then looks at the disk
 * itself: inode, mode and times as well as content, since equal bytes alone would not show that a
 * file was left alone. Most refusals are matched on their message text. Races are staged through a
 * publish hook that belongs to no single restoreFile, so it has to be cleared again after each
 * use.
 */
#include "nexil/installer/restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Nothing but the destination itself is left in its directory.
void expectNoTemporary(const fs::path& dir) {
  // An absent directory holds no leftovers, and directory_iterator would throw on it.
  if (!fs::exists(dir)) return;
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".nexil-restore-")) << e.path();
  }
}

// Clears the hook on scope exit, also when an ASSERT returns early, so the next publish does not
// run a lambda whose captured locals are gone. Declare the guard after what its hook captures by
// reference, so that it is destroyed first.
struct HookGuard {
  explicit HookGuard(std::function<void(const std::string&)> hook) { detail::setRestorePublishHook(std::move(hook)); }
  ~HookGuard() { detail::setRestorePublishHook({}); }
};

TEST(RestorePublish, WritesWhatDiffersWithTheSnapshotsBitsOrTheDestinations) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: absent
    fs::perms beforeMode;
    // Zero means that no bits were recorded. An existing destination then keeps its own, and a new
    // file gets 0600.
    mode_t mode;  // of the snapshot's copy
    fs::perms want;
  };
  // 0604 is chosen because it cannot arise by default: a new file without bits gets 0600, so
  // finding 0604 afterwards proves that the old destination's mode was carried over. The last row
  // needs no new bytes, yet its mode must still change.
  const Case cases[] = {
      {"new file, bits given", std::nullopt, fs::perms::none, 0640, fs::perms(0640)},
      {"new file, no bits", std::nullopt, fs::perms::none, 0, fs::perms(0600)},
      {"other bytes, the destination's bits", "old\n", fs::perms(0604), 0, fs::perms(0604)},
      {"other bytes, the snapshot's bits", "old\n", fs::perms(0644), 0600, fs::perms(0600)},
      {"same bytes, other bits", "new\n", fs::perms(0644), 0600, fs::perms(0600)},
  };
  for (const Case& c : cases) {
    testkit::Sandbox box;
    // For the rows without earlier content nothing has made "deep/er", so publish has to create
    // the parents itself.
    fs::path dest = box.root / "deep/er/config.json";
    if (c.before) testkit::write_file(dest, *c.before, c.beforeMode);
    restoreFile file{.path = dest.string(), .data = "new\n", .mode = c.mode};
    auto put = file.publish();
    ASSERT_TRUE(put) << c.name << ": " << put.error().text;
    EXPECT_EQ(testkit::read_file(dest), "new\n") << c.name;
    EXPECT_EQ(fs::status(dest).permissions(), c.want) << c.name;
    expectNoTemporary(dest.parent_path());
  }
}

TEST(RestorePublish, AnUnchangedDestinationIsNotRewritten) {
  testkit::Sandbox box;
  fs::path dest = box.root / "version.json";
  testkit::write_file(dest, "{}\n", fs::perms(0640));
  struct stat before = testkit::lstat_of(dest);
  // Lets the clock move on, so that a rewrite would show as a different timestamp.
  std::this_thread::sleep_for(10ms);
  // Neither value asks for a change: 0 records no bits, and 0640 is what the file already has.
  for (mode_t mode : {mode_t(0), mode_t(0640)}) {
    restoreFile file{.path = dest.string(), .data = "{}\n", .mode = mode};
    ASSERT_TRUE(file.publish());
    struct stat after = testkit::lstat_of(dest);
    // Each field catches a different kind of write: the inode a replacement by rename, the
    // modification time a write in place, the change time even a chmod to the same bits.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  }
}

// Whatever happens to the destination or its directory between the first
// read and the rename, the other writer's result stays.
TEST(RestorePublish, ADestinationChangedMeanwhileIsLeftAsTheOtherWriterLeftIt) {
  struct Case {
    const char* name;
    bool existed;
    std::function<void(const fs::path&)> meanwhile;
    std::string left;
  };
  const Case cases[] = {
      {"appeared", false, [](const fs::path& p) { testkit::write_file(p, "theirs\n"); }, "theirs\n"},
      {"rewritten", true, [](const fs::path& p) { testkit::write_file(p, "theirs\n"); }, "theirs\n"},
      {"replaced by a rename", true,
       [](const fs::path& p) {
         // The replacement has the same bytes as the file first read, so comparing content would
         // miss it; only the file's identity has changed.
         testkit::write_file(p.string() + ".tmp", "old\n");
         fs::rename(p.string() + ".tmp", p);
       },
       "old\n"},
      {"directory swapped", true,
       [](const fs::path& p) {
         // The first directory lives on under ".moved" while a new one takes its path. Work done
         // through a handle on the old directory would land in ".moved", which is why both are
         // searched for temporaries below.
         fs::rename(p.parent_path(), p.parent_path().string() + ".moved");
         testkit::write_file(p, "in the new directory\n");
       },
       "in the new directory\n"},
  };
  for (const Case& c : cases) {
    testkit::Sandbox box;
    fs::path dest = box.root / "profile/config.json";
    fs::create_directories(dest.parent_path());
    if (c.existed) testkit::write_file(dest, "old\n");
    HookGuard hook([&](const std::string& path) {
      EXPECT_EQ(path, dest.string());
      c.meanwhile(dest);
    });
    // The data differs from every earlier content here, so publish cannot finish early as
    // unchanged and has to reach the hook.
    restoreFile file{.path = dest.string(), .data = "snapshot\n", .mode = 0600};
    auto put = file.publish();
    ASSERT_FALSE(put) << c.name;
    EXPECT_EQ(put.error().text, "rollback destination changed meanwhile: " + dest.string()) << c.name;
    EXPECT_EQ(testkit::read_file(dest), c.left) << c.name;
    expectNoTemporary(dest.parent_path());
    if (fs::exists(dest.parent_path().string() + ".moved")) expectNoTemporary(dest.parent_path().string() + ".moved");
  }
}

TEST(RestorePublish, WhatIsNotARegularFileOfAtMost64MiBIsRefusedUntouched) {
  testkit::Sandbox box;
  fs::path elsewhere = box.root / "elsewhere";
  // Target of the symbolic link below; its content is read again at the end to show that nothing
  // was written through the link.
  testkit::write_file(elsewhere, "the user's\n");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string error;  // a part of the message
  };
  // The last row is one byte over the limit: (64 << 20) + 1 = 67108865 bytes.
  const Case cases[] = {
      {"link", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }, "symbolic links"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "invalid rollback file: "},
      {"directory", [](const fs::path& p) { fs::create_directories(p); }, "invalid rollback file: "},
      {"64 MiB + 1", [](const fs::path& p) { testkit::write_file(p, std::string((64u << 20) + 1, 'x')); },
       "invalid rollback file: "},
  };
  for (const Case& c : cases) {
    fs::path dest = box.root / (std::string("dest-") + c.name);
    c.arrange(dest);
    // Taken with lstat, so for the link row it describes the link itself and not its target.
    struct stat before = testkit::lstat_of(dest);
    restoreFile file{.path = dest.string(), .data = "snapshot\n", .mode = 0600};
    // A FIFO without a writer would hold a blocking open for ever.
    auto put = std::async(std::launch::async, [&] { return file.publish(); });
    ASSERT_EQ(put.wait_for(10s), std::future_status::ready) << c.name;
    auto result = put.get();
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().text.find(c.error), std::string::npos) << c.name << ": " << result.error().text;
    struct stat after = testkit::lstat_of(dest);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
  }
  EXPECT_EQ(testkit::read_file(elsewhere), "the user's\n");
  expectNoTemporary(box.root);
}

TEST(RestoreDirectories, OnlyARealDirectoryCountsAndAReplacedOneIsNoticed) {
  testkit::Sandbox box;
  fs::path dir = box.root / "d";
  fs::create_directories(dir);
  fs::create_directory_symlink(dir, box.root / "link");
  testkit::write_file(box.root / "file", "");

  // The second argument says whether absence is acceptable. With true a missing path gives a
  // result whose `present` is false; with false it is an error.
  auto real = restoreDirInfo(dir.string(), false);
  ASSERT_TRUE(real) << real.error().text;
  EXPECT_TRUE(real->present);
  auto none = restoreDirInfo((box.root / "absent").string(), true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->present);
  // The link leads to a real directory and is refused all the same, with the same message as a
  // plain file or a missing path.
  for (const char* bad : {"link", "file", "absent"}) {
    auto r = restoreDirInfo((box.root / bad).string(), false);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, "rollback requires an actual directory: " + (box.root / bad).string());
  }

  // Both records hold while nothing has changed, the one of an absent directory included.
  EXPECT_TRUE(restoreDirSame(dir.string(), *real));
  EXPECT_TRUE(restoreDirSame((box.root / "absent").string(), *none));
  // Each record is now made wrong in its own way: the absent directory appears, and "d" becomes
  // another directory of the same name. Renaming the old one rather than deleting it keeps its
  // inode in use, so the new directory cannot be given the same number.
  fs::create_directories(box.root / "absent");
  fs::rename(dir, box.root / "old");
  fs::create_directories(dir);
  for (const fs::path& p : {dir, box.root / "absent"}) {
    auto same = restoreDirSame(p.string(), p == dir ? *real : *none);
    ASSERT_FALSE(same) << p;
    EXPECT_EQ(same.error().text, "rollback directory changed meanwhile: " + p.string());
  }
}

TEST(RestoreDirectories, TheMirrorMatchesTheSourceByContent) {
  testkit::Sandbox box;
  fs::path src = box.root / "src", dst = box.root / "new/dst";
  testkit::write_file(src / "a.qml", "same size A\n");
  testkit::write_file(src / "sub/b.qml", "b\n", fs::perms(0755));
  // Both versions of a.qml are 12 bytes long, so size does not tell them apart.
  testkit::write_file(dst / "a.qml", "same size B\n");
  testkit::write_file(dst / "gone.qml", "made after the snapshot\n");
  // Same size and time as the source's: only the checksum tells them apart.
  fs::last_write_time(dst / "a.qml", fs::last_write_time(src / "a.qml"));
  base::proc::StringWriter out;
  auto done = restoreDirectory(prebuilt::Context{}, src.string(), dst.string(), out);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(testkit::read_file(dst / "a.qml"), "same size A\n");
  EXPECT_EQ(testkit::read_file(dst / "sub/b.qml"), "b\n");
  EXPECT_EQ(fs::status(dst / "sub/b.qml").permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(dst / "gone.qml"));

  // With the source gone the copy has to fail. The same writer is used again, so its text covers
  // both calls.
  fs::remove_all(src);
  auto failed = restoreDirectory(prebuilt::Context{}, src.string(), dst.string(), out);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("exit status ")) << failed.error().text;
  EXPECT_NE(out.text().find("rsync"), std::string::npos) << "rsync's own complaint reaches the writer";
}

}  // namespace
}  // namespace nexil::installer
