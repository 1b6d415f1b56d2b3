#include "accel/music/innertube/search.h"

#include "accel/music/innertube/read.h"
#include "accel/music/innertube/text.h"

namespace accel::innertube {

namespace {

constexpr std::string_view kPlayPath =
    "overlay/musicItemThumbnailOverlayRenderer/content/musicPlayButtonRenderer/playNavigationEndpoint";

Json text_or_null(const std::string* s) { return s ? Json(*s) : Json(); }

Json song_run_input(const Json& row) {
  Json runs = Json::array();
  if (const Json* c1 = flex_column(row, 1)) {
    if (const Json* r = at(*c1, "text/runs"); r && r->is_array()) runs = *r;
  }
  if (const Json* c2 = flex_column(row, 2)) {
    Json sep = Json::object();
    sep["text"] = "";
    runs.push_back(std::move(sep));
    if (const Json* r = at(*c2, "text/runs"); r && r->is_array())
      for (const Json& x : *r) runs.push_back(x);
  }
  return runs;
}

Json map_row(const std::string& kind, const Json& row) {
  Json item = Json::object();
  item["resultType"] = kind;
  auto browse_id = [&] { return text_or_null(string_at(row, "navigationEndpoint/browseEndpoint/browseId")); };
  auto video_id = [&] { return text_or_null(string_at(row, std::string(kPlayPath) + "/watchEndpoint/videoId")); };
  if (kind == "artist") {
    item["artist"] = text_or_null(item_text(row, 0));
    item["browseId"] = browse_id();
  } else {
    item["title"] = text_or_null(item_text(row, 0));
  }
  if (kind == "song") {
    item["album"] = nullptr;
    item["videoId"] = video_id();
    merge(item, song_runs(song_run_input(row), true));
  } else if (kind == "video") {
    item["videoId"] = video_id();
    merge(item, song_runs(song_run_input(row), true));
  } else if (kind == "album") {
    item["type"] = text_or_null(item_text(row, 1));
    item["playlistId"] = album_playlist_id(row);
    merge(item, song_runs(song_run_input(row), true));
    item["browseId"] = browse_id();
  } else if (kind == "playlist") {
    item["browseId"] = browse_id();
  }
  item["thumbnails"] = or_null(at(row, "thumbnail/musicThumbnailRenderer/thumbnail/thumbnails"));
  return item;
}

Json map_rows(const Json& kind, const Json& items) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  const std::string& k = kind.get_ref<const std::string&>();
  for (const Json& e : items) {
    if (const Json* row = member(e, "musicResponsiveListItemRenderer")) out.push_back(map_row(k, *row));
  }
  return out;
}

}  // namespace

std::string_view search_params(std::string_view filter) {
  if (filter == "videos") return "EgWKAQIQAWoMEA4QChADEAQQCRAF";
  if (filter == "albums") return "EgWKAQIYAWoMEA4QChADEAQQCRAF";
  if (filter == "artists") return "EgWKAQIgAWoMEA4QChADEAQQCRAF";
  if (filter == "playlists") return "Eg-KAQwIABAAGAAgACgBMABqChAEEAMQCRAFEAo%3D";
  if (filter == "featured_playlists") return "EgeKAQQoADgBagwQDhAKEAMQBBAJEAU%3D";
  if (filter.find("playlists") != std::string_view::npos) return "EgeKAQQoAEABagwQDhAKEAMQBBAJEAU%3D";
  return "EgWKAQIIAWoMEA4QChADEAQQCRAF";
}

std::string search_kind(std::string_view filter) {
  std::string f = filter.find("playlists") != std::string_view::npos ? "playlists" : std::string(filter);
  if (!f.empty()) f.pop_back();
  return f;
}

std::string_view search_filter(std::string_view word) {
  constexpr std::string_view kWords[] = {"songs",     "videos",             "albums",
                                         "artists",   "playlists",          "featured_playlists",
                                         "community_playlists"};
  for (std::string_view w : kWords)
    if (w == word) return w;
  return "songs";
}

Json album_playlist_id(const Json& row) {
  const Json* play = at(row, kPlayPath);
  if (!play || is_empty(*play)) return nullptr;
  if (const Json* v = at(*play, "watchPlaylistEndpoint/playlistId"); v && !is_empty(*v)) return *v;
  if (const Json* v = at(*play, "watchEndpoint/playlistId"); v && !is_empty(*v)) return *v;
  return nullptr;
}

std::expected<Json, std::string> search(Client& client, std::string_view query, std::string_view filter) {
  const std::string kind = search_kind(filter);
  Json body = Json::object();
  body["query"] = std::string(query);
  body["params"] = std::string(search_params(filter));
  auto answer = client.send("search", body, "");
  if (!answer) return std::unexpected(answer.error());
  Json results = Json::array();
  const Json* contents = member(*answer, "contents");
  if (!contents) return results;
  const Json* root = contents;
  if (const Json* tabbed = member(*contents, "tabbedSearchResultsRenderer")) {
    root = at(*tabbed, "tabs/0/tabRenderer/content");
    if (!root) return std::unexpected(std::string("no search tab"));
  }
  const Json* sections = at(*root, "sectionListRenderer/contents");
  if (!sections || !sections->is_array()) return std::unexpected(std::string("no search results"));
  const Json kind_arg = kind;
  for (const Json& section : *sections) {
    if (!section.is_object() || section.empty()) continue;
    const Json* shelf = nullptr;
    const std::string* title = nullptr;
    bool music_shelf = false;
    if (const Json* s = member(section, "musicShelfRenderer")) {
      shelf = s;
      title = string_at(*s, "title/runs/0/text");
      music_shelf = true;
    } else if (const Json* s2 = member(section, "itemSectionRenderer")) {
      shelf = s2;
    } else {
      continue;
    }
    const Json* items = member(*shelf, "contents");
    if (!items || !items->is_array() || items->empty()) continue;
    const Json& first = (*items)[0];
    if (!first.is_object() || first.empty() || !first.contains("musicResponsiveListItemRenderer")) continue;
    if (title && text::lower(*title).find(kind) == std::string::npos) continue;
    for (auto& item : map_rows(kind_arg, *items)) results.push_back(std::move(item));
    if (music_shelf) {
      auto more = client.continuations("search", body, *shelf, "musicShelfContinuation",
                                       25 - static_cast<std::int64_t>(results.size()), "", kind_arg, map_rows);
      if (!more) return std::unexpected(more.error());
      for (auto& item : *more) results.push_back(std::move(item));
    }
  }
  return results;
}

}  // namespace accel::innertube
