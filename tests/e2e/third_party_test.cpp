// `nexil cli third-party` as the setup script runs it: the argument forms,
// and real downloads from a local HTTP server whose access log shows what
// was fetched again and what was not.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/testkit/http_server.h"
#include "tests/testkit/sha256sum.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::Result;

// Members are built in declaration order, and both served and server take their paths from box, so
// box has to stay first and served before server. All of them exist before SetUp runs, which means
// the server is built before the directory it serves is created.
class ThirdParty : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running. The archives carry file times, so
  // their digests differ between runs; the tests therefore compute each digest with sha256sum and
  // never write one down.
  void SetUp() override {
    fs::create_directories(served);
    testkit::write_file(served / "tool", "#!/bin/sh\necho tool\n");
    testkit::write_file(box.root / "pack/fonts/Other.ttf", "other font\n");
    testkit::write_file(box.root / "pack/fonts/Shell.ttf", "shell font\n");
    testkit::write_file(box.root / "pack/README", "readme\n");
    // With -C the member names are relative: "README" and "fonts/Shell.ttf". Two fonts go in, so
    // that a font request has something to choose between.
    Result r = box.run("/usr/bin/tar", {"-czf", (served / "pack.tar.gz").string(), "-C", (box.root / "pack").string(),
                                        "fonts", "README"});
    ASSERT_EQ(r.status, 0) << r.err;
    testkit::write_file(box.root / "proj-1.0/src/main.c", "int main(void) { return 0; }\n");
    r = box.run("/usr/bin/tar", {"-cJf", (served / "proj.tar.xz").string(), "-C", box.root.string(), "proj-1.0"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(server.port(), 0);
  }


  // Puts the two command words in front, so a test writes just the form and its arguments. It
  // returns after the program has ended, and a test that wants two runs at once needs a thread for
  // each.
  Result cli(const V& args, testkit::RunOptions opts = {}) const {
    V all = {"cli", "third-party"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }

  std::string url(const std::string& name) const { return server.url("/files/" + name); }
  // Counts the requests logged since the fixture was built. It is never reset, so the expected
  // numbers within one test add up.
  std::size_t downloads() const { return server.requests().size(); }

  testkit::Sandbox box;
  fs::path served = box.root / "served";
  testkit::HttpServer server{{.root = served, .log = box.root / "access.log"}};
};

// Each row is refused before anything is fetched or written. "u" is no usable URL, which does not
// matter because the refusal comes first.
TEST_F(ThirdParty, ArgumentForms) {
  // Sixty-four hex digits have the form of a digest, so a row that uses it fails for the argument
  // it is about and not for the checksum.
  const std::string sum(64, 'a');
  const std::string usage =
      "third-party: expected file URL SHA256 TARGET [MEMBER [MEMBER_SHA256]], font URL SHA256 TARGET CONTENT_SHA256, "
      "archive URL SHA256 TARGET STRIP or binary NAME VERSION URL SHA256 [MEMBER]\n";
  const std::string abs = (box.root / "x").string();
  struct Case {
    V args;
    int status;
    std::string err;
  };
  // The strip counts fall into two groups. "1.0", an empty text and a twenty-digit number beyond
  // 64 bits are not read as numbers and give status 2. "-1" and 4294967296, one more than 32
  // unsigned bits hold, are read as numbers and then refused as a request with status 1.
  const Case cases[] = {
      {{}, 2, usage},
      {{"--probe", "extra"}, 2, usage},
      {{"font", "u", sum, abs}, 2, usage},
      {{"font", "u", sum, abs, sum, "extra"}, 2, usage},
      {{"file", "u", sum}, 2, usage},
      {{"file", "u", sum, abs, "m", sum, "extra"}, 2, usage},
      {{"archive", "u", sum, abs}, 2, usage},
      {{"binary", "tool", "1.0", "u"}, 2, usage},
      {{"unknown", "u", sum, abs}, 2, usage},
      {{"archive", "u", sum, abs, "1.0"}, 2, "third-party: invalid archive strip count\n"},
      {{"archive", "u", sum, abs, ""}, 2, "third-party: invalid archive strip count\n"},
      {{"archive", "u", sum, abs, "-1"}, 1, "third-party: invalid source archive request\n"},
      {{"archive", "u", sum, abs, "4294967296"}, 1, "third-party: invalid source archive request\n"},
      {{"archive", "u", sum, abs, "99999999999999999999"}, 2, "third-party: invalid archive strip count\n"},
      {{"binary", "../evil", "1.0", "u", sum}, 2, "third-party: invalid binary name\n"},
      {{"binary", "a:b", "1.0", "u", sum}, 2, "third-party: invalid binary name\n"},
      {{"binary", ".hidden", "1.0", "u", sum}, 2, "third-party: invalid binary name\n"},
      {{"binary", "a/b", "1.0", "u", sum}, 2, "third-party: invalid binary name\n"},
      {{"binary", "a(b)", "1.0", "u", sum}, 2, "third-party: invalid binary name\n"},
      {{"file", "u", sum, "relative/target"}, 1, "third-party: invalid verified file request\n"},
      {{"file", "u", "ABC", abs}, 1, "third-party: invalid verified file request\n"},
      {{"file", "u", sum, abs, "../m"}, 1, "third-party: invalid archive member\n"},
  };
  // These checks are not fatal, so one bad row does not hide the rest, and the printed arguments
  // tell which row it was.
  for (const Case& c : cases) {
    Result r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
  }
  EXPECT_EQ(downloads(), 0u);
  EXPECT_FALSE(fs::exists(abs));

  Result r = cli({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "third-party-v1\n");

  // A name with every character the rule allows is taken (and fails only
  // at the download here).
  r = cli({"binary", "tool+1_a.b@c-d", "1.0", url("missing"), sum});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("third-party: ")) << r.err;
  // The directory is there although the download failed: the name was accepted and the place
  // prepared before the fetch.
  EXPECT_TRUE(fs::is_directory(box.home / ".local/bin"));
}

// Follows one program through a first install, a repeat that has nothing to do, and a clash with a
// file the command did not install.
TEST_F(ThirdParty, BinaryInstallsOnceIntoTheDefaultBinHomeWithMarkerAndReceipt) {
  const std::string sum = testkit::sha256sum(served / "tool");
  testkit::RunOptions opts;
  // With both variables taken out, the paths have to come from the fallbacks under the home
  // directory, which the expectations spell out.
  opts.env["XDG_BIN_HOME"] = std::nullopt;
  opts.env["XDG_DATA_HOME"] = std::nullopt;
  Result r = cli({"binary", "tool+1", "2.5", url("tool"), sum}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const fs::path target = box.home / ".local/bin/tool+1";
  const fs::path marker = box.home / ".local/share/nexil/providers/tool+1";
  EXPECT_EQ(testkit::read_file(target), "#!/bin/sh\necho tool\n");
  // The program's mode is exactly 0755 whatever the umask is, while the marker's mode below goes
  // through the umask.
  EXPECT_EQ(testkit::lstat_of(target).st_mode & 07777, 0755u);
  EXPECT_EQ(testkit::read_file(marker), "2.5:" + sum + "\n");
  EXPECT_EQ(testkit::lstat_of(marker).st_mode & 07777, testkit::under_umask(0644));
  // Without a member the download itself is the installed content, so SHA256 and ContentSHA256
  // hold the same digest and Member is empty.
  EXPECT_EQ(testkit::read_file(marker.string() + ".json"),
            "{\"SHA256\":\"" + sum + "\",\"Member\":\"\",\"ContentSHA256\":\"" + sum + "\",\"Target\":\"" +
                target.string() + "\"}\n");
  EXPECT_EQ(downloads(), 1u);

  r = cli({"binary", "tool+1", "2.5", url("tool"), sum}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(downloads(), 1u);

  // A program the user put there is nobody's to replace.
  testkit::write_file(box.bin / "mine", "my own\n", fs::perms(0755));
  // The target is now the directory that already holds "mine", for which no marker exists. The
  // unchanged count shows that the refusal comes before any download.
  opts.env["XDG_BIN_HOME"] = box.bin.string();
  r = cli({"binary", "mine", "1", url("tool"), sum}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "third-party: preserving unowned provider executable: " + (box.bin / "mine").string() + "\n");
  EXPECT_EQ(testkit::read_file(box.bin / "mine"), "my own\n");
  EXPECT_EQ(downloads(), 1u);
}

// The digest on the command line is that of the archive and can't be compared with the installed
// README. The second run needs the content digest kept from the first to know that nothing has
// changed.
TEST_F(ThirdParty, BinaryFromAnArchiveMemberIsCurrentByItsReceipt) {
  const std::string sum = testkit::sha256sum(served / "pack.tar.gz");
  Result r = cli({"binary", "readme", "1", url("pack.tar.gz"), sum, "README"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path target = box.home / ".local/bin/readme";
  EXPECT_EQ(testkit::read_file(target), "readme\n");
  r = cli({"binary", "readme", "1", url("pack.tar.gz"), sum, "README"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(downloads(), 1u);
}

// The download count runs through the whole test: 1 after the file, 2 after the member with a
// checksum, 4 after two runs without one, 5 after the font. A step added in the middle shifts the
// later numbers.
TEST_F(ThirdParty, FilesAndFontsDownloadOnlyWhatIsNotThereYet) {
  const std::string toolSum = testkit::sha256sum(served / "tool");
  const std::string packSum = testkit::sha256sum(served / "pack.tar.gz");
  const std::string fontSum = testkit::sha256sum(box.root / "pack/fonts/Shell.ttf");
  const std::string readmeSum = testkit::sha256sum(box.root / "pack/README");
  const fs::path file = box.data / "things/tool";
  const fs::path member = box.data / "things/README";
  const fs::path font = box.data / "fonts/Shell.ttf";

  // The download itself: fetched once.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(cli({"file", url("tool"), toolSum, file.string()}).status, 0);
  EXPECT_EQ(testkit::read_file(file), "#!/bin/sh\necho tool\n");
  EXPECT_EQ(testkit::lstat_of(file).st_mode & 07777, 0644u);
  EXPECT_EQ(downloads(), 1u);

  // A member with its checksum: fetched once.
  for (int i = 0; i < 2; ++i) {
    // readmeSum describes the extracted file, so the second run can check the target on disk
    // without fetching the archive.
    ASSERT_EQ(cli({"file", url("pack.tar.gz"), packSum, member.string(), "README", readmeSum}).status, 0);
  }
  EXPECT_EQ(testkit::read_file(member), "readme\n");
  EXPECT_EQ(downloads(), 2u);

  // A member without one cannot be known current: fetched every time.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(cli({"file", url("pack.tar.gz"), packSum, member.string(), "README"}).status, 0);
  EXPECT_EQ(downloads(), 4u);

  // A font picked out of the archive by its content: fetched once.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(cli({"font", url("pack.tar.gz"), packSum, font.string(), fontSum}).status, 0);
  // Other.ttf lies in the same archive with different content, so this text shows that the digest
  // picked the right member.
  EXPECT_EQ(testkit::read_file(font), "shell font\n");
  EXPECT_EQ(downloads(), 5u);

  // toolSum is a real digest, but nothing in the pack has it. The archive passes its own check and
  // the search inside it fails, leaving no target.
  Result r = cli({"font", url("pack.tar.gz"), packSum, (box.data / "fonts/None.ttf").string(), toolSum});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "third-party: verified file is absent from archive\n");
  EXPECT_FALSE(fs::exists(box.data / "fonts/None.ttf"));
}

TEST_F(ThirdParty, AWrongDigestPlacesNothing) {
  // The digest of another file is well formed, so it passes the argument checks and fails at the
  // comparison with the downloaded bytes.
  const std::string wrong = testkit::sha256sum(box.root / "pack/README");
  const fs::path file = box.data / "things/tool";
  Result r = cli({"file", url("tool"), wrong, file.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("third-party: ")) << r.err;
  EXPECT_EQ(r.err, "third-party: could not download or verify the pinned artifact: checksum mismatch\n");
  EXPECT_FALSE(fs::exists(file));

  r = cli({"binary", "tool", "1", url("tool"), wrong});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(box.home / ".local/bin/tool"));
  EXPECT_FALSE(fs::exists(box.data / "nexil/providers/tool"));

  const fs::path dir = box.data / "src/pack";
  r = cli({"archive", url("pack.tar.gz"), wrong, dir.string(), "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir));
  // The iterator throws if the parent directory is missing, so this also needs the command to have
  // created it. Any entry counts as a failure, including a half-unpacked directory under a
  // temporary name.
  for (const auto& e : fs::directory_iterator(dir.parent_path())) ADD_FAILURE() << "left behind: " << e.path();
}

// Unlike a file or a binary, an existing archive directory is never taken as current: the same URL
// and digest are refused the second time, and before a download.
TEST_F(ThirdParty, ArchivesUnpackIntoANewDirectoryOnly) {
  const std::string sum = testkit::sha256sum(served / "proj.tar.xz");
  const fs::path dir = box.data / "src/proj";
  // A leading plus sign is accepted in the count, so this means 1.
  Result r = cli({"archive", url("proj.tar.xz"), sum, dir.string(), "+1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(testkit::read_file(dir / "src/main.c"), "int main(void) { return 0; }\n");  // "proj-1.0/" stripped

  r = cli({"archive", url("proj.tar.xz"), sum, dir.string(), "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "third-party: preserving existing archive destination: " + dir.string() + "\n");
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(ThirdParty, TwoRunsForOneTargetTakeTurnsOnItsLock) {
  const std::string sum = testkit::sha256sum(served / "tool");
  const fs::path file = box.data / "things/tool";
  // Opening with O_CREAT makes the lock file but not the directories above it.
  fs::create_directories(file.parent_path());
  // Held here as another run would hold it.
  int fd = ::open((file.parent_path() / ".tool.nexil.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The lock belongs to the open file, not to the process. O_CLOEXEC matters for that reason: a
  // child that inherited the descriptor would keep the lock after the close below, and the runs
  // would wait for themselves.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto first = std::async(std::launch::async, [&] { return cli({"file", url("tool"), sum, file.string()}); });
  auto second = std::async(std::launch::async, [&] { return cli({"file", url("tool"), sum, file.string()}); });
  // Still waiting after 600 ms, with no request logged, means the lock is taken before the
  // download. The checks here must not be fatal: leaving early would skip the close, and the
  // futures' destructors would wait for runs that are still locked out.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(600)), std::future_status::timeout);
  EXPECT_EQ(downloads(), 0u);
  EXPECT_FALSE(fs::exists(file));
  ::close(fd);
  // Closing the descriptor let the lock go. Either run may get it first, so both must succeed and
  // only the total of downloads is fixed.
  Result a = first.get(), b = second.get();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  // Whichever came second found the file in place.
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(testkit::read_file(file), "#!/bin/sh\necho tool\n");
}

}  // namespace
