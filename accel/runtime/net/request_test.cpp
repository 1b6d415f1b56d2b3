/*
 * Runs `request` and `download` through curl against a local HTTP peer, and tests the output
 * parser and header lookup on literal data. The fixture gives each test its own peer and a sandbox
 * directory, where files serve as upload sources, download targets or traps that must stay absent.
 * Download tests check the target after a failure as well as the returned error, since leaving the
 * old file alone is part of the contract.
 */
#include "accel/runtime/net/request.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::net {
namespace {

namespace fs = std::filesystem;

// Roomy limits for tests about something else: 1 MiB and 20 seconds, so that neither should decide
// their outcome.
constexpr Limits kLimits{.max_bytes = 1 << 20, .deadline = std::chrono::seconds(20)};

class Http : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on to use a peer
  // without a port.
  void SetUp() override { ASSERT_GT(peer.port(), 0) << testkit::kPython << " did not start the HTTP peer"; }
  testkit::HttpServer peer;
  testkit::Sandbox box;
};

TEST_F(Http, ResponseCarriesStatusUrlHeadersAndWholeBody) {
  auto r = request(peer.url("/hello"), {}, {}, 5, kLimits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->url, peer.url("/hello"));
  // The body holds the marker text itself: only the last one counts.
  EXPECT_EQ(r->body, "hello\n<nexil-accel-net>not the end\n");
  EXPECT_EQ(r->header("Content-Type"), "text/plain");
  // Of a header received more than once, `header` gives the last value.
  EXPECT_EQ(r->header("x-twice"), "two");
  EXPECT_EQ(r->header("X-Missing"), std::nullopt);
}

TEST_F(Http, ErrorStatusIsAResponseButFailsADownload) {
  auto r = request(peer.url("/status/404"), {}, {}, 5, kLimits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "status body 404");

  // The target exists beforehand, so the check below shows that a failed download neither replaces
  // nor truncates it.
  fs::path target = box.root / "page";
  testkit::write_file(target, "old contents");
  auto d = download(peer.url("/status/404"), {}, target.string(), 5, kLimits);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("404"), std::string::npos) << d.error();
  EXPECT_EQ(testkit::read_file(target), "old contents");
}

TEST_F(Http, RedirectsAreFollowed) {
  auto r = request(peer.url("/redirect?to=/hello"), {}, {}, 5, kLimits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->url, peer.url("/hello"));

  fs::path target = box.root / "hello.txt";
  auto d = download(peer.url("/redirect?to=/hello"), {}, target.string(), 5, kLimits);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(testkit::read_file(target), "hello\n<nexil-accel-net>not the end\n");
}

TEST_F(Http, LocalFilesAreNeverRead) {
  fs::path secret = box.root / "secret";
  testkit::write_file(secret, "secret contents");
  fs::path target = box.root / "out";
  // The same file is tried by both routes: named directly, and as the place a redirect points to.
  const std::string urls[] = {"file://" + secret.string(), peer.url("/redirect?to=file://" + secret.string())};
  for (const auto& url : urls) {
    auto r = request(url, {}, {}, 5, kLimits);
    // The redirect may end as an error or as a response; either passes, as long as the file's
    // contents are absent and the status is not 200.
    if (r) {
      EXPECT_EQ(r->body.find("secret contents"), std::string::npos) << url;
      EXPECT_NE(r->status, 200) << url;
    }
    auto d = download(url, {}, target.string(), 5, kLimits);
    EXPECT_FALSE(d) << url;
    EXPECT_FALSE(fs::exists(target)) << url;
  }
  // A direct file:// URL is refused before anything is fetched.
  EXPECT_FALSE(request(urls[0], {}, {}, 5, kLimits));
}

TEST_F(Http, LineBreaksInValuesInjectNothing) {
  fs::path planted = box.root / "planted";
  // Were the line break kept, the rest of this value would stand on its own line of curl's
  // configuration and name an output file. With it dropped, the peer receives one header, "X-A:
  // voutput = ...".
  Headers headers = {{"X-A", "v\r\noutput = \"" + planted.string() + "\""}, {"X-B", "b"}};
  auto r = request(peer.url("/echo"), headers, {}, 5, kLimits);
  ASSERT_TRUE(r) << r.error();
  auto doc = py::parse_document(r->body);
  ASSERT_TRUE(doc && doc->is_object()) << r->body;
  std::vector<std::string> sent;
  // The peer echoes each header as a pair of name and value; joining them lets a whole header be
  // searched for.
  for (const auto& h : doc->get("headers")->items()) sent.push_back(h.items()[0].str() + ": " + h.items()[1].str());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "X-A: voutput = \"" + planted.string() + "\""), sent.end())
      << r->body;
  EXPECT_NE(std::find(sent.begin(), sent.end(), "X-B: b"), sent.end()) << r->body;
  EXPECT_FALSE(fs::exists(planted));

  // The same through the URL: the path only grows, curl writes no file.
  auto u = request(peer.url("/echo\noutput = \"" + planted.string() + "\""), {}, {}, 5, kLimits);
  EXPECT_FALSE(fs::exists(planted));
  // curl may refuse such a URL or send it, so success is not required; the planted file must be
  // missing either way.
  if (u) {
    EXPECT_EQ(u->body.find("output ="), std::string::npos);
  }
}

