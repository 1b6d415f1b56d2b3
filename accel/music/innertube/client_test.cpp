#include "accel/music/innertube/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "accel/music/innertube/settings.h"
#include "accel/music/innertube/test_support.h"
#include "tests/testkit/python.h"

namespace accel::innertube {
namespace {

using innertube_test::sent_headers;
using innertube_test::StandIn;
using Pairs = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

constexpr const char* kNow = "1735689600";  // 2025-01-01 00:00:00 UTC

struct ClientTest : ::testing::Test {
  testkit::Sandbox box;
  StandIn api{box.root};
  testkit::ScopedEnv env;
  void SetUp() override {
    env.set("NEXIL_TEST_INNERTUBE_ORIGIN", api.origin().c_str());
    env.set("NEXIL_TEST_INNERTUBE_TOKEN_URL", (api.origin() + "/token").c_str());
    env.set("NEXIL_TEST_CLOCK", kNow);
    env.set("NEXIL_TEST_FAULT", nullptr);
  }
  Json browse_ok() { return Json{{"ok", true}}; }
};

std::string shell(const std::string& command) {
  testkit::RunOptions o;
  auto r = testkit::run_process("/bin/sh", {"sh", "-c", command}, {{"PATH", "/usr/bin:/bin"}}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST_F(ClientTest, AnonymousRequestCarriesVisitorContextAndSixHeaders) {
  api.visitor().post_json("browse", Json::object(), browse_ok());
  Client c;
  auto got = c.send("browse", Json{{"browseId", "X"}, {"context", "replaced"}}, "&extra=1");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, browse_ok());
  ASSERT_TRUE(c.send("browse", Json{{"browseId", "Y"}}, ""));

  auto log = api.log();
  ASSERT_EQ(log.size(), 3u);  // the visitor page once, then two calls
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/");
  EXPECT_EQ(sent_headers(log[0]), (Pairs{{"user-agent", std::string(kWindowsAgent)},
                                         {"accept", "*/*"},
                                         {"content-type", "application/json"},
                                         {"origin", api.origin()},
                                         {"cookie", "SOCS=CAI"}}));
  EXPECT_EQ(log[1]["path"], "/youtubei/v1/browse?alt=json&extra=1");
  EXPECT_EQ(sent_headers(log[1]), (Pairs{{"user-agent", std::string(kWindowsAgent)},
                                         {"accept", "*/*"},
                                         {"content-type", "application/json"},
                                         {"origin", api.origin()},
                                         {"cookie", "SOCS=CAI"},
                                         {"X-Goog-Visitor-Id", "CgtWaXNpdG9y"}}));
  // Compact and sorted, the context among the caller's keys.
  EXPECT_EQ(log[1]["body"],
            R"({"browseId":"X","context":{"client":{"clientName":"WEB_REMIX","clientVersion":"1.20250101.01.00","hl":"en"},"user":{}}})");
  EXPECT_EQ(log[2]["path"], "/youtubei/v1/browse?alt=json");
}

TEST_F(ClientTest, ClientVersionIsTheUtcDate) {
  api.visitor("visitor_none.html").post_json("browse", Json::object(), browse_ok());
  const char* clocks[] = {"1735689599", "1735689600", "-86400.5", "951782400"};
  for (const char* clock : clocks) {
    env.set("NEXIL_TEST_CLOCK", clock);
    std::string want = std::string(clock).starts_with("-")
                           ? "19700101"
                           : shell(std::string("date -u +%Y%m%d -d @") + clock).substr(0, 8);
    EXPECT_EQ(request_context()["client"]["clientVersion"], "1." + want + ".01.00") << clock;
  }
}

TEST_F(ClientTest, VisitorPageWithoutConfigurationSendsAnEmptyHeaderOnce) {
  api.visitor("visitor_none.html").post_json("browse", Json::object(), browse_ok());
  Client c;
  ASSERT_TRUE(c.send("browse", Json::object(), ""));
  ASSERT_TRUE(c.send("browse", Json::object(), ""));
  auto log = api.log();
  ASSERT_EQ(log.size(), 3u);
  auto h = sent_headers(log[1]);
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h.back(), (std::pair<std::string, std::string>{"X-Goog-Visitor-Id", ""}));
  EXPECT_EQ(c.visitor, std::optional<std::string>(""));
}

TEST_F(ClientTest, BrokenVisitorConfigurationFailsAndIsFetchedAgain) {
  api.add({{"method", "GET"}, {"path", "/"}, {"file", "visitor_broken.html"}, {"times", 1}})
      .visitor()
      .post_json("browse", Json::object(), browse_ok());
  Client c;
  auto first = c.send("browse", Json::object(), "");
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find(" at line 1 column "), std::string::npos) << first.error();
  EXPECT_FALSE(c.visitor);
  ASSERT_TRUE(c.send("browse", Json::object(), ""));
  EXPECT_EQ(c.visitor, std::optional<std::string>("CgtWaXNpdG9y"));
  EXPECT_EQ(api.log().size(), 3u);
}

TEST_F(ClientTest, UnreachableVisitorPageIsTheNetworkError) {
  env.set("NEXIL_TEST_INNERTUBE_ORIGIN", "http://127.0.0.1:1");
  Client c;
  auto got = c.send("browse", Json::object(), "");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("127.0.0.1"), std::string::npos) << got.error();
  EXPECT_FALSE(c.visitor);
}

