/*
 * Runs whole downloads against a local HTTP server and mirror files, then checks the error text,
 * the bytes left on disk, the requests made and the waits taken. The Download fixture gives each
 * test a fresh sandbox holding one small payload and its digest. The server's request list shows
 * how many attempts were made, and the sleep log, where test hooks are built in, shows the pauses
 * between them. After each of its tests the fixture also checks that no helper child is left. The
 * last two tests stand apart: one needs a TLS server, the other only a reader in memory.
 */
#include "nexil/prebuilt/http.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/hooks.h"
#include "base/sha256.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Children of this process running (or left unreaped) as the HTTP helper.
int helpersLeft() {
  int n = 0;
  // The kernel lists children under the thread that started them, so every thread of the process
  // has to be asked.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream children(testkit::read_file(task.path() / "children"));
    for (std::string pid; children >> pid;) {
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      // Adds 1 for a match. The helper sets this name itself; run from a memory file it would
      // carry another.
      n += std::getline(comm, name) && name == "nexil-fetch";
    }
  }
  return n;
}

std::string hexSum(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : base::sha256(bytes)) {
    // High half first, in lower case: the byte 0xaf becomes "af", the form download compares
    // against.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(box.root / "www");
    fs::create_directories(box.root / "dest");
    testkit::write_file(box.root / "www" / "art.tar.gz", payload);
    ASSERT_GT(server.port(), 0);
    auto r = payload::Root::Open((box.root / "dest").string());
    ASSERT_TRUE(r) << r.error().text;
    dest = std::move(*r);
    // Each retry wait then shows up in the log as a line of milliseconds, such as 1000.
    if (base::kTestHooks) env.set("NEXIL_TEST_SLEEP_LOG", sleeps.c_str());
  }
  // However a request ended, its helper was killed and reaped.
  void TearDown() override { EXPECT_EQ(helpersLeft(), 0); }
  std::string destBytes() const { return testkit::read_file(box.root / "dest" / "art"); }
  // A log that does not exist reads as empty: no wait was recorded.
  std::string slept() const { return fs::exists(sleeps) ? testkit::read_file(sleeps) : ""; }
  // The requests the server saw for one path, whatever the user agent.
  std::size_t hits(const std::string& path) const {
    std::size_t n = 0;
    // The space after the path keeps a longer path with the same beginning from being counted.
    for (const auto& line : server.requests()) n += line.starts_with("GET " + path + " ");
    return n;
  }

  // Members are built in this order and destroyed in reverse: sum reads payload, and the server
  // and the sleep log take their paths from box, so box has to come first and go last.
  testkit::Sandbox box;
  const std::string payload = "archive bytes\n";
  const std::string sum = hexSum(payload);
  testkit::HttpServer server{{.root = box.root / "www", .log = box.root / "access.log"}};
  fs::path sleeps = box.root / "sleeps";
  testkit::ScopedEnv env;
  payload::Root dest;
};