TEST_F(Http, BodiesAreSentAsGiven) {
  // The explicit length keeps the zero byte: 4 + 1 + 5 = 10. Without it the string would end at
  // "file", and a body cut at a zero byte would go unnoticed.
  const std::string bytes("file\0bytes", 10);
  // The double quote in the name makes the path need escaping on its way through curl's
  // configuration.
  fs::path upload = box.root / "up\"load.bin";
  testkit::write_file(upload, bytes);
  // The text beginning with @ names a real file, because curl's data options can read that form as
  // "send this file". The peer must receive the path itself and none of the file's bytes.
  struct Case {
    const char* name;
    RequestBody body;
    std::vector<std::string> want;    // parts of what the peer received
    std::vector<std::string> absent;  // and what it must not have
  } cases[] = {
      {"text", body::Text{"{\"q\":\"a b\"}"}, {"{\"q\":\"a b\"}"}, {}},
      {"text beginning with @", body::Text{"@" + upload.string()}, {"@" + upload.string()}, {bytes}},
      {"file", body::File{upload.string()}, {bytes}, {}},
      {"form",
       body::Form{{{"model", "base"}}, "audio", upload.string(), "audio/wav"},
       {"name=\"model\"\r\n\r\nbase\r\n", "name=\"audio\"; filename=\"up", "Content-Type: audio/wav", bytes},
       {}},
  };
  for (const auto& c : cases) {
    auto r = request(peer.url("/echo"), {}, c.body, 5, kLimits);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    auto doc = py::parse_document(r->body);
    ASSERT_TRUE(doc && doc->is_object()) << c.name << ": " << r->body;
    // `request` takes no method, so POST has to follow from there being a body.
    EXPECT_EQ(doc->get("method")->str(), "POST") << c.name;
    const std::string& got = doc->get("body")->str();
    for (const auto& w : c.want) EXPECT_NE(got.find(w), std::string::npos) << c.name << ": " << w << " in " << got;
    for (const auto& a : c.absent) EXPECT_EQ(got.find(a), std::string::npos) << c.name << ": " << got;
  }
}

TEST_F(Http, CutOrStalledTransferLeavesNoFile) {
  fs::path target = box.root / "archive.zip";
  auto cut = download(peer.url("/cut"), {}, target.string(), 5, kLimits);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().empty());
  // The message is handed on without the "curl: " that the program puts before its errors.
  EXPECT_FALSE(cut.error().starts_with("curl: "));
  EXPECT_FALSE(fs::exists(target));

  // One second without a byte ends it, long before the peer would.
  auto start = std::chrono::steady_clock::now();
  // The bound of 15 seconds below is under the 20-second deadline of `kLimits`, so passing shows
  // that the stall time of 1 second ended the transfer, not the deadline.
  auto stalled = download(peer.url("/stall"), {}, target.string(), 1, kLimits);
  EXPECT_FALSE(stalled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_FALSE(fs::exists(target));
  for (const auto& e : fs::directory_iterator(box.root)) EXPECT_NE(e.path().filename(), "archive.zip") << e.path();
}

TEST_F(Http, DownloadReplacesAndKeepsMode) {
  fs::path target = box.root / "hello.txt";
  // Mode 0600 is set on the old file so that the last check can tell a kept mode from a default
  // one.
  testkit::write_file(target, "old", fs::perms(0600));
  auto d = download(peer.url("/hello"), {{"User-Agent", "nexil-study-decks/1"}}, target.string(), 5, kLimits);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(testkit::read_file(target), "hello\n<nexil-accel-net>not the end\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0600));
}

TEST_F(Http, NonUtf8DownloadPathRunsNoCurl) {
  // The fake curl records its calls; with PATH pointing at it, an empty record shows that the path
  // was rejected before any process was started.
  auto curl = box.fake("curl");
  testkit::ScopedEnv env;
  env.set("PATH", box.bin.c_str());
  auto d = download(peer.url("/hello"), {}, (box.root / "bad\xff").string(), 5, kLimits);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "the download path is not UTF-8");
  EXPECT_TRUE(curl.calls().empty());
}

TEST_F(Http, UnreachablePeerIsCurlsError) {
  auto r = request("http://127.0.0.1:1/", {}, {}, 2, kLimits);
  ASSERT_FALSE(r);
  // 7 is curl's exit code for a failed connection, so the error must be curl's own message.
  EXPECT_NE(r.error().find("(7)"), std::string::npos) << r.error();
}

