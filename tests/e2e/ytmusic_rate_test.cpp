// nexil-accel ytmusic-rate against a scripted stand-in of the OAuth host
// and the Data API through the real curl: the word table, the device
// sign-in, the token file and its renewal, rating, the sign-in check and
// the liked-video pages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "accel/music/innertube/test_support.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

using innertube_test::Json;
using innertube_test::StandIn;
namespace fs = std::filesystem;

using innertube_test::made;

// The program gets this as its clock, so expiry times in answers and in the stored file can be
// compared exactly.
constexpr std::int64_t kNow = 1704153600;  // 2024-01-02 00:00:00 UTC

struct Rate : ::testing::Test {
  testkit::Sandbox box;
  // Built from box.root, so box has to stay declared above it: members are initialised in
  // declaration order and destroyed in reverse.
  StandIn api{box.root};
  fs::path file;
  void SetUp() override {
    box.env["NEXIL_TEST_YTRATE_OAUTH_BASE"] = api.origin();
    box.env["NEXIL_TEST_YTRATE_API_BASE"] = api.origin() + "/youtube/v3";
    box.env["NEXIL_TEST_CLOCK"] = std::to_string(kNow);
    file = box.config / "vivid-lattice/ytmusic_oauth.json";
  }
  testkit::Result run(std::vector<std::string> args, const testkit::RunOptions& opts = {}) {
    args.insert(args.begin(), "ytmusic-rate");
    return box.run("nexil-accel", args, opts);
  }
  // Writes the file as a test wants to find it. The mode is set explicitly afterwards so that a
  // looser one, such as 0644, can be planted to see whether the program tightens it.
  void token_file(const Json& t, mode_t mode = 0600) {
    fs::create_directories(file.parent_path());
    testkit::write_file(file, t.dump(2));
    ::chmod(file.c_str(), mode);
  }
  // By default the token has an hour left, which is enough to be used as it is. Passing 0 or kNow
  // makes it expired and forces a renewal before the API is asked.
  Json signed_in(std::int64_t expires_at = kNow + 3600) {
    return {{"access_token", "AT"}, {"client_id", "cid"}, {"client_secret", "sec"}, {"expires_at", expires_at},
            {"refresh_token", "RT"}};
  }
  // With times 0 the member is left out and the route goes on answering; otherwise it serves that
  // many requests and then a later route can take over. An empty match accepts any query. Order
  // matters: a route with a match must be added before a general one for the same path.
  void route(const std::string& method, const std::string& path, Json answer, int status = 200, int times = 0,
             Json match = Json::object()) {
    Json r = {{"method", method}, {"path", path}, {"json", std::move(answer)}, {"status", status}, {"match", std::move(match)}};
    if (times) r["times"] = times;
    api.add(r);
  }
  // Requests in order of arrival, with the query string as sent, so a test can check
  // percent-encoding as well as the sequence.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (auto& r : api.log()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  Json saved() { return Json::parse(testkit::read_file(file)); }
  // Gives the whole header value, such as "Bearer AT". The "(none)" makes a request without the
  // header fail with a readable difference.
  static std::string bearer(const Json& request) {
    for (auto& [k, v] : innertube_test::headers_of(request))
      if (k == "Authorization") return v;
    return "(none)";
  }
};

