// The page operations against the scripted stand-in, from the answers in
// tests/fixtures/innertube.
#include "accel/music/innertube/pages.h"

#include <gtest/gtest.h>

#include "accel/music/innertube/search.h"
#include "accel/music/innertube/test_support.h"
#include "accel/music/innertube/watch.h"

namespace accel::innertube {
namespace {

using innertube_test::StandIn;

// Member order matters: api is built from box.root, so box comes first, and destruction runs the
// other way round. The client is constructed before SetUp sets the variables, so they take effect
// only because it does not need them until a request is made.
struct PagesTest : ::testing::Test {
  testkit::Sandbox box;
  StandIn api{box.root};
  testkit::ScopedEnv env;
  Client client;
  void SetUp() override {
    env.set("NEXIL_TEST_INNERTUBE_ORIGIN", api.origin().c_str());
    env.set("NEXIL_TEST_CLOCK", "1735689600");
    api.visitor();
  }
  // The paths of the requests so far, in order and with their query strings, which is where a
  // continuation token shows up.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (auto& p : api.posts()) out.push_back(p["path"]);
    return out;
  }
  // The index counts all requests of the test, not those of one call. "context" is taken out so
  // that comparisons cover just the fields that an operation sets itself.
  Json body(std::size_t i) {
    Json b = Json::parse(api.posts().at(i)["body"].get<std::string>());
    b.erase("context");
    return b;
  }
};

// Each filter name goes through search_filter first, as the other two functions take its result.
// An empty name and the unlisted "podcasts" both end up with the song search. The filter is
// printed on failure to show which row broke.
TEST_F(PagesTest, SearchParamsByFilter) {
  struct Case {
    const char* filter;
    const char* params;
    const char* kind;
  } cases[] = {
      {"", "EgWKAQIIAWoMEA4QChADEAQQCRAF", "song"},
      {"podcasts", "EgWKAQIIAWoMEA4QChADEAQQCRAF", "song"},
      {"videos", "EgWKAQIQAWoMEA4QChADEAQQCRAF", "video"},
      {"albums", "EgWKAQIYAWoMEA4QChADEAQQCRAF", "album"},
      {"artists", "EgWKAQIgAWoMEA4QChADEAQQCRAF", "artist"},
      {"playlists", "Eg-KAQwIABAAGAAgACgBMABqChAEEAMQCRAFEAo%3D", "playlist"},
      {"featured_playlists", "EgeKAQQoADgBagwQDhAKEAMQBBAJEAU%3D", "playlist"},
      {"community_playlists", "EgeKAQQoAEABagwQDhAKEAMQBBAJEAU%3D", "playlist"},
  };
  for (const auto& c : cases) {
    std::string_view f = search_filter(c.filter);
    EXPECT_EQ(search_params(f), c.params) << c.filter;
    EXPECT_EQ(search_kind(f), c.kind) << c.filter;
  }
}

TEST_F(PagesTest, SearchReadsTheSongsShelfAndItsContinuation) {
  // Continuations carry the same body, so their routes come first.
  api.post("search", {{"ctoken", "SEARCH2"}}, "search_more.json").post("search", {{"query", "hey"}}, "search.json");
  // The first answer holds a token, so one call makes two requests and returns the rows of both as
  // one list.
  auto got = search(client, "hey", "songs");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 3u);  // the top result and the card shelf are passed over
  // The whole object is compared, so an extra or missing key fails too. The duration is kept as
  // text and in seconds: 7 * 60 + 11 = 431.
  EXPECT_EQ((*got)[0], Json::parse(R"({"album":{"id":"MPREpm","name":"Past Masters"},
      "artists":[{"id":"UCbeatles","name":"The Beatles"}],"duration":"7:11","duration_seconds":431,
      "resultType":"song","thumbnails":[{"height":60,"url":"https://img/s1-s","width":60},{"height":544,"url":"https://img/s1-l","width":544}],
      "title":"Hey Jude","videoId":"s1"})"));
  EXPECT_EQ((*got)[2]["videoId"], "s3");
  // The second request carries the token twice, as ctoken and as continuation.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/youtubei/v1/search?alt=json",
                                               "/youtubei/v1/search?alt=json&ctoken=SEARCH2&continuation=SEARCH2"}));
  EXPECT_EQ(body(0), Json::parse(R"({"params":"EgWKAQIIAWoMEA4QChADEAQQCRAF","query":"hey"})"));
}

