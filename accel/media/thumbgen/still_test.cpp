/*
 * Exercises the digest, the command runner, the cache lock and the still maker against real files,
 * /bin/sh and ffmpeg. The Still fixture gives each of its tests a sandbox with a freshly made
 * clip, and those tests cover building and reuse, refusals, and threads racing for one output.
 * Many checks compare exact error texts, so rewording a message breaks them.
 */
#include "accel/media/thumbgen/still.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "accel/media/thumbgen/md5.h"
#include "tests/testkit/testkit.h"

namespace accel::thumbgen {
namespace {

namespace fs = std::filesystem;

TEST(Md5, KnownDigests) {
  // RFC 1321's suite, plus lengths around the padding boundary.
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5_hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  // 55 bytes, the 0x80 marker and the 8 byte length fill one 64 byte block exactly; 56 bytes spill
  // into a second, and 64 leave the padding a block of its own.
  EXPECT_EQ(md5_hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(md5_hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(md5_hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(MediaRunner, LimitKillsTheGroupAndMissingProgramIsNotFound) {
  auto missing = run_media_command_cancellable({"/nonexistent/ffmpeg", {}}, 5, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  auto start = std::chrono::steady_clock::now();
  // The shell has one sleep in the background and one in the foreground, so the limit has to deal
  // with more than a single process.
  auto slow = run_media_command_cancellable({"/bin/sh", {"-c", "sleep 30 & sleep 30"}}, 1, std::nullopt);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text, "media decoder timed out");
  // Far below the 30 s sleeps, so returning in time shows that the limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A nonzero exit is a result and not an error, which is why callers such as attempt must also
  // look at the status.
  auto ok = run_media_command_cancellable({"/bin/sh", {"-c", "exit 3"}}, 5, std::nullopt);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->exited);
  EXPECT_EQ(ok->code, 3);
  // /dev/null is ready for reading at once, so as the cancel descriptor it cancels the request
  // from the start.
  int null = ::open("/dev/null", O_RDONLY);
  auto cancelled = run_media_command_cancellable({"/bin/true", {}}, 5, null);
  ::close(null);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text, "media request cancelled");
}

TEST(CacheLock, BusyLockTimesOutAfterOneAttemptAtZero) {
  testkit::Sandbox box;
  std::string out = (box.root / "still.jpg").string();
  // Must stay in scope, as it holds the lock that the second attempt runs into.
  auto first = cache_lock_cancellable(out, 0, std::nullopt);
  ASSERT_TRUE(first);
  auto second = cache_lock_cancellable(out, 0, std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "another process held " + out + ".lock past the 0 ms wait; try again");
  // A directory, and below it a FIFO, stand where the lock file belongs; both must be refused
  // rather than waited on.
  fs::create_directory(box.root / "dir.jpg.lock");
  auto dir = cache_lock_cancellable((box.root / "dir.jpg").string(), 0, std::nullopt);
  ASSERT_FALSE(dir);
  ::mkfifo((box.root / "fifo.jpg.lock").c_str(), 0600);
  auto fifo = cache_lock_cancellable((box.root / "fifo.jpg").string(), 0, std::nullopt);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text, "nonregular media cache lock");
}

// A short real video made by Debian's ffmpeg; the test fails without it.
struct Still : ::testing::Test {
  // Declared before video, whose initializer uses its root.
  testkit::Sandbox box;
  fs::path video = box.root / "clip.webm";
  void SetUp() override {
    // Two seconds at 10 frames a second make 20 frames, so the seek to 1 s still leaves about 10
    // to choose from.
    int rc = std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libvpx "
                          "'" + video.string() + "'")
                             .c_str());
    ASSERT_EQ(rc, 0) << "ffmpeg is needed (scripts/install-deps installs it)";
  }
};

TEST_F(Still, MakesOnceThenKeepsACurrentStillAndRebuildsAStaleOne) {
  // Neither cache nor sub exists yet; video_still has to create them.
  std::string out = (box.root / "cache/sub/still.jpg").string();
  ASSERT_TRUE(video_still(video.string(), out, false));
  struct stat first;
  ASSERT_EQ(::stat(out.c_str(), &first), 0);
  auto stamp = source_stamp(video.string());
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(still_current(out, *stamp));
  auto record = testkit::read_file(out + ".nexil-cache");
  EXPECT_TRUE(record.starts_with("still-v1\n" + stamp->identity() + "\n")) << record;
  ASSERT_TRUE(video_still(video.string(), out, false));
  struct stat again;
  ::stat(out.c_str(), &again);
  EXPECT_EQ(again.st_ino, first.st_ino);  // not rebuilt
  ::chmod(video.c_str(), 0600);           // change time only
  EXPECT_FALSE(still_current(out, *source_stamp(video.string())));
  ASSERT_TRUE(video_still(video.string(), out, false));
  ::stat(out.c_str(), &again);
  // The old still keeps its inode until the rename replaces it, so a rebuilt one must have a
  // different number.
  EXPECT_NE(again.st_ino, first.st_ino);
  // No work directory may remain after either build.
  for (auto& e : fs::directory_iterator(box.root / "cache/sub")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".still-")) << e.path();
  }
}

TEST_F(Still, RefusesWhatCannotBeAStill) {
  testkit::write_file(box.root / "empty.mp4", "");
  fs::create_directory(box.root / "dir.mp4");
  // Resolves to the clip itself, so the output has the source's device and inode.
  fs::create_symlink(video, box.root / "link.jpg");
  const struct {
    fs::path source, output;
    const char* error;
  } cases[] = {
      {box.root / "empty.mp4", box.root / "o1.jpg", "empty media"},
      {box.root / "dir.mp4", box.root / "o2.jpg", "not a regular file"},
      {video, box.root / "link.jpg", "media output would overwrite its source"},
      {box.root / "missing.mp4", box.root / "o3.jpg", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = video_still(c.source.string(), c.output.string(), false);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error().text, c.error);
  }
  // Not a video at all: neither magick (absent here) nor ffmpeg makes a frame.
  testkit::write_file(box.root / "junk.mp4", "not a video");
  // The .mp4 name sends it to ffmpeg, first with the seek and then without; both tries must fail
  // to give this error.
  auto junk = video_still((box.root / "junk.mp4").string(), (box.root / "o4.jpg").string(), false);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().text, "cannot extract media still");
  EXPECT_FALSE(fs::exists(box.root / "o4.jpg"));
}

// The threads share a process id, so the lock and the time in the work directory's name keep them
// apart. Every call must succeed, whether it built the still or found it made.
TEST_F(Still, ConcurrentMakersOfOneStillBuildItOnce) {
  std::string out = (box.root / "shared.jpg").string();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { ok += video_still(video.string(), out, false).has_value(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_TRUE(still_current(out, *source_stamp(video.string())));
}

}  // namespace
}  // namespace accel::thumbgen
