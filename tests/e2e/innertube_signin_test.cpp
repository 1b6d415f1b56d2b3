// The signed-in words of nexil-accel innertube: library, song, radio and
// rate, the device-code sign-in and signing out, against the stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "accel/music/innertube/test_support.h"
#include "tests/testkit/python.h"
#include "tests/testkit/spawned.h"
#include "tests/testkit/testkit.h"

namespace {

using innertube_test::Json;
using innertube_test::StandIn;
namespace fs = std::filesystem;

std::string cookie(const std::string& name, const std::string& value) {
  return ".youtube.com\tTRUE\t/\tTRUE\t0\t" + name + "\t" + value + "\n";
}

struct SignedIn : ::testing::Test {
  testkit::Sandbox box;
  StandIn api{box.root};
  fs::path dir;
  void SetUp() override {
    box.env["NEXIL_TEST_INNERTUBE_ORIGIN"] = api.origin();
    box.env["NEXIL_TEST_INNERTUBE_TOKEN_URL"] = api.origin() + "/token";
    box.env["NEXIL_TEST_INNERTUBE_DEVICE_URL"] = api.origin() + "/device/code";
    box.env["NEXIL_TEST_CLOCK"] = "1704153600";  // 2024-01-02 00:00:00 UTC
    dir = box.config / "vivid-lattice";
    fs::create_directories(dir);
    api.visitor();
  }
  void sign_in() {
    testkit::write_file(dir / "yt-cookies.txt", cookie("__Secure-3PAPISID", "k") + cookie("LOGIN_INFO", "l"));
  }
  testkit::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "innertube");
    return box.run("nexil-accel", args);
  }
  Json body(const Json& request) {
    Json b = Json::parse(request["body"].get<std::string>());
    b.erase("context");
    return b;
  }
};

Json library_answer(const std::string& renderer, const std::string& member, Json items, const std::string& token = "") {
  Json shelf = {{member, std::move(items)}};
  if (!token.empty()) shelf["continuations"] = Json::array({{{"nextContinuationData", {{"continuation", token}}}}});
  Json a = Json::object();
  a["contents"]["singleColumnBrowseResultsRenderer"]["tabs"] =
      Json::array({{{"tabRenderer", {{"content", {{"sectionListRenderer", {{"contents", Json::array({{{renderer, shelf}}})}}}}}}}}});
  return a;
}

Json song_rows(int n, int from = 0) {
  Json rows = Json::array();
  for (int i = from; i < from + n; ++i) {
    rows.push_back({{"musicResponsiveListItemRenderer",
                     {{"overlay", {{"musicItemThumbnailOverlayRenderer", {{"content", {{"musicPlayButtonRenderer",
                         {{"playNavigationEndpoint", {{"watchEndpoint", {{"videoId", "v" + std::to_string(i)}}}}}}}}}}}}},
                      {"flexColumns", Json::array({{{"musicResponsiveListItemFlexColumnRenderer",
                                                     {{"text", {{"runs", Json::array({{{"text", "T"}, {"navigationEndpoint", {{"watchEndpoint", Json::object()}}}}})}}}}}}})}}}});
  }
  return rows;
}

TEST_F(SignedIn, LibraryNeedsASignInBeforeTheKind) {
  for (const char* kind : {"songs", "Songs"}) {
    auto r = run({"library", kind});
    EXPECT_EQ(r.out, R"({"error":"auth required"})" "\n");
    EXPECT_EQ(r.status, 1);
  }
  sign_in();
  auto r = run({"library", "Songs"});
  EXPECT_EQ(r.out, R"({"error":"unknown library kind"})" "\n");
  EXPECT_TRUE(api.posts().empty());
}

