#include <charconv>
#include <cstdint>
#include <string_view>

#include "accel/music/innertube/client.h"
#include "accel/music/innertube/commands.h"
#include "accel/music/innertube/config.h"
#include "accel/music/innertube/items.h"
#include "accel/music/innertube/output.h"
#include "accel/music/innertube/read.h"
#include "accel/music/innertube/shelves.h"
#include "accel/music/innertube/signin.h"
#include "accel/music/innertube/watch.h"
#include "base/clock.h"

namespace accel::innertube {

namespace {

Json songs_parser(const Json&, const Json& items) {
  Json out = Json::array();
  for (const Json& row : playlist_items(items, false, false)) out.push_back(track(row));
  return out;
}
Json albums_parser(const Json&, const Json& items) {
  Json out = Json::array();
  if (items.is_array())
    for (const Json& e : items)
      if (auto c = library_album_card(e)) out.push_back(std::move(*c));
  return out;
}
Json artists_parser(const Json&, const Json& items) {
  Json out = Json::array();
  if (items.is_array())
    for (const Json& e : items)
      if (auto c = library_artist_card(e)) out.push_back(std::move(*c));
  return out;
}
Json playlists_parser(const Json&, const Json& items) {
  Json out = Json::array();
  if (items.is_array())
    for (const Json& e : items)
      if (const Json* x = member(e, "musicTwoRowItemRenderer")) out.push_back(card(parse_playlist(*x)));
  return out;
}

struct Kind {
  std::string_view word, browse_id, renderer, continuation, items;
  std::size_t drop_from;  // the first item is dropped when there are at least this many; 0: never
  PageParser parser;
};

constexpr Kind kKinds[] = {
    {"songs", "FEmusic_liked_videos", "musicShelfRenderer", "musicShelfContinuation", "contents", 2, songs_parser},
    {"albums", "FEmusic_liked_albums", "gridRenderer", "gridContinuation", "items", 0, albums_parser},
    {"artists", "FEmusic_library_corpus_track_artists", "musicShelfRenderer", "musicShelfContinuation", "contents", 0,
     artists_parser},
    {"playlists", "FEmusic_liked_playlists", "gridRenderer", "gridContinuation", "items", 1, playlists_parser},
};

// An optional sign, then ASCII digits only; none when it does not fit.
std::optional<std::int64_t> signed_decimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

Client signed_in_or_fail() {
  auto client = authenticated_client(cfg_dir() + "/yt-cookies.txt", true);
  if (!client) fail("auth required");
  return std::move(*client);
}

const Json* library_shelf(const Json& answer, std::string_view renderer) {
  const std::string tab = "contents/singleColumnBrowseResultsRenderer/tabs/0/tabRenderer/content";
  const Json* sections = at(answer, tab + "/sectionListRenderer/contents");
  if (sections && sections->is_array() && !sections->empty()) {
    for (const Json& s : *sections) {
      if (!s.is_object() || s.empty() || !s.contains("itemSectionRenderer")) continue;
      return at(s, "itemSectionRenderer/contents/0/" + std::string(renderer));
    }
    return at(answer, tab + "/sectionListRenderer/contents/0/" + std::string(renderer));
  }
  if (sections && sections->is_array()) return nullptr;
  const Json* tabs = at(answer, "contents/singleColumnBrowseResultsRenderer/tabs");
  int n = tabs && tabs->is_array() && tabs->size() > 2 ? 2 : 1;
  return at(answer, "contents/singleColumnBrowseResultsRenderer/tabs/" + std::to_string(n) +
                        "/tabRenderer/content/sectionListRenderer/contents/0/" + std::string(renderer));
}

}  // namespace

void cmd_library(Words args) {
  Client client = signed_in_or_fail();
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (k.word == args[0]) kind = &k;
  if (!kind) fail("unknown library kind");
  std::int64_t limit = 50;
  if (args.size() > 1 && !args[1].empty())
    if (auto v = signed_decimal(args[1])) limit = *v;
  Json body = Json::object();
  body["browseId"] = std::string(kind->browse_id);
  auto answer = client.send("browse", body, "");
  if (!answer) fail("library failed", answer.error());
  Json out = Json::object();
  out["kind"] = args[0];
  const Json* shelf = library_shelf(*answer, kind->renderer);
  if (!shelf) {
    out["items"] = Json::array();
    emit(out);
    return;
  }
  const Json* raw = member(*shelf, kind->items);
  Json items = raw && raw->is_array() ? *raw : Json::array();
  if (kind->drop_from > 0 && items.size() >= kind->drop_from) items.erase(items.begin());
  Json first = kind->parser(Json(), items);
  auto more = client.continuations("browse", body, *shelf, kind->continuation, remaining(limit, first.size()), "",
                                   Json(), kind->parser);
  if (!more) fail("library failed", more.error());
  for (auto& m : *more) first.push_back(std::move(m));
  out["items"] = std::move(first);
  emit(out);
}

namespace {

std::int64_t length_seconds(const Json& details) {
  const Json* v = member(details, "lengthSeconds");
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_string()) return signed_decimal(v->get_ref<const std::string&>()).value_or(0);
  return 0;
}

}  // namespace

