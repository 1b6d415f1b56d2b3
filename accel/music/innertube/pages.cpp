/*
 * Fetches browse pages and cuts their deeply nested JSON down to small objects. Each public
 * operation starts with one browse request, finds its sections by fixed paths and hands the rows
 * to the shelf and item parsers; home and playlist then ask the client for continuations and
 * append what comes back. A container that a page can't do without is reported as an error string,
 * while a missing detail becomes null, an empty string or an empty list. The pointers used while
 * reading point into the answer, so the answer has to outlive them.
 */
#include "accel/music/innertube/pages.h"

#include <cstdint>

#include "accel/music/innertube/items.h"
#include "accel/music/innertube/read.h"
#include "accel/music/innertube/shelves.h"
#include "accel/music/innertube/text.h"

namespace accel::innertube {

namespace {

constexpr std::string_view kThumbs = "thumbnail/musicThumbnailRenderer/thumbnail/thumbnails";

// Sends the id just as it is given. Callers settle the prefix first: artist strips "MPLA", album
// insists on "MPRE" and playlist adds "VL".
std::expected<Json, std::string> browse(Client& client, std::string_view id) {
  Json body = Json::object();
  body["browseId"] = std::string(id);
  return client.send("browse", body, "");
}

// A null pointer becomes JSON null, while an empty string stays a string, so a missing name can be
// told from a blank one.
Json text_or_null(const std::string* s) { return s ? Json(*s) : Json(); }

// One title or description may be split over several runs, so their texts are joined with nothing
// between them. Runs without a string text are skipped, and null or a non-array gives an empty
// string, not null.
std::string joined_runs(const Json* runs) {
  std::string out;
  if (!runs || !runs->is_array()) return out;
  for (const Json& run : *runs)
    if (const Json* t = member(run, "text"); t && t->is_string()) out += t->get_ref<const std::string&>();
  return out;
}

// Fits mixed_content to the two-argument callback that continuations takes; the first argument is
// not used here.
Json home_parser(const Json&, const Json& items) { return mixed_content(items); }

// The flag travels through the client as JSON and must be a boolean, because get<bool> throws on
// another type. rows_with_more wraps it for that reason.
Json playlist_parser(const Json& collaborative, const Json& items) {
  return playlist_items(items, false, collaborative.get<bool>());
}

// Reads the first carousel whose lowercased title equals word, so word itself has to be in lower
// case: "Singles & EPs" is found by "singles & eps". Entries that are not two-row items are
// skipped, and with no matching carousel the result is an empty array.
Json carousel(const Json& sections, std::string_view word, Json (*parser)(const Json&)) {
  Json out = Json::array();
  for (const Json& s : sections) {
    if (!s.is_object() || s.empty()) continue;
    const Json* c = member(s, "musicCarouselShelfRenderer");
    if (!c) continue;
    const std::string* title = string_at(*c, "header/musicCarouselShelfBasicHeaderRenderer/title/runs/0/text");
    if (!title || text::lower(*title) != word) continue;
    if (const Json* contents = member(*c, "contents"); contents && contents->is_array()) {
      for (const Json& e : *contents) {
        if (!e.is_object() || e.empty()) continue;
        if (const Json* x = member(e, "musicTwoRowItemRenderer")) out.push_back(card(parser(*x)));
      }
    }
    // The title has matched, so the scan ends here even if the carousel had no contents; a later
    // one with the same title is not read.
    break;
  }
  return out;
}

// Both lists are taken by value so that callers can move them in and the elements can be moved on.
// The order is kept: first, then more.
Json append(Json first, Json more) {
  for (auto& m : more) first.push_back(std::move(m));
  return first;
}

}  // namespace

std::expected<Json, std::string> home(Client& client, std::int64_t count) {
  Json body = Json::object();
  body["browseId"] = "FEmusic_home";
  auto answer = client.send("browse", body, "");
  if (!answer) return std::unexpected(answer.error());
  const Json* list = at(*answer, "contents/singleColumnBrowseResultsRenderer/tabs/0/tabRenderer/content/sectionListRenderer");
  if (!list) return std::unexpected(std::string("no home sections"));
  // A list without contents counts as an empty first page, not as an error, and its continuations
  // are still asked for.
  const Json* contents = member(*list, "contents");
  Json shelves = mixed_content(contents ? *contents : Json::array());
  // The same body goes along with the continuations. The first page is not cut to the count: a
  // count of 1 with two shelves on the page still returns both.
  auto more = client.continuations("browse", body, *list, "sectionListContinuation",
                                   remaining(count, shelves.size()), "", Json(), home_parser);
  if (!more) return std::unexpected(more.error());
  return append(std::move(shelves), std::move(*more));
}

// A shelf stays in the output even when no items are left in it, and one without a title gets an
// empty string. Empty entries are dropped before card reads them.
Json home_object(const Json& shelves) {
  Json list = Json::array();
  for (const Json& shelf : shelves) {
    Json items = Json::array();
    if (const Json* contents = member(shelf, "contents"); contents && contents->is_array())
      for (const Json& e : *contents)
        if (!is_empty(e)) items.push_back(card(e));
    Json s = Json::object();
    s["items"] = std::move(items);
    s["title"] = get_or(shelf, "title", "");
    list.push_back(std::move(s));
  }
  Json out = Json::object();
  out["shelves"] = std::move(list);
  return out;
}

std::expected<Json, std::string> artist(Client& client, std::string_view id_arg) {
  std::string id(id_arg);
  // "MPLAUCbeatles" is sent as "UCbeatles"; ids with another start go out unchanged.
  if (id.size() >= 4 && id.starts_with("MPLA")) id.erase(0, 4);
  auto answer = browse(client, id);
  if (!answer) return std::unexpected(answer.error());
  return artist_page(*answer);
}

std::expected<Json, std::string> artist_page(const Json& page) {
  const Json* answer = &page;
  const Json* sections =
      at(*answer, "contents/singleColumnBrowseResultsRenderer/tabs/0/tabRenderer/content/sectionListRenderer/contents");
  // The same section list can sit under a one-column or a two-column layout. The second is tried
  // only when the first path leads nowhere.
  if (!sections)
    sections =
        at(*answer, "contents/twoColumnBrowseResultsRenderer/tabs/0/tabRenderer/content/sectionListRenderer/contents");
  if (!sections || !sections->is_array()) return std::unexpected(std::string("no artist sections"));
  const Json* header = at(*answer, "header/musicImmersiveHeaderRenderer");
  if (!header) return std::unexpected(std::string("no artist header"));

  // Stays null when no section is a description shelf. The first such shelf decides, and one
  // without runs gives an empty string.
  Json description;
  for (const Json& s : *sections) {
    if (!s.is_object() || s.empty()) continue;
    if (const Json* d = member(s, "musicDescriptionShelfRenderer")) {
      description = joined_runs(at(*d, "description/runs"));
      break;
    }
  }

  // Songs come from the first section alone, and only if it is a plain shelf. The emptiness check
  // has to come before the index, because reading element 0 of an empty const array is undefined.
  Json songs = Json::array();
  if (!sections->empty()) {
    const Json& first = (*sections)[0];
    if (first.is_object() && !first.empty()) {
      if (const Json* shelf = member(first, "musicShelfRenderer")) {
        const Json* contents = member(*shelf, "contents");
        for (const Json& row : playlist_items(contents ? *contents : Json::array(), false, false))
          songs.push_back(track(row));
      }
    }
  }

  Json out = Json::object();
  out["albums"] = carousel(*sections, "albums", parse_album);
  out["description"] = std::move(description);
  out["name"] = text_or_null(string_at(*header, "title/runs/0/text"));
  out["singles"] = carousel(*sections, "singles & eps", parse_single);
  out["songs"] = std::move(songs);
  out["thumbnail"] = best_thumb(at(*header, kThumbs));
  return out;
}

std::expected<Json, std::string> album(Client& client, std::string_view id) {
  // Checked before the request, so a wrong id costs no round trip.
  if (id.size() < 4 || !id.starts_with("MPRE"))
    return std::unexpected(std::string("Invalid album browseId provided, must start with MPRE."));
  auto answer = browse(client, id);
  if (!answer) return std::unexpected(answer.error());
  return album_page(*answer);
}

std::expected<Json, std::string> album_page(const Json& page) {
  const Json* answer = &page;
  const Json* header = at(*answer,
                          "contents/twoColumnBrowseResultsRenderer/tabs/0/tabRenderer/content/sectionListRenderer/"
                          "contents/0/musicResponsiveHeaderRenderer");
  if (!header) return std::unexpected(std::string("no album header"));
  const std::string* title = string_at(*header, "title/runs/0/text");

  Json year = "";
  if (const Json* runs = at(*header, "subtitle/runs"); runs && runs->is_array()) {
    Json rest = Json::array();
    // The first two runs are left out and song_runs reads every second one of the rest. Of
    // "Album", " • ", "1969" only "1969" remains, which is taken as the year.
    if (runs->size() >= 2)
      for (std::size_t i = 2; i < runs->size(); ++i) rest.push_back((*runs)[i]);
    Json sr = song_runs(rest, false);
    if (sr.contains("year")) year = sr["year"];
  }

  // Stays null without a strapline. That null then also reaches rows that name no artist, and the
  // album's own artist is printed as an empty string.
  Json album_artists;
  if (const Json* strap = at(*header, "straplineTextOne/runs"); strap && strap->is_array() && !strap->empty())
    album_artists = artists_runs(*strap);

  const Json* rows_in = at(*answer,
                           "contents/twoColumnBrowseResultsRenderer/secondaryContents/sectionListRenderer/contents/0/"
                           "musicShelfRenderer/contents");
  Json tracks = Json::array();
  // Each row is a copy because it is completed before track reads it: the album name comes from
  // the page header, as the object built here carries a name and no id.
  for (Json row : playlist_items(rows_in ? *rows_in : Json::array(), true, false)) {
    if (title) {
      Json a = Json::object();
      a["name"] = *title;
      row["album"] = std::move(a);
    } else {
      row["album"] = nullptr;
    }
    // A row's own artists win; the album's are only a fallback.
    if (!row.contains("artists") || is_empty(row["artists"])) row["artists"] = album_artists;
    tracks.push_back(track(row));
  }

  // With two or more runs the header's number is trusted over the rows read: "17 songs" gives 17
  // even if two tracks were listed. If that run has no digits the count stays null. The number of
  // tracks is used only when there are fewer than two runs.
  Json count;
  const Json* second = at(*header, "secondSubtitle/runs");
  if (second && second->is_array() && second->size() >= 2) {
    if (const std::string* t = string_at((*second)[0], "text")) {
      if (auto n = to_int(*t)) count = *n;
    }
  } else {
    count = tracks.size();
  }

  Json out = Json::object();
  // artist_names looks for an "artists" member, so the bare list is wrapped in an object first.
  out["artist"] = [&] {
    Json holder = Json::object();
    holder["artists"] = album_artists;
    return artist_names(holder);
  }();
  out["thumbnail"] = best_thumb(at(*header, kThumbs));
  out["title"] = text_or_null(title);
  out["trackCount"] = std::move(count);
  out["tracks"] = std::move(tracks);
  out["year"] = std::move(year);
  return out;
}

std::expected<Playlist, std::string> playlist(Client& client, std::string_view id) {
  // "PLroad" becomes "VLPLroad", and an id that already starts with "VL" is not prefixed twice.
  std::string browse_id = id.size() >= 2 && id.starts_with("VL") ? std::string(id) : "VL" + std::string(id);
  auto answer = browse(client, browse_id);
  if (!answer) return std::unexpected(answer.error());
  const Json* header_section =
      at(*answer, "contents/twoColumnBrowseResultsRenderer/tabs/0/tabRenderer/content/sectionListRenderer/contents/0");
  const Json* shelf = at(*answer,
                         "contents/twoColumnBrowseResultsRenderer/secondaryContents/sectionListRenderer/contents/0/"
                         "musicPlaylistShelfRenderer");
  // The shelf is checked before the header, so an answer with neither is reported as having no
  // shelf.
  if (!shelf) return std::unexpected(std::string("no playlist shelf"));

  auto rows_with_more = [&](bool collaborative) -> std::expected<Json, std::string> {
    const Json* contents = member(*shelf, "contents");
    const Json items = contents ? *contents : Json::array();
    Json rows = playlist_items(items, false, collaborative);
    // The size is cast to signed before the subtraction. With 100 rows, 100 more are asked for;
    // with 250 the result is -50, where unsigned arithmetic would wrap to a huge limit.
    auto more = client.continuations_2025(items, 200 - static_cast<std::int64_t>(rows.size()), Json(collaborative),
                                          playlist_parser);
    if (!more) return std::unexpected(more.error());
    return append(std::move(rows), std::move(*more));
  };

  if (!header_section) {
    // Only these ids may come without a header. The title is then the album name of the first row,
    // and the count is the number of rows read, continuations included.
    bool ola = (id.size() >= 3 && id.starts_with("OLA")) || (id.size() >= 5 && id.starts_with("VLOLA"));
    if (!ola) return std::unexpected(std::string("no playlist header"));
    auto rows = rows_with_more(false);
    if (!rows) return std::unexpected(rows.error());
    Playlist p;
    p.header = Json::object();
    p.header["title"] = rows->empty() ? Json() : or_null(at((*rows)[0], "album/name"));
    p.header["thumbnail"] = "";
    p.header["trackCount"] = rows->size();
    p.rows = std::move(*rows);
    return p;
  }

  if (!header_section->is_object() || header_section->empty()) return std::unexpected(std::string("no playlist header"));
  const Json* header = nullptr;
  // The editable form wraps the same responsive header one level deeper.
  if (const Json* editable = member(*header_section, "musicEditablePlaylistDetailHeaderRenderer"))
    header = at(*editable, "header/musicResponsiveHeaderRenderer");
  else
    header = member(*header_section, "musicResponsiveHeaderRenderer");
  if (!header) return std::unexpected(std::string("no playlist header"));

  Json count;
  if (const Json* runs = at(*header, "secondSubtitle/runs"); runs && runs->is_array() && !runs->empty()) {
    // With four or more runs the count is the third one, otherwise the first. "3 songs", " • ", "9
    // min" are three runs, so the first gives 3; with "5 views", " • ", "87 songs", " • ", "5
    // hours" the third gives 87.
    const Json& e = (*runs)[runs->size() >= 4 ? 2 : 0];
    if (const std::string* t = string_at(e, "text"))
      if (auto n = to_int(*t)) count = *n;
  }
  const std::string* tag = string_at(*header,
                                     "facepile/avatarStackViewModel/rendererContext/commandContext/onTap/innertubeCommand/"
                                     "showEngagementPanelEndpoint/identifier/tag");
  bool collaborative = tag && *tag == "PAplaylist_collaborate";

  Json rows = Json::array();
  // A shelf without a contents array gives a playlist with no rows and asks for no continuations.
  // The member check has to come before the index, since a const object must not be indexed by a
  // key it lacks.
  if (shelf->is_object() && !shelf->empty() && member(*shelf, "contents") && (*shelf)["contents"].is_array()) {
    auto got = rows_with_more(collaborative);
    if (!got) return std::unexpected(got.error());
    rows = std::move(*got);
  }

  Playlist p;
  p.header = Json::object();
  p.header["title"] = joined_runs(at(*header, "title/runs"));
  p.header["trackCount"] = std::move(count);
  p.header["thumbnail"] = best_thumb(at(*header, kThumbs));
  p.rows = std::move(rows);
  return p;
}

}  // namespace accel::innertube
