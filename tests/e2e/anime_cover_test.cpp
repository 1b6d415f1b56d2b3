// `__anime-cover URL DIR` with the real prlimit, curl and ImageMagick 6
// against the HTTPS test peer, and stand-ins of curl for the limits.
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/testkit/http_server.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The digest by the real sha256sum, not by the code under test.
std::string hexSum(const std::string& text) {
  // The text goes in as "$1", so the shell never parses quotes or dollar signs in a URL, and
  // printf %s adds no newline that would change the digest.
  auto r = testkit::run_process("/bin/sh", {"sh", "-c", "printf %s \"$1\" | sha256sum", "sh", text}, {}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  // sha256sum prints 64 hex digits, then blanks and a file name; only the digits are kept.
  return r.out.substr(0, 64);
}

// A name of the cache's pattern for the n-th made-up cover.
std::string coverName(int n) {
  // Eight hex digits and the closing NUL. With the 56 letters they give the 64 characters of a
  // digest: n = 1 ends in "00000001".
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08x", n);
  return std::string(56, 'c') + tail + ".png";
}

void age(const fs::path& p, long seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// Whole seconds since the last modification, the counterpart of age(). Fractions are dropped, so
// callers compare with a wide margin.
long ageOf(const fs::path& p) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return now.tv_sec - testkit::lstat_of(p).st_mtim.tv_sec;
}

// The source images are made once and shared by the suite, while each test gets its own sandbox,
// certificate, server and cache path. The server is declared after box and is therefore destroyed
// before it.
class AnimeCover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The covers, made once by ImageMagick itself.
    images = new fs::path(fs::temp_directory_path() / ("nexil-covers-" + std::to_string(getpid())));
    // The process id in the name keeps test processes that run side by side out of each other's
    // images.
    fs::create_directories(*images);
    // The sizes pick the outcome: wide.jpg must shrink, small.png already fits, and anim.gif is
    // small so that only its format can be refused. long.png exceeds the 4096 width limit;
    // huge.png stays below it on both sides, yet is refused for its 3000 x 3000 pixels.
    struct Make {
      std::string name;
      V words;
    } makes[] = {
        {"wide.jpg", {"-size", "1024x768", "gradient:red-blue"}},
        {"small.png", {"-size", "300x200", "xc:green"}},
        {"cover.webp", {"-size", "640x480", "xc:orange"}},
        {"anim.gif", {"-size", "20x20", "xc:red"}},
        {"long.png", {"-size", "5000x10", "xc:white"}},
        {"huge.png", {"-size", "3000x3000", "xc:black"}},
    };
    for (const auto& m : makes) {
      V args = m.words;
      args.push_back((*images / m.name).string());
      auto r = testkit::run_process("/usr/bin/convert", [&] {
        V argv = {"convert"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }(), {{"PATH", "/usr/bin:/bin"}}, {});
      // A failed assertion returns from the set-up at once, so later images and vector.svg are
      // then not written.
      ASSERT_EQ(r.status, 0) << "/usr/bin/convert is missing or failed (install imagemagick): " << r.err;
    }
    testkit::write_file(*images / "vector.svg",
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" "
                        "height=\"10\"/></svg>\n");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*images);
    delete images;
  }
  void SetUp() override {
    // The certificate has to exist before the server, which is given its paths.
    cert = testkit::makeCertificate(box.root);
    server.emplace(testkit::HttpServerOptions{.root = *images, .log = box.root / "access.log", .cert = cert.cert,
                                              .key = cert.key});
    ASSERT_GT(server->port(), 0);
    // The curl command line names no CA file, so curl learns from this variable to accept the
    // server's certificate.
    box.env["CURL_CA_BUNDLE"] = cert.cert.string();
    // Not the system's PATH: only the fakes and Debian's own programs.
    box.env["PATH"] = box.bin.string() + ":/usr/bin:/bin";
    // Only named here, not created: the first test checks the mode of the directory as the command
    // makes it.
    cache = box.root / "cache" / "covers";
  }
  testkit::Result cover(const std::string& url, const fs::path& dir) {
    return box.run("nexil", {"__anime-cover", url, dir.string()});
  }
  std::string url(const std::string& name) const { return server->url("/files/" + name); }
  // The name is the digest of the whole URL text, and it ends in .png whatever the source format
  // was.
  fs::path cached(const std::string& u) const { return cache / (hexSum(u) + ".png"); }
  // The status is not checked here; a failed identify shows up as output that differs from the
  // expected "PNG 512 384".
  std::string identify(const fs::path& p) {
    auto r = box.run("/usr/bin/identify", {"-format", "%m %w %h", p.string()});
    return r.out;
  }
  // A cache that was never created passes, since a refused request need not make one.
  void noWorkLeft() {
    if (!fs::exists(cache)) return;
    for (const auto& e : fs::directory_iterator(cache))
      EXPECT_FALSE(e.path().filename().string().starts_with(".cover-")) << e.path();
  }

  static fs::path* images;
  testkit::Sandbox box;
  testkit::Certificate cert;
  std::optional<testkit::HttpServer> server;
  fs::path cache;
};

fs::path* AnimeCover::images = nullptr;