TEST_F(SignedIn, LibrarySongsDropTheFirstRowAndContinueTowardTheLimit) {
  sign_in();
  Json page2 = {{"continuationContents", {{"musicShelfContinuation", {{"contents", song_rows(15, 30)}, {"continuations",
      Json::array({{{"nextContinuationData", {{"continuation", "L3"}}}}})}}}}}};
  Json page3 = {{"continuationContents", {{"musicShelfContinuation", {{"contents", song_rows(15, 45)}}}}}};
  api.post_json("browse", {{"ctoken", "L2"}}, page2)
      .post_json("browse", {{"ctoken", "L3"}}, page3)
      .post_json("browse", {{"browseId", "FEmusic_liked_videos"}}, library_answer("musicShelfRenderer", "contents", song_rows(30), "L2"));
  auto r = run({"library", "songs"});
  ASSERT_EQ(r.status, 0) << r.out;
  Json out = Json::parse(r.out);
  EXPECT_EQ(out["kind"], "songs");
  EXPECT_EQ(out["items"].size(), 59u);  // 29 + 15 + 15: not cut at 50
  EXPECT_EQ(out["items"][0]["videoId"], "v1");
  auto posts = api.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0]["path"], "/youtubei/v1/browse?alt=json&key=Wq7Rt2Lm9Kx4Pz8Nc1Vb6Hd3Fg5Js0Yk-Ue_MnT");
}

TEST_F(SignedIn, LibraryLimitsShelvesAndKinds) {
  sign_in();
  Json albums = Json::array();
  for (int i = 0; i < 25; ++i)
    albums.push_back({{"musicTwoRowItemRenderer", {{"title", {{"runs", Json::array({{{"text", "A"}, {"navigationEndpoint",
        {{"browseEndpoint", {{"browseId", "MPREb" + std::to_string(i)}}}}}}})}}}}}});
  Json playlists = Json::array({{{"musicTwoRowItemRenderer", {{"title", {{"runs", Json::array({{{"text", "P"}}})}}}}}}});
  auto tab = [](Json contents) {
    Json t = Json::object();
    t["tabRenderer"]["content"]["sectionListRenderer"]["contents"] = std::move(contents);
    return t;
  };
  auto answer_of = [](Json tabs) {
    Json a = Json::object();
    a["contents"]["singleColumnBrowseResultsRenderer"]["tabs"] = std::move(tabs);
    return a;
  };
  auto item_section = [](Json rows) {
    Json shelf = Json::object();
    shelf["musicShelfRenderer"]["contents"] = std::move(rows);
    Json s = Json::object();
    s["itemSectionRenderer"]["contents"] = Json::array({shelf});
    return s;
  };
  Json grid = Json::object();
  grid["gridRenderer"]["items"] = albums;
  Json item_sections = answer_of(Json::array({tab(Json::array({Json{{"other", 1}}, item_section(song_rows(1)), item_section(song_rows(3))}))}));
  Json three_tabs = answer_of(Json::array({Json::object(), Json::object(), tab(Json::array({grid}))}));
  api.post_json("browse", {{"browseId", "FEmusic_liked_albums"}}, library_answer("gridRenderer", "items", albums, "NEVER"))
      .post_json("browse", {{"browseId", "FEmusic_liked_playlists"}}, library_answer("gridRenderer", "items", playlists, "NEVER"))
      .post_json("browse", {{"browseId", "FEmusic_liked_videos"}}, item_sections)
      .post_json("browse", {{"browseId", "FEmusic_library_corpus_track_artists"}}, three_tabs);
  // 10 and -1: the first page whole and no continuation; x10 reads as 50, so one
  // continuation is asked (the stand-in answers it with no continuation page).
  struct Limit {
    const char* text;
    std::size_t requests;
  } limits[] = {{"10", 1}, {"-1", 1}, {"x10", 2}, {"", 2}};
  for (const auto& l : limits) {
    std::size_t before = api.posts().size();
    auto r = run({"library", "albums", l.text});
    EXPECT_EQ(Json::parse(r.out)["items"].size(), 25u) << l.text;
    EXPECT_EQ(api.posts().size() - before, l.requests) << l.text;
  }
  auto p = run({"library", "playlists"});
  EXPECT_EQ(p.out, R"({"items":[],"kind":"playlists"})" "\n");
  auto s = run({"library", "songs"});
  EXPECT_EQ(Json::parse(s.out)["items"].size(), 1u);  // the first item section; one row kept
  int before = static_cast<int>(api.posts().size());
  auto a = run({"library", "artists"});
  EXPECT_EQ(a.out, R"({"items":[],"kind":"artists"})" "\n");  // tab 2 holds a grid, no musicShelfRenderer
  EXPECT_EQ(static_cast<int>(api.posts().size()), before + 1);
}

