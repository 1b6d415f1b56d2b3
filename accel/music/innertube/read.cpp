/*
 * Reads fields out of JSON whose shape can't be relied on: a missing or wrongly typed value gives
 * null, zero or an empty result. Path lookup through at is the base of the string and column
 * readers, and song_runs uses song_run to sort text runs into an object of album, artists,
 * duration and year. Returned pointers point into the value passed in, so they hold only while it
 * lives unchanged.
 */
#include "accel/music/innertube/read.h"

#include <charconv>
#include <limits>

#include "accel/music/innertube/text.h"

namespace accel::innertube {

namespace {

// An unsigned decimal segment, "+" allowed in front.
std::optional<std::uint64_t> index_of(std::string_view seg) {
  // One sign is dropped, so "+7" is 7 and "++7" is no index.
  if (seg.starts_with('+')) seg.remove_prefix(1);
  if (seg.empty()) return std::nullopt;
  for (char c : seg)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), v);
  // A number too big for 64 bits is no index either, but at can still look it up as an object key.
  if (ec != std::errc{} || end != seg.data() + seg.size()) return std::nullopt;
  return v;
}

// A number kept as an integer within the signed 64-bit range; else 0.
std::int64_t int_or_zero(const Json* v) {
  if (!v) return 0;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  // The JSON parser stores non-negative integers as unsigned, so ordinary sizes take this branch.
  // Values above the signed maximum give 0, as do floats and strings.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  return 0;
}

// Signed overflow is undefined, so the sum is formed in unsigned arithmetic, where it wraps. The
// operands come from the answers and may have any size.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

bool has_ascii_letter(std::string_view s) {
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return false;
}

}  // namespace

// Follows a path such as "runs/0/text". A numeric segment is an index only on an array; on an
// object "0" is an ordinary key. A key containing a slash can't be reached, and an empty path
// looks up the empty key and does not return the value itself.
const Json* at(const Json& value, std::string_view path) {
  const Json* cur = &value;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto idx = index_of(seg);
    if (idx && cur->is_array()) {
      if (*idx >= cur->size()) return nullptr;
      cur = &(*cur)[static_cast<std::size_t>(*idx)];
    } else if (cur->is_object()) {
      auto it = cur->find(seg);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return cur;
    start = slash + 1;
  }
}