TEST_F(AnimeCover, ConvertsOnceAndAnswersFromTheCacheAfter) {
  const std::string u = url("wide.jpg");
  auto r = cover(u, cache);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, cached(u).string() + "\n");
  // The longer side sets the scale: 1024 becomes 512, so 768 becomes 768 * 512 / 1024 = 384.
  EXPECT_EQ(identify(cached(u)), "PNG 512 384");
  EXPECT_EQ(testkit::lstat_of(cache).st_mode & 0777, testkit::under_umask(0755));
  noWorkLeft();

  // A hit touches nothing but the file's times: no download, no tool.
  age(cached(u), 3600);
  // Each fake leaves a trace in "ran" and fails, so a hit that called one would be noticed either
  // way.
  for (const char* p : {"curl", "convert", "magick", "prlimit"}) {
    testkit::script_fake(box.bin / p, "#!/bin/sh\necho \"$0\" >> \"" + (box.root / "ran").string() + "\"\nexit 1\n");
  }
  auto hit = cover(u, cache);
  EXPECT_EQ(hit.status, 0) << hit.err;
  EXPECT_EQ(hit.out, r.out);
  // The file was just aged by an hour, so a small age proves that the hit renewed its time.
  // Pruning goes by that time, which keeps covers in use.
  EXPECT_LT(ageOf(cached(u)), 60);
  EXPECT_FALSE(fs::exists(box.root / "ran"));

  auto small = cover(url("small.png"), cache);
  // This cover is not cached yet, so its failure proves that the fakes really are found. It also
  // writes "ran", so the check above has to come first.
  ASSERT_EQ(small.status, 1);  // the fakes now stand in the way
  for (const char* p : {"curl", "convert", "magick", "prlimit"}) fs::remove(box.bin / p);
  small = cover(url("small.png"), cache);
  ASSERT_EQ(small.status, 0) << small.err;
  // An image that fits within 512x512 is not enlarged.
  EXPECT_EQ(identify(cached(url("small.png"))), "PNG 300 200");
  auto webp = cover(url("cover.webp"), cache);
  ASSERT_EQ(webp.status, 0) << webp.err;
  EXPECT_EQ(identify(cached(url("cover.webp"))), "PNG 512 384");
}

