// nexil-accel lyrics against a scripted LRCLIB stand-in: the URLs in
// order, the waits, the choice of a candidate and every kind of answer.
#include <gtest/gtest.h>

#include "accel/music/innertube/test_support.h"
#include "tests/testkit/testkit.h"

namespace {

using innertube_test::Json;
using innertube_test::StandIn;

struct Lyrics : ::testing::Test {
  testkit::Sandbox box;
  StandIn api{box.root};
  void SetUp() override {
    box.env["NEXIL_TEST_LRCLIB_BASE"] = api.origin() + "/api";
    box.env["NEXIL_TEST_SLEEP_LOG"] = (box.root / "sleeps").string();
  }
  // `args` is a copy, so putting the subcommand in front leaves the caller's list alone. After it
  // come track, artist, album, duration and request id, by position.
  testkit::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "lyrics");
    return box.run("nexil-accel", args);
  }
  // Request targets with their query strings, oldest first. The log covers the whole test, not
  // just the last run.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (auto& r : api.log()) out.push_back(r["path"]);
    return out;
  }
  // One line of milliseconds per wait. A missing file reads as "", so a run that never slept
  // compares equal to an empty string.
  std::string sleeps() {
    auto p = box.root / "sleeps";
    return std::filesystem::exists(p) ? testkit::read_file(p) : "";
  }
  // An empty `match` takes any query on that path. `times` of 0 leaves the key out, so the answer
  // is not used up.
  void route(const std::string& path, Json match, Json answer, int status = 200, Json headers = Json::array(),
             int times = 0) {
    Json r = {{"method", "GET"}, {"path", path}, {"match", match}, {"json", answer}, {"status", status}, {"headers", headers}};
    if (times) r["times"] = times;
    api.add(r);
  }
};

// `synced` is Json rather than a string so that a candidate can carry null lyrics.
Json hit(const char* track, const char* artist, Json synced) {
  return Json{{"trackName", track}, {"artistName", artist}, {"syncedLyrics", synced}};
}

TEST_F(Lyrics, NoInfoWithoutTrackOrArtist) {
  // Nothing, a track alone, a blank track, and an artist that is only an ideographic space:
  // whitespace counts as missing.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"Song"}, {" ", "Artist"}, {"Song", "\u3000", "", "", "r1"}}) {
    auto r = run(args);
    // Only the five-argument case has a request id, so the argument count picks the expected line.
    EXPECT_EQ(r.out, args.size() == 5 ? R"({"requestId":"r1","status":"no_info"})" "\n" : R"({"status":"no_info"})" "\n");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_TRUE(api.log().empty());
}

TEST_F(Lyrics, UrlsInOrderAndTheirEncoding) {
  // The get URL comes first only with an album and a usable duration: 215.9 is cut to 215 and -5
  // is passed on, while 0, "abc", "inf" or an empty album go straight to the searches. A slash
  // stays as it is, a plus becomes %2B.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"Hey Jude", "The Beatles"},
       {"/api/search?track_name=Hey%20Jude&artist_name=The%20Beatles", "/api/search?q=Hey%20Jude%20The%20Beatles"}},
      {{"AC/DC+", "x", "Alb", "215.9"},
       {"/api/get?track_name=AC/DC%2B&artist_name=x&album_name=Alb&duration=215",
        "/api/search?track_name=AC/DC%2B&artist_name=x", "/api/search?q=AC/DC%2B%20x"}},
      {{"t", "a", "Alb", "-5"}, {"/api/get?track_name=t&artist_name=a&album_name=Alb&duration=-5", "/api/search?track_name=t&artist_name=a", "/api/search?q=t%20a"}},
      {{"t", "a", "Alb", "0"}, {"/api/search?track_name=t&artist_name=a", "/api/search?q=t%20a"}},
      {{"t", "a", "Alb", "abc"}, {"/api/search?track_name=t&artist_name=a", "/api/search?q=t%20a"}},
      {{"t", "a", "Alb", "inf"}, {"/api/search?track_name=t&artist_name=a", "/api/search?q=t%20a"}},
      {{"t", "a", "", "200"}, {"/api/search?track_name=t&artist_name=a", "/api/search?q=t%20a"}},
  };
  // Empty answers on both paths make every run go through its full list of URLs.
  route("/api/search", Json::object(), Json::array());
  route("/api/get", Json::object(), Json::object());
  for (const auto& c : cases) {
    // The log keeps growing over the loop, so only the entries past this mark belong to the
    // current case.
    std::size_t before = api.log().size();
    std::filesystem::remove(box.root / "sleeps");
    auto r = run(c.args);
    EXPECT_EQ(r.out, R"({"status":"not_found"})" "\n");
    auto all = paths();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.want) << c.args[0];
    // One pause between neighbouring URLs and none before the first: three URLs give "250\n250\n".
    std::string gaps;
    for (std::size_t i = 1; i < c.want.size(); ++i) gaps += "250\n";
    EXPECT_EQ(sleeps(), gaps);
  }
  auto ua = innertube_test::headers_of(api.log().back());
  bool found = false;
  for (auto& [k, v] : ua)
    if (k == "User-Agent") found = v == "nexil-accel/0.1.11 (https://github.com/nexil/nexil)";
  EXPECT_TRUE(found);
}

