#include "accel/music/innertube/lyrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accel/music/innertube/client.h"
#include "accel/music/innertube/output.h"
#include "accel/music/innertube/read.h"
#include "accel/music/innertube/settings.h"
#include "accel/music/innertube/watch.h"
#include "accel/runtime/unitext/text.h"
#include "accel/runtime/net/quote.h"
#include "accel/runtime/net/request.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "base/utf8.h"

namespace accel::innertube {

namespace {

const pyrt::Regex& TAG() {
  static const pyrt::Regex re = pyrt::re("\\[(\\d+):(\\d+)(?:[.:](\\d+))?\\]");
  return re;
}

std::int64_t saturate(double whole) {
  if (whole >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (whole <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

// A tag's group of ASCII digits as a double (hundreds of digits give an
// infinity); other Unicode digits do not read, and give 0.
double digits_value(std::string_view g) {
  if (g.empty() || !std::all_of(g.begin(), g.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  return std::strtod(std::string(g).c_str(), nullptr);
}

std::string form_plus(std::string_view s) {
  std::string q = net::quote(s, " ");
  std::replace(q.begin(), q.end(), ' ', '+');
  return q;
}

struct Page {
  std::string plain;
  std::string source;
};

}  // namespace

std::string lrclib_base() { return build_setting("NEXIL_TEST_LRCLIB_BASE", settings::kLrclibBase); }

std::vector<std::pair<double, std::string>> parse_lrc(std::string_view text) {
  std::vector<std::pair<double, std::string>> out;
  for (std::string_view line : pyrt::splitlines(text)) {
    std::vector<pyrt::Match> tags;
    for (std::size_t pos = 0; pos <= line.size();) {
      auto m = TAG().search(line, pos);
      if (!m) break;
      tags.push_back(*m);
      pos = m->end();
    }
    if (tags.empty()) continue;
    const std::string rest(unitext::strip(line.substr(tags.back().end())));
    for (const pyrt::Match& m : tags) {
      const double minutes = digits_value(*m.group(1)) * 60;
      const double seconds = digits_value(*m.group(2));
      double fraction = 0;
      if (auto g = m.group(3)) fraction = digits_value(*g) / (g->size() == 3 ? 1000 : 100);
      out.emplace_back(std::round((fraction + (minutes + seconds)) * 100) / 100, rest);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // IEEE 754 total order; the times made above are finite or +inf.
    if (std::isnan(a.first) || std::isnan(b.first)) return !std::isnan(a.first) && std::isnan(b.first);
    return a.first < b.first;
  });
  return out;
}

std::optional<std::string> lrclib_synced(const std::string& title, const std::string& artist,
                                         std::int64_t duration) {
  const std::string url = lrclib_base() + "/search?track_name=" + form_plus(title) + "&artist_name=" + form_plus(artist);
  const net::Headers headers = {{"User-Agent", "nexil (" + std::string(settings::kHomePage) + ")"}};
  auto r = net::request(url, headers, std::monostate{}, 10, answer_limits(kLrclibDeadline));
  if (!r || r->status >= 400 || !base::utf8::valid(r->body)) return std::nullopt;
  auto doc = parse(r->body);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<const Json*> candidates;
  for (const Json& e : *doc) {
    if (!e.is_object()) continue;
    auto it = e.find("syncedLyrics");
    if (it != e.end() && !is_empty(*it)) candidates.push_back(&e);
  }
  if (candidates.empty()) return std::nullopt;
  if (duration > 0 && candidates.size() >= 2) {
    auto key = [duration](const Json* c) {
      auto it = c->find("duration");
      const double d = it != c->end() && it->is_number() ? it->get<double>() : 0;
      const double whole = std::trunc(std::fabs(d - static_cast<double>(duration)));
      return saturate(whole * 1000);
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&key](const Json* a, const Json* b) { return key(a) < key(b); });
  }
  const Json& synced = (*candidates.front())["syncedLyrics"];
  if (!synced.is_string()) return std::nullopt;
  return synced.get<std::string>();
}

void cmd_lyrics(std::span<const std::string> args) {
  const std::string video_id = args[0];
  const std::string title = args.size() > 1 ? args[1] : std::string();
  const std::string artist = args.size() > 2 ? args[2] : std::string();
  std::int64_t duration = 0;
  if (args.size() > 3) {
    if (auto v = py::parse_float(unitext::strip(args[3])); v && std::isfinite(*v)) duration = saturate(std::trunc(*v));
  }

  Json synced = nullptr;
  bool from_lrclib = false;
  if (!title.empty() && !artist.empty()) {
    if (auto text = lrclib_synced(title, artist, duration)) {
      from_lrclib = true;
      synced = Json::array();
      for (const auto& [t, line] : parse_lrc(*text)) {
        Json o = Json::object();
        o["line"] = line;
        o["t"] = std::isfinite(t) ? Json(t) : Json();
        synced.push_back(std::move(o));
      }
    }
  }

  Page page;
  Yt yt = Yt::create();
  auto radio = yt.call<Radio>([&](Client& c) { return watch_playlist(c, video_id, 1); },
                              [](const Radio&) { return true; });
  if (radio && radio->lyrics_browse_id) {
    const std::string id = *radio->lyrics_browse_id;
    auto got = yt.call<Page>(
        [&id](Client& c) -> std::expected<Page, std::string> {
          Json body = Json::object();
          body["browseId"] = id;
          auto answer = c.send("browse", body, "");
          if (!answer) return std::unexpected(answer.error());
          const Json* shelf = at(*answer, "contents/sectionListRenderer/contents/0/musicDescriptionShelfRenderer");
          if (!shelf) return std::unexpected(std::string("no lyrics shelf"));
          const std::string* plain = string_at(*shelf, "description/runs/0/text");
          if (!plain) return std::unexpected(std::string("no lyrics text"));
          const std::string* source = string_at(*shelf, "runs/0/text");
          return Page{*plain, source ? *source : std::string()};
        },
        [](const Page&) { return true; });
    if (got) page = std::move(*got);
  }

  Json out = Json::object();
  out["plain"] = page.plain;
  out["source"] = from_lrclib ? std::string("LrcLib") : page.source;
  out["synced"] = std::move(synced);
  emit(out);
}

}  // namespace accel::innertube