// Each case cuts or spoils one part and expects the others to survive. 70000 is over the 16-bit
// maximum of 65535 and reads as 0, yet its URL is still "u". Only the status is trimmed, so " u "
// keeps its spaces. Only the first two line feeds separate parts, so header JSON may itself span
// lines.
TEST(ParseResponse, ToleratesMissingParts) {
  struct Case {
    const char* name;
    std::string output;
    std::uint16_t status;
    const char* url;
    bool headers_object;
    const char* body;
  } cases[] = {
      {"no marker", "just a body", 0, "", false, "just a body"},
      {"status only", "b\n<nexil-accel-net>200", 200, "", false, "b"},
      {"plus sign and spaces", "\n<nexil-accel-net> +301 \nu\n{}", 301, "u", true, ""},
      {"status too large", "\n<nexil-accel-net>70000\nu\n{}", 0, "u", true, ""},
      {"status not a number", "\n<nexil-accel-net>20x\n u \nnot json", 0, " u ", false, ""},
      {"headers span lines", "x\n<nexil-accel-net>200\nhttp://h/\n{\"a\":\n[\"1\"]}\n", 200, "http://h/", true,
       "x"},
  };
  for (const auto& c : cases) {
    Response r = detail::parse_response(c.output);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.url, c.url) << c.name;
    EXPECT_EQ(r.headers.is_object(), c.headers_object) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

TEST(ResponseHeader, LastTextValueOnly) {
  auto headers = py::parse_document(R"({"content-type":["a","b"],"empty":[],"num":[1],"Upper":["x"]})");
  ASSERT_TRUE(headers);
  Response r{.headers = *headers};
  EXPECT_EQ(r.header("CONTENT-TYPE"), "b");
  EXPECT_EQ(r.header("empty"), std::nullopt);
  EXPECT_EQ(r.header("num"), std::nullopt);
  EXPECT_EQ(r.header("Upper"), std::nullopt);  // the name is lowered before the lookup
  // Null is what `headers` holds when curl's JSON did not parse; the lookup must then find nothing
  // instead of failing.
  r.headers = py::Json(nullptr);
  EXPECT_EQ(r.header("content-type"), std::nullopt);
}

TEST_F(Http, AnswersAreHeldToTheCallersLimits) {
  using namespace std::chrono_literals;
  // The deadline of 3 seconds is shorter than the 5 passed as `timeout`, so a silent peer runs
  // into the deadline before curl's own stall time and gives `kTimedOut`.
  const Limits tight{.max_bytes = 100'000, .deadline = 3s};
  // Just under the cap still works, whether the length is declared or not.
  auto under = request(peer.url("/big/100000"), {}, {}, 5, tight);
  ASSERT_TRUE(under) << under.error();
  EXPECT_EQ(under->body.size(), 100'000u);
  struct Case {
    const char* path;
    std::string_view want;
  } cases[] = {
      {"/big/100001", kTooLarge},  // a declared length over the cap
      {"/endless", kTooLarge},     // no length, never ending
      {"/trickle", kTimedOut},     // a byte a second, never stalling curl
      {"/silent", kTimedOut},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = request(peer.url(c.path), {}, {}, 5, tight);
    // Allows 3 seconds beyond the deadline for starting and ending the process.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s) << c.path;
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.want) << c.path;

    fs::path target = box.root / "held";
    // Written anew for each path, so every download is checked against a fresh old file.
    testkit::write_file(target, "old contents");
    auto d = download(peer.url(c.path), {}, target.string(), 5, tight);
    ASSERT_FALSE(d) << c.path;
    EXPECT_EQ(d.error(), c.want) << c.path;
    EXPECT_EQ(testkit::read_file(target), "old contents") << c.path;
  }
}

TEST_F(Http, WithoutRedirectsARedirectGoesNowhere) {
  testkit::HttpServer other({.log = box.root / "other.log"});
  ASSERT_GT(other.port(), 0);
  // The log is what proves nothing arrived: a request there would show.
  ASSERT_TRUE(request(other.url("/hello"), {}, {}, 5, kLimits));
  // This first request proves that the log does record arrivals; without it, an unchanged count at
  // the end could also mean a log that never works.
  ASSERT_EQ(other.requests().size(), 1u);
  auto r = request(peer.url("/redirect?to=" + other.url("/hello")), {}, body::Text{"secret=1"}, 5, kLimits, false);
  // An error or the redirect answer itself is accepted here; a 200 would mean that the redirect
  // had been followed.
  if (r) {
    EXPECT_NE(r->status, 200);
  }
  EXPECT_EQ(other.requests().size(), 1u);
}

}  // namespace
}  // namespace accel::net