TEST_F(Rate, WordTable) {
  // Words are case-sensitive and the rating and setup words need their exact argument count, else
  // the whole command line is echoed as unknown. check and fetch-liked tolerate extra words. A
  // missing token file is an error with exit 1 except for check, which reports it as a plain
  // answer with exit 0.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{}, R"({"error":"Usage: nexil-accel ytmusic-rate <command> [args]"})", 1},
      {{"like"}, R"({"error":"Unknown command: like"})", 1},
      {{"like", "a", "b"}, R"({"error":"Unknown command: like a b"})", 1},
      {{"Like", "x"}, R"({"error":"Unknown command: Like x"})", 1},
      {{"setup-request", "a"}, R"({"error":"Unknown command: setup-request a"})", 1},
      {{"setup-poll", "a", "b", "c", "d"}, R"({"error":"Unknown command: setup-poll a b c d"})", 1},
      {{"check", "extra", "words"}, R"({"configured":false})", 0},
      {{"fetch-liked", "x"}, R"({"error":"OAuth not configured"})", 1},
      {{"unlike", "x"}, R"({"error":"OAuth not configured"})", 1},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.out, c.out + "\n") << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
  // Valid JSON of the wrong type has a message of its own for like, while check still just says it
  // is not configured.
  token_file(Json::array({1}));
  EXPECT_EQ(run({"like", "x"}).out, R"({"error":"OAuth file is not a JSON object"})" "\n");
  EXPECT_EQ(run({"check"}).out, R"({"configured":false})" "\n");
  // The byte 0xff cannot occur in UTF-8, so the file does not parse. That counts as not
  // configured, unlike the array above.
  testkit::write_file(file, "{\"access_token\": \"\xff\"}");
  EXPECT_EQ(run({"like", "x"}).out, R"({"error":"OAuth not configured"})" "\n");
  // None of these refusals may reach the network.
  EXPECT_TRUE(api.log().empty());
}