TEST_F(Download, FromTheServerAndFromAMirrorFile) {
  ASSERT_TRUE(download(Context(), dest, server.url("/files/art.tar.gz"), "art", sum));
  EXPECT_EQ(destBytes(), payload);
  // One request means the first attempt was enough; the agent is the helper's default.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /files/art.tar.gz nexil-cli"});
  struct stat st {};
  ASSERT_EQ(::stat((box.root / "dest" / "art").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Both accepted spellings of a local host, then a redirect that stays on http.
  for (std::string url : {"file://" + (box.root / "www" / "art.tar.gz").string(),
                          "file://localhost" + (box.root / "www" / "art.tar.gz").string(),
                          server.url("/redirect?to=/files/art.tar.gz")}) {
    testkit::write_file(box.root / "dest" / "art", std::string(100, 'x'));  // truncated, not appended to
    auto r = download(Context(), dest, url, "art", sum);
    ASSERT_TRUE(r) << url << ": " << r.error().text;
    EXPECT_EQ(destBytes(), payload);
  }
  EXPECT_EQ(slept(), "");
}

TEST_F(Download, AttemptsAndWaitsByFailure) {
  if (!base::kTestHooks) GTEST_SKIP() << "needs the sleep log of NEXIL_TEST_HOOKS";
  const std::string artifact(kErrArtifact);
  struct Case {
    std::string path;
    // The requests the server should see, counting the first.
    std::size_t attempts;
    std::string sleeps;
    std::string error;  // empty: success
  } cases[] = {
      {"/status/404", 1, "", artifact + ": HTTP 404 from 127.0.0.1"},
      {"/status/403", 1, "", artifact + ": HTTP 403 from 127.0.0.1"},
      {"/status/503", 3, "1000\n2000\n", ""},
      {"/status/429", 3, "1000\n2000\n", ""},
      {"/flaky/1/art.tar.gz", 2, "1000\n", ""},
      // A body cut short fails with libcurl's own words, never as an end.
      {"/cut", 3, "1000\n2000\n",
       artifact + ": Get \"" + server.url("/cut") + "\": transfer closed with 990 bytes remaining to read"},
  };
  for (const auto& c : cases) {
    // Each case must see only its own waits. The request count needs no such reset, since each
    // path appears once in the table.
    fs::remove(sleeps);
    auto r = download(Context(), dest, server.url(c.path), "art", sum);
    EXPECT_EQ(hits(c.path), c.attempts) << c.path;
    EXPECT_EQ(slept(), c.sleeps) << c.path;
    // The one row that ends in success: its first request fails and its second is served, hence
    // two attempts and a single wait of 1000.
    if (c.path.starts_with("/flaky")) {
      EXPECT_TRUE(r) << r.error().text;
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(isArtifact(r.error())) << c.path;
    EXPECT_TRUE(r.error().text.starts_with(artifact + ": ")) << r.error().text;
    // The 503 and 429 rows leave the text empty, which skips only this exact comparison; they had
    // to fail above like the others.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().text, c.error);
    }
  }

  // 5xx and 429 say the server is at fault.
  fs::remove(sleeps);
  auto busy = download(Context(), dest, server.url("/status/503"), "art", sum);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().text.find("127.0.0.1"), std::string::npos) << busy.error().text;

  fs::remove(sleeps);
  // A refused connection yields no status at all, yet is retried like a 503: three attempts, two
  // waits.
  auto refused = download(Context(), dest, "http://127.0.0.1:1/art", "art", sum);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isArtifact(refused.error()));
  EXPECT_EQ(slept(), "1000\n2000\n");
}

