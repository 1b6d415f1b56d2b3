// nexil-accel innertube lyrics against the scripted music web API and
// LRCLIB stand-ins: the plain text of the lyrics page, the synced lines of
// the LRCLIB result closest in duration, and the answer in every failure.
#include <gtest/gtest.h>

#include "accel/music/innertube/test_support.h"
#include "tests/testkit/testkit.h"

namespace {

using innertube_test::Json;
using innertube_test::StandIn;
namespace fs = std::filesystem;

using innertube_test::made;

Json lyrics_page(const std::string& text, const std::string& source) {
  Json shelf = {{"description", {{"runs", Json::array({{{"text", text}}})}}}, {"runs", Json::array({{{"text", source}}})}};
  return {{"contents", {{"sectionListRenderer", {{"contents", Json::array({{{"musicDescriptionShelfRenderer", shelf}}})}}}}}};
}

Json candidate(Json synced, Json duration = nullptr) {
  Json c = {{"syncedLyrics", std::move(synced)}};
  if (!duration.is_null()) c["duration"] = duration;
  return c;
}

struct InnertubeLyrics : ::testing::Test {
  testkit::Sandbox box;
  StandIn api{box.root};
  void SetUp() override {
    box.env["NEXIL_TEST_INNERTUBE_ORIGIN"] = api.origin();
    box.env["NEXIL_TEST_LRCLIB_BASE"] = api.origin() + "/api";
    box.env["NEXIL_TEST_CLOCK"] = "1704153600";
  }
  // The page of video r1 (its lyrics browse id MPLYt_lyrics) as the
  // anonymous client gets it.
  void page(const std::string& text = "Plain words", const std::string& source = "Source: X") {
    api.visitor()
        .post("next", {{"ctoken", "RADIO2"}}, "next_more.json")
        .post("next", {{"videoId", "r1"}}, "next.json")
        .post_json("browse", {{"browseId", "MPLYt_lyrics"}}, lyrics_page(text, source));
  }
  void lrclib(Json answer, int status = 200) {
    api.add({{"method", "GET"}, {"path", "/api/search"}, {"json", std::move(answer)}, {"status", status}});
  }
  testkit::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "lyrics");
    args.insert(args.begin(), "innertube");
    return box.run("nexil-accel", args);
  }
  std::vector<Json> lrclib_requests() {
    std::vector<Json> out;
    for (auto& r : api.log())
      if (r["path"].get<std::string>().starts_with("/api/")) out.push_back(r);
    return out;
  }
};