TEST_F(SignedIn, SongFallsBackOnEmptyDetailsAndReadsTheLength) {
  sign_in();
  api.add({{"method", "POST"}, {"path", "/youtubei/v1/player"}, {"match", {{"header", {"x-goog-authuser", "0"}}}},
           {"json", {{"videoDetails", Json::object()}}}})
      .post_json("player", {{"video_id", "s215"}}, Json{{"videoDetails", {{"lengthSeconds", "215"}, {"author", "A"}, {"title", "T"}}}})
      .post_json("player", {{"video_id", "f215"}}, Json{{"videoDetails", {{"lengthSeconds", 215.0}}}})
      .post_json("player", {{"video_id", "none"}}, Json{{"playabilityStatus", "x"}});
  auto r = run({"song", "s215"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, R"({"artist":"A","duration":215,"thumbnail":"","title":"T","url":")" + api.origin() +
                       R"(/watch?v=s215","videoId":"s215"})" "\n");
  auto posts = api.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(body(posts[0]), Json::parse(R"({"playbackContext":{"contentPlaybackContext":{"signatureTimestamp":19723}},"video_id":"s215"})"));
  EXPECT_EQ(Json::parse(run({"song", "f215"}).out)["duration"], 0);
  EXPECT_EQ(run({"song", "none"}).out, R"({"artist":"","duration":0,"thumbnail":"","title":"","url":")" + api.origin() +
                                           R"(/watch?v=none","videoId":"none"})" "\n");
}

TEST_F(SignedIn, RadioPrintsTheLyricsIdAndTracksWithTheirPictureAndLength) {
  api.post("next", {{"ctoken", "RADIO2"}}, "next_more.json").post("next", {{"videoId", "r1"}}, "next.json");
  Json empty = Json::parse(R"({"contents":{"singleColumnMusicWatchNextResultsRenderer":{"tabbedRenderer":{"watchNextTabbedResultsRenderer":{
      "tabs":[{"tabRenderer":{"content":{"musicQueueRenderer":{"content":{"playlistPanelRenderer":{"contents":[]}}}}}}]}}}}})");
  api.post_json("next", {{"videoId", "e"}}, empty);
  auto r = run({"radio", "r1"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"({"_meta":true,"lyricsId":"MPLYt_lyrics"})");
  Json first = Json::parse(lines[1]);
  EXPECT_EQ(first["thumbnail"], "https://img/r1-l");
  EXPECT_EQ(first["duration"], 210);
  EXPECT_EQ(lines[4], R"({"_done":true,"count":3})");
  auto e = run({"radio", "e"});
  EXPECT_EQ(e.out, "{\"_meta\":true,\"lyricsId\":\"\"}\n{\"_done\":true,\"count\":0}\n");
}

TEST_F(SignedIn, RateSendsTheChosenEndpoint) {
  EXPECT_EQ(run({"rate", "v", "LIKE"}).out, R"({"error":"auth required"})" "\n");
  sign_in();
  api.post_json("like/like", Json::object(), Json::object())
      .post_json("like/removelike", Json::object(), Json::object())
      .post_json("like/dislike", Json::object(), Json{{"error", {{"message", "no"}}}}, 403);
  EXPECT_EQ(run({"rate", "v", "LIKE"}).out, R"({"rating":"LIKE","status":"ok","videoId":"v"})" "\n");
  EXPECT_EQ(run({"rate", "v", "like"}).out, R"({"rating":"INDIFFERENT","status":"ok","videoId":"v"})" "\n");
  auto d = run({"rate", "v", "DISLIKE"});
  EXPECT_EQ(d.out, R"({"detail":"Server returned HTTP 403.\nno","error":"rate failed"})" "\n");
  EXPECT_EQ(d.status, 1);
  auto posts = api.posts();
  EXPECT_EQ(body(posts[1]), Json::parse(R"({"target":{"videoId":"v"}})"));
  EXPECT_TRUE(posts[1]["path"].get<std::string>().starts_with("/youtubei/v1/like/removelike?alt=json&key="));
}