TEST_F(ClientTest, CookieRequestSignsWithSapisidHash) {
  api.visitor().post_json("browse", Json::object(), browse_ok());
  Client c(Cookies{"SAPISID=abc; SID=x", "abc"});
  ASSERT_TRUE(c.send("browse", Json::object(), ""));
  auto req = api.posts().at(0);
  EXPECT_EQ(req["path"], "/youtubei/v1/browse?alt=json&key=" + std::string(settings::kApiKey));
  std::string hash =
      shell(std::string("printf '%s' '") + kNow + " abc " + api.origin() + "' | sha1sum").substr(0, 40);
  EXPECT_EQ(sent_headers(req), (Pairs{{"cookie", "SAPISID=abc; SID=x"},
                                      {"authorization", std::string("SAPISIDHASH ") + kNow + "_" + hash},
                                      {"x-goog-authuser", "0"},
                                      {"origin", api.origin()},
                                      {"user-agent", std::string(kLinuxAgent)},
                                      {"accept", "*/*"},
                                      {"accept-language", "en-US,en;q=0.5"},
                                      {"content-type", "application/json"},
                                      {"x-origin", api.origin()},
                                      {"X-Goog-Visitor-Id", "CgtWaXNpdG9y"}}));
}

TEST_F(ClientTest, ErrorStatusesAndUnreadableAnswers) {
  api.visitor()
      .post_json("browse", Json{{"browseId", "404"}}, Json{{"error", {{"message", "M"}}}}, 404)
      .post_json("browse", Json{{"browseId", "4xx"}}, Json{{"error", "plain"}}, 403)
      .add({{"method", "POST"}, {"path", "/youtubei/v1/browse"}, {"match", {{"browseId", "500"}}},
            {"text", "<html>oops</html>"}, {"status", 500}})
      .add({{"method", "POST"}, {"path", "/youtubei/v1/browse"}, {"match", {{"browseId", "200"}}},
            {"text", "{\"a\": [1,}"}, {"status", 200}});
  Client c;
  auto a = c.send("browse", Json{{"browseId", "404"}}, "");
  EXPECT_EQ(a.error(), "Server returned HTTP 404.\nM");
  auto b = c.send("browse", Json{{"browseId", "4xx"}}, "");
  EXPECT_EQ(b.error(), "Server returned HTTP 403.\n");
  auto d = c.send("browse", Json{{"browseId", "500"}}, "");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().ends_with("at line 1 column 1")) << d.error();
  auto e = c.send("browse", Json{{"browseId", "200"}}, "");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().ends_with("at line 1 column 10")) << e.error();
}

