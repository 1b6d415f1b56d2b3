/*
 * Drives Gather, GitHubFromEnv and WriteStats and compares their results with exact counts,
 * messages and bytes. The networked tests start a local HTTP server whose answers come from a JSON
 * script on disk, and read back its log to see which requests arrived and with which headers. One
 * server lives through a whole test while the script is rewritten between calls, so each set of
 * routes must be in place before the Gather that relies on it. The last test has no server and
 * checks the stats file as it lies on disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "nexil/hub/repo.h"
#include "nexil/hub/repo_testing.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

using nlohmann::json;
using repotest::HubFixture;
namespace fs = std::filesystem;

// GitHub's REST API as a scripted local peer, and what it was asked.
struct Api {
  // An empty route list is written before the server starts, so that a script is there from the
  // beginning; the server comes last because it is handed both paths.
  explicit Api(testkit::Sandbox& box) : script(box.root / "api.json"), log(box.root / "api.jsonl") {
    routes(json::array());
    server = std::make_unique<testkit::HttpServer>(testkit::HttpServerOptions{.script = script, .jsonlog = log});
  }
  // Replaces the whole script and adds nothing to the old one. The temporary stream closes at the
  // end of the statement, so the text is complete before a test sends its next request.
  void routes(json list) { std::ofstream(script) << json{{"routes", std::move(list)}}.dump(); }
  // The host can be spelled another way while the port stays: "localhost" reaches this same server
  // under a second host name, which the redirect test uses as its foreign host.
  std::string url(const std::string& path = "", const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(server->port()) + path;
  }
  // Reads the log afresh at each call, one JSON object per line. The log spans the whole test, so
  // a count of later requests needs the file removed first.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Names are compared with their case, and an absent header reads the same as an empty one.
  static std::string header(const json& request, const std::string& name) {
    for (const auto& h : request["headers"])
      if (h[0] == name) return h[1];
    return "";
  }

  fs::path script, log;
  std::unique_ptr<testkit::HttpServer> server;
};

// The id in this answer decides which assets path Gather asks for next, so the default 7 has to
// agree with the 7 in assetPage's path.
json release(int id = 7) { return {{"path", "/repos/o/hub/releases/tags/packages"}, {"json", {{"id", id}}}}; }

// The match on page and per_page ties the answer to one page of the listing; a request with
// another page size would not get it.
json assetPage(int page, json assets) {
  return {{"path", "/repos/o/hub/releases/7/assets"},
          {"match", {{"page", std::to_string(page)}, {"per_page", "100"}}},
          {"json", std::move(assets)}};
}

json asset(const std::string& name, int count) { return {{"name", name}, {"download_count", count}}; }

TEST(HubStats, DownloadsFromTheReleaseAssets) {
  HubFixture f;
  f.widget("clock");
  f.widget("weather");
  f.widget("quiet");
  Api api(f.box);
  json first = json::array();
  // 97 fillers and the three assets below make exactly 100, a full page, so Gather cannot know
  // that the listing ended and has to ask for page 2.
  for (int i = 0; i < 97; ++i) first.push_back(asset("other-" + std::to_string(i) + ".zip", 1));
  first.push_back(asset("clock-1.0.0.tar.gz", 5));
  // A pre-release version counts as well: clock gets 5 + 2 = 7.
  first.push_back(asset("clock-1.2.3-beta.1.tar.gz", 2));
  first.push_back(asset("notes.txt", 9));
  // The x in clock-x.tar.gz is not a version, so its 8 downloads must stay out of clock's 7.
  api.routes(json::array({release(), assetPage(1, first),
                          assetPage(2, json::array({asset("weather-2.0.0.tar.gz", 4), asset("clock-x.tar.gz", 8)}))}));
  GitHub client{"", api.url()};
  auto got = f.repo.Gather(client, "o/hub", {});
  ASSERT_TRUE(got) << got.error().Msg;
  // The widget without an asset still gets an entry, and the fillers, which belong to no item, add
  // none.
  EXPECT_EQ(got->size(), 3u);
  EXPECT_EQ(got->at("clock").Downloads, 7);
  EXPECT_EQ(got->at("weather").Downloads, 4);
  EXPECT_EQ(got->at("quiet").Downloads, 0);
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 3u) << "a page of 100 asks for the next";
  for (const json& r : reqs) {
    EXPECT_EQ(Api::header(r, "Authorization"), "") << "no token, no Authorization";
    EXPECT_EQ(Api::header(r, "Accept"), "application/vnd.github+json");
    EXPECT_EQ(Api::header(r, "User-Agent"), "nexil-hub");
  }
  EXPECT_EQ(reqs[1]["path"], "/repos/o/hub/releases/7/assets?per_page=100&page=1");

  // Nothing published yet: zeros, no error.
  api.routes(json::array());
  got = f.repo.Gather(client, "o/hub", {});
  ASSERT_TRUE(got) << got.error().Msg;
  EXPECT_EQ(got->at("clock").Downloads, 0);
}

// A 500 is told as trouble at the host, while a 403 or 401 names the request, the status and the
// body with its outer blanks cut: " no \n" becomes "no". Code 5 marks them all.
TEST(HubStats, TheAnswersThatFail) {
  HubFixture f;
  f.widget("clock");
  Api api(f.box);
  struct Case {
    const char* name;
    json routes;
    std::string error;
  } cases[] = {
      {"server trouble", json::array({{{"path", "/repos/o/hub/releases/tags/packages"}, {"status", 500}}}),
       "127.0.0.1 is having trouble right now (HTTP 500). That's that server, not nexil or your system: try again in a "
       "while"},
      {"refused", json::array({{{"path", "/repos/o/hub/releases/tags/packages"}, {"status", 403}, {"text", " no \n"}}}),
       "github GET /repos/o/hub/releases/tags/packages: HTTP 403 no"},
      {"a page that fails", json::array({release(), {{"path", "/repos/o/hub/releases/7/assets"}, {"status", 401},
                                                     {"text", "who"}}}),
       "github GET /repos/o/hub/releases/7/assets?per_page=100&page=1: HTTP 401 who"},
  };
  // The third case gets past the release lookup and fails at the assets, so its message carries
  // the query string too.
  for (const Case& c : cases) {
    api.routes(c.routes);
    auto got = f.repo.Gather(GitHub{"t", api.url()}, "o/hub", {});
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Msg, c.error) << c.name;
    EXPECT_EQ(got.error().Code, 5) << c.name;
  }
  // With no listener on port 1 the call fails before there is an HTTP status. Just the start of
  // the message is compared, since the rest tells how the connection failed.
  auto unreachable = f.repo.Gather(GitHub{"", "http://127.0.0.1:1"}, "o/hub", {});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().Msg.starts_with("github: Get \"http://127.0.0.1:1/repos/o/hub/releases/tags/packages\": "))
      << unreachable.error().Msg;
  EXPECT_EQ(unreachable.error().Code, 5);

  // No relay answering: nothing counted.
  api.routes(json::array({release(), assetPage(1, json::array())}));
  // The GitHub half succeeds with an empty page, so the error can only stem from the relay.
  auto silent = f.repo.Gather(GitHub{"", api.url()}, "o/hub", {"ws://127.0.0.1:1"});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().Msg, "no relay answered: votes and installs were not counted");
  EXPECT_EQ(silent.error().Code, 5);
}

TEST(HubStats, TheTokenGoesToTheApiAlone) {
  HubFixture f;
  f.widget("clock");
  Api api(f.box);
  testkit::ScopedEnv env;
  // The sandbox's PATH makes the fake gh the one that is found, and clearing both token variables
  // keeps the machine's own values from deciding the result.
  env.set("PATH", f.box.env.at("PATH").c_str());
  for (const char* v : {"GITHUB_TOKEN", "GH_TOKEN"}) env.set(v, nullptr);
  env.set("NEXIL_TEST_GITHUB_API", api.url().c_str());

  // From gh, then GH_TOKEN, then GITHUB_TOKEN first.
  auto gh = f.box.fake("gh");
  gh.answer({.out = "  from-gh \n"});
  EXPECT_EQ(GitHubFromEnv().Token, "from-gh");
  EXPECT_EQ(GitHubFromEnv().API, api.url());
  env.set("GH_TOKEN", "gh-token");
  EXPECT_EQ(GitHubFromEnv().Token, "gh-token");
  env.set("GITHUB_TOKEN", "github-token");
  EXPECT_EQ(GitHubFromEnv().Token, "github-token");
  env.set("GITHUB_TOKEN", nullptr);
  env.set("GH_TOKEN", nullptr);
  // A gh that exits with 1 yields no token, though it printed something that could be mistaken for
  // one.
  gh.answer({.exit_code = 1, .out = "not logged in"});
  EXPECT_EQ(GitHubFromEnv().Token, "");

  // A redirect on the API's own host keeps the token; one to another host
  // is not followed, so the token never leaves.
  api.routes(json::array({{{"path", "/repos/o/hub/releases/tags/packages"}, {"status", 302},
                           {"headers", json::array({json::array({"Location", "/moved"})})}},
                          {{"path", "/moved"}, {"json", {{"id", 7}}}},
                          assetPage(1, json::array({asset("clock-1.0.0.tar.gz", 3)}))}));
  // Three requests come of this: the tag lookup, /moved with id 7, and the assets page. Each has
  // to carry the token.
  auto got = f.repo.Gather(GitHub{"secret", api.url()}, "o/hub", {});
  ASSERT_TRUE(got) << got.error().Msg;
  EXPECT_EQ(got->at("clock").Downloads, 3);
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const json& r : reqs) EXPECT_EQ(Api::header(r, "Authorization"), "Bearer secret");

  // Without this the three requests above would still be in the log and spoil the count of one
  // below.
  std::filesystem::remove(api.log);
  api.routes(json::array({{{"path", "/repos/o/hub/releases/tags/packages"}, {"status", 302},
                           {"headers", json::array({json::array({"Location", api.url("/elsewhere", "localhost")})})}}}));
  // Both host names lead to this server, so a redirect that was followed would show up in the log
  // as a second request.
  got = f.repo.Gather(GitHub{"secret", api.url()}, "o/hub", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Msg, "github GET /repos/o/hub/releases/tags/packages: HTTP 302 ");
  EXPECT_EQ(api.requests().size(), 1u) << "the other host was never asked";
}

TEST(HubStats, TheFileAsWritten) {
  testkit::Sandbox box;
  const fs::path file = box.root / "out/stats.json";
  testkit::write_file(file, "old\n");
  std::map<std::string, Stats> stats;
  stats["clock"] = Stats{7, 2, 3, 1, {{"🎉", 2}, {"👍", 1}}};
  // Here the angle brackets are written as escapes, unlike in index.json, which keeps them raw. An
  // item with no reactions has no "reactions" key at all.
  stats["<b>"] = Stats{0, 0, 0, 0, {}};
  ASSERT_TRUE(WriteStats(file.string(), stats));
  std::string text = testkit::read_file(file);
  // substr throws when its start lies past the end, so a short file has to stop the test here.
  ASSERT_GT(text.size(), 40u);
  // The opening brace, the newline and the text up to the value's first quote take 17 characters,
  // and a time such as 2026-01-02T03:04:05Z takes 20. The stamp is put back into the expected text
  // because it differs on each run.
  const std::string stamp = text.substr(17, 20);
  EXPECT_EQ(text, "{\n \"generated\": \"" + stamp +
                      "\",\n \"items\": {\n  \"\\u003cb\\u003e\": {\n   \"downloads\": 0,\n   \"installs\": 0,\n"
                      "   \"up\": 0,\n   \"down\": 0\n  },\n  \"clock\": {\n   \"downloads\": 7,\n   \"installs\": 2,\n"
                      "   \"up\": 3,\n   \"down\": 1,\n   \"reactions\": {\n    \"🎉\": 2,\n    \"👍\": 1\n   }\n  }\n }\n}\n");
  EXPECT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_EQ(testkit::lstat_of(file).st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace nexil::hub