// A value of another type is treated like a missing one.
const std::string* string_at(const Json& value, std::string_view path) {
  const Json* v = at(value, path);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

Json text_at(const Json& value, std::string_view path) {
  const std::string* s = string_at(value, path);
  return s ? Json(*s) : Json();
}

const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The fallback is for a missing key only; a key that holds null gives null.
Json get_or(const Json& value, std::string_view key, Json fallback) {
  if (const Json* m = member(value, key)) return *m;
  return fallback;
}

Json or_null(const Json* value) { return value ? *value : Json(); }

// Drops everything but digits, so "1,234 songs" gives 1234. Digits of separate numbers run
// together, "3 songs, 9 min" giving 39, so pass a text with one number. No digits, or too many for
// 64 bits, gives none.
std::optional<std::int64_t> to_int(std::string_view s) {
  std::string digits;
  for (char c : s)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// A column counts only if it has text runs; otherwise it is null, as if the column were absent.
const Json* flex_column(const Json& row, std::size_t i) {
  const Json* col = at(row, "flexColumns/" + std::to_string(i) + "/musicResponsiveListItemFlexColumnRenderer");
  if (!col || !at(*col, "text/runs")) return nullptr;
  return col;
}

const std::string* item_text(const Json& row, std::size_t i) {
  const Json* col = flex_column(row, i);
  return col ? string_at(*col, "text/runs/0/text") : nullptr;
}

// Picks the entry with the largest area: 544 x 544 = 295936 beats 60 x 60 = 3600. On a tie the
// earlier one stays, so a list without sizes gives its first entry. If the chosen entry has no url
// the result is empty; the others are not tried.
std::string best_thumb(const Json* thumbs) {
  if (!thumbs || !thumbs->is_array() || thumbs->empty()) return "";
  auto area = [](const Json& t) {
    if (!t.is_object()) return std::int64_t{0};
    return wrap_mul(int_or_zero(member(t, "width")), int_or_zero(member(t, "height")));
  };
  const Json* best = &(*thumbs)[0];
  std::int64_t best_area = area(*best);
  for (std::size_t i = 1; i < thumbs->size(); ++i) {
    std::int64_t a = area((*thumbs)[i]);
    if (a > best_area) {
      best = &(*thumbs)[i];
      best_area = a;
    }
  }
  const Json* url = member(*best, "url");
  return url && url->is_string() ? url->get<std::string>() : "";
}

std::string artist_names(const Json& item) {
  const Json* artists = member(item, "artists");
  if (!artists || !artists->is_array()) return "";
  std::string out;
  bool first = true;
  for (const Json& a : *artists) {
    const Json* name = member(a, "name");
    // Nameless artists are skipped, and the flag rather than the position decides on the comma, so
    // no stray separator appears.
    if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    if (!first) out += ", ";
    out += name->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

Json artists_runs(const Json& runs) {
  Json out = Json::array();
  if (!runs.is_array()) return out;
  // Every second run is a separator: "A", " & ", "B" gives A and B.
  for (std::size_t i = 0; i < runs.size(); i += 2) {
    const Json& run = runs[i];
    const std::string* id = string_at(run, "navigationEndpoint/browseEndpoint/browseId");
    Json ref = Json::object();
    ref["id"] = id ? Json(*id) : Json();
    ref["name"] = or_null(member(run, "text"));
    out.push_back(std::move(ref));
  }
  return out;
}

// Reads the parts from the right as seconds, minutes and hours: "7:11" is 11 + 7 * 60 = 431 and
// "1:02:03" is 3723.
std::optional<std::int64_t> parse_duration(std::string_view s) {
  s = text::trim(s);
  if (s.empty()) return std::nullopt;
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = s.find(':', start);
    std::string_view part = s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // An empty part, as in "3:" or ":30", makes the whole text invalid.
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // All characters are digits here, so the only failure left is overflow, which counts the part
    // as 0.
    if (ec != std::errc{}) v = 0;
    parts.push_back(v);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  std::int64_t total = 0;
  constexpr std::int64_t kWeights[] = {1, 60, 3600};
  // Parts beyond the third from the right are ignored.
  for (std::size_t k = 0; k < 3 && k < parts.size(); ++k)
    total = wrap_add(total, wrap_mul(parts[parts.size() - 1 - k], kWeights[k]));
  return total;
}

// A numeric first run is the year, and no type is set. Otherwise it is the type, and the run after
// the separator is the year if it is numeric: "Single", " • ", "1968". Without a subtitle the
// object is left alone.
void subtitle_kind(const Json& r, Json& obj) {
  const std::string* s = string_at(r, "subtitle/runs/0/text");
  if (!s) return;
  if (text::all_numeric(*s)) {
    obj["year"] = *s;
    return;
  }
  obj["type"] = *s;
  const std::string* t = string_at(r, "subtitle/runs/2/text");
  if (t && text::all_numeric(*t)) obj["year"] = *t;
}

namespace is_views_patterns {
// Matches the shortest digit-free start that ends in a space, a colon, a full-width colon or an
// invisible direction mark. The static compiles the pattern once, on first use.
const pyrt::Regex& PREFIX() {
  static const pyrt::Regex re = text::compile("^\\D*?[\\s:\\x{ff1a}\\x{200e}-\\x{200f}\\x{202a}-\\x{202e}]");
  return re;
}
const pyrt::Regex& DIGIT() {
  static const pyrt::Regex re = text::compile("^\\d");
  return re;
}
}  // namespace is_views_patterns

namespace song_run_patterns {
// Needs at least one colon, so "3:30" and "1:02:03" match and "330" does not.
const pyrt::Regex& DURATION() {
  static const pyrt::Regex re = text::compile("^(\\d+:)*\\d+:\\d+$");
  return re;
}
const pyrt::Regex& YEAR() {
  static const pyrt::Regex re = text::compile("^\\d{4}$");
  return re;
}
}  // namespace song_run_patterns

bool is_views(std::string_view t) {
  std::string_view rest = t;
  bool label = false;
  if (!has_ascii_letter(t)) {
    // A text without ASCII letters may put its label before the number. In "观看次数：12万" the match
    // ends after the full-width colon, and "12万" starts with a digit, so it is a view count.
    if (auto m = is_views_patterns::PREFIX().search(t)) {
      rest = t.substr(m->end());
      label = true;
    }
  }
  if (!is_views_patterns::DIGIT().search(rest)) return false;
  if (label) return true;
  // Without a label a leading digit is not enough. "1.2M views" has a space and passes, while "99"
  // and "4x4" do not and can still be names.
  for (char c : rest)
    if (static_cast<unsigned char>(c) >= 0x80 || c == ' ') return true;
  return false;
}

// A link is looked at before the text, so a linked artist called "1975" is not mistaken for a
// year. Unlinked text is tried as duration, year and views, and whatever is left is an artist
// without an id.
Run song_run(const Json& run) {
  Run out;
  const Json* t = member(run, "text");
  std::string text = t && t->is_string() ? t->get<std::string>() : "";
  if (member(run, "navigationEndpoint")) {
    const std::string* id = string_at(run, "navigationEndpoint/browseEndpoint/browseId");
    out.ref = Json::object();
    out.ref["id"] = id ? Json(*id) : Json();
    out.ref["name"] = text;
    // Any link that is not a release is taken for an artist, even one with no browseId, whose id
    // is then null.
    bool album = id && (id->starts_with("MPRE") || id->find("release_detail") != std::string::npos);
    out.kind = album ? Run::Kind::Album : Run::Kind::Artist;
    return out;
  }
  if (song_run_patterns::DURATION().search(text)) {
    out.kind = Run::Kind::Duration;
    out.text = std::move(text);
  } else if (song_run_patterns::YEAR().search(text)) {
    out.kind = Run::Kind::Year;
    out.text = std::move(text);
  } else if (is_views(text)) {
    // Views carry neither text nor reference, as song_runs drops them.
    out.kind = Run::Kind::Views;
  } else {
    out.kind = Run::Kind::Artist;
    out.ref = Json::object();
    out.ref["id"] = nullptr;
    out.ref["name"] = std::move(text);
  }
  return out;
}

// "X", " • ", "7:11" gives one artist, the duration and 431 seconds. Artists add up, while a
// repeated album, duration or year replaces the one before. Kinds that don't occur leave no key,
// so callers have to test for it.
Json song_runs(const Json& runs, bool skip_label) {
  Json obj = Json::object();
  if (!runs.is_array()) return obj;
  std::size_t start = 0;
  if (skip_label && runs.size() >= 3) {
    const Json& first = runs[0];
    const Json& second = runs[1];
    bool second_is_dot = second.is_object() && second.size() == 1 && second.contains("text") &&
                         second["text"].is_string() && second["text"].get_ref<const std::string&>() == " \u2022 ";
    // A type label such as "Song" reads as an unlinked artist. It is dropped only when the exact
    // dot separator follows and the next run is not an album; directly before an album it is kept
    // as the artist.
    if (!member(first, "navigationEndpoint") && song_run(first).kind == Run::Kind::Artist && second_is_dot &&
        song_run(runs[2]).kind != Run::Kind::Album)
      start = 2;
  }
  for (std::size_t i = start; i < runs.size(); i += 2) {
    Run r = song_run(runs[i]);
    switch (r.kind) {
      case Run::Kind::Album: obj["album"] = std::move(r.ref); break;
      case Run::Kind::Artist:
        if (!obj.contains("artists")) obj["artists"] = Json::array();
        obj["artists"].push_back(std::move(r.ref));
        break;
      case Run::Kind::Duration: {
        // The seconds are worked out first because the text is moved away two lines below.
        auto secs = parse_duration(r.text);
        obj["duration_seconds"] = secs ? Json(*secs) : Json();
        obj["duration"] = std::move(r.text);
        break;
      }
      case Run::Kind::Year: obj["year"] = std::move(r.text); break;
      case Run::Kind::Views: break;
    }
  }
  return obj;
}

// The first three keys are set in any case, to null if the field is missing; type and year appear
// only when the subtitle has them.
Json parse_single(const Json& r) {
  Json obj = Json::object();
  const std::string* id = string_at(r, "title/runs/0/navigationEndpoint/browseEndpoint/browseId");
  obj["browseId"] = id ? Json(*id) : Json();
  obj["thumbnails"] = or_null(at(r, "thumbnailRenderer/musicThumbnailRenderer/thumbnail/thumbnails"));
  const std::string* title = string_at(r, "title/runs/0/text");
  obj["title"] = title ? Json(*title) : Json();
  subtitle_kind(r, obj);
  return obj;
}

// A shallow merge: values of from replace those in into, nulls included. If from is not an object
// nothing changes.
void merge(Json& into, const Json& from) {
  if (!from.is_object()) return;
  for (auto it = from.begin(); it != from.end(); ++it) into[it.key()] = it.value();
}

}  // namespace accel::innertube
