// What the music client makes of answers it must not take as they come:
// one that never ends, one that trickles, one just under the cap, numbers
// beyond a double, and a redirect from a request that carries a secret.
// Each command answers in its own form (innertube search, lyrics and
// ytmusic-rate fetch-liked against the scripted stand-in), never aborts.
#include <gtest/gtest.h>

#include <fstream>

#include "accel/music/innertube/test_support.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace {

using innertube_test::Json;
using innertube_test::StandIn;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1704153600;  // 2024-01-02 00:00:00 UTC

struct Answers : ::testing::Test {
  testkit::Sandbox box;
  StandIn api{box.root};
  fs::path cfg;
  void SetUp() override {
    box.env["NEXIL_TEST_INNERTUBE_ORIGIN"] = api.origin();
    box.env["NEXIL_TEST_INNERTUBE_TOKEN_URL"] = api.origin() + "/token";
    box.env["NEXIL_TEST_INNERTUBE_DEVICE_URL"] = api.origin() + "/device/code";
    box.env["NEXIL_TEST_LRCLIB_BASE"] = api.origin() + "/api";
    box.env["NEXIL_TEST_YTRATE_OAUTH_BASE"] = api.origin();
    box.env["NEXIL_TEST_YTRATE_API_BASE"] = api.origin() + "/youtube/v3";
    box.env["NEXIL_TEST_CLOCK"] = std::to_string(kNow);
    box.env["NEXIL_TEST_SLEEP_LOG"] = (box.root / "sleeps").string();
    cfg = box.config / "vivid-lattice";
    fs::create_directories(cfg);
    rating_token(kNow + 3600);
  }
  void rating_token(Json expires_at) {
    testkit::write_file(cfg / "ytmusic_oauth.json",
                        Json{{"access_token", "AT"}, {"client_id", "cid"}, {"client_secret", "sec"},
                             {"expires_at", expires_at}, {"refresh_token", "RT"}}
                            .dump(2));
  }
  // A deadline only for a run that hangs: an answer of 64 MiB takes the
  // sanitized build a while on a loaded machine.
  testkit::Result run(const std::vector<std::string>& args) {
    return box.run("nexil-accel", args, {.timeout = std::chrono::minutes(3)});
  }
};

// The three commands, each with the one request whose answer the case
// shapes, and the lines it gives for a failure of that request.
struct Command {
  std::vector<std::string> args;
  const char* method;
  const char* path;
  std::string (*failed)(const std::string& detail);
  int status;
};

const Command kCommands[] = {
    {{"innertube", "search", "q"}, "POST", "/youtubei/v1/search",
     [](const std::string& d) { return Json{{"detail", d}, {"error", "search failed"}}.dump() + "\n"; }, 1},
    {{"lyrics", "Song", "Artist"}, "GET", "/api/search",
     [](const std::string& d) { return Json{{"message", d}, {"status", "error"}}.dump() + "\n"; }, 0},
    {{"ytmusic-rate", "fetch-liked"}, "GET", "/youtube/v3/videos",
     [](const std::string& d) { return Json{{"_error", d}}.dump() + "\n" + R"({"_done":true,"count":0})" "\n"; }, 0},
};

TEST_F(Answers, AnAnswerWithoutEndIsEachCommandsOwnFailure) {
  api.visitor();
  struct Mode {
    const char* flag;
    const char* deadline_ms;  // the music client's deadline, shortened
    const char* detail;
  } modes[] = {{"endless", nullptr, "answer too large"}, {"trickle", "1500", "timed out"}};
  for (const auto& m : modes) {
    StandIn peer{innertube_test::made(box.root / m.flag)};
    peer.visitor();
    for (const Command& c : kCommands) peer.add({{"method", c.method}, {"path", c.path}, {"json", {{"items", Json::array()}}}, {m.flag, true}});
    for (const char* var : {"NEXIL_TEST_INNERTUBE_ORIGIN", "NEXIL_TEST_INNERTUBE_TOKEN_URL"}) box.env[var] = peer.origin();
    box.env["NEXIL_TEST_LRCLIB_BASE"] = peer.origin() + "/api";
    box.env["NEXIL_TEST_YTRATE_API_BASE"] = peer.origin() + "/youtube/v3";
    if (m.deadline_ms) box.env["NEXIL_TEST_MUSIC_DEADLINE_MS"] = m.deadline_ms;
    for (const Command& c : kCommands) {
      const std::string what = std::string(m.flag) + " " + c.args[0];
      auto r = innertube_test::run_measured(box, c.args);
      EXPECT_EQ(r.out, c.failed(m.detail)) << what;
      EXPECT_EQ(r.status, c.status) << what;
      // 64 MiB held at most, a few times over in a sanitized build, which
      // keeps what it frees for a while (some 460 MB there); read whole,
      // the stream would take all there is.
      EXPECT_LT(r.peak_kib, 768 * 1024) << what;
      // The lyrics lookup tries two addresses, each to its deadline.
      EXPECT_LT(r.took, std::chrono::seconds(20)) << what;
    }
  }
}