TEST_F(SignedIn, DeviceCodeRequestAndPoll) {
  api.add({{"method", "POST"}, {"path", "/device/code"}, {"times", 1},
           {"json", {{"device_code", "D"}, {"expires_in", 900}, {"interval", 7}, {"user_code", "U-C"}, {"verification_url", "https://v"}}}})
      .add({{"method", "POST"}, {"path", "/device/code"}, {"status", 400}, {"json", {{"error", "bad"}}}});
  auto r = run({"oauth-request"});
  EXPECT_EQ(r.out, R"({"device_code":"D","expires_in":900,"interval":7,"user_code":"U-C","verification_url":"https://v"})" "\n");
  std::string form = testkit::python(
      "from urllib.parse import quote_plus as q\n"
      "print('scope='+q('https://www.googleapis.com/auth/youtube')+'&client_id='+q('" +
      std::string("402917365128-q7vzm2kx9wt4ra1ncyp0ue6hsj3bldg5.apps.googleusercontent.com") + "'),end='')");
  EXPECT_EQ(api.log().back()["body"], form);
  EXPECT_EQ(run({"oauth-request"}).out, R"({"device_code":"","expires_in":1800,"interval":5,"user_code":"","verification_url":""})" "\n");

  struct Poll {
    Json answer;
    int status;
    std::string out;
  } polls[] = {
      {{{"error", "authorization_pending"}}, 428, R"({"status":"pending"})"},
      {{{"error", "slow_down"}}, 400, R"({"status":"pending"})"},
      {Json::object(), 200, R"({"status":"pending"})"},
      {{{"error", "access_denied"}}, 400, R"({"error":"access_denied","status":"error"})"},
      {{{"error", {{"code", 1}}}}, 400, R"({"error":"{\"code\":1}","status":"error"})"},
      {{{"error", "other"}}, 401, R"({"status":"error","error":""})"},
      {{{"error", ""}, {"access_token", "A"}, {"refresh_token", "R"}, {"expires_in", 3600}}, 200, R"({"status":"authorized"})"},
  };
  for (auto& p : polls) {
    api.add({{"method", "POST"}, {"path", "/token"}, {"times", 1}, {"json", p.answer}, {"status", p.status}});
    auto got = run({"oauth-poll", "D"});
    if (p.status == 401) {
      Json e = Json::parse(got.out);
      EXPECT_EQ(e["status"], "error");
      EXPECT_TRUE(e["error"].get<std::string>().starts_with("OAuth request error. status_code: 401")) << got.out;
      EXPECT_LE(e["error"].get<std::string>().size(), 200u);
    } else {
      EXPECT_EQ(got.out, p.out + "\n") << p.answer.dump();
    }
    EXPECT_EQ(got.status, 0);
  }
  fs::path token = dir / "innertube_oauth.json";
  Json saved = Json::parse(testkit::read_file(token));
  EXPECT_EQ(saved, Json::parse(R"({"access_token":"A","error":"","expires_in":3600,"refresh_token":"R",
      "scope":"https://www.googleapis.com/auth/youtube","token_type":"Bearer"})"));
  EXPECT_EQ(testkit::read_file(token), saved.dump(2));
  EXPECT_EQ(testkit::lstat_of(token).st_mode & 07777, 0600u);
  auto poll_body = api.log().back()["body"].get<std::string>();
  EXPECT_EQ(poll_body.substr(0, poll_body.find("&client_id=")),
            "client_secret=Tq4WmZr8LbXe2NvKd7YhPs3J&grant_type=http%3A%2F%2Foauth.net%2Fgrant_type%2Fdevice%2F1.0&code=D");
}

TEST_F(SignedIn, SigningOutRemovesEveryCredential) {
  sign_in();
  testkit::write_file(dir / "innertube_oauth.json", "{}");
  testkit::write_file(dir / "ytmusic_oauth.json", "{}");
  EXPECT_EQ(run({"logout"}).out, R"({"status":"ok"})" "\n");
  EXPECT_TRUE(fs::exists(dir / "yt-cookies.txt"));
  EXPECT_FALSE(fs::exists(dir / "innertube_oauth.json"));
  EXPECT_FALSE(fs::exists(dir / "ytmusic_oauth.json"));
  fs::create_symlink("/nonexistent", dir / "innertube_oauth.json");
  EXPECT_EQ(run({"disconnect"}).out, R"({"connected":false})" "\n");
  EXPECT_FALSE(fs::exists(dir / "yt-cookies.txt"));
  EXPECT_FALSE(fs::is_symlink(dir / "innertube_oauth.json"));
  EXPECT_EQ(run({"disconnect"}).out, R"({"connected":false})" "\n");  // nothing there: still signed out
  // No browser in this home, and no desktop to name a default.
  EXPECT_EQ(run({"detect-browsers"}).out, R"({"browsers":[],"default":null})" "\n");
  auto status = run({"auth-status"});
  EXPECT_EQ(status.out, R"({"account":"","authenticated":false,"avatar":""})" "\n");
}

Json account_menu() {
  return Json::parse(R"({"actions":[{"openPopupAction":{"popup":{"multiPageMenuRenderer":{"header":{
      "activeAccountHeaderRenderer":{"accountName":{"runs":[{"text":"Ada"}]},"accountPhoto":{"thumbnails":[{"url":"https://a/p"}]}}}}}}}]})");
}