struct OAuthTest : ClientTest {
  fs::path token_file;
  OAuth oauth(std::int64_t expires_in, bool with_file = true) {
    OAuth o;
    o.client_id = "cid 1";
    o.client_secret = "s&cret+";
    o.token = Json{{"access_token", "old"}, {"refresh_token", "r1"}, {"token_type", "Bearer"},
                   {"expires_at", std::stoll(kNow) + expires_in}, {"scope", "keep"}};
    if (with_file) {
      token_file = box.config / "vivid-lattice" / "innertube_oauth.json";
      std::string bytes = o.token.dump(2);
      testkit::write_file(token_file, bytes, fs::perms(0644));
      o.token_path = token_file.string();
      o.token_bytes = bytes;
    }
    return o;
  }
  void token_answer(Json answer, int status = 200) {
    api.add({{"method", "POST"}, {"path", "/token"}, {"json", std::move(answer)}, {"status", status}});
  }
};

TEST_F(OAuthTest, FreshTokenSendsSevenHeadersWithoutRenewal) {
  api.visitor().post_json("browse", Json::object(), browse_ok());
  Client c(oauth(60));
  ASSERT_TRUE(c.send("browse", Json::object(), ""));
  auto log = api.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["path"], "/youtubei/v1/browse?alt=json");
  EXPECT_EQ(sent_headers(log[1]), (Pairs{{"user-agent", std::string(kWindowsAgent)},
                                         {"accept", "*/*"},
                                         {"content-type", "application/json"},
                                         {"origin", api.origin()},
                                         {"authorization", "Bearer old"},
                                         {"X-Goog-Request-Time", kNow},
                                         {"X-Goog-Visitor-Id", "CgtWaXNpdG9y"}}));
}

