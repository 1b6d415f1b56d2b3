#include "accel/music/innertube/shelves.h"

#include "accel/music/innertube/items.h"
#include "accel/music/innertube/read.h"
#include "accel/music/innertube/text.h"

namespace accel::innertube {

namespace {

constexpr std::string_view kCardThumbs = "thumbnailRenderer/musicThumbnailRenderer/thumbnail/thumbnails";
constexpr std::string_view kRowThumbs = "thumbnail/musicThumbnailRenderer/thumbnail/thumbnails";
constexpr std::string_view kTitleBrowseId = "title/runs/0/navigationEndpoint/browseEndpoint/browseId";

// The part before the first space, null for a missing or empty text.
Json before_space(const std::string* s) {
  if (!s || s->empty()) return nullptr;
  return s->substr(0, s->find(' '));
}

Json artist_card(const Json& x) {
  Json c = Json::object();
  c["browseId"] = text_at(x, kTitleBrowseId);
  c["subscribers"] = before_space(string_at(x, "subtitle/runs/0/text"));
  c["thumbnails"] = or_null(at(x, kCardThumbs));
  c["title"] = text_at(x, "title/runs/0/text");
  return c;
}

Json runs_or_empty(const Json* col, std::string_view path) {
  if (!col) return Json::array();
  const Json* r = at(*col, path);
  return r && r->is_array() ? *r : Json::array();
}

Json song_row(const Json& r) {
  Json row = Json::object();
  const Json* c0 = flex_column(r, 0);
  const std::string* vid = c0 ? string_at(*c0, "text/runs/0/navigationEndpoint/watchEndpoint/videoId") : nullptr;
  if (!vid)
    vid = string_at(r,
                    "overlay/musicItemThumbnailOverlayRenderer/content/musicPlayButtonRenderer/playNavigationEndpoint/"
                    "watchEndpoint/videoId");
  row["title"] = c0 ? text_at(*c0, "text/runs/0/text") : Json();
  row["videoId"] = vid ? Json(*vid) : Json();
  row["thumbnails"] = or_null(at(r, kRowThumbs));
  merge(row, song_runs(runs_or_empty(flex_column(r, 1), "text/runs"), true));
  if (const Json* c2 = flex_column(r, 2); c2 && at(*c2, "text/runs/0/navigationEndpoint")) {
    Json album = Json::object();
    album["id"] = text_at(*c2, "text/runs/0/navigationEndpoint/browseEndpoint/browseId");
    album["name"] = text_at(*c2, "text/runs/0/text");
    row["album"] = std::move(album);
  }
  return row;
}

// One element of a content shelf; none when it is dropped.
std::optional<Json> shelf_item(const Json& element) {
  if (const Json* x = member(element, "musicTwoRowItemRenderer")) {
    const std::string* page_type = string_at(
        *x,
        "title/runs/0/navigationEndpoint/browseEndpoint/browseEndpointContextSupportedConfigs/"
        "browseEndpointContextMusicConfig/pageType");
    if (page_type) {
      const std::string& p = *page_type;
      if (p == "MUSIC_PAGE_TYPE_ALBUM" || p == "MUSIC_PAGE_TYPE_AUDIOBOOK") return parse_album(*x);
      if (p == "MUSIC_PAGE_TYPE_ARTIST" || p == "MUSIC_PAGE_TYPE_USER_CHANNEL") return artist_card(*x);
      if (p == "MUSIC_PAGE_TYPE_PLAYLIST") return parse_playlist(*x);
      if (p == "MUSIC_PAGE_TYPE_PODCAST_SHOW_DETAIL_PAGE") {
        Json c = Json::object();
        c["browseId"] = text_at(*x, kTitleBrowseId);
        c["thumbnails"] = or_null(at(*x, kCardThumbs));
        c["title"] = text_at(*x, "title/runs/0/text");
        return c;
      }
      return Json();
    }
    if (at(*x, "navigationEndpoint/watchPlaylistEndpoint/playlistId")) {
      Json c = Json::object();
      c["playlistId"] = text_at(*x, "navigationEndpoint/watchPlaylistEndpoint/playlistId");
      c["thumbnails"] = or_null(at(*x, kCardThumbs));
      c["title"] = text_at(*x, "title/runs/0/text");
      return c;
    }
    if (at(*x, "navigationEndpoint/watchEndpoint/videoId")) {
      Json c = Json::object();
      c["playlistId"] = text_at(*x, "navigationEndpoint/watchEndpoint/playlistId");
      c["thumbnails"] = or_null(at(*x, kCardThumbs));
      c["title"] = text_at(*x, "title/runs/0/text");
      c["videoId"] = text_at(*x, "navigationEndpoint/watchEndpoint/videoId");
      const Json* runs = at(*x, "subtitle/runs");
      merge(c, song_runs(runs ? *runs : Json::array(), true));
      return c;
    }
    return std::nullopt;
  }
  if (const Json* r = member(element, "musicResponsiveListItemRenderer")) return song_row(*r);
  return std::nullopt;
}

}  // namespace

Json mixed_content(const Json& sections) {
  Json shelves = Json::array();
  if (!sections.is_array()) return shelves;
  for (const Json& section : sections) {
    if (!section.is_object() || section.empty()) continue;
    if (const Json* d = member(section, "musicDescriptionShelfRenderer")) {
      Json shelf = Json::object();
      shelf["contents"] = text_at(*d, "description/runs/0/text");
      shelf["title"] = text_at(*d, "header/runs/0/text");
      shelves.push_back(std::move(shelf));
      continue;
    }
    const Json& value = section.begin().value();
    if (!value.is_object() || value.empty()) continue;
    const Json* contents = member(value, "contents");
    if (!contents || !contents->is_array()) continue;
    Json shelf = Json::object();
    const std::string* title = string_at(value, "header/musicCarouselShelfBasicHeaderRenderer/title/runs/0/text");
    if (title && !title->empty()) shelf["title"] = *title;
    else shelf["title"] = text_at(value, "header/musicCarouselShelfBasicHeaderRenderer/strapline/runs/0/text");
    Json items = Json::array();
    for (const Json& element : *contents)
      if (auto item = shelf_item(element)) items.push_back(std::move(*item));
    shelf["contents"] = std::move(items);
    shelves.push_back(std::move(shelf));
  }
  return shelves;
}

Json parse_album(const Json& x) {
  Json c = Json::object();
  Json artists = Json::array();
  if (const Json* runs = at(x, "subtitle/runs"); runs && runs->is_array()) {
    for (const Json& run : *runs) {
      if (!run.is_object() || !run.contains("navigationEndpoint")) continue;
      Json a = Json::object();
      a["id"] = text_at(run, "navigationEndpoint/browseEndpoint/browseId");
      a["name"] = or_null(member(run, "text"));
      artists.push_back(std::move(a));
    }
  }
  c["artists"] = std::move(artists);
  c["title"] = text_at(x, "title/runs/0/text");
  c["browseId"] = text_at(x, kTitleBrowseId);
  c["thumbnails"] = or_null(at(x, kCardThumbs));
  subtitle_kind(x, c);
  return c;
}

Json parse_playlist(const Json& x) {
  Json c = Json::object();
  const std::string* id = string_at(x, kTitleBrowseId);
  c["playlistId"] = id && text::length(*id) > 2 ? id->substr(text::prefix(*id, 2).size()) : std::string();
  c["title"] = text_at(x, "title/runs/0/text");
  c["thumbnails"] = or_null(at(x, kCardThumbs));
  if (const Json* runs = at(x, "subtitle/runs"); runs && runs->is_array()) {
    std::string d;
    for (const Json& run : *runs)
      if (const Json* t = member(run, "text"); t && t->is_string()) d += t->get_ref<const std::string&>();
    c["description"] = d;
  }
  return c;
}

std::optional<Json> library_album_card(const Json& element) {
  const Json* x = member(element, "musicTwoRowItemRenderer");
  if (!x) return std::nullopt;
  Json item = Json::object();
  item["browseId"] = text_at(*x, kTitleBrowseId);
  item["title"] = text_at(*x, "title/runs/0/text");
  item["thumbnails"] = or_null(at(*x, kCardThumbs));
  item["playlistId"] = text_at(
      *x, "menu/menuRenderer/items/0/menuNavigationItemRenderer/navigationEndpoint/watchPlaylistEndpoint/playlistId");
  if (const Json* runs = at(*x, "subtitle/runs"); runs && runs->is_array()) {
    item["type"] = text_at(*x, "subtitle/runs/0/text");
    Json rest = Json::array();
    for (std::size_t i = 2; i < runs->size(); ++i) rest.push_back((*runs)[i]);
    merge(item, song_runs(rest, false));
  }
  return card(item);
}

std::optional<Json> library_artist_card(const Json& element) {
  const Json* r = member(element, "musicResponsiveListItemRenderer");
  if (!r) return std::nullopt;
  Json item = Json::object();
  const std::string* sub = item_text(*r, 1);
  const std::string* name = item_text(*r, 0);
  item["browseId"] = text_at(*r, "navigationEndpoint/browseEndpoint/browseId");
  item["artist"] = name ? Json(*name) : Json();
  item["thumbnails"] = or_null(at(*r, kRowThumbs));
  if (sub && !sub->empty()) item["subscribers"] = sub->substr(0, sub->find(' '));
  return card(item);
}

}  // namespace accel::innertube