std::vector<std::string> names_in(const fs::path& d) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SignedIn, ConnectManualImportsProbesAndPromotes) {
  api.add({{"method", "POST"}, {"path", "/youtubei/v1/account/account_menu"},
           {"match", {{"header", {"cookie", "__Secure-3PAPISID=good; LOGIN_INFO=l"}}}}, {"json", account_menu()}})
      .post_json("account/account_menu", Json::object(), Json::object());
  testkit::write_file(dir / "yt-cookies.txt", "old jar");
  const fs::path file = box.root / "exported.txt";
  struct Case {
    std::string jar;  // "" : no file at all
    std::string out;
  } cases[] = {
      {"", R"({"authenticated":false,"error":"import_failed"})"},
      {cookie("SID", "s") + cookie("LOGIN_INFO", "l"), R"({"authenticated":false,"error":"import_failed"})"},
      {cookie("__Secure-3PAPISID", "bad") + cookie("LOGIN_INFO", "l"), R"({"authenticated":false,"error":"not_logged_in"})"},
      {"#HttpOnly_" + cookie("__Secure-3PAPISID", "good") + cookie("LOGIN_INFO", "l"),
       R"({"account":"Ada","authenticated":true,"avatar":"https://a/p","browser":"manual"})"},
  };
  for (const auto& c : cases) {
    fs::remove(file);
    if (!c.jar.empty()) testkit::write_file(file, c.jar);
    auto r = run({"connect-manual", file.string()});
    EXPECT_EQ(r.out, c.out + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"yt-cookies.txt"}) << c.out;  // no candidate, no workspace
  }
  EXPECT_EQ(testkit::read_file(dir / "yt-cookies.txt"),
            "# Netscape HTTP Cookie File\n" + cookie("__Secure-3PAPISID", "good") + cookie("LOGIN_INFO", "l"));
  EXPECT_EQ(testkit::lstat_of(dir / "yt-cookies.txt").st_mode & 07777, 0600u);
}