TEST_F(Download, ChecksumMismatchIsNotRetriedAndKeepsTheBytes) {
  auto r = download(Context(), dest, server.url("/files/art.tar.gz"), "art", std::string(64, '0'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "could not download or verify the pinned artifact: checksum mismatch");
  EXPECT_TRUE(isArtifact(r.error()));
  // The mismatch returns from inside the retry loop, before the retryable flag is looked at, so
  // the server is asked once.
  EXPECT_EQ(hits("/files/art.tar.gz"), 1u);
  EXPECT_EQ(destBytes(), payload);
  // An upper-case pin is not the digest's form: compared byte for byte.
  std::string upper = sum;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(download(Context(), dest, server.url("/files/art.tar.gz"), "art", upper));
}

TEST_F(Download, RefusedSources) {
  fs::path fifo = box.root / "www" / "pipe";
  // Nothing ever writes to this pipe, so a blocking open of it would hang; the five second bound
  // below would expose that.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string file = (box.root / "www" / "art.tar.gz").string();
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"ftp://127.0.0.1/art", "unsupported runtime download URL"},
      {"file://elsewhere" + file, "unsupported runtime download URL"},
      {"file://" + file + "?x=1", "unsupported runtime download URL"},
      {"file://" + file + "?", "unsupported runtime download URL"},
      {"file://" + file + "#top", "unsupported runtime download URL"},
      {"file:relative/art", "expected an absolute mirror file"},
      {"file://" + fifo.string(), "not a regular mirror file"},
      {"file://" + (box.root / "www").string(), "not a regular mirror file"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto r = download(Context(), dest, c.url, "art", sum);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().text, std::string(kErrArtifact) + ": " + c.error) << c.url;
    EXPECT_TRUE(isArtifact(r.error()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.url;
  }
  // Every source in the table is refused as not retryable, so no wait was logged.
  EXPECT_EQ(slept(), "");

  // A redirect may lead only to http or https.
  auto r = download(Context(), dest, server.url("/redirect?to=file://" + file), "art", sum);
  ASSERT_FALSE(r);
  EXPECT_TRUE(isArtifact(r.error()));
  EXPECT_NE(destBytes(), payload);

  // Only the failure to create the destination is not the artifact's.
  auto create = download(Context(), dest, server.url("/files/art.tar.gz"), "no/such/dir/art", sum);
  ASSERT_FALSE(create);
  EXPECT_FALSE(isArtifact(create.error()));
  EXPECT_TRUE(create.error().missing());
  // The refused redirect is a transport failure, tried three times; the
  // failed create asked the server nothing.
  EXPECT_EQ(server.requests().size(), 3u);

  // A link as the final name has to be refused: opening through it would truncate the mirror file
  // it points to, which the last check reads back.
  fs::create_symlink(file, box.root / "dest" / "link");
  auto link = download(Context(), dest, server.url("/files/art.tar.gz"), "link", sum);
  ASSERT_FALSE(link);
  EXPECT_FALSE(isArtifact(link.error()));
  EXPECT_EQ(testkit::read_file(file), payload);
}

TEST_F(Download, AnUnvouchedDownloadFollowsNoRedirectToPlainHttp) {
  // Both the first URL and the hop's target are plain http, so the two calls below differ only in
  // the redirect rule.
  std::string hop = server.url("/redirect?to=" + server.url("/files/art.tar.gz"));
  EXPECT_TRUE(download(Context(), dest, hop, "art", sum));
  auto plain = download(Context(), dest, hop, "art", sum, Redirects::HTTPSOnly);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(isArtifact(plain.error()));
  // The first request itself may be plain http: the caller vouches for it.
  EXPECT_TRUE(download(Context(), dest, server.url("/files/art.tar.gz"), "art", sum, Redirects::HTTPSOnly));
}

TEST_F(Download, AHelperThatCannotStartFailsHttpAtOnceAndLeavesMirrorsAlone) {
  fs::path notAProgram = box.root / "not-a-program";
  // A file that opens but is no executable format, so it is the exec that fails.
  testkit::write_file(notAProgram, "plain text\n");
  std::string url = server.url("/files/art.tar.gz");
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      // What a machine without libcurl does to the helper.
      {NEXIL_FETCH_ABSENT, "cannot load libcurl.so.4: libnexil-absent-curl.so.4: cannot open shared object file: "
                           "No such file or directory"},
      // As a kernel that refuses to run memory files answers, the exec fails.
      {notAProgram.string(), "cannot start the HTTP helper: exec: exec format error"},
  };
  // A file URL is read in this process, so it has to work even while the helper cannot start.
  std::string mirror = "file://" + (box.root / "www" / "art.tar.gz").string();
  for (const auto& c : cases) {
    detail::fetchProgram = c.program.c_str();
    auto failed = download(Context(), dest, url, "art", sum);
    auto fromMirror = download(Context(), dest, mirror, "art", sum);
    // Reset before the assertions: a failed ASSERT returns from the test, and the pointer would
    // then outlive the string it points into and reach later tests.
    detail::fetchProgram = nullptr;

    ASSERT_FALSE(failed) << c.program;
    EXPECT_TRUE(isArtifact(failed.error()));
    EXPECT_EQ(failed.error().text, std::string(kErrArtifact) + ": Get \"" + url + "\": " + c.error);
    // A helper that cannot start is not retried, so there is no wait, and the server below has
    // heard nothing.
    EXPECT_EQ(slept(), "") << c.program;
    EXPECT_TRUE(server.requests().empty()) << c.program;
    EXPECT_TRUE(fromMirror) << fromMirror.error().text;
  }

  // The failure is not kept: the real helper serves the next request.
  auto r = download(Context(), dest, url, "art", sum);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(destBytes(), payload);
}

