// nexil-accel innertube as the music panel runs it: the word table, the
// JSON lines and exit statuses, against the scripted stand-in of the
// music web API.
#include <gtest/gtest.h>

#include "accel/music/innertube/test_support.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

using innertube_test::Json;
using innertube_test::StandIn;

struct Innertube : ::testing::Test {
  testkit::Sandbox box;
  StandIn api{box.root};
  void SetUp() override {
    box.env["NEXIL_TEST_INNERTUBE_ORIGIN"] = api.origin();
    box.env["NEXIL_TEST_INNERTUBE_TOKEN_URL"] = api.origin() + "/token";
    box.env["NEXIL_TEST_CLOCK"] = "1735689600";
  }
  testkit::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "innertube");
    return box.run("nexil-accel", args);
  }
};

TEST_F(Innertube, WordTableAndArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{}, R"({"error":"Usage: nexil-accel innertube <command> [args]"})", 1},
      {{"Ping"}, R"({"error":"Unknown command: Ping"})", 1},
      {{"ping", "extra", "words"}, R"({"available":true,"version":"nexil-accel 0.1.11"})", 0},
      {{"rate", "x"}, R"j({"error":"'rate' needs 2 argument(s)"})j", 1},
      {{"rate", "x", "LIKE"}, R"({"error":"auth required"})", 1},
      {{"search"}, R"j({"error":"'search' needs 1 argument(s)"})j", 1},
      {{"artist"}, R"j({"error":"'artist' needs 1 argument(s)"})j", 1},
      {{"oauth-poll"}, R"j({"error":"'oauth-poll' needs 1 argument(s)"})j", 1},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.out, c.out + "\n") << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
  auto few = run({"lyrics"});
  EXPECT_EQ(few.out, "{\"error\":\"'lyrics' needs 1 argument(s)\"}\n");
  EXPECT_EQ(few.status, 1);
  EXPECT_TRUE(api.log().empty());  // ping sends nothing
}

TEST_F(Innertube, SearchPrintsCardsThenTheClosingLine) {
  api.visitor()
      .post("search", {{"ctoken", "SEARCH2"}}, "search_more.json")
      .post("search", {{"query", "hey jude"}}, "search.json")
      .post_json("search", {{"query", ""}}, Json{{"contents", Json::object()}}, 200);
  auto r = run({"search", "hey jude"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], R"({"_done":true,"count":3})");
  Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["videoId"], "s1");
  EXPECT_EQ(first["album"], "Past Masters");
  EXPECT_EQ(first["url"], api.origin() + "/watch?v=s1");
  // Byte for byte what Python's json.dumps makes of the same value.
  EXPECT_EQ(lines[0] + "\n", testkit::python("import json,sys;print(json.dumps(json.loads(sys.stdin.read()),"
                                             "sort_keys=True,separators=(',',':'),ensure_ascii=False))",
                                             lines[0]));
  // The visitor page and the six anonymous headers.
  auto log = api.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(innertube_test::sent_headers(log[1]).size(), 6u);

  auto empty = run({"search", ""});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, R"({"detail":"no search results","error":"search failed"})" "\n");
}

TEST_F(Innertube, SearchSkipsSongsWithoutAVideoIdAndCountsNothing) {
  Json row = {{"musicResponsiveListItemRenderer",
               {{"flexColumns", Json::array({{{"musicResponsiveListItemFlexColumnRenderer", {{"text", {{"runs", Json::array({{{"text", "No id"}}})}}}}}}})}}}};
  Json answer = Json::object();
  answer["contents"]["sectionListRenderer"]["contents"] = Json::array({{{"musicShelfRenderer", {{"contents", Json::array({row})}}}}});
  api.visitor().post_json("search", Json::object(), answer);
  auto songs = run({"search", "q"});
  EXPECT_EQ(songs.out, R"({"_done":true,"count":0})" "\n");
  EXPECT_EQ(songs.status, 0);
}

TEST_F(Innertube, FailuresCarryTheAnonymousErrorCutAt300Characters) {
  std::string ascii(500, 'm');
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\u00e9";
  api.visitor()
      .post_json("search", {{"query", "a"}}, Json{{"error", {{"message", ascii}}}}, 500)
      .post_json("search", {{"query", "w"}}, Json{{"error", {{"message", wide}}}}, 503);
  auto a = run({"search", "a"});
  EXPECT_EQ(a.status, 1);
  Json ea = Json::parse(a.out);
  EXPECT_EQ(ea["error"], "search failed");
  std::string head = "Server returned HTTP 500.\n";
  EXPECT_EQ(ea["detail"], head + ascii.substr(0, 300 - head.size()));
  auto w = run({"search", "w"});
  Json ew = Json::parse(w.out);
  std::string want = "Server returned HTTP 503.\n";
  for (std::size_t i = want.size(); i < 300; ++i) want += "\u00e9";
  EXPECT_EQ(ew["detail"], want);
}