TEST_F(SignedIn, ConnectTriesTheDefaultBrowserFirst) {
  EXPECT_EQ(run({"connect"}).out, R"({"authenticated":false,"error":"no_browser"})" "\n");
  testkit::write_file(box.home / ".config/google-chrome/Default/Cookies", "db");
  testkit::write_file(box.home / ".config/BraveSoftware/Brave-Browser/Default/Cookies", "db");
  box.fake("xdg-settings").answer({.out = "brave-browser.desktop\n"});
  // Brave's cookies are signed out; Chrome's sign in.
  fs::path ytdlp = box.data / "nexil/yt-dlp/yt-dlp";
  fs::create_directories(ytdlp.parent_path());
  testkit::write_file(ytdlp,
                      "#!/bin/sh\n"
                      "src=$5; out=$7\n"
                      "echo \"$src\" >> \"$(dirname \"$0\")/sources\"\n"
                      "case $src in brave:*) v=bad ;; *) v=good ;; esac\n"
                      "printf '.youtube.com\\tTRUE\\t/\\tTRUE\\t0\\t__Secure-3PAPISID\\t%s\\n.youtube.com\\tTRUE\\t/\\tTRUE\\t0\\tLOGIN_INFO\\tl\\n' \"$v\" >> \"$out\"\n"
                      "exit 2\n",
                      fs::perms(0755));
  api.add({{"method", "POST"}, {"path", "/youtubei/v1/account/account_menu"},
           {"match", {{"header", {"cookie", "__Secure-3PAPISID=good; LOGIN_INFO=l"}}}}, {"json", account_menu()}})
      .post_json("account/account_menu", Json::object(), Json::object());
  // The pauses are logged, not slept; the clock stays real, or yt-dlp's
  // 60-second limit would pass within a few polls.
  box.env["NEXIL_TEST_SLEEP_LOG"] = (box.root / "sleeps").string();
  box.env.erase("NEXIL_TEST_CLOCK");
  for (const char* arg : {"auto", ""}) {
    fs::remove(ytdlp.parent_path() / "sources");
    fs::remove(box.root / "sleeps");
    auto r = run({"connect", arg});
    EXPECT_EQ(r.out, R"({"account":"Ada","authenticated":true,"avatar":"https://a/p","browser":"chrome"})" "\n") << arg;
    auto sources = testkit::split_lines(testkit::read_file(ytdlp.parent_path() / "sources"));
    ASSERT_EQ(sources.size(), 4u) << testkit::read_file(ytdlp.parent_path() / "sources");
    EXPECT_TRUE(sources[0].starts_with("brave:"));
    EXPECT_TRUE(sources[3].starts_with("chrome:"));
    // The pauses between Brave's three attempts (the rest are yt-dlp's polls).
    int pauses = 0;
    for (const auto& l : testkit::split_lines(testkit::read_file(box.root / "sleeps"))) pauses += l == "1500";
    EXPECT_EQ(pauses, 2);
  }
  auto named = run({"connect", "brave"});
  EXPECT_EQ(named.out, R"({"authenticated":false,"error":"not_logged_in"})" "\n");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"yt-cookies.txt"});
}

TEST_F(SignedIn, ALinkAtTheDeviceTokenIsNeverFollowed) {
  const fs::path token = dir / "innertube_oauth.json", elsewhere = box.root / "elsewhere.json";
  const std::string theirs = R"({"access_token": "A", "expires_at": 9999999999, "refresh_token": "R"})";
  testkit::write_file(elsewhere, theirs);
  fs::create_symlink(elsewhere, token);
  api.post_json("account/account_menu", Json::object(), account_menu());
  EXPECT_EQ(run({"auth-status"}).out, R"({"account":"","authenticated":false,"avatar":""})" "\n");
  EXPECT_EQ(run({"library", "songs"}).out, R"({"error":"auth required"})" "\n");
  EXPECT_TRUE(api.posts().empty());
  // The sign-in replaces the link with a file of its own.
  api.add({{"method", "POST"}, {"path", "/token"}, {"json", {{"access_token", "N"}, {"refresh_token", "R2"}}}});
  EXPECT_EQ(run({"oauth-poll", "D"}).out, R"({"status":"authorized"})" "\n");
  EXPECT_TRUE(S_ISREG(testkit::lstat_of(token).st_mode));
  EXPECT_EQ(Json::parse(testkit::read_file(token))["access_token"], "N");
  EXPECT_EQ(testkit::read_file(elsewhere), theirs);
}