// An album row. The number is in both the title and the browseId, so a test can tell from a result
// which row it came from and in what order.
Json list_row(int i) {
  return Json::parse(R"({"musicResponsiveListItemRenderer":{"flexColumns":[
      {"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"T)" + std::to_string(i) + R"("}]}}},
      {"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"Album"},{"text":" • "},{"text":"X"}]}}},
      {"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"2001"}]}}}],
    "navigationEndpoint":{"browseEndpoint":{"browseId":"MPREb)" + std::to_string(i) + R"("}}}})");
}

TEST_F(PagesTest, SearchSectionsAndTheirRules) {
  Json thirty = Json::array();
  for (int i = 0; i < 30; ++i) thirty.push_back(list_row(i));
  // A token that must not be followed: the 30 rows of its shelf are already enough.
  Json cont = Json::array({Json{{"nextContinuationData", {{"continuation", "NEVER"}}}}});
  Json sections = Json::array();
  sections.push_back(Json{{"musicShelfRenderer", {{"contents", thirty}, {"continuations", cont}}}});
  sections.push_back(Json{{"itemSectionRenderer", {{"contents", Json::array({list_row(99)})}}}});
  // The first entry is not a list row, which rules out the whole shelf, the valid row behind it
  // included.
  sections.push_back(Json{{"musicShelfRenderer", {{"contents", Json::array({Json{{"card", 1}}, list_row(5)})}}}});
  // Here the section list sits directly under contents, with no tabs around it.
  Json untabbed = Json::object();
  untabbed["contents"]["sectionListRenderer"]["contents"] = sections;
  api.post_json("search", {{"query", "untabbed"}}, untabbed)
      .post_json("search", {{"query", "odd"}}, Json::array())
      .post_json("search", {{"query", "notab"}}, Json{{"contents", {{"tabbedSearchResultsRenderer", Json::object()}}}})
      .post_json("search", {{"query", "nolist"}}, Json{{"contents", Json::object()}});
  auto got = search(client, "untabbed", "albums");
  ASSERT_TRUE(got) << got.error();
  // 30 rows from the first shelf and 1 from the item section make 31.
  ASSERT_EQ(got->size(), 31u);  // no continuation after 30 rows, the item section read, the card shelf not
  // Only the linked parts have ids: the artist "X" has no endpoint, so its id is null. "Album"
  // becomes the type and is not taken for an artist.
  EXPECT_EQ((*got)[0], Json::parse(R"({"artists":[{"id":null,"name":"X"}],"browseId":"MPREb0","playlistId":null,
      "resultType":"album","thumbnails":null,"title":"T0","type":"Album","year":"2001"})"));
  EXPECT_EQ((*got)[30]["browseId"], "MPREb99");
  // An answer that is an array and not an object counts as no results, not as an error.
  auto odd = search(client, "odd", "songs");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->empty());
  // The two errors differ by where the reading stops: a tabbed container without tabs, or contents
  // with no known container at all.
  EXPECT_EQ(search(client, "notab", "songs").error(), "no search tab");
  EXPECT_EQ(search(client, "nolist", "songs").error(), "no search results");
}

TEST_F(PagesTest, AlbumPlaylistIdPrefersTheWatchPlaylist) {
  // Builds a row with nothing but a play button, so the result depends on the endpoint alone.
  auto row = [](const char* play) {
    return Json::parse(std::string(R"({"overlay":{"musicItemThumbnailOverlayRenderer":{"content":{"musicPlayButtonRenderer":{"playNavigationEndpoint":)") +
                       play + "}}}}}");
  };
  EXPECT_EQ(album_playlist_id(row(R"({"watchPlaylistEndpoint":{"playlistId":"A"},"watchEndpoint":{"playlistId":"B"}})")), "A");
  // An empty playlistId counts as missing, and the watch endpoint is asked next.
  EXPECT_EQ(album_playlist_id(row(R"({"watchPlaylistEndpoint":{"playlistId":""},"watchEndpoint":{"playlistId":"B"}})")), "B");
  // With neither endpoint, or with no overlay at all, the result is null and not an empty string.
  EXPECT_EQ(album_playlist_id(row("{}")), Json());
  EXPECT_EQ(album_playlist_id(Json::object()), Json());
}

