#include "accel/music/innertube/items.h"

#include <gtest/gtest.h>

#include "accel/music/innertube/client.h"
#include "tests/testkit/testkit.h"

namespace accel::innertube {
namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(Track, DurationAlbumAndDefaults) {
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_INNERTUBE_ORIGIN", "https://music.test");
  struct Case {
    const char* item;
    const char* want;
  } cases[] = {
      {R"({"videoId":"v","duration_seconds":125.0,"duration":"2:05","title":"T"})",
       R"({"album":"","albumId":"","artists":"","duration":125,"thumbnail":"","title":"T","type":"song","url":"https://music.test/watch?v=v","videoId":"v"})"},
      {R"({"videoId":"v","duration":"205","album":{"name":"N","id":"I"},"title":null})",
       R"({"album":"N","albumId":"I","artists":"","duration":0,"thumbnail":"","title":null,"type":"song","url":"https://music.test/watch?v=v","videoId":"v"})"},
      {R"({"videoId":7,"duration":"1:x:02:03","duration_seconds":-4,"album":"N","artists":[{"name":"A"},{"name":"B"}]})",
       R"({"album":"","albumId":"","artists":"A, B","duration":-4,"thumbnail":"","title":"","type":"song","url":"","videoId":""})"},
      {R"({"duration":"1:02:03","album":{},"duration_seconds":18446744073709551615})",
       R"({"album":"","albumId":"","artists":"","duration":3723,"thumbnail":"","title":"","type":"song","url":"","videoId":""})"},
      {R"({"album":{"id":null}})",
       R"({"album":"","albumId":null,"artists":"","duration":0,"thumbnail":"","title":"","type":"song","url":"","videoId":""})"},
      {"[1]",
       R"({"album":"","albumId":"","artists":"","duration":0,"thumbnail":"","title":"","type":"song","url":"","videoId":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(track(J(c.item)), J(c.want)) << c.item;
}

TEST(Card, TypeOrderAndFallbacks) {
  struct Case {
    const char* item;
    const char* type;  // nullptr: a track instead of a card
    const char* title;
  } cases[] = {
      {R"({"browseId":"UC1","title":"","artist":"X"})", "artist", "X"},
      {R"({"browseId":"MPREb1","title":"A"})", "album", "A"},
      {R"({"browseId":"MPRE1","title":"A"})", "playlist", "A"},
      {R"({"browseId":"MPREb1","subscribers":"1M"})", "artist", ""},
      {R"({"browseId":"MPREb1","subscribers":null})", "album", ""},
      {R"({"playlistId":"PL1","type":"artist"})", "artist", ""},
      {R"({"browseId":"","playlistId":""})", nullptr, ""},
      {R"({"browseId":"UC1","videoId":"v"})", nullptr, ""},
      {"{}", nullptr, ""},
  };
  for (const auto& c : cases) {
    Json got = card(J(c.item));
    if (!c.type) {
      EXPECT_EQ(got["type"], "song") << c.item;
      EXPECT_TRUE(got.contains("url")) << c.item;
      continue;
    }
    EXPECT_EQ(got["type"], c.type) << c.item;
    EXPECT_EQ(got["title"], c.title) << c.item;
  }
  EXPECT_EQ(card(J(R"({"browseId":"UC1","description":"D","thumbnails":[{"url":"u","width":1,"height":1}]})")),
            J(R"({"browseId":"UC1","playlistId":"","subtitle":"D","thumbnail":"u","title":"","type":"artist"})"));
  EXPECT_EQ(card(J(R"({"playlistId":"P","artists":[{"name":"A"}],"description":"D"})"))["subtitle"], "A");
}

Json row(Json r) { return Json{{"musicResponsiveListItemRenderer", std::move(r)}}; }

Json column(Json runs) {
  return Json{{"musicResponsiveListItemFlexColumnRenderer", {{"text", {{"runs", std::move(runs)}}}}}};
}

Json linked(const char* text, const char* id, const char* page) {
  return Json{{"text", text},
              {"navigationEndpoint",
               {{"browseEndpoint",
                 {{"browseId", id},
                  {"browseEndpointContextSupportedConfigs", {{"browseEndpointContextMusicConfig", {{"pageType", page}}}}}}}}}};
}

Json watch(const char* text, const char* vid) {
  return Json{{"text", text}, {"navigationEndpoint", {{"watchEndpoint", {{"videoId", vid}}}}}};
}

Json menu_remove(const char* vid) {
  return Json{{"menuServiceItemRenderer",
               {{"serviceEndpoint", {{"playlistEditEndpoint", {{"actions", Json::array({{{"removedVideoId", vid}}})}}}}}}}};
}

Json play(const char* vid) {
  return Json{{"musicItemThumbnailOverlayRenderer",
               {{"content", {{"musicPlayButtonRenderer", {{"playNavigationEndpoint", {{"watchEndpoint", {{"videoId", vid}}}}}}}}}}}};
}

TEST(PlaylistItems, ColumnsIdsAndDurations) {
  const Json plain_cols = Json::array({column(Json::array({{{"text", "Title"}}})),
                                       column(Json::array({{{"text", "Artist"}}})),
                                       column(Json::array({{{"text", "Album"}}}))});
  struct Case {
    const char* name;
    Json rows;
    bool album_page, collaborative;
    const char* want;
  } cases[] = {
      {"deleted row dropped, non-rows dropped",
       Json::array({row({{"flexColumns", Json::array({column(Json::array({watch("Song deleted", "x")}))})}}), Json(5),
                    Json{{"other", 1}}}),
       false, false, "[]"},
      {"greyed out row reads the default columns",
       Json::array({row({{"musicItemRendererDisplayPolicy", "MUSIC_ITEM_RENDERER_DISPLAY_POLICY_GREY_OUT"},
                         {"flexColumns", plain_cols}})}),
       false, false,
       R"([{"album":{"id":null,"name":"Album"},"artists":[{"id":null,"name":"Artist"}],"thumbnails":null,"title":"Title","videoId":null}])"},
      {"album page switch without links",
       Json::array({row({{"flexColumns", plain_cols}})}), true, false,
       R"([{"album":{"id":null,"name":"Album"},"artists":[{"id":null,"name":"Artist"}],"thumbnails":null,"title":"Title","videoId":null}])"},
      {"without defaults the first plain column gives the artists",
       Json::array({row({{"flexColumns", plain_cols}})}), false, false,
       R"([{"album":null,"artists":[{"id":null,"name":"Title"}],"thumbnails":null,"title":null,"videoId":null}])"},
      {"a duration only in column 0",
       Json::array({row({{"flexColumns", Json::array({column(Json::array({{{"text", "3:45"}}}))})}})}), false, false,
       R"([{"album":null,"artists":null,"thumbnails":null,"title":null,"videoId":null}])"},
      {"duration column, linked title, artist and album",
       Json::array({row({{"flexColumns",
                          Json::array({column(Json::array({watch("T", "v")})),
                                       column(Json::array({linked("A", "UCa", "MUSIC_PAGE_TYPE_ARTIST")})),
                                       column(Json::array({linked("B", "MPREb", "MUSIC_PAGE_TYPE_ALBUM")})),
                                       column(Json::array({{{"text", "1:02:03"}}}))})}})}),
       false, false,
       R"([{"album":{"id":"MPREb","name":"B"},"artists":[{"id":"UCa","name":"A"}],"duration":"1:02:03","duration_seconds":3723,"thumbnails":null,"title":"T","videoId":null}])"},
      {"unreadable fixed column hides the flex duration",
       Json::array({row({{"fixedColumns", Json::array({{{"musicResponsiveListItemFixedColumnRenderer", {{"text", {{"simpleText", 5}}}}}}})},
                         {"flexColumns",
                          Json::array({column(Json::array({watch("T", "v")})), column(Json::array({{{"text", "3:00"}}}))})}})}),
       false, false,
       R"([{"album":null,"artists":null,"thumbnails":null,"title":"T","videoId":null}])"},
      {"fixed column text wins",
       Json::array({row({{"fixedColumns", Json::array({{{"musicResponsiveListItemFixedColumnRenderer", {{"text", {{"simpleText", "4:05"}}}}}}})}})}),
       false, false,
       R"([{"album":null,"artists":null,"duration":"4:05","duration_seconds":245,"thumbnails":null,"title":null,"videoId":null}])"},
      {"last menu item with an edit endpoint decides the id",
       Json::array({row({{"menu", {{"menuRenderer", {{"items", Json::array({menu_remove("m1"), Json{{"x", 1}}, menu_remove("m2")})}}}}}})}),
       false, false, R"([{"album":null,"artists":null,"thumbnails":null,"title":null,"videoId":"m2"}])"},
      {"the play button wins over the menu",
       Json::array({row({{"menu", {{"menuRenderer", {{"items", Json::array({menu_remove("m1")})}}}}}, {"overlay", play("p1")}})}),
       false, false, R"([{"album":null,"artists":null,"thumbnails":null,"title":null,"videoId":"p1"}])"},
      {"collaborative rows read the album from column 3, channels give artists",
       Json::array({row({{"flexColumns",
                          Json::array({column(Json::array({watch("T", "v")})),
                                       column(Json::array({linked("U", "UCu", "MUSIC_PAGE_TYPE_USER_CHANNEL")})),
                                       column(Json::array({linked("W", "UCw", "MUSIC_PAGE_TYPE_USER_CHANNEL")})),
                                       column(Json::array({linked("Alb", "MPx", "MUSIC_PAGE_TYPE_OTHER")}))})}})}),
       false, true,
       R"([{"album":{"id":"MPx","name":"Alb"},"artists":[{"id":"UCw","name":"W"}],"thumbnails":null,"title":"T","videoId":null}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(playlist_items(c.rows, c.album_page, c.collaborative), J(c.want)) << c.name;
}

}  // namespace
}  // namespace accel::innertube