// A fake yt-dlp that starts a child of its own, notes its own pid (its
// group's) in "leader" beside it and sleeps until it is stopped.
fs::path sleeping_exporter(const testkit::Sandbox& box) {
  fs::path ytdlp = box.data / "nexil/yt-dlp/yt-dlp";
  fs::create_directories(ytdlp.parent_path());
  testkit::write_file(ytdlp,
                      "#!/bin/sh\n"
                      "sleep 300 &\n"
                      "echo $$ > \"$(dirname \"$0\")/leader.new\"\n"
                      "mv \"$(dirname \"$0\")/leader.new\" \"$(dirname \"$0\")/leader\"\n"
                      "wait\n",
                      fs::perms(0755));
  return ytdlp.parent_path() / "leader";
}

bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The stop signals at their defaults in what the tests start, whatever
// this process was given (a runner under nohup ignores SIGHUP).
struct DefaultStopSignals {
  struct sigaction saved[3];
  static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
  DefaultStopSignals() {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &dfl, &saved[i]);
  }
  ~DefaultStopSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &saved[i], nullptr);
  }
};

std::vector<std::string> leftovers(const fs::path& d) {
  std::vector<std::string> out;
  for (const auto& name : names_in(d))
    if (name.starts_with(".nexil-yt-") || name.starts_with("yt-cookies.candidate-")) out.push_back(name);
  return out;
}

TEST_F(SignedIn, AStoppedConnectLeavesNoExporterAndNoCookies) {
  DefaultStopSignals defaults;
  box.env.erase("NEXIL_TEST_CLOCK");
  testkit::write_file(box.home / ".config/chromium/Default/Cookies", "db");
  const fs::path leader = sleeping_exporter(box);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    fs::remove(leader);
    testkit::Spawned connect("nexil-accel", {"innertube", "connect", "chromium"}, box.env);
    ASSERT_TRUE(wait_for([&] { return fs::exists(leader); })) << strsignal(sig);
    const pid_t group = std::stoi(testkit::read_file(leader));
    EXPECT_FALSE(leftovers(dir).empty());  // the export's private directory
    ::kill(connect.pid(), sig);
    EXPECT_EQ(connect.wait(), -1) << strsignal(sig);  // ended by the signal, with no answer
    EXPECT_EQ(connect.out(), "") << strsignal(sig);
    EXPECT_TRUE(wait_for([&] { return ::kill(-group, 0) != 0; })) << "the exporter's group outlived " << strsignal(sig);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << strsignal(sig);
    EXPECT_FALSE(fs::exists(dir / "yt-cookies.txt"));
  }
}