TEST_F(AnimeCover, RefusesWhatItMustNotConvert) {
  struct Case {
    std::string url;
    std::string dir;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1/files/wide.jpg", cache.string(), "expected HTTPS cover URL and cache directory"},
      {"https:///files/wide.jpg", cache.string(), "expected HTTPS cover URL and cache directory"},
      {url("wide.jpg"), "", "expected HTTPS cover URL and cache directory"},
      {url("anim.gif"), cache.string(), "unsupported cover format"},
      {url("vector.svg"), cache.string(), "unsupported cover format"},
      // ImageMagick's own width limit already refuses to read its size.
      {url("long.png"), cache.string(), "cover dimensions unavailable: exit status 1"},
      {url("huge.png"), cache.string(), "cover dimensions exceed limits"},
      {url("missing.png"), cache.string(), "cover download failed: exit status 22"},
  };
  for (const auto& c : cases) {
    auto r = box.run("nexil", {"__anime-cover", c.url, c.dir});
    EXPECT_EQ(r.status, 1) << c.url;
    EXPECT_EQ(r.err, "nexil anime cover: " + c.error + "\n") << c.url;
    EXPECT_EQ(r.out, "");
    noWorkLeft();
  }
  // None, one and three operands: a wrong count gives status 2 and no message, unlike the status 1
  // and message for bad values above.
  for (const V& words : {V{}, V{"a"}, V{"a", "b", "c"}}) {
    V args = {"__anime-cover"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = box.run("nexil", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
  }
  // Only pngs named by a digest count, and the cache holds none of these.
  if (fs::exists(cache)) {
    for (const auto& e : fs::directory_iterator(cache)) ADD_FAILURE() << e.path();
  }
}

TEST_F(AnimeCover, TheDownloadRunsUnderItsLimits) {
  const std::string u = "https://covers.example/a.jpg";
  // The exact command line, seen by a curl that refuses.
  testkit::script_fake(box.bin / "curl", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (box.root / "curl-args").string() +
                                             "\"\nulimit -f > \"" + (box.root / "curl-fsize").string() + "\"\nexit 6\n");
  auto r = cover(u, cache);
  EXPECT_EQ(r.err, "nexil anime cover: cover download failed: exit status 6\n");
  auto args = testkit::split_lines(testkit::read_file(box.root / "curl-args"));
  ASSERT_FALSE(args.empty());
  // The list ends in the output path, "--" and the URL, so the third from the end is the path. Its
  // full name is not known beforehand, so its prefix is checked and the value reused in the
  // expected list.
  std::string input = args[args.size() - 3];
  EXPECT_TRUE(input.starts_with(cache.string() + "/.cover-")) << input;
  // curl honours -q only as its first argument, and "--" keeps the URL from being read as an
  // option. 8388608 is 8 * 1024 * 1024.
  EXPECT_EQ(args, (V{"-q", "-fsSL", "--proto", "=https", "--proto-redir", "=https", "--max-redirs", "3",
                     "--connect-timeout", "4", "--max-time", "12", "--max-filesize", "8388608", "-o", input, "--", u}));
  EXPECT_EQ(testkit::read_file(box.root / "curl-fsize"), "16384\n");  // 8 MiB in blocks of 512 bytes
  noWorkLeft();

  // One byte over the limit never reaches the cache.
  testkit::script_fake(box.bin / "curl",
                       "#!/bin/sh\nwhile [ \"$1\" != -o ]; do shift; done\nhead -c 8388609 /dev/zero > \"$2\"\n");
  r = cover(u, cache);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("nexil anime cover: ")) << r.err;
  EXPECT_FALSE(fs::exists(cached(u)));
  noWorkLeft();

  // A download that stalls is killed at its limit, shortened here.
  testkit::script_fake(box.bin / "curl", "#!/bin/sh\nsleep 30\n");
  box.env["NEXIL_TEST_ACTION_LIMIT_MS"] = "1000";
  auto start = std::chrono::steady_clock::now();
  r = cover(u, cache);
  // Ten seconds leave a slow machine room beyond the one-second limit, yet stay well below the 30
  // seconds of sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.err, "nexil anime cover: cover download failed: signal: killed\n");
  noWorkLeft();
}

TEST_F(AnimeCover, MagickIsPreferredWhenPresent) {
  const std::string log = (box.root / "magick-log").string();
  // Logs one line per call, with a space after each argument and newlines inside arguments turned
  // into "~", then hands over to the real convert so that the request can succeed.
  testkit::script_fake(box.bin / "magick", "#!/bin/sh\nprintf '%s ' \"$@\" | tr '\\n' '~' >> \"" + log +
                                               "\"\necho >> \"" + log + "\"\nexec /usr/bin/convert \"$@\"\n");
  auto r = cover(url("small.png"), cache);
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = testkit::split_lines(testkit::read_file(log));
  // The first call only measures the image, the second makes the thumbnail.
  ASSERT_EQ(lines.size(), 2u);
  const std::string limits =
      "-limit memory 96MiB -limit map 0 -limit disk 0 -limit width 4096 -limit height 4096 -limit thread 1 ";
  // The limits stand before the input because ImageMagick works through its arguments in order.
  // The "PNG:" prefix fixes the decoder instead of leaving the choice to the file's content.
  EXPECT_TRUE(lines[0].starts_with(limits + "-ping PNG:" + cache.string() + "/.cover-")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/input[0] -format %w %h~ info: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(limits + "PNG:" + cache.string() + "/.cover-")) << lines[1];
  // "[0]" takes the first frame and ">" only ever shrinks. -auto-orient precedes -strip, which
  // would remove the orientation tag it needs.
  EXPECT_NE(lines[1].find("/input[0] -auto-orient -thumbnail 512x512> -strip PNG:" + cache.string() + "/.cover-"),
            std::string::npos)
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with("/thumb.png ")) << lines[1];
}

TEST_F(AnimeCover, TheCacheKeepsTheNewestAndForgetsTheUnused) {
  fs::create_directories(cache);
  // 256 earlier covers, one a minute; the oldest goes when one more comes.
  for (int i = 0; i < 256; ++i) {
    fs::path p = cache / coverName(i);
    testkit::write_file(p, "x");
    // Ages run from 600 + 60 * 256 = 15960 seconds for cover 0 down to 660 for cover 255, so cover
    // 0 can go only because of the count.
    age(p, 600 + 60 * (256 - i));
  }
  fs::path oldest = cache / coverName(0);
  fs::path stale = cache / coverName(999);
  testkit::write_file(stale, "x");
  age(stale, 31L * 24 * 3600);
  // Older than the stale cover and also a .png, but not named by a digest, so pruning must leave
  // it.
  fs::path other = cache / "notes.png";
  testkit::write_file(other, "x");
  age(other, 40L * 24 * 3600);
  // An old work directory must survive as well, which is why this test does not call noWorkLeft().
  fs::create_directories(cache / ".cover-left");
  age(cache / ".cover-left", 40L * 24 * 3600);

  auto r = cover(url("small.png"), cache);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(cache / coverName(1)));
  EXPECT_TRUE(fs::exists(cached(url("small.png"))));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(cache / ".cover-left"));
  std::size_t covers = 0;
  // 64 digits and ".png" make 68 characters, so notes.png and .cover-left are not counted.
  for (const auto& e : fs::directory_iterator(cache)) covers += e.path().filename().string().size() == 68;
  // Covers 1 to 255 and the new one; cover 0 and the stale one are gone.
  EXPECT_EQ(covers, 256u);
}

TEST_F(AnimeCover, TwoRequestsForOneCoverBothSucceed) {
  const std::string u = url("wide.jpg");
  testkit::Result a, b;
  // Each request fills its own result, and a is read only after the join. Whichever finishes
  // first, both must print the same path.
  std::thread first([&] { a = cover(u, cache); });
  b = cover(u, cache);
  first.join();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(identify(cached(u)), "PNG 512 384");
  noWorkLeft();
}

}  // namespace