TEST_F(InnertubeLyrics, OnlyAVideoIdAsksNoLrclib) {
  page();
  auto r = run({"r1"});
  EXPECT_EQ(r.out, R"({"plain":"Plain words","source":"Source: X","synced":null})" "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(lrclib_requests().empty());
  EXPECT_EQ(run({"r1", "Title", ""}).out, r.out);
  EXPECT_TRUE(lrclib_requests().empty());
}

TEST_F(InnertubeLyrics, SyncedLinesFromTheClosestDuration) {
  page();
  lrclib(Json::array({candidate("[00:01.00]B", 213.5), candidate("[00:01.00]C", 211.0), 7, candidate(""),
                      candidate("[00:02.5][00:01.123]A \u3000", 212.9)}));
  auto r = run({"r1", "Hey Jude", "The Beatles", " 212.7 ", "ignored"});
  EXPECT_EQ(r.out, R"({"plain":"Plain words","source":"LrcLib","synced":[{"line":"A","t":1.12},{"line":"A","t":2.05}]})" "\n");
  EXPECT_EQ(r.status, 0);
  auto sent = lrclib_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/search?track_name=Hey+Jude&artist_name=The+Beatles");
  bool agent = false;
  for (auto& [k, v] : innertube_test::headers_of(sent[0]))
    if (k == "User-Agent") agent = v.starts_with("nexil (") && v.ends_with(")");
  EXPECT_TRUE(agent);

  // Keys 1000 and 1000: the 211.0 candidate stays after the 213.5 one.
  StandIn two{made(box.root / "two")};
  box.env["NEXIL_TEST_LRCLIB_BASE"] = two.origin() + "/api";
  two.add({{"method", "GET"}, {"path", "/api/search"},
           {"json", Json::array({candidate("[00:01.00]B", 213.5), candidate("[00:01.00]C", 211.0)})}});
  EXPECT_EQ(Json::parse(run({"r1", "t", "a", "212.7"}).out)["synced"][0]["line"], "B");
}

TEST_F(InnertubeLyrics, DurationsThatDoNotSortAndTheFirstCandidateOnly) {
  page();
  lrclib(Json::array({candidate("[00:01.00]first", 500), candidate("[00:01.00]close", 212)}));
  for (const char* d : {"0", "-5", "abc", "inf", ""}) {
    EXPECT_EQ(Json::parse(run({"r1", "t", "a", d}).out)["synced"][0]["line"], "first") << d;
  }
  StandIn other{made(box.root / "other")};
  box.env["NEXIL_TEST_LRCLIB_BASE"] = other.origin() + "/api";
  other.add({{"method", "GET"}, {"path", "/api/search"},
             {"json", Json::array({candidate(true, 212), candidate("[00:01.00]text", 300)})}});
  EXPECT_EQ(run({"r1", "t", "a", "212"}).out, R"({"plain":"Plain words","source":"Source: X","synced":null})" "\n");
}

TEST_F(InnertubeLyrics, LrclibFailuresLeaveSyncedNull) {
  page();
  struct Case {
    Json answer;
    int status;
  } cases[] = {{Json::array({candidate("[00:01]x")}), 429}, {{{"syncedLyrics", "[00:01.00]x"}}, 200},
               {Json::array(), 200}, {Json::array({candidate("[00:01]x")}), 500}};
  for (const auto& c : cases) {
    StandIn s{made(box.root / ("c" + std::to_string(c.status) + c.answer.dump().substr(0, 1)))};
    box.env["NEXIL_TEST_LRCLIB_BASE"] = s.origin() + "/api";
    s.add({{"method", "GET"}, {"path", "/api/search"}, {"json", c.answer}, {"status", c.status}});
    auto r = run({"r1", "t", "a"});
    EXPECT_EQ(r.out, R"({"plain":"Plain words","source":"Source: X","synced":null})" "\n") << c.answer.dump();
    EXPECT_EQ(s.log().size(), 1u);  // no wait and no repeat after 429
  }
  // A text without a valid tag still counts as found.
  StandIn s{made(box.root / "notags")};
  box.env["NEXIL_TEST_LRCLIB_BASE"] = s.origin() + "/api";
  s.add({{"method", "GET"}, {"path", "/api/search"}, {"json", Json::array({candidate("no tags here")})}});
  EXPECT_EQ(run({"r1", "t", "a"}).out, R"({"plain":"Plain words","source":"LrcLib","synced":[]})" "\n");
}

TEST_F(InnertubeLyrics, QueryEncoding) {
  page();
  lrclib(Json::array());
  struct Case {
    std::string title, artist, path;
  } cases[] = {
      {"Hey Jude", "AC/DC", "/api/search?track_name=Hey+Jude&artist_name=AC%2FDC"},
      {" ", "a+b", "/api/search?track_name=+&artist_name=a%2Bb"},
      {"caf\u00e9~-._", "x", "/api/search?track_name=caf%C3%A9~-._&artist_name=x"},
  };
  for (const auto& c : cases) {
    run({"r1", c.title, c.artist});
    EXPECT_EQ(lrclib_requests().back()["path"], c.path);
  }
}

TEST_F(InnertubeLyrics, WhenThePageCannotBeHad) {
  // Both clients fail on watch-next: no plain text, LRCLIB still used.
  api.visitor();
  lrclib(Json::array({candidate("[00:01.00]x")}));
  EXPECT_EQ(run({"r1", "t", "a"}).out, R"({"plain":"","source":"LrcLib","synced":[{"line":"x","t":1.0}]})" "\n");
  EXPECT_EQ(run({"r1"}).out, R"({"plain":"","source":"","synced":null})" "\n");
  // A page without the text.
  api.post("next", {{"videoId", "r1"}}, "next.json").post_json("browse", {{"browseId", "MPLYt_lyrics"}}, Json::object());
  EXPECT_EQ(run({"r1"}).out, R"({"plain":"","source":"","synced":null})" "\n");
}

TEST_F(InnertubeLyrics, TheSignedInClientIsAskedFirstForThePage) {
  fs::path dir = box.config / "vivid-lattice";
  fs::create_directories(dir);
  testkit::write_file(dir / "yt-cookies.txt", ".youtube.com\tTRUE\t/\tTRUE\t0\t__Secure-3PAPISID\tk\n"
                                               ".youtube.com\tTRUE\t/\tTRUE\t0\tLOGIN_INFO\tl\n");
  api.add({{"method", "POST"}, {"path", "/youtubei/v1/next"}, {"match", {{"header", {"x-goog-authuser", "0"}}}},
           {"status", 500}, {"json", {{"error", "signed-in refused"}}}});
  page("Page text", "Src");
  auto r = run({"r1"});
  EXPECT_EQ(r.out, R"({"plain":"Page text","source":"Src","synced":null})" "\n");
  std::vector<bool> signed_browse;
  for (auto& q : api.posts()) {
    if (!q["path"].get<std::string>().starts_with("/youtubei/v1/browse")) continue;
    bool s = false;
    for (auto& [k, v] : innertube_test::headers_of(q)) s = s || (k == "x-goog-authuser" || k == "X-Goog-AuthUser");
    signed_browse.push_back(s);
  }
  ASSERT_FALSE(signed_browse.empty());
  EXPECT_TRUE(signed_browse[0]);
}

}  // namespace