// Gone, or a zombie that nobody has reaped yet: it runs nothing either way.
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// A kill -9 gives the client no chance to stop the exporter itself: the
// exporter, which reads the browser's cookies, dies with it all the same,
// and the next run sweeps the export's private directory.
TEST_F(SignedIn, AnExporterDiesWithAClientKilledOutright) {
  box.env.erase("NEXIL_TEST_CLOCK");
  testkit::write_file(box.home / ".config/chromium/Default/Cookies", "db");
  const fs::path ytdlp = box.data / "nexil/yt-dlp/yt-dlp", leader = ytdlp.parent_path() / "leader";
  fs::create_directories(ytdlp.parent_path());
  testkit::write_file(ytdlp,
                      "#!/bin/sh\n"
                      "echo $$ > \"$(dirname \"$0\")/leader.new\"\n"
                      "mv \"$(dirname \"$0\")/leader.new\" \"$(dirname \"$0\")/leader\"\n"
                      "exec sleep 300\n",
                      fs::perms(0755));
  testkit::Spawned connect("nexil-accel", {"innertube", "connect", "chromium"}, box.env);
  ASSERT_TRUE(wait_for([&] { return fs::exists(leader); }));
  const pid_t exporter = std::stoi(testkit::read_file(leader));
  ASSERT_FALSE(leftovers(dir).empty());
  ::kill(connect.pid(), SIGKILL);
  connect.wait();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!ended(exporter) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended(exporter)) << "the exporter outlived its client";
  if (!ended(exporter)) ::kill(exporter, SIGKILL);
  EXPECT_EQ(run({"disconnect"}).out, R"({"connected":false})" "\n");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST_F(SignedIn, AConnectManualStoppedInTheAccountCheckLeavesNoCandidate) {
  DefaultStopSignals defaults;
  testkit::write_file(dir / "yt-cookies.txt", "old jar");
  const fs::path file = box.root / "exported.txt";
  testkit::write_file(file, cookie("__Secure-3PAPISID", "k") + cookie("LOGIN_INFO", "l"));
  api.add({{"method", "POST"}, {"path", "/youtubei/v1/account/account_menu"}, {"json", account_menu()}, {"trickle", true}});
  testkit::Spawned manual("nexil-accel", {"innertube", "connect-manual", file.string()}, box.env);
  ASSERT_TRUE(wait_for([&] { return !api.posts().empty(); }));
  EXPECT_EQ(leftovers(dir).size(), 1u);  // the candidate under test
  ::kill(manual.pid(), SIGTERM);
  EXPECT_EQ(manual.wait(), -1);
  EXPECT_EQ(manual.out(), "");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"yt-cookies.txt"});
  EXPECT_EQ(testkit::read_file(dir / "yt-cookies.txt"), "old jar");
}

TEST_F(SignedIn, LeftoversOfRunsThatAreGoneAreSweptAndALiveOnesKept) {
  DefaultStopSignals defaults;
  box.env.erase("NEXIL_TEST_CLOCK");
  // A run in the middle of its export: its private directory is alive.
  testkit::write_file(box.home / ".config/chromium/Default/Cookies", "db");
  const fs::path leader = sleeping_exporter(box);
  testkit::Spawned live("nexil-accel", {"innertube", "connect", "chromium"}, box.env);
  ASSERT_TRUE(wait_for([&] { return fs::exists(leader); }));
  const std::vector<std::string> alive = leftovers(dir);
  ASSERT_EQ(alive.size(), 1u);
  // The pid of a run that has ended.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"disconnect"}, R"({"connected":false})"},
      {{"logout"}, R"({"status":"ok"})"},
      {{"connect-manual", (box.root / "missing.txt").string()}, R"({"authenticated":false,"error":"import_failed"})"},
  };
  for (const auto& c : cases) {
    testkit::write_file(dir / (".nexil-yt-" + d + "-18c2f-0") / "export.txt", cookie("SAPISID", "s"));
    testkit::write_file(dir / (".nexil-yt-" + d + "-18c30-1") / "profile/cookies.sqlite", "db");
    testkit::write_file(dir / ("yt-cookies.candidate-" + d + "1f"), cookie("SAPISID", "s"));
    testkit::write_file(dir / "yt-cookies.candidate-mine", "not a candidate's name");
    EXPECT_EQ(run(c.args).out, c.out + "\n") << c.args[0];
    EXPECT_EQ(leftovers(dir), (std::vector<std::string>{alive[0], "yt-cookies.candidate-mine"})) << c.args[0];
  }
  ::kill(live.pid(), SIGTERM);
  EXPECT_EQ(live.wait(), -1);
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{"yt-cookies.candidate-mine"});
}

}  // namespace