TEST_F(Lyrics, TheFirstMatchingCandidateWithTimedLines) {
  route("/api/get", Json::object(), hit("Hey Jude", "The Beatles", "[00:01.00]Hey\n[00:02.50]Jude"));
  // The first five candidates fall out for null, empty, absent or unstamped lyrics, or for another
  // artist. The last one wins although its names only resemble the query, so the comparison is
  // looser than equality.
  route("/api/search", {{"track_name", "Other"}},
        Json::array({hit("Other", "The Beatles", nullptr), hit("Other", "The Beatles", ""), Json{{"trackName", "Other"}},
                     hit("Other", "The Beatles", "no stamps"), hit("Other", "Someone Else", "[00:01.00]x"),
                     hit("Other song", "Beatles", "[00:03.00]Found")}));
  auto get = run({"Hey Jude", "The Beatles", "Album", "431", "id7"});
  EXPECT_EQ(get.out, R"({"lines":[{"t":1.0,"text":"Hey"},{"t":2.5,"text":"Jude"}],"requestId":"id7","status":"ok"})" "\n");
  // A hit from the get URL ends the lookup, with no search after it.
  EXPECT_EQ(paths().size(), 1u);
  auto other = run({"Other", "The Beatles"});
  EXPECT_EQ(other.out, R"({"lines":[{"t":3.0,"text":"Found"}],"status":"ok"})" "\n");
}

TEST_F(Lyrics, RetryAfterWaits) {
  struct Case {
    Json headers;
    std::string slept;  // before the next URL's 250
    // When false, `slept` is not compared: the URL is given up and only the pause before the next
    // one is logged.
    bool repeated;
  } cases[] = {
      {Json::array({Json::array({"Retry-After", "2.5"})}), "2500\n", true},
      {Json::array({Json::array({"Retry-After", "-3"})}), "", true},  // no wait at all
      {Json::array({Json::array({"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"})}), "1000\n", true},
      {Json::array(), "1000\n", true},
      {Json::array({Json::array({"Retry-After", "3600"})}), "", false},
  };
  for (const auto& c : cases) {
    box.env["NEXIL_TEST_SLEEP_LOG"] = (box.root / "sleeps").string();
    std::filesystem::remove(box.root / "sleeps");
    const auto dir = box.root / ("s" + std::to_string(&c - cases));
    std::filesystem::create_directories(dir);
    StandIn fresh(dir);
    box.env["NEXIL_TEST_LRCLIB_BASE"] = fresh.origin() + "/api";
    fresh.add({{"method", "GET"}, {"path", "/api/search"}, {"match", {{"track_name", "t"}}}, {"times", 1}, {"status", 429},
               {"headers", c.headers}, {"json", Json::object()}});
    // Answers the repeat of the same URL once the single 429 above is spent.
    fresh.add({{"method", "GET"}, {"path", "/api/search"}, {"match", {{"track_name", "t"}}}, {"json", Json::array({hit("t", "a", "[00:01.00]x")})}});
    fresh.add({{"method", "GET"}, {"path", "/api/search"}, {"json", Json::array()}});
    auto r = run({"t", "a"});
    if (c.repeated) {
      EXPECT_EQ(r.out, R"({"lines":[{"t":1.0,"text":"x"}],"status":"ok"})" "\n") << c.headers.dump();
      // The repeat finds the lyrics, so no second URL follows and no 250 is logged.
      EXPECT_EQ(sleeps(), c.slept) << c.headers.dump();
    } else {
      EXPECT_EQ(r.out, R"({"status":"not_found"})" "\n");
      EXPECT_EQ(sleeps(), "250\n");  // not slept; the next URL after 250 ms
      EXPECT_EQ(fresh.log().size(), 2u);
    }
  }
}

TEST_F(Lyrics, ErrorsAndNotFound) {
  // A second 429 on the repeat, then a 500: every URL failed.
  route("/api/search", {{"track_name", "t"}}, Json::object(), 429, Json::array({Json::array({"Retry-After", "0"})}));
  route("/api/search", {{"q", "t a"}}, Json::object(), 500);
  auto r = run({"t", "a", "", "", "rid"});
  // The message is that of the last URL to fail, not the earlier 429.
  EXPECT_EQ(r.out, R"({"message":"HTTP Error 500","requestId":"rid","status":"error"})" "\n");
  EXPECT_EQ(sleeps(), "250\n");  // a wait of 0 sleeps nothing
  // The first search twice, the second once: a 500 is not repeated.
  EXPECT_EQ(api.log().size(), 3u);

  // A body that is no JSON, then an empty array: not found, not an error.
  api.add({{"method", "GET"}, {"path", "/api/search"}, {"match", {{"track_name", "u"}}}, {"text", "<html>"}});
  route("/api/search", {{"q", "u a"}}, Json::array());
  EXPECT_EQ(run({"u", "a", "", "", "rid"}).out, R"({"requestId":"rid","status":"not_found"})" "\n");

  // Nothing listens: curl's own message.
  box.env["NEXIL_TEST_LRCLIB_BASE"] = "http://127.0.0.1:1/api";
  // Parsed rather than compared whole, since the wording is curl's; only the address is looked
  // for.
  Json e = Json::parse(run({"t", "a"}).out);
  EXPECT_EQ(e["status"], "error");
  EXPECT_NE(e["message"].get<std::string>().find("127.0.0.1"), std::string::npos);
}

TEST_F(Lyrics, AReaderThatIsGoneStillEndsWithZero) {
  route("/api/search", Json::object(), Json::array({hit("t", "a", "[00:01.00]x")}));
  // The shell closes its standard output before starting the program, which inherits that. The
  // exit status therefore goes to a file, as `echo` has nowhere else to write.
  testkit::write_file(box.root / "closed.sh", "exec 1>&-\n\"$1\" lyrics t a 2>\"$2\"\necho $? >\"$3\"\n");
  box.run("/bin/sh", {(box.root / "closed.sh").string(), (testkit::bin_dir() / "nexil-accel").string(),
                      (box.root / "err").string(), (box.root / "status").string()});
  EXPECT_EQ(testkit::read_file(box.root / "status"), "0\n");
  EXPECT_EQ(testkit::read_file(box.root / "err"), "");
}

}  // namespace