TEST_F(Innertube, BrowsePages) {
  api.visitor()
      .post("browse", {{"ctoken", "HOME2"}}, "home_more.json")
      .post("browse", {{"browseId", "FEmusic_home"}}, "home.json")
      .post("browse", {{"browseId", "UCbeatles"}}, "artist.json")
      .post("browse", {{"browseId", "MPREb_abbey"}}, "album.json")
      .post("browse", {{"continuation", "PL2"}}, "playlist_more1.json")
      .post("browse", {{"continuation", "PL3"}}, "playlist_more2.json")
      .post("browse", {{"browseId", "VLPLroad"}}, "playlist.json");
  auto home = run({"home", "x"});
  ASSERT_EQ(home.status, 0) << home.out;
  Json h = Json::parse(home.out);
  EXPECT_EQ(h["shelves"].size(), 3u);
  EXPECT_EQ(h["shelves"][0]["items"][0], Json::parse(R"({"browseId":"MPREb_abbey","playlistId":"","subtitle":"The Beatles",
      "thumbnail":"https://img/c-l","title":"Abbey Road","type":"album"})"));

  auto artist = run({"artist", "UCbeatles"});
  ASSERT_EQ(artist.status, 0) << artist.out;
  EXPECT_EQ(Json::parse(artist.out)["name"], "The Beatles");

  auto album = run({"album", "MPREb_abbey"});
  ASSERT_EQ(album.status, 0) << album.out;
  EXPECT_EQ(Json::parse(album.out)["trackCount"], 17);
  auto bad = run({"album", "OLAK"});
  EXPECT_EQ(bad.out, R"({"detail":"Invalid album browseId provided, must start with MPRE.","error":"album failed"})" "\n");
  EXPECT_EQ(bad.status, 1);

  auto playlist = run({"playlist", "PLroad"});
  ASSERT_EQ(playlist.status, 0) << playlist.out;
  auto lines = testkit::split_lines(playlist.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"_meta":true,"thumbnail":"https://img/road-l","title":"Road Trip","trackCount":4})");
  EXPECT_EQ(Json::parse(lines[4])["videoId"], "p4");
  EXPECT_EQ(lines[5], R"({"_done":true,"count":4})");
}

TEST_F(Innertube, AReaderThatLeavesEndsTheRunQuietly) {
  Json rows = Json::array();
  std::string title(2000, 't');
  for (int i = 0; i < 400; ++i) {
    rows.push_back({{"musicResponsiveListItemRenderer",
                     {{"overlay", {{"musicItemThumbnailOverlayRenderer", {{"content", {{"musicPlayButtonRenderer",
                         {{"playNavigationEndpoint", {{"watchEndpoint", {{"videoId", "v" + std::to_string(i)}}}}}}}}}}}}},
                      {"flexColumns", Json::array({{{"musicResponsiveListItemFlexColumnRenderer",
                                                     {{"text", {{"runs", Json::array({{{"text", title}}})}}}}}}})}}}});
  }
  Json answer = Json::object();
  answer["contents"]["twoColumnBrowseResultsRenderer"]["tabs"] =
      Json::array({{{"tabRenderer", {{"content", {{"sectionListRenderer", {{"contents", Json::array({{{"musicResponsiveHeaderRenderer", Json::object()}}})}}}}}}}}});
  answer["contents"]["twoColumnBrowseResultsRenderer"]["secondaryContents"]["sectionListRenderer"]["contents"] =
      Json::array({{{"musicPlaylistShelfRenderer", {{"contents", rows}}}}});
  api.visitor().post_json("browse", Json::object(), answer);
  testkit::write_file(box.root / "pipe.sh",
                      "\"$1\" innertube playlist PLbig 2>\"$2\" | head -n 1 >/dev/null\necho \"${PIPESTATUS[0]}\"\n");
  auto r = box.run("/bin/bash", {(box.root / "pipe.sh").string(), (testkit::bin_dir() / "nexil-accel").string(),
                                 (box.root / "err").string()});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(testkit::read_file(box.root / "err"), "");
}

}  // namespace
