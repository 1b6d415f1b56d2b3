#include "accel/music/innertube/shelves.h"

#include <gtest/gtest.h>

namespace accel::innertube {
namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(MixedContent, SectionsAndItems) {
  struct Case {
    const char* name;
    const char* sections;
    const char* want;
  } cases[] = {
      {"empty list", "[]", "[]"},
      {"list shelf without a carousel header, empty contents kept",
       R"([{"musicShelfRenderer":{"contents":[]}}])", R"([{"contents":[],"title":null}])"},
      {"a grid of items is no shelf", R"([{"gridRenderer":{"items":[]}}, 5, {}])", "[]"},
      {"empty title falls back to the strapline, an empty strapline counts",
       R"([{"musicCarouselShelfRenderer":{"header":{"musicCarouselShelfBasicHeaderRenderer":{
            "title":{"runs":[{"text":""}]},"strapline":{"runs":[{"text":""}]}}},"contents":[]}}])",
       R"([{"contents":[],"title":""}])"},
      {"shelf by its first member in byte order",
       R"([{"b":{"contents":[]},"a":{"items":[]}}])", "[]"},
      {"unlisted page type is null even beside a watch endpoint; nothing at all is dropped",
       R"([{"s":{"contents":[
           {"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"X","navigationEndpoint":{"browseEndpoint":{
              "browseEndpointContextSupportedConfigs":{"browseEndpointContextMusicConfig":{"pageType":"MUSIC_PAGE_TYPE_OTHER"}}}}}]},
              "navigationEndpoint":{"watchEndpoint":{"videoId":"v"}}}},
           {"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"Y"}]}}},
           {"neither":1}]}}])",
       R"([{"contents":[null],"title":null}])"},
      {"artist cards: subscribers before the first space, whole, or null",
       R"([{"s":{"contents":[
           {"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"A","navigationEndpoint":{"browseEndpoint":{"browseId":"UC1",
              "browseEndpointContextSupportedConfigs":{"browseEndpointContextMusicConfig":{"pageType":"MUSIC_PAGE_TYPE_ARTIST"}}}}}]},
              "subtitle":{"runs":[{"text":"1.2M subscribers"}]}}},
           {"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"B","navigationEndpoint":{"browseEndpoint":{"browseId":"UC2",
              "browseEndpointContextSupportedConfigs":{"browseEndpointContextMusicConfig":{"pageType":"MUSIC_PAGE_TYPE_USER_CHANNEL"}}}}}]},
              "subtitle":{"runs":[{"text":"900"}]}}},
           {"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"C","navigationEndpoint":{"browseEndpoint":{"browseId":"UC3",
              "browseEndpointContextSupportedConfigs":{"browseEndpointContextMusicConfig":{"pageType":"MUSIC_PAGE_TYPE_ARTIST"}}}}}]},
              "subtitle":{"runs":[{"text":""}]}}}]}}])",
       R"([{"contents":[{"browseId":"UC1","subscribers":"1.2M","thumbnails":null,"title":"A"},
                        {"browseId":"UC2","subscribers":"900","thumbnails":null,"title":"B"},
                        {"browseId":"UC3","subscribers":null,"thumbnails":null,"title":"C"}],"title":null}])"},
      {"watch playlist and video cards",
       R"([{"s":{"contents":[
           {"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"Mix"}]},"navigationEndpoint":{"watchPlaylistEndpoint":{"playlistId":"RD1"}}}},
           {"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"Vid"}]},"navigationEndpoint":{"watchEndpoint":{"videoId":"v1","playlistId":"PL"}},
              "subtitle":{"runs":[{"text":"Video"},{"text":" • "},{"text":"Someone"},{"text":" • "},{"text":"3M views"}]}}}]}}])",
       R"([{"contents":[{"playlistId":"RD1","thumbnails":null,"title":"Mix"},
                        {"artists":[{"id":null,"name":"Someone"}],"playlistId":"PL","thumbnails":null,"title":"Vid","videoId":"v1"}],"title":null}])"},
      {"song rows: play button id, column 2 album, no column 0",
       R"([{"s":{"contents":[
           {"musicResponsiveListItemRenderer":{
              "overlay":{"musicItemThumbnailOverlayRenderer":{"content":{"musicPlayButtonRenderer":{"playNavigationEndpoint":{"watchEndpoint":{"videoId":"pb"}}}}}},
              "flexColumns":[{"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"T"}]}}},
                             {"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"Art"}]}}},
                             {"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"Alb","navigationEndpoint":{"browseEndpoint":{"browseId":"MPREb"}}}]}}}]}},
           {"musicResponsiveListItemRenderer":{}}]}}])",
       R"([{"contents":[{"album":{"id":"MPREb","name":"Alb"},"artists":[{"id":null,"name":"Art"}],"thumbnails":null,"title":"T","videoId":"pb"},
                        {"thumbnails":null,"title":null,"videoId":null}],"title":null}])"},
      {"description shelf", R"([{"musicDescriptionShelfRenderer":{"header":{"runs":[{"text":"H"}]}}}])",
       R"([{"contents":null,"title":"H"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(mixed_content(J(c.sections)), J(c.want)) << c.name;
}