TEST_F(PagesTest, HomeFollowsContinuationsTowardTheCount) {
  api.post("browse", {{"ctoken", "HOME2"}}, "home_more.json").post("browse", {{"browseId", "FEmusic_home"}}, "home.json");
  // The first page has two shelves, so a count of 3 needs the continuation and takes two requests.
  auto got = home(client, 3);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 3u);
  Json printed = home_object(*got);
  EXPECT_EQ(printed["shelves"][0]["title"], "Listen again");
  EXPECT_EQ(printed["shelves"][0]["items"].size(), 2u);  // the null entry printed nowhere
  EXPECT_EQ(printed["shelves"][0]["items"][0]["type"], "album");
  EXPECT_EQ(printed["shelves"][0]["items"][1]["type"], "artist");
  // A shelf with no printable entries is still listed, with an empty items array.
  EXPECT_EQ(printed["shelves"][1], Json::parse(R"({"items":[],"title":"About"})"));
  EXPECT_EQ(printed["shelves"][2]["items"][0]["playlistId"], "RDmix");
  EXPECT_EQ(paths().size(), 2u);

  // A negative count still returns the whole first page but follows no continuation, so the total
  // rises from two requests to three.
  auto negative = home(client, -1);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->size(), 2u);
  EXPECT_EQ(paths().size(), 3u);
  // A shelf with neither contents nor title gets the defaults of home_object.
  EXPECT_EQ(home_object(Json::array({Json::object()})), Json::parse(R"({"shelves":[{"items":[],"title":""}]})"));
}

TEST_F(PagesTest, ArtistPage) {
  api.post("browse", {{"browseId", "UCbeatles"}}, "artist.json")
      .post_json("browse", {{"browseId", "MPL"}}, Json{{"header", Json::object()}});
  // The route answers only to "UCbeatles", so a result proves that "MPLA" was cut off.
  auto got = artist(client, "MPLAUCbeatles");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["name"], "The Beatles");
  EXPECT_EQ((*got)["description"], "A band from Liverpool.");
  EXPECT_EQ((*got)["thumbnail"], "https://img/beatles-l");
  ASSERT_EQ((*got)["songs"].size(), 1u);
  EXPECT_EQ((*got)["songs"][0]["videoId"], "s1");
  EXPECT_EQ((*got)["songs"][0]["title"], "Hey Jude");
  EXPECT_EQ((*got)["albums"][0]["title"], "Abbey Road");
  EXPECT_EQ((*got)["albums"][0]["type"], "album");
  EXPECT_EQ((*got)["singles"][0]["browseId"], "MPREb_gb");
  // "MPL" is one character short of the prefix and is sent unchanged. Its answer has a header but
  // no sections, and the sections are checked first.
  EXPECT_EQ(artist(client, "MPL").error(), "no artist sections");
}

TEST_F(PagesTest, AlbumPage) {
  api.post("browse", {{"browseId", "MPREb_abbey"}}, "album.json");
  // Both ids are refused before anything is sent, which the empty list of posts confirms: one has
  // the wrong start, the other is only three characters long.
  EXPECT_EQ(album(client, "OLAK5uy").error(), "Invalid album browseId provided, must start with MPRE.");
  EXPECT_EQ(album(client, "MPR").error(), "Invalid album browseId provided, must start with MPRE.");
  EXPECT_TRUE(api.posts().empty());
  auto got = album(client, "MPREb_abbey");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["artist"], "The Beatles");
  EXPECT_EQ((*got)["title"], "Abbey Road");
  EXPECT_EQ((*got)["year"], "1969");
  // The count comes from the header, not from the two tracks that the answer lists.
  EXPECT_EQ((*got)["trackCount"], 17);
  EXPECT_EQ((*got)["thumbnail"], "https://img/abbey-l");
  ASSERT_EQ((*got)["tracks"].size(), 2u);
  EXPECT_EQ((*got)["tracks"][0], Json::parse(R"({"album":"Abbey Road","albumId":"","artists":"The Beatles","duration":260,
      "thumbnail":"","title":"Come Together","type":"song","url":")" + api.origin() + R"(/watch?v=a1","videoId":"a1"})"));
}