TEST_F(Download, CancellingDuringTheWaitEndsAtOnce) {
  env.set("NEXIL_TEST_SLEEP_LOG", nullptr);  // a real wait, cut short
  Context ctx;
  std::thread canceller([&] {
    // The 503 comes back quickly, so 200 ms should fall inside the first wait of one second.
    std::this_thread::sleep_for(200ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = download(ctx, dest, server.url("/status/503"), "art", sum);
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the first ASSERT: returning early with a joinable thread would terminate the
  // process.
  canceller.join();
  ASSERT_FALSE(r);
  // Shorter than the one second wait, so a cancel noticed only after the wait would fail here.
  EXPECT_LT(took, 900ms);
  // The context's error takes the place of the 503 that led to the wait.
  EXPECT_EQ(r.error().text, std::string(kErrArtifact) + ": context canceled");
  EXPECT_TRUE(isArtifact(r.error()));
  EXPECT_TRUE(r.error().canceled());
  EXPECT_EQ(hits("/status/503"), 1u);
}

TEST_F(Download, AStalledReplyEndsWithTheContext) {
  // The deadline covers the whole download, so it runs out while the first reply is still pending.
  Context ctx = Context().withTimeout(300ms);
  auto start = std::chrono::steady_clock::now();
  auto r = download(ctx, dest, server.url("/stall"), "art", sum);
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(isArtifact(r.error()));
  // The artifact wrapping must not hide that the deadline was the cause.
  EXPECT_TRUE(r.error().deadlineExceeded()) << r.error().text;
  EXPECT_EQ(hits("/stall"), 1u);  // an ended context is not retried
}

TEST_F(Download, ABodyOverOneGibibyteIsRefused) {
  // 1073741825 bytes, the smallest size that is refused.
  const std::uint64_t over = (std::uint64_t{1} << 30) + 1;
  std::string path = "/big/" + std::to_string(over);
  auto r = download(Context(), dest, server.url(path), "art", sum);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, std::string(kErrArtifact) + ": runtime archive is too large");
  // The opener had called the body retryable; the size check withdraws that, so there is one
  // request.
  EXPECT_EQ(hits(path), 1u);
  // A refused download leaves its bytes behind, here more than a gibibyte.
  fs::remove(box.root / "dest" / "art");
}

TEST(Https, ASelfSignedCertificateIsRefusedUnlessTrusted) {
  testkit::Sandbox box;
  fs::path cert = box.root / "cert.pem", key = box.root / "key.pem";
  // The certificate names the address as a subject alternative name because the host check
  // compares an IP address with those entries.
  auto made = box.run("/usr/bin/openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out", cert.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  fs::create_directories(box.root / "www");
  testkit::write_file(box.root / "www" / "a", "tls bytes");
  testkit::HttpServer server({.root = box.root / "www", .cert = cert, .key = key});
  ASSERT_GT(server.port(), 0);
  auto dest = payload::Root::Open(box.root.string());
  ASSERT_TRUE(dest);
  testkit::ScopedEnv env;
  // Clears a value inherited from the caller's environment, which might name other CA
  // certificates.
  env.set("SSL_CERT_FILE", nullptr);
  if (base::kTestHooks) env.set("NEXIL_TEST_SLEEP_LOG", (box.root / "sleeps").c_str());

  auto refused = download(Context(), *dest, server.url("/files/a"), "got", hexSum("tls bytes"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isArtifact(refused.error()));
  EXPECT_NE(refused.error().text.find(server.url("/files/a")), std::string::npos) << refused.error().text;

  // The helper passes this file to libcurl as its CA file, and a self-signed certificate is its
  // own issuer. URL and digest stay the same, so trust alone decides the outcome.
  env.set("SSL_CERT_FILE", cert.c_str());
  auto trusted = download(Context(), *dest, server.url("/files/a"), "got", hexSum("tls bytes"));
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(testkit::read_file(box.root / "got"), "tls bytes");
}

TEST(ContextReader, AsksTheContextBeforeEveryRead) {
  // Reports no end and no error of its own, so only the context can stop the reading.
  struct Endless : Reader {
    int reads = 0;
    std::expected<std::size_t, Error> read(char* buf, std::size_t n) override {
      ++reads;
      std::fill_n(buf, n, 'x');
      return n;
    }
  } inner;
  Context ctx;
  contextReader r(ctx, inner);
  char buf[8];
  ASSERT_TRUE(r.read(buf, sizeof buf));
  ctx.cancel();
  auto after = r.read(buf, sizeof buf);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text, "context canceled");
  // Still 1: the second call was turned away before it reached the inner reader.
  EXPECT_EQ(inner.reads, 1);
}

}  // namespace
}  // namespace nexil::prebuilt
