#include "accel/music/innertube/items.h"

#include <charconv>
#include <limits>
#include <optional>

#include "accel/music/innertube/client.h"
#include "accel/music/innertube/output.h"
#include "accel/music/innertube/read.h"

namespace accel::innertube {

namespace {

std::int64_t duration_of(const Json& item) {
  if (const Json* s = member(item, "duration_seconds")) {
    if (s->is_number_unsigned()) {
      auto u = s->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    } else if (s->is_number_integer()) {
      return s->get<std::int64_t>();
    }
  }
  const Json* d = member(item, "duration");
  if (!d || !d->is_string()) return 0;
  const std::string& text = d->get_ref<const std::string&>();
  if (text.find(':') == std::string::npos) return 0;
  std::uint64_t total = 0;  // wraps as the signed arithmetic would
  std::size_t start = 0;
  while (true) {
    std::size_t colon = text.find(':', start);
    std::string_view part = std::string_view(text).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    bool digits = !part.empty();
    for (char c : part)
      if (c < '0' || c > '9') digits = false;
    if (digits) {
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
      if (ec != std::errc{}) v = 0;
      total = total * 60 + static_cast<std::uint64_t>(v);
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return static_cast<std::int64_t>(total);
}

}  // namespace

Json track(const Json& item) {
  Json t = Json::object();
  t["type"] = "song";
  if (!item.is_object()) {
    t["album"] = "";
    t["albumId"] = "";
    t["artists"] = "";
    t["duration"] = 0;
    t["thumbnail"] = "";
    t["title"] = "";
    t["url"] = "";
    t["videoId"] = "";
    return t;
  }
  const Json* vid = member(item, "videoId");
  std::string id = vid && vid->is_string() ? vid->get<std::string>() : "";
  const Json* album = member(item, "album");
  if (album && album->is_object() && !is_empty(*album)) {
    t["album"] = get_or(*album, "name", "");
    t["albumId"] = get_or(*album, "id", "");
  } else {
    t["album"] = "";
    t["albumId"] = "";
  }
  t["artists"] = artist_names(item);
  t["duration"] = duration_of(item);
  t["thumbnail"] = best_thumb(member(item, "thumbnails"));
  t["title"] = get_or(item, "title", "");
  t["url"] = id.empty() ? std::string() : origin() + "/watch?v=" + id;
  t["videoId"] = id;
  return t;
}

Json card(const Json& item) {
  if (!item.is_object() || item.empty()) return track(item);
  if (const Json* v = member(item, "videoId"); v && !is_empty(*v)) return track(item);
  const Json* pl = member(item, "playlistId");
  const Json* br = member(item, "browseId");
  if (!(pl && !is_empty(*pl)) && !(br && !is_empty(*br))) return track(item);
  std::string b = br && br->is_string() ? br->get<std::string>() : "";
  const Json* type = member(item, "type");
  auto type_is = [&](std::string_view s) { return type && type->is_string() && type->get_ref<const std::string&>() == s; };
  const Json* subs = member(item, "subscribers");
  std::string kind;
  if (subs && !subs->is_null()) kind = "artist";
  else if (type_is("artist") || (b.size() >= 2 && b.starts_with("UC"))) kind = "artist";
  else if (type_is("album") || (b.size() >= 5 && b.starts_with("MPREb"))) kind = "album";
  else kind = "playlist";
  Json c = Json::object();
  c["browseId"] = get_or(item, "browseId", "");
  c["playlistId"] = get_or(item, "playlistId", "");
  std::string names = artist_names(item);
  c["subtitle"] = names.empty() ? get_or(item, "description", "") : Json(names);
  c["thumbnail"] = best_thumb(member(item, "thumbnails"));
  const Json* title = member(item, "title");
  c["title"] = title && !is_empty(*title) ? *title : get_or(item, "artist", "");
  c["type"] = kind;
  return c;
}

void emit_tracks(const Json& items) {
  std::int32_t count = 0;
  if (items.is_array()) {
    for (const Json& item : items) {
      Json t = track(item);
      if (t["videoId"].get_ref<const std::string&>().empty()) continue;
      emit(t);
      ++count;
    }
  }
  emit_done(count);
}

Json playlist_items(const Json& rows, bool album_page, bool collaborative) {
  Json out = Json::array();
  if (!rows.is_array()) return out;
  for (const Json& element : rows) {
    const Json* rp = member(element, "musicResponsiveListItemRenderer");
    if (!rp) continue;
    const Json& r = *rp;

    Json video_id;
    if (const Json* items = at(r, "menu/menuRenderer/items"); items && items->is_array() && !items->empty()) {
      for (const Json& item : *items) {
        const Json* edit = at(item, "menuServiceItemRenderer/serviceEndpoint/playlistEditEndpoint");
        if (edit) video_id = or_null(at(*edit, "actions/0/removedVideoId"));
      }
    }
    if (const Json* play =
            at(r, "overlay/musicItemThumbnailOverlayRenderer/content/musicPlayButtonRenderer/playNavigationEndpoint/"
                  "watchEndpoint/videoId"))
      video_id = *play;

    const Json* policy = member(r, "musicItemRendererDisplayPolicy");
    bool defaults = album_page || (policy && policy->is_string() &&
                                   policy->get_ref<const std::string&>() == "MUSIC_ITEM_RENDERER_DISPLAY_POLICY_GREY_OUT");
    std::size_t title_col = 0, artist_col = 1, album_col = collaborative ? 3 : 2;
    bool title_known = defaults, artist_known = defaults, album_known = defaults || collaborative;
    std::optional<std::size_t> duration_col, plain_col;
    std::vector<std::size_t> channel_cols;

    if (const Json* cols = member(r, "flexColumns"); cols && cols->is_array() && !cols->empty()) {
      for (std::size_t i = 0; i < cols->size(); ++i) {
        const Json* c = flex_column(r, i);
        if (!c) continue;
        const Json* e = at(*c, "text/runs/0/navigationEndpoint");
        if (!e) {
          const Json* run = at(*c, "text/runs/0");
          if (run && run->is_object() && run->contains("text")) {
            if (song_run(*run).kind == Run::Kind::Duration) duration_col = i;
            else if (!plain_col) plain_col = i;
          }
        } else if (e->is_object() && e->contains("watchEndpoint")) {
          title_col = i;
          title_known = true;
        } else if (const std::string* p =
                       string_at(*e, "browseEndpoint/browseEndpointContextSupportedConfigs/browseEndpointContextMusicConfig/pageType")) {
          if (*p == "MUSIC_PAGE_TYPE_ARTIST" || *p == "MUSIC_PAGE_TYPE_UNKNOWN") {
            artist_col = i;
            artist_known = true;
          } else if (*p == "MUSIC_PAGE_TYPE_ALBUM" || *p == "MUSIC_PAGE_TYPE_AUDIOBOOK") {
            album_col = i;
            album_known = true;
          } else if (*p == "MUSIC_PAGE_TYPE_USER_CHANNEL") {
            channel_cols.push_back(i);
          } else if (*p == "MUSIC_PAGE_TYPE_NON_MUSIC_AUDIO_TRACK_PAGE") {
            title_col = i;
            title_known = true;
          }
        }
      }
    }

    const std::string* title = title_known ? item_text(r, title_col) : nullptr;
    if (title && *title == "Song deleted") continue;

    std::optional<std::size_t> artists_from;
    if (artist_known) artists_from = artist_col;
    else if (plain_col) artists_from = plain_col;
    else if (!channel_cols.empty()) artists_from = channel_cols.back();
    Json artists;
    if (artists_from) {
      const Json* col = flex_column(r, *artists_from);
      const Json* runs = col ? at(*col, "text/runs") : nullptr;
      artists = runs && runs->is_array() ? artists_runs(*runs) : Json::array();
    }

    Json album;
    if (album_known) {
      if (const Json* col = flex_column(r, album_col)) {
        album = Json::object();
        const std::string* id = string_at(*col, "text/runs/0/navigationEndpoint/browseEndpoint/browseId");
        album["id"] = id ? Json(*id) : Json();
        const std::string* name = item_text(r, album_col);
        album["name"] = name ? Json(*name) : Json();
      }
    }

    std::optional<std::string> duration;
    if (duration_col && *duration_col != 0) {
      if (const std::string* d = item_text(r, *duration_col)) duration = *d;
    }
    if (r.contains("fixedColumns")) {
      duration.reset();
      if (const Json* x = at(r, "fixedColumns/0/musicResponsiveListItemFixedColumnRenderer/text")) {
        if (x->is_object() && x->contains("simpleText")) {
          const Json& st = (*x)["simpleText"];
          if (st.is_string()) duration = st.get<std::string>();
        } else if (const std::string* run = string_at(*x, "runs/0/text")) {
          duration = *run;
        }
      }
    }

    Json row = Json::object();
    row["videoId"] = std::move(video_id);
    row["title"] = title ? Json(*title) : Json();
    row["artists"] = std::move(artists);
    row["album"] = std::move(album);
    row["thumbnails"] = or_null(at(r, "thumbnail/musicThumbnailRenderer/thumbnail/thumbnails"));
    if (duration && !duration->empty()) {
      auto secs = parse_duration(*duration);
      row["duration_seconds"] = secs ? Json(*secs) : Json();
      row["duration"] = std::move(*duration);
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace accel::innertube