void cmd_song(Words args) {
  const std::string& id = args[0];
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(base::clock::now().time_since_epoch()).count();
  std::int64_t days = secs < 0 ? -1 : secs / 86400 - 1;
  Json body = Json::object();
  body["playbackContext"]["contentPlaybackContext"]["signatureTimestamp"] = days;
  body["video_id"] = id;
  Yt yt = Yt::create();
  Json details;
  bool have = false;
  if (yt.signed_in) {
    auto answer = yt.signed_in->send("player", body, "");
    if (answer) {
      const Json* d = member(*answer, "videoDetails");
      if (d && !is_empty(*d)) {
        details = *d;
        have = true;
      }
    }
  }
  if (!have) {
    yt.anonymous.emplace(Anonymous{});
    auto answer = yt.anonymous->send("player", body, "");
    if (!answer) fail("song failed", answer.error());
    const Json* d = answer->is_object() && !answer->empty() ? member(*answer, "videoDetails") : nullptr;
    details = d ? *d : Json();
  }
  Json out = Json::object();
  out["artist"] = get_or(details, "author", "");
  out["duration"] = length_seconds(details);
  out["thumbnail"] = best_thumb(at(details, "thumbnail/thumbnails"));
  out["title"] = get_or(details, "title", "");
  out["url"] = origin() + "/watch?v=" + id;
  out["videoId"] = get_or(details, "videoId", id);
  emit(out);
}

void cmd_radio(Words args) {
  const std::string& id = args[0];
  Yt yt = Yt::create();
  std::function<std::expected<Radio, std::string>(Client&)> op = [&](Client& c) { return watch_playlist(c, id, 50); };
  auto radio = yt.call<Radio>(op, [](const Radio&) { return true; });
  if (!radio) fail("radio failed", radio.error());
  Json header = Json::object();
  header["_meta"] = true;
  header["lyricsId"] = radio->lyrics_browse_id.value_or("");
  emit(header);
  // The queue's picture and length under the names a track reads.
  Json rows = Json::array();
  for (Json row : radio->rows) {
    if (row.is_object()) {
      if (!row.contains("thumbnails") && row.contains("thumbnail")) row["thumbnails"] = row["thumbnail"];
      if (!row.contains("duration") && !row.contains("duration_seconds") && row.contains("length"))
        row["duration"] = row["length"];
    }
    rows.push_back(std::move(row));
  }
  emit_tracks(rows);
}

void cmd_rate(Words args) {
  Client client = signed_in_or_fail();
  const std::string& id = args[0];
  const std::string& word = args[1];
  std::string endpoint = "like/removelike", rating = "INDIFFERENT";
  if (word == "LIKE") endpoint = "like/like", rating = "LIKE";
  else if (word == "DISLIKE") endpoint = "like/dislike", rating = "DISLIKE";
  Json body = Json::object();
  body["target"]["videoId"] = id;
  auto answer = client.send(endpoint, body, "");
  if (!answer) fail("rate failed", answer.error());
  Json out = Json::object();
  out["rating"] = rating;
  out["status"] = "ok";
  out["videoId"] = id;
  emit(out);
}

}  // namespace accel::innertube