TEST_F(OAuthTest, RenewalAtFiftyNineSecondsWritesTheWholeFile) {
  api.visitor().post_json("browse", Json::object(), browse_ok());
  token_answer({{"access_token", "new"}, {"expires_in", 3600}, {"refresh_token", "r2"}, {"id_token", "dropped"}});
  Client c(oauth(59));
  ASSERT_TRUE(c.send("browse", Json::object(), ""));
  auto log = api.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["path"], "/token");
  std::string form = testkit::python(
      "from urllib.parse import quote_plus as q\n"
      "print('&'.join(q(k)+'='+q(v) for k,v in [('client_secret','s&cret+'),('grant_type','refresh_token'),"
      "('refresh_token','r1'),('client_id','cid 1')]),end='')");
  EXPECT_EQ(log[1]["body"], form);
  // curl's own default Accept first, then the two of the form post.
  EXPECT_EQ(sent_headers(log[1]), (Pairs{{"Accept", "*/*"},
                                         {"User-Agent", std::string(kWindowsAgent) + " Cobalt/Version"},
                                         {"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_EQ(sent_headers(log[2])[4], (std::pair<std::string, std::string>{"authorization", "Bearer new"}));

  Json want = {{"access_token", "new"}, {"refresh_token", "r2"}, {"token_type", "Bearer"},
               {"expires_at", std::stoll(kNow) + 3600}, {"scope", "keep"}};
  EXPECT_EQ(testkit::read_file(token_file), want.dump(2));
  EXPECT_EQ(testkit::lstat_of(token_file).st_mode & 07777, 0600u);
  EXPECT_EQ(std::get<OAuth>(c.auth).token, want);
}

TEST_F(OAuthTest, RenewalFailures) {
  api.visitor();
  struct Case {
    Json answer;
    int status;
    std::string want;
  } cases[] = {
      {{{"error", "invalid_grant"}}, 400, R"(token refresh failed: {"error":"invalid_grant"})"},
      {{{"error", "invalid_client"}}, 401,
       "OAuth client failure. Most likely client_id and client_secret mismatch or YouTubeData API is not enabled."},
      {{{"error", "unauthorized_client"}}, 401, "Token refresh error. Most likely client/token mismatch."},
      {{{"error", "other"}}, 401, ""},
  };
  for (auto& c : cases) {
    if (c.want.empty())
      c.want = "OAuth request error. status_code: 401, url: " + api.origin() + "/token, content: {\"error\":\"other\"}";
    api.add({{"method", "POST"}, {"path", "/token"}, {"json", c.answer}, {"status", c.status}, {"times", 1}});
    Client client(oauth(0, false));
    auto got = client.send("browse", Json::object(), "");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST_F(OAuthTest, RenewedTokenNeverReplacesAFileThatChanged) {
  api.visitor().post_json("browse", Json::object(), browse_ok());
  token_answer({{"access_token", "new"}, {"expires_in", 3600}});
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"removed", [](const fs::path& p) { fs::remove(p); }},
      {"rewritten", [](const fs::path& p) { testkit::write_file(p, "{\"access_token\": \"other account\"}"); }},
  };
  for (auto& c : cases) {
    Client client(oauth(0));
    detail::before_token_verify = [&] { c.change(token_file); };
    auto got = client.send("browse", Json::object(), "");
    detail::before_token_verify = nullptr;
    ASSERT_TRUE(got) << c.name;
    if (std::string(c.name) == "removed") EXPECT_FALSE(fs::exists(token_file));
    else EXPECT_EQ(testkit::read_file(token_file), "{\"access_token\": \"other account\"}");
    EXPECT_EQ(sent_headers(api.log().back())[4].second, "Bearer new") << c.name;
    // The renewed token still has "refresh_token" r1 (none came back).
    EXPECT_EQ(std::get<OAuth>(client.auth).token["refresh_token"], "r1");
  }
}

TEST_F(OAuthTest, ARenewalNeverWritesThroughALink) {
  api.visitor().post_json("browse", Json::object(), browse_ok());
  token_answer({{"access_token", "new"}, {"expires_in", 3600}});
  Client client(oauth(0));
  const std::string before = testkit::read_file(token_file);
  const fs::path elsewhere = box.root / "elsewhere.json";
  // The very bytes that were read, now behind a link: a check that
  // followed it would let the renewal write through.
  detail::before_token_verify = [&] {
    fs::rename(token_file, elsewhere);
    fs::create_symlink(elsewhere, token_file);
  };
  auto got = client.send("browse", Json::object(), "");
  detail::before_token_verify = nullptr;
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(fs::is_symlink(token_file));
  EXPECT_EQ(testkit::read_file(elsewhere), before);
}

TEST_F(OAuthTest, AFaultInTheWriterLeavesTheOldFileWhole) {
  api.visitor().post_json("browse", Json::object(), browse_ok());
  token_answer({{"access_token", "new"}, {"expires_in", 3600}});
  for (int step = 1; step <= 4; ++step) {
    OAuth o = oauth(0);
    std::string before = testkit::read_file(token_file);
    fs::permissions(token_file, fs::perms(0600));
    env.set("NEXIL_TEST_FAULT", ("file_writer:" + std::to_string(step)).c_str());
    Client client(std::move(o));
    ASSERT_TRUE(client.send("browse", Json::object(), "")) << step;
    env.set("NEXIL_TEST_FAULT", nullptr);
    std::string after = testkit::read_file(token_file);
    EXPECT_TRUE(after == before || Json::parse(after)["access_token"] == "new") << step << ": " << after;
    EXPECT_EQ(testkit::lstat_of(token_file).st_mode & 07777, 0600u) << step;
  }
}

Json page_of(int n, const std::string& next) {
  Json items = Json::array();
  for (int i = 0; i < n; ++i) items.push_back(Json{{"n", i}});
  Json shelf = {{"contents", items}};
  if (!next.empty()) shelf["continuations"] = Json::array({{{"nextContinuationData", {{"continuation", next}}}}});
  return shelf;
}

Json count_parser(const Json& arg, const Json& items) {
  Json out = Json::array();
  for (auto& i : items) out.push_back(Json{{"arg", arg}, {"item", i}});
  return out;
}

TEST_F(ClientTest, OlderContinuationsStopAtTheLimitTestedBeforeEachFetch) {
  api.visitor()
      .post_json("search", Json{{"ctoken", "T1"}}, Json{{"continuationContents", {{"musicShelfContinuation", page_of(20, "T2")}}}})
      .post_json("search", Json{{"ctoken", "T2"}}, Json{{"continuationContents", {{"musicShelfContinuation", page_of(20, "T3")}}}});
  Client c;
  const Json first = page_of(20, "T1");
  auto none = c.continuations("search", Json{{"query", "q"}}, first, "musicShelfContinuation", 0, "", Json("k"), count_parser);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(api.posts().empty());

  auto got = c.continuations("search", Json{{"query", "q"}}, first, "musicShelfContinuation", 25, "", Json("k"), count_parser);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 40u);
  EXPECT_EQ((*got)[0]["arg"], "k");
  auto posts = api.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["path"], "/youtubei/v1/search?alt=json&ctoken=T1&continuation=T1");
  EXPECT_EQ(Json::parse(posts[1]["body"].get<std::string>())["query"], "q");

  // A missing token or node ends the paging without an error.
  auto no_node = c.continuations("search", Json::object(), page_of(1, "T1"), "otherNode", 25, "", Json(), count_parser);
  ASSERT_TRUE(no_node);
  EXPECT_TRUE(no_node->empty());
  auto no_token = c.continuations("search", Json::object(), page_of(1, "T1"), "musicShelfContinuation", 25, "Radio",
                                  Json(), count_parser);
  ASSERT_TRUE(no_token);
  EXPECT_TRUE(no_token->empty());
}

TEST_F(ClientTest, AFailedContinuationPageDropsThePages) {
  api.visitor()
      .post_json("search", Json{{"ctoken", "T1"}}, Json{{"continuationContents", {{"musicShelfContinuation", page_of(2, "T2")}}}})
      .post_json("search", Json{{"ctoken", "T2"}}, Json{{"error", {{"message", "gone"}}}}, 410);
  Client c;
  auto got = c.continuations("search", Json::object(), page_of(2, "T1"), "musicShelfContinuation", 100, "", Json(), count_parser);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Server returned HTTP 410.\ngone");
}

TEST_F(ClientTest, ContinuationsOf2025) {
  auto cont = [](Json endpoint) { return Json{{"continuationItemRenderer", {{"continuationEndpoint", endpoint}}}}; };
  Json executor = cont({{"commandExecutorCommand",
                         {{"commands",
                           Json::array({{{"continuationCommand", {{"request", "CONTINUATION_REQUEST_TYPE_WATCH"}, {"token", "W"}}}},
                                        {{"continuationCommand", {{"request", "CONTINUATION_REQUEST_TYPE_BROWSE"}, {"token", "B"}}}}})}}}});
  api.visitor().post_json(
      "browse", Json{{"continuation", "B"}},
      Json{{"onResponseReceivedActions",
            Json::array({{{"appendContinuationItemsAction", {{"continuationItems", Json::array({Json{{"x", 1}}})}}}}})}});
  Client c;
  auto none = c.continuations_2025(Json::array({Json{{"x", 0}}}), 100, Json(), count_parser);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(api.log().empty());

  auto got = c.continuations_2025(Json::array({Json{{"x", 0}}, executor}), 100, Json(), count_parser);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 1u);
  auto posts = api.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["path"], "/youtubei/v1/browse?alt=json");
  EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>()).erase("context"), 1u);
}