TEST_F(Answers, AnAnswerJustUnderTheCapStillCounts) {
  constexpr std::size_t kCap = std::size_t{64} << 20;
  // A search answer and a page of liked videos, each filled up to 64 bytes
  // under the cap with a member nobody reads.
  auto filled = [](Json doc) {
    doc["filler"] = "";
    const std::size_t room = kCap - 64 - doc.dump().size();
    doc["filler"] = std::string(room, 'x');
    return doc.dump();
  };
  std::ifstream in(testkit::fixture("innertube/search.json"));
  Json search = Json::parse(in);
  Json video = {{"id", "v1"}, {"snippet", {{"title", "T"}}}, {"contentDetails", {{"duration", "PT3M"}}}};
  api.visitor()
      .post("search", {{"ctoken", "SEARCH2"}}, "search_more.json")
      .add({{"method", "POST"}, {"path", "/youtubei/v1/search"}, {"text", filled(search)}})
      .add({{"method", "GET"}, {"path", "/youtube/v3/videos"}, {"text", filled({{"items", Json::array({video})}})}});
  auto s = run({"innertube", "search", "q"});
  ASSERT_EQ(s.status, 0) << s.out.substr(0, 300);
  ASSERT_FALSE(s.out.empty());
  EXPECT_EQ(testkit::split_lines(s.out).back(), R"({"_done":true,"count":3})");
  auto f = run({"ytmusic-rate", "fetch-liked"});
  ASSERT_FALSE(f.out.empty()) << f.err;
  EXPECT_EQ(testkit::split_lines(f.out).back(), R"({"_done":true,"count":1})") << f.out.substr(0, 300);
}

TEST_F(Answers, ANumberBeyondADoubleIsABadAnswerOrFile) {
  const std::string reason = "number overflow parsing '3e337'";
  api.visitor();
  for (const Command& c : kCommands) {
    api.add({{"method", c.method}, {"path", c.path}, {"text", R"({"items": [], "n": 3e337})"}});
    auto r = run(c.args);
    EXPECT_EQ(r.out, c.failed(reason)) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  // The rating client's token file: not an object it can read.
  testkit::write_file(cfg / "ytmusic_oauth.json", R"({"access_token": "AT", "expires_at": 1e400})");
  auto like = run({"ytmusic-rate", "like", "v"});
  EXPECT_EQ(like.out, R"({"error":"OAuth file is not a JSON object"})" "\n");
  EXPECT_EQ(like.status, 1);
  EXPECT_EQ(run({"ytmusic-rate", "check"}).out, R"({"configured":false})" "\n");
  // The device sign-in's token file: no sign-in at all.
  fs::remove(cfg / "ytmusic_oauth.json");
  testkit::write_file(cfg / "innertube_oauth.json", R"({"access_token": "A", "refresh_token": "R", "expires_at": -1e400})");
  auto status = run({"innertube", "auth-status"});
  EXPECT_EQ(status.out, R"({"account":"","authenticated":false,"avatar":""})" "\n");
  EXPECT_EQ(status.status, 0);
}

TEST_F(Answers, ARequestCarryingASecretFollowsNoRedirect) {
  testkit::HttpServerOptions o;
  o.log = box.root / "elsewhere.log";
  testkit::HttpServer elsewhere(o);
  ASSERT_GT(elsewhere.port(), 0);
  auto moved = [&](const char* method, const char* path) {
    return Json{{"method", method}, {"path", path}, {"status", 307},
                {"headers", Json::array({Json::array({"Location", elsewhere.url("/hello")})})}, {"text", ""}};
  };
  testkit::write_file(cfg / "yt-cookies.txt", ".youtube.com\tTRUE\t/\tTRUE\t0\t__Secure-3PAPISID\tk\n"
                                              ".youtube.com\tTRUE\t/\tTRUE\t0\tLOGIN_INFO\tl\n");
  api.visitor()
      .add(moved("POST", "/token"))
      .add(moved("POST", "/device/code"))
      .add(moved("POST", "/youtubei/v1/browse"))
      .add(moved("GET", "/youtube/v3/videos"));
  // curl's own words for a redirect it was told not to follow.
  const std::string refused = "(47) Maximum (0) redirects followed";
  struct Case {
    std::vector<std::string> args;
    std::function<void()> before;
    std::string out;
    int status;
  } cases[] = {
      {{"innertube", "oauth-request"}, nullptr, Json{{"detail", refused}, {"error", "oauth request failed"}}.dump(), 1},
      {{"innertube", "oauth-poll", "D"}, nullptr, Json{{"error", refused}, {"status", "error"}}.dump(), 0},
      // The cookie jar's headers, then a device token's renewal.
      {{"innertube", "library", "songs"}, nullptr, Json{{"detail", refused}, {"error", "library failed"}}.dump(), 1},
      {{"innertube", "library", "songs"},
       [&] {
         fs::remove(cfg / "yt-cookies.txt");
         testkit::write_file(cfg / "innertube_oauth.json", R"({"access_token": "A", "refresh_token": "R"})");
       },
       Json{{"detail", refused}, {"error", "library failed"}}.dump(), 1},
      {{"ytmusic-rate", "setup-request", "c", "s"}, nullptr, Json{{"error", refused}}.dump(), 1},
      {{"ytmusic-rate", "setup-poll", "c", "s", "D"}, nullptr, Json{{"error", refused}, {"status", "error"}}.dump(), 0},
      {{"ytmusic-rate", "fetch-liked"}, nullptr, Json{{"_error", refused}}.dump() + "\n" + R"({"_done":true,"count":0})", 0},
      {{"ytmusic-rate", "like", "v"}, [&] { rating_token(0); },
       Json{{"error", "Token refresh failed: " + refused}}.dump(), 1},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    auto r = run(c.args);
    EXPECT_EQ(r.out, c.out + "\n") << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  // The stand-in did answer every one of them with the redirect.
  EXPECT_GE(api.log().size(), std::size(cases));
}

}  // namespace