TEST(Cards, PlaylistAndAlbum) {
  struct Case {
    const char* renderer;
    const char* want;
  } cases[] = {
      {R"({"title":{"runs":[{"text":"P","navigationEndpoint":{"browseEndpoint":{"browseId":"VLPL1"}}}]},
          "subtitle":{"runs":[{"text":"Playlist"},{"text":" • "},{"text":"Me"},5]}})",
       R"({"description":"Playlist • Me","playlistId":"PL1","thumbnails":null,"title":"P"})"},
      {R"({"title":{"runs":[{"text":"P","navigationEndpoint":{"browseEndpoint":{"browseId":"V"}}}]},"subtitle":{"runs":[]}})",
       R"({"description":"","playlistId":"","thumbnails":null,"title":"P"})"},
      {R"({"title":{"runs":[{"text":"P","navigationEndpoint":{"browseEndpoint":{"browseId":"ÄÖx"}}}]}})",
       R"({"playlistId":"x","thumbnails":null,"title":"P"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_playlist(J(c.renderer)), J(c.want)) << c.renderer;
  EXPECT_EQ(parse_album(J(R"({"title":{"runs":[{"text":"A","navigationEndpoint":{"browseEndpoint":{"browseId":"MPREb1"}}}]},
      "subtitle":{"runs":[{"text":"Album"},{"text":" • "},{"navigationEndpoint":{},"text":"X"},{"text":" • "},{"text":"2001"}]}})")),
            J(R"({"artists":[{"id":null,"name":"X"}],"browseId":"MPREb1","thumbnails":null,"title":"A","type":"Album"})"));
}

TEST(LibraryCards, AlbumAndArtistItems) {
  EXPECT_FALSE(library_album_card(J(R"({"other":{}})")));
  EXPECT_FALSE(library_artist_card(J("5")));
  Json two = J(R"({"musicTwoRowItemRenderer":{"title":{"runs":[{"text":"A","navigationEndpoint":{"browseEndpoint":{"browseId":"MPREb1"}}}]},
      "subtitle":{"runs":[{"text":"Album"},{"text":" • "}]}}})");
  EXPECT_EQ(*library_album_card(two),
            J(R"({"browseId":"MPREb1","playlistId":null,"subtitle":"","thumbnail":"","title":"A","type":"album"})"));
  Json five = two;
  five["musicTwoRowItemRenderer"]["subtitle"]["runs"] =
      J(R"([{"text":"EP"},{"text":" • "},{"text":"Band"},{"text":" • "},{"text":"1999"}])");
  EXPECT_EQ((*library_album_card(five))["subtitle"], "Band");
  Json artist = J(R"({"musicResponsiveListItemRenderer":{"navigationEndpoint":{"browseEndpoint":{"browseId":"UC9"}},
      "flexColumns":[{"musicResponsiveListItemFlexColumnRenderer":{"text":{"runs":[{"text":"Name"}]}}}]}})");
  EXPECT_EQ(*library_artist_card(artist),
            J(R"({"browseId":"UC9","playlistId":"","subtitle":"","thumbnail":"","title":"Name","type":"artist"})"));
}

}  // namespace
}  // namespace accel::innertube