// An error answer that cannot be written is told like any lost output,
// however deep in the word the error was found.
TEST_F(Rate, AnErrorAnswerLostOnAFullDiskIsTold) {
  // Writes to /dev/full fail with ENOSPC. The two commands fail at different depths: like without
  // an argument is refused by the word table, fetch-liked x when it looks for the token.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"fetch-liked", "x"}, {"like"}}) {
    auto r = run(args, {.stdout_file = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nexil-accel: cannot write standard output: No space left on device\n");
  }
}

TEST_F(Rate, DeviceSignInWritesTheTokenFile) {
  ASSERT_FALSE(fs::exists(file.parent_path()));  // a fresh machine
  // The answer tests what is passed on: the interval stays the string "5", the missing expires_in
  // becomes 1800, and the unknown member x is dropped.
  route("POST", "/device/code",
        {{"device_code", "DC"}, {"interval", "5"}, {"user_code", "UC"}, {"verification_url", "https://v"}, {"x", 1}}, 200, 1);
  auto r = run({"setup-request", "my id&x~-._", "s3cret"});
  EXPECT_EQ(r.out, R"({"device_code":"DC","expires_in":1800,"interval":"5","status":"ok","user_code":"UC","verification_url":"https://v"})" "\n");
  EXPECT_EQ(r.status, 0);
  // Python's urlencode serves as an independent reference for the form encoding: a space becomes
  // +, & is escaped and ~ stays.
  EXPECT_EQ(api.log().back()["body"],
            testkit::python("from urllib.parse import urlencode\n"
                            "print(urlencode([('client_id','my id&x~-._'),('scope','https://www.googleapis.com/auth/youtube')]),end='')"));
  // The client is stored before the user has approved anything, with sorted keys, two-space indent
  // and no final newline.
  EXPECT_EQ(testkit::read_file(file), "{\n  \"client_id\": \"my id&x~-._\",\n  \"client_secret\": \"s3cret\"\n}");
  EXPECT_EQ(testkit::lstat_of(file).st_mode & 07777, 0600u);

  // A poll's outcome is told in the status member and the exit code stays 0, whatever the HTTP
  // status. An error that is not a string becomes "unknown", and a 200 answer without access_token
  // names the missing key.
  struct Poll {
    Json answer;
    int status;
    std::string out;
  } polls[] = {
      {{{"error", "authorization_pending"}}, 400, R"({"status":"pending"})"},
      {{{"error", "slow_down"}}, 400, R"({"status":"slow_down"})"},
      {{{"error", "access_denied"}}, 403, R"({"error":"User denied access","status":"denied"})"},
      {{{"error", "expired_token"}}, 400, R"({"error":"Code expired, try again","status":"expired"})"},
      {{{"error", "invalid_client"}}, 401, R"({"error":"invalid_client","status":"error"})"},
      {{{"error", 7}}, 400, R"({"error":"unknown","status":"error"})"},
      {{{"token_type", "Bearer"}}, 200, R"({"error":"'access_token'","status":"error"})"},
  };
  // None of the unsuccessful polls may touch the client details stored by setup-request.
  const std::string before = testkit::read_file(file);
  for (const auto& p : polls) {
    // One use each, so the next poll meets its own answer and not this one again.
    route("POST", "/token", p.answer, p.status, 1);
    auto got = run({"setup-poll", "my id&x~-._", "s3cret", "DC"});
    EXPECT_EQ(got.out, p.out + "\n") << p.answer.dump();
    EXPECT_EQ(got.status, 0);
  }
  // A body that is not JSON has no error member to read, so it too ends as "unknown".
  api.add({{"method", "POST"}, {"path", "/token"}, {"times", 1}, {"status", 400}, {"text", "<html>"}});
  EXPECT_EQ(run({"setup-poll", "a", "b", "c"}).out, R"({"error":"unknown","status":"error"})" "\n");
  EXPECT_EQ(testkit::read_file(file), before);
  EXPECT_EQ(api.log().back()["body"],
            "client_id=a&client_secret=b&device_code=c&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant_type%3Adevice_code");

  // The lifetime is fractional on purpose: 3599.5 seconds is stored as kNow + 3600, a whole
  // number.
  route("POST", "/token", {{"access_token", "A"}, {"refresh_token", "R"}, {"expires_in", 3599.5}}, 200, 1);
  auto ok = run({"setup-poll", "my id&x~-._", "s3cret", "DC"});
  EXPECT_EQ(ok.out, R"({"status":"authorized"})" "\n");
  const std::string want = testkit::python(
      "import json\nprint(json.dumps({'access_token':'A','client_id':'my id&x~-._','client_secret':'s3cret',"
      "'expires_at':" + std::to_string(kNow + 3600) + ",'refresh_token':'R'}, indent=2, sort_keys=True, ensure_ascii=False),end='')");
  EXPECT_EQ(testkit::read_file(file), want);

  // A failing transport is one error line, exit 0.
  box.env["NEXIL_TEST_YTRATE_OAUTH_BASE"] = "http://127.0.0.1:1";
  auto down = run({"setup-poll", "a", "b", "c"});
  EXPECT_EQ(Json::parse(down.out)["status"], "error");
  EXPECT_EQ(down.status, 0);
  // With the transport down there is no HTTP answer to quote, so the object has a single member.
  EXPECT_EQ(Json::parse(run({"setup-request", "a", "b"}).out).size(), 1u);
}

TEST_F(Rate, DeviceCodeRequestFailures) {
  // A two-byte character tells a limit in characters from one in bytes: the body is 400 characters
  // but 800 bytes, and the cut must not split a character.
  std::string body;
  for (int i = 0; i < 400; ++i) body += "\u00e9";
  api.add({{"method", "POST"}, {"path", "/device/code"}, {"times", 1}, {"status", 500}, {"text", body}});
  auto r = run({"setup-request", "a", "b"});
  // Unlike a failed poll, a failed device code request exits with 1.
  EXPECT_EQ(r.status, 1);
  Json e = Json::parse(r.out);
  EXPECT_EQ(e["error"], "HTTP 500");
  EXPECT_EQ(e["detail"], body.substr(0, 600));  // 300 characters of two bytes
  // verification_url is missing, and without it the user could not go on.
  route("POST", "/device/code", {{"user_code", "U"}, {"device_code", "D"}}, 200, 1);
  EXPECT_EQ(run({"setup-request", "a", "b"}).out, R"({"error":"the device code answer is incomplete"})" "\n");
  // The parser's position is part of the message; only that fragment is compared, not the full
  // wording.
  api.add({{"method", "POST"}, {"path", "/device/code"}, {"times", 1}, {"text", "nope"}});
  auto bad = run({"setup-request", "a", "b"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(Json::parse(bad.out)["error"].get<std::string>().find(" at line 1 column "), std::string::npos) << bad.out;
  // The mirror of the earlier defaults: expires_in is given and kept at 60, while the missing
  // interval becomes 5.
  route("POST", "/device/code", {{"device_code", "D"}, {"user_code", "U"}, {"verification_url", "V"}, {"expires_in", 60}}, 200, 1);
  EXPECT_EQ(run({"setup-request", "a", "b"}).out,
            R"({"device_code":"D","expires_in":60,"interval":5,"status":"ok","user_code":"U","verification_url":"V"})" "\n");
  // The last request stored the client, and no temporary may remain beside the file.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(Rate, RenewalRules) {
  // A token is renewed when it has less than 60 seconds left: at kNow + 60 it is still used, at
  // kNow + 59 it is not. The two huge values lie outside the signed 64-bit range and must keep
  // their meaning, -1e30 as long past and 9.3e18 as far ahead, instead of wrapping round.
  struct Case {
    const char* name;
    Json expires_at;
    bool renewed;
  } cases[] = {
      {"60 s ahead", kNow + 60, false},
      {"59 s ahead", kNow + 59, true},
      {"fractional", static_cast<double>(kNow + 60) + 0.9, false},
      {"negative fraction", -0.5, true},
      {"-1e30", -1e30, true},
      {"9.3e18", 9.3e18, false},
      {"missing", nullptr, true},
  };
  route("POST", "/youtube/v3/videos/rate", Json::object(), 204);
  for (const auto& c : cases) {
    Json t = signed_in();
    if (c.expires_at.is_null()) {
      t.erase("expires_at");
    } else {
      t["expires_at"] = c.expires_at;
    }
    token_file(t);
    // Added for cases that do not renew as well, so a needless renewal would succeed and show up
    // in the request count. An unused route stays for a later case, which does no harm as the
    // answers are alike.
    route("POST", "/token", {{"access_token", "NEW"}, {"expires_in", 100}}, 200, 1);
    const std::size_t before = api.log().size();
    auto r = run({"like", "v"});
    EXPECT_EQ(r.out, R"({"rating":"like","status":"ok","videoId":"v"})" "\n") << c.name;
    auto log = api.log();
    // A renewal costs one request to the token endpoint ahead of the rating itself.
    EXPECT_EQ(log.size() - before, c.renewed ? 2u : 1u) << c.name;
    EXPECT_EQ(bearer(log.back()), c.renewed ? "Bearer NEW" : "Bearer AT") << c.name;
    if (c.renewed) {
      EXPECT_EQ(saved()["expires_at"], kNow + 100) << c.name;
    }
  }
}

TEST_F(Rate, ARenewalKeepsOtherMembersAndStoresANewRefreshToken) {
  Json t = signed_in(0);
  t["extra"] = {{"kept", true}};
  token_file(t, 0644);
  // Adding this lifetime to the clock would overflow a signed 64-bit integer, so the stored expiry
  // is expected to stop at the maximum.
  route("POST", "/token", {{"access_token", "A2"}, {"refresh_token", "RT2"}, {"expires_in", 9223372036854775807LL}}, 200, 1);
  route("GET", "/youtube/v3/channels", {{"items", {{{"snippet", {{"title", "My Channel"}}}}}}});
  auto r = run({"check", "more"});
  EXPECT_EQ(r.out, R"({"channel":"My Channel","configured":true})" "\n");
  EXPECT_EQ(api.log()[0]["body"], "client_id=cid&client_secret=sec&refresh_token=RT&grant_type=refresh_token");
  Json s = saved();
  EXPECT_EQ(s["extra"], t["extra"]);
  EXPECT_EQ(s["refresh_token"], "RT2");
  EXPECT_EQ(s["expires_at"], 9223372036854775807LL);
  // The file was planted with 0644; rewriting it has to narrow it to the owner.
  EXPECT_EQ(testkit::lstat_of(file).st_mode & 07777, 0600u);
  EXPECT_EQ(paths().back(), "GET /youtube/v3/channels?part=snippet&mine=true");

  // Without a new refresh token the stored one stays.
  token_file(signed_in(0));
  // An empty refresh_token counts as none given, so RT must survive. The missing expires_in is
  // taken as 3600 seconds.
  route("POST", "/token", {{"access_token", "A3"}, {"refresh_token", ""}}, 200, 1);
  run({"check"});
  EXPECT_EQ(saved()["refresh_token"], "RT");
  EXPECT_EQ(saved()["expires_at"], kNow + 3600);

  // A new sign-in starts the file afresh: the extra member is gone.
  token_file(t);
  route("POST", "/device/code", {{"device_code", "D"}, {"user_code", "U"}, {"verification_url", "V"}}, 200, 1);
  EXPECT_EQ(run({"setup-request", "c2", "s2"}).status, 0);
  EXPECT_EQ(saved(), (Json{{"client_id", "c2"}, {"client_secret", "s2"}}));
}

TEST_F(Rate, RenewalFailuresLeaveTheFileWhole) {
  // The client-stored state: no expiry, an empty refresh token refused.
  token_file({{"client_id", "c"}, {"client_secret", "s"}});
  const std::string stored = testkit::read_file(file);
  // With a client but no tokens, check answers without any request, and includes an empty channel
  // that it leaves out when there is no usable file.
  EXPECT_EQ(run({"check"}).out, R"({"channel":"","configured":false})" "\n");
  EXPECT_TRUE(api.log().empty());
  // like, in contrast, does try to renew, and the refusal comes back as its error.
  route("POST", "/token", {{"error", "invalid_grant"}}, 400, 1);
  auto r = run({"like", "x"});
  EXPECT_EQ(r.out, R"({"error":"Token refresh failed: HTTP Error 400"})" "\n");
  EXPECT_EQ(r.status, 1);
  route("POST", "/token", {{"token_type", "x"}}, 200, 1);
  EXPECT_EQ(run({"fetch-liked"}).out, R"({"error":"Token refresh failed: 'access_token'"})" "\n");
  EXPECT_EQ(testkit::read_file(file), stored);

  // A write that stops after the temporary is written, as a crash would.
  token_file(signed_in(0));
  const std::string before = testkit::read_file(file);
  route("POST", "/token", {{"access_token", "A"}}, 200, 1);
  box.env["NEXIL_TEST_FAULT"] = "file_writer:2";
  auto f = run({"like", "x"});
  EXPECT_EQ(f.status, 1);
  // Only the prefix is compared, since the rest depends on how the write failed.
  EXPECT_TRUE(Json::parse(f.out)["error"].get<std::string>().starts_with("Token refresh failed: ")) << f.out;
  EXPECT_EQ(testkit::read_file(file), before);
}

TEST_F(Rate, LikeUnlikeAndTheirErrors) {
  token_file(signed_in());
  // Two uses cover like and unlike; the third rating then falls through to the 403 route added
  // below.
  route("POST", "/youtube/v3/videos/rate", Json::object(), 204, 2);
  EXPECT_EQ(run({"like", "a&b c"}).out, R"({"rating":"like","status":"ok","videoId":"a&b c"})" "\n");
  // In a query a space is written %20, not the + used in the form bodies.
  EXPECT_EQ(paths().back(), "POST /youtube/v3/videos/rate?id=a%26b%20c&rating=like");
  EXPECT_EQ(run({"unlike", "x"}).out, R"({"rating":"none","status":"ok","videoId":"x"})" "\n");
  EXPECT_EQ(paths().back(), "POST /youtube/v3/videos/rate?id=x&rating=none");
  // Longer than the 200 characters of detail a rating error quotes.
  std::string long_body(250, 'e');
  api.add({{"method", "POST"}, {"path", "/youtube/v3/videos/rate"}, {"status", 403}, {"text", long_body}});
  auto r = run({"like", "x"});
  EXPECT_EQ(r.out, "{\"detail\":\"" + long_body.substr(0, 200) + "\",\"error\":\"HTTP 403\"}\n");
  EXPECT_EQ(r.status, 1);
  // An answer without items still means the sign-in works, so configured stays true with no
  // channel name.
  route("GET", "/youtube/v3/channels", {{"kind", "none"}});
  EXPECT_EQ(run({"check"}).out, R"({"channel":"","configured":true})" "\n");
}

// A null duration or title leaves that member out of the record, which is a different case from an
// empty string.
Json video(const std::string& id, Json duration, Json title = "T") {
  Json v = {{"id", id}, {"snippet", {{"channelTitle", "Ch"}, {"thumbnails", {{"default", {{"url", "d.jpg"}}}}}}}};
  if (!title.is_null()) v["snippet"]["title"] = title;
  if (!duration.is_null()) v["contentDetails"] = {{"duration", duration}};
  return v;
}

TEST_F(Rate, FetchLikedFiltersRecordsAndPages) {
  token_file(signed_in());
  Json first = Json::array();
  // Songs from 30 to 900 seconds are listed, both ends included: PT30S and PT15M pass, PT29S and
  // PT15M1S (901) do not. PT4M13S gives 4 * 60 + 13 = 253. The last one, multiplied by 3600, would
  // exceed 64 bits and must be skipped, not wrapped into the range.
  for (const char* d : {"PT29S", "PT30S", "PT15M", "PT15M1S", "PT1H", "PT4M13S", "P0D", "PT1.5S", "PT9999999999999999H"})
    first.push_back(video(std::string("v") + d, d));
  first.push_back(video("none", nullptr));
  Json odd = video("thumbs", "PT1M", nullptr);
  // An empty medium entry is passed over for the default one. The absent title becomes "Unknown".
  odd["snippet"]["thumbnails"] = {{"medium", Json::object()}, {"default", {{"url", "def.jpg"}}}};
  first.push_back(odd);
  Json odd2 = video("thumbs2", "PT1M", "");
  // A medium entry with members but no url is still the one chosen, so the thumbnail is empty. An
  // empty title is kept as it is.
  odd2["snippet"]["thumbnails"] = {{"medium", {{"width", 1}}}, {"default", {{"url", "def.jpg"}}}};
  first.push_back(odd2);
  // The second page goes in first because the route after it would match its request too. Its
  // empty nextPageToken ends the list.
  route("GET", "/youtube/v3/videos", {{"items", Json::array({video("p2", "PT2M")})}, {"nextPageToken", ""}}, 200, 0,
        {{"pageToken", "a+b/c"}});
  route("GET", "/youtube/v3/videos", {{"items", first}, {"nextPageToken", "a+b/c"}});
  auto r = run({"fetch-liked", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testkit::split_lines(r.out), (std::vector<std::string>{
      R"({"artist":"Ch","duration":30,"thumbnail":"d.jpg","title":"T","url":"https://music.youtube.com/watch?v=vPT30S","videoId":"vPT30S"})",
      R"({"artist":"Ch","duration":900,"thumbnail":"d.jpg","title":"T","url":"https://music.youtube.com/watch?v=vPT15M","videoId":"vPT15M"})",
      R"({"artist":"Ch","duration":253,"thumbnail":"d.jpg","title":"T","url":"https://music.youtube.com/watch?v=vPT4M13S","videoId":"vPT4M13S"})",
      R"({"artist":"Ch","duration":60,"thumbnail":"def.jpg","title":"Unknown","url":"https://music.youtube.com/watch?v=thumbs","videoId":"thumbs"})",
      R"({"artist":"Ch","duration":60,"thumbnail":"","title":"","url":"https://music.youtube.com/watch?v=thumbs2","videoId":"thumbs2"})",
      R"({"artist":"Ch","duration":120,"thumbnail":"d.jpg","title":"T","url":"https://music.youtube.com/watch?v=p2","videoId":"p2"})",
      R"({"_done":true,"count":6})"}));
  // The + and / of the token must be escaped, or the server would read a different token.
  EXPECT_EQ(paths(), (std::vector<std::string>{
      "GET /youtube/v3/videos?part=snippet,contentDetails&myRating=like&maxResults=50",
      "GET /youtube/v3/videos?part=snippet,contentDetails&myRating=like&maxResults=50&pageToken=a%2Bb%2Fc"}));
}

// Each item lasts 180 seconds and so passes the filter. The ids start again at v0 on each page, so
// the totals below also rely on repeated ids being counted.
Json page_of(int n, const std::string& next) {
  Json items = Json::array();
  for (int i = 0; i < n; ++i) items.push_back(video("v" + std::to_string(i), "PT3M"));
  return {{"items", items}, {"nextPageToken", next}};
}

TEST_F(Rate, FetchLikedStopsAtTwoHundredAfterAWholePage) {
  token_file(signed_in());
  // The limit is looked at between pages. Four pages of 50 reach 200 and the fifth is not asked
  // for; 50 + 50 + 50 + 40 is 190, so another whole page is fetched and the count ends at 240.
  struct Case {
    std::vector<int> pages;
    int want;
  } cases[] = {{{50, 50, 50, 50, 50}, 200}, {{50, 50, 50, 40, 50, 50}, 240}};
  for (const auto& c : cases) {
    StandIn fresh{made(box.root / ("p" + std::to_string(c.want)))};
    box.env["NEXIL_TEST_YTRATE_API_BASE"] = fresh.origin() + "/youtube/v3";
    // The first page's route, matching every request, goes last.
    for (std::size_t i = c.pages.size(); i-- > 0;) {
      // Page i is asked with token t<i> and hands out t<i+1>. Even the last page offers a token,
      // so it is the count that has to stop the run.
      Json r = {{"method", "GET"}, {"path", "/youtube/v3/videos"}, {"json", page_of(c.pages[i], "t" + std::to_string(i + 1))}};
      if (i) r["match"] = {{"pageToken", "t" + std::to_string(i)}};
      fresh.add(r);
    }
    auto out = testkit::split_lines(run({"fetch-liked"}).out);
    EXPECT_EQ(out.back(), "{\"_done\":true,\"count\":" + std::to_string(c.want) + "}");
    // One line per song and the closing line.
    EXPECT_EQ(out.size(), static_cast<std::size_t>(c.want) + 1);
  }
}

TEST_F(Rate, FetchLikedStopsWhenAPageTokenComesAgain) {
  token_file(signed_in());
  // Pages whose items are all too short to list, handing out tokens that
  // lead back: the same one again, or round a loop of two.
  Json skipped = Json::array({video("short", "PT5S")});
  // A token already met ends the run before it is used again. In the first case the second page
  // returns "same" once more, so two requests are made; in the loop, the third page leads back to
  // "a", so three are.
  struct Case {
    std::vector<std::pair<std::string, std::string>> pages;  // the token a page was asked with, the one it gives
    std::size_t requests;
  } cases[] = {
      {{{"", "same"}, {"same", "same"}}, 2},
      {{{"", "a"}, {"a", "b"}, {"b", "a"}}, 3},
      {{{"", "a"}, {"a", "b"}, {"b", ""}}, 3},  // the end of the list, as before
  };
  for (const auto& c : cases) {
    // Two cases make three requests, so the last token is added to keep the directory names apart.
    StandIn fresh{made(box.root / ("loop" + std::to_string(c.requests) + c.pages.back().second))};
    box.env["NEXIL_TEST_YTRATE_API_BASE"] = fresh.origin() + "/youtube/v3";
    for (std::size_t i = c.pages.size(); i-- > 0;) {
      const auto& [asked, next] = c.pages[i];
      Json r = {{"method", "GET"}, {"path", "/youtube/v3/videos"}, {"json", {{"items", skipped}, {"nextPageToken", next}}}};
      // The first page is asked without a token and gets no match, which is why the loop adds it
      // last.
      if (!asked.empty()) r["match"] = {{"pageToken", asked}};
      fresh.add(r);
    }
    auto r = run({"fetch-liked"});
    EXPECT_EQ(r.out, R"({"_done":true,"count":0})" "\n");
    EXPECT_EQ(r.status, 0);
    // The output is the same in all cases; only the number of requests tells where the run
    // stopped.
    EXPECT_EQ(fresh.log().size(), c.requests) << c.pages.back().second;
  }
}

TEST_F(Rate, ALinkAtTheTokenFileIsNeverFollowed) {
  // A token that would work, behind a link: every read refuses it.
  const fs::path elsewhere = box.root / "elsewhere.json";
  const std::string theirs = signed_in().dump(2);
  testkit::write_file(elsewhere, theirs);
  fs::create_directories(file.parent_path());
  fs::create_symlink(elsewhere, file);
  // Ready to accept a rating, so following the link would show as a success and not as some other
  // error.
  route("POST", "/youtube/v3/videos/rate", Json::object(), 204);
  EXPECT_EQ(run({"like", "v"}).out, R"({"error":"OAuth not configured"})" "\n");
  EXPECT_EQ(run({"fetch-liked"}).out, R"({"error":"OAuth not configured"})" "\n");
  EXPECT_EQ(run({"check"}).out, R"({"configured":false})" "\n");
  EXPECT_TRUE(api.log().empty());
  // The sign-in puts a file of its own in the link's place.
  route("POST", "/device/code", {{"device_code", "D"}, {"user_code", "U"}, {"verification_url", "V"}}, 200, 1);
  EXPECT_EQ(run({"setup-request", "c2", "s2"}).status, 0);
  // lstat looks at the entry itself; stat would also report a regular file through a link.
  EXPECT_TRUE(S_ISREG(testkit::lstat_of(file).st_mode));
  EXPECT_EQ(saved(), (Json{{"client_id", "c2"}, {"client_secret", "s2"}}));
  EXPECT_EQ(testkit::read_file(elsewhere), theirs);
  fs::remove(file);
  // The link is put back because setup-poll writes the file too and has to replace it in the same
  // way.
  fs::create_symlink(elsewhere, file);
  route("POST", "/token", {{"access_token", "A"}, {"refresh_token", "R"}, {"expires_in", 60}}, 200, 1);
  EXPECT_EQ(run({"setup-poll", "c3", "s3", "D"}).out, R"({"status":"authorized"})" "\n");
  EXPECT_TRUE(S_ISREG(testkit::lstat_of(file).st_mode));
  EXPECT_EQ(saved()["client_id"], "c3");
  EXPECT_EQ(testkit::read_file(elsewhere), theirs);
}

TEST_F(Rate, FetchLikedReportsAFailedPageThenCloses) {
  token_file(signed_in(kNow));  // expired: renewed before the first page
  route("POST", "/token", {{"access_token", "NEW"}}, 200, 1);
  // The second page's failure is matched by its token and must come before the general route,
  // which serves the first page.
  route("GET", "/youtube/v3/videos", {{"error", "quota"}}, 403, 0, {{"pageToken", "n"}});
  route("GET", "/youtube/v3/videos", page_of(2, "n"));
  auto r = run({"fetch-liked"});
  auto lines = testkit::split_lines(r.out);
  // Two songs already printed, the error, and the closing line: a failed page does not take back
  // what came before it.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[2], R"({"_error":"HTTP 403","detail":"{\"error\": \"quota\"}"})");
  EXPECT_EQ(lines[3], R"({"_done":true,"count":2})");
  // The failure is told in the output lines alone; the exit code stays 0.
  EXPECT_EQ(r.status, 0);
  // Entry 0 is the renewal, so entry 1 is the first page, asked with the new token.
  EXPECT_EQ(bearer(api.log()[1]), "Bearer NEW");
}

}  // namespace