TEST_F(ClientTest, YtFallsBackToTheAnonymousClient) {
  api.visitor()
      .add({{"method", "POST"}, {"path", "/youtubei/v1/browse"}, {"match", {{"header", {"cookie", "SAPISID=a"}}}},
            {"json", {{"error", {{"message", "signed out"}}}}}, {"status", 401}})
      .post_json("browse", Json{{"browseId", "ok"}}, Json{{"anonymous", true}})
      .post_json("browse", Json{{"browseId", "bad"}}, Json{{"error", {{"message", "anon"}}}}, 500);
  Yt yt;
  yt.signed_in.emplace(Cookies{"SAPISID=a", "a"});
  std::function<std::expected<Json, std::string>(Client&)> op = [](Client& c) {
    return c.send("browse", Json{{"browseId", "ok"}}, "");
  };
  auto got = yt.call<Json>(op, [](const Json&) { return true; });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json({{"anonymous", true}}));
  EXPECT_TRUE(yt.anonymous);

  std::function<std::expected<Json, std::string>(Client&)> bad = [](Client& c) {
    return c.send("browse", Json{{"browseId", "bad"}}, "");
  };
  auto failed = yt.call<Json>(bad, [](const Json&) { return true; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Server returned HTTP 500.\nanon");
  // One visitor page for each of the two clients, the anonymous one made once.
  int visitor_pages = 0;
  for (auto& r : api.log()) visitor_pages += r["method"] == "GET";
  EXPECT_EQ(visitor_pages, 2);
}

}  // namespace
}  // namespace accel::innertube