TEST_F(PagesTest, PlaylistWithTwo2025Pages) {
  api.post("browse", {{"browseId", "VLPLroad"}}, "playlist.json")
      .post("browse", {{"continuation", "PL2"}}, "playlist_more1.json")
      .post("browse", {{"continuation", "PL3"}}, "playlist_more2.json");
  // The id is given without "VL", while the route expects it with the prefix. Each answer leads to
  // the next token until the third ends the chain.
  auto got = playlist(client, "PLroad");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->header, Json::parse(R"({"thumbnail":"https://img/road-l","title":"Road Trip","trackCount":4})"));
  ASSERT_EQ(got->rows.size(), 4u);
  EXPECT_EQ(got->rows[3]["videoId"], "p4");
  // A continuation body holds just the token, without the browseId.
  EXPECT_EQ(body(1), Json::parse(R"({"continuation":"PL2"})"));
  EXPECT_EQ(body(2), Json::parse(R"({"continuation":"PL3"})"));
  // An id that already has the prefix is not changed. The first call made requests 0 to 2, so this
  // one begins at index 3.
  auto again = playlist(client, "VLPLroad");
  ASSERT_TRUE(again);
  EXPECT_EQ(body(3), Json::parse(R"({"browseId":"VLPLroad"})"));
}

TEST_F(PagesTest, PlaylistForms) {
  // One row and no tabs, so there is no header section. The row's album, "Alb", is the only source
  // for a title.
  Json shelf_only = Json::parse(R"({"contents":{"twoColumnBrowseResultsRenderer":{"secondaryContents":{"sectionListRenderer":{"contents":[
      {"musicPlaylistShelfRenderer":{"contents":[{"musicResponsiveListItemRenderer":{"flexColumns":[
        {"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"T","navigationEndpoint":{"watchEndpoint":{"videoId":"o1"}}}]}}},
        {"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"A"}]}}},
        {"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"Alb","navigationEndpoint":{"browseEndpoint":{"browseId":"MPREb","browseEndpointContextSupportedConfigs":{"browseEndpointContextMusicConfig":{"pageType":"MUSIC_PAGE_TYPE_ALBUM"}}}}}]}}}]}}]}}]}}}}})");
  // The header is nested inside the editable renderer, the subtitle has three runs and the tag
  // marks the playlist as collaborative. The shelf is there but empty.
  Json editable = Json::parse(R"({"contents":{"twoColumnBrowseResultsRenderer":{
      "tabs":[{"tabRenderer":{"content":{"sectionListRenderer":{"contents":[{"musicEditablePlaylistDetailHeaderRenderer":{"header":{
        "musicResponsiveHeaderRenderer":{"title":{"runs":[{"text":"Mine"}]},"secondSubtitle":{"runs":[{"text":"3 songs"},{"text":" • "},{"text":"9 min"}]},
        "facepile":{"avatarStackViewModel":{"rendererContext":{"commandContext":{"onTap":{"innertubeCommand":{"showEngagementPanelEndpoint":{"identifier":{"tag":"PAplaylist_collaborate"}}}}}}}}}}}}]}}}}],
      "secondaryContents":{"sectionListRenderer":{"contents":[{"musicPlaylistShelfRenderer":{"contents":[]}}]}}}}})");
  // The same headerless answer is served under two ids, so only the id decides whether it is
  // accepted.
  api.post_json("browse", {{"browseId", "VLOLAK1"}}, shelf_only)
      .post_json("browse", {{"browseId", "VLPLx"}}, shelf_only)
      .post_json("browse", {{"browseId", "VLmine"}}, editable)
      .post_json("browse", {{"browseId", "VLnone"}}, Json{{"contents", Json::object()}});
  auto ola = playlist(client, "OLAK1");
  ASSERT_TRUE(ola) << ola.error();
  // Title and count are made from the rows: the first row's album name and the one row read.
  EXPECT_EQ(ola->header, Json::parse(R"({"thumbnail":"","title":"Alb","trackCount":1})"));
  EXPECT_EQ(playlist(client, "PLx").error(), "no playlist header");
  // Header and shelf are both missing here, and the shelf is checked first.
  EXPECT_EQ(playlist(client, "none").error(), "no playlist shelf");
  auto mine = playlist(client, "mine");
  ASSERT_TRUE(mine) << mine.error();
  // Three runs mean that the first is read, so "3 songs" gives 3 although the shelf has no rows.
  EXPECT_EQ(mine->header, Json::parse(R"({"thumbnail":"","title":"Mine","trackCount":3})"));
}

TEST_F(PagesTest, RadioQueue) {
  api.post("next", {{"ctoken", "RADIO2"}}, "next_more.json").post("next", {{"videoId", "r1"}}, "next.json");
  // A limit of 1 does not cut the first answer; it only keeps the continuation from being fetched,
  // hence one request.
  auto one = watch_playlist(client, "r1", 1);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->rows.size(), 2u);  // the unplayable item leaves no row
  EXPECT_EQ(one->lyrics_browse_id, std::optional<std::string>("MPLYt_lyrics"));
  EXPECT_EQ(api.posts().size(), 1u);
  // The queue's playlistId is "RDAMVM" followed by the video id.
  EXPECT_EQ(body(0), Json::parse(R"({"enablePersistentPlaylistPanel":true,"isAudioOnly":true,"playlistId":"RDAMVMr1",
      "tunerSettingValue":"AUTOMIX_SETTING_NORMAL","videoId":"r1",
      "watchEndpointMusicSupportedConfigs":{"watchEndpointMusicConfig":{"hasPersistentPlaylistPanel":true,"musicVideoType":"MUSIC_VIDEO_TYPE_ATV"}}})"));
  // The wrapped item reads as the plain one would.
  Json second = one->rows[1];
  // The three fields in which the items differ are copied over, so the comparison covers all the
  // others.
  second["title"] = "First";
  second["videoId"] = "r1";
  second["thumbnail"] = one->rows[0]["thumbnail"];
  EXPECT_EQ(second, one->rows[0]);
  EXPECT_EQ(one->rows[0], Json::parse(R"({"album":{"id":"MPREa","name":"Album"},"artists":[{"id":"UCa","name":"Artist"}],
      "length":"3:30","thumbnail":[{"height":60,"url":"https://img/r1-s","width":60},{"height":544,"url":"https://img/r1-l","width":544}],
      "title":"First","videoId":"r1","year":"2020"})"));

  // A limit of 50 is more than there is: the continuation adds one row and the queue ends at
  // three.
  auto more = watch_playlist(client, "r1", 50);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->rows.size(), 3u);
  EXPECT_EQ(api.posts().back()["path"], "/youtubei/v1/next?alt=json&ctoken=RADIO2&continuation=RADIO2");
}

TEST_F(PagesTest, RadioQueueEdges) {
  // The extra members are merged into a valid lyrics endpoint, so a case can set a browseId of the
  // right or the wrong type; the flag marks the tab as one that can't be selected.
  auto lyrics_tab = [](Json endpoint_extra, bool unselectable) {
    Json be = {{"browseEndpointContextSupportedConfigs", {{"browseEndpointContextMusicConfig", {{"pageType", "MUSIC_PAGE_TYPE_TRACK_LYRICS"}}}}}};
    be.update(endpoint_extra);
    Json tab = {{"tabRenderer", {{"endpoint", {{"browseEndpoint", be}}}}}};
    if (unselectable) tab["tabRenderer"]["unselectable"] = true;
    return tab;
  };
  auto answer = [](Json tabs) {
    return Json{{"contents", {{"singleColumnMusicWatchNextResultsRenderer", {{"tabbedRenderer", {{"watchNextTabbedResultsRenderer", {{"tabs", tabs}}}}}}}}}};
  };
  // The video renderer is a number where an object is expected. It still has to give a row, with
  // null in each field.
  Json queue = {{"tabRenderer", {{"content", {{"musicQueueRenderer", {{"content", {{"playlistPanelRenderer",
      {{"contents", Json::array({{{"playlistPanelVideoRenderer", 5}}})}}}}}}}}}}}};
  // In the first answer a numeric browseId stands before a good one. In the second the id is good
  // but the tab is unselectable. The third has a lyrics tab but no queue, and the last has
  // nothing.
  api.post_json("next", {{"videoId", "a"}}, answer(Json::array({queue, lyrics_tab({{"browseId", 3}}, false), lyrics_tab({{"browseId", "L"}}, false)})))
      .post_json("next", {{"videoId", ""}}, answer(Json::array({queue, lyrics_tab({{"browseId", "U"}}, true)})))
      .post_json("next", {{"videoId", "nopanel"}}, answer(Json::array({Json::object(), lyrics_tab({{"browseId", "L"}}, false)})))
      .post_json("next", {{"videoId", "nothing"}}, Json::object());
  auto a = watch_playlist(client, "a", 1);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->lyrics_browse_id, std::nullopt);  // a tab without a string id ends the scan
  EXPECT_EQ(a->rows, Json::parse(R"([{"length":null,"thumbnail":null,"title":null,"videoId":null}])"));
  auto empty = watch_playlist(client, "", 1);
  ASSERT_TRUE(empty) << empty.error();
  // The id "U" is there, but its tab is unselectable, so no lyrics id is returned.
  EXPECT_EQ(empty->lyrics_browse_id, std::nullopt);
  // An empty video id is still sent, which leaves the bare prefix as the playlistId.
  EXPECT_EQ(body(1)["playlistId"], "RDAMVM");
  EXPECT_EQ(watch_playlist(client, "nopanel", 1).error(), "No content returned by the server.");
  EXPECT_EQ(watch_playlist(client, "nothing", 1).error(), "No content returned by the server.");
}

}  // namespace
}  // namespace accel::innertube
