#include "accel/music/lyrics/lyrics.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "accel/runtime/entry/entry.h"
#include "accel/music/innertube/client.h"
#include "accel/music/innertube/json.h"
#include "accel/music/innertube/lyrics.h"
#include "accel/music/innertube/settings.h"
#include "accel/music/innertube/text.h"
#include "accel/niri/keybinds/text.h"
#include "accel/runtime/net/quote.h"
#include "accel/runtime/net/request.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "base/clock.h"
#include "base/decimal.h"
#include "base/hooks.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::lyrics {

namespace {

using innertube::Json;

const pyrt::Regex& STAMP() {
  static const pyrt::Regex re = pyrt::re("\\[(\\d{1,3}):(\\d{2}(?:[.:]\\d{1,3})?)\\]");
  return re;
}
const pyrt::Regex& PUNCT() {
  static const pyrt::Regex re = pyrt::re("[^\\w\\s]");
  return re;
}

// Python's white space (str.strip(), str.split()), as the client's readers take it.
using innertube::text::is_space;
using innertube::text::trim;

std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = base::utf8::next(s, i, base::utf8::Replace::MaximalSubpart);
    if (is_space(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(at, i - at));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::optional<double> number(std::string_view s) { return base::parse_decimal(s); }

// A group of ASCII digits (with "." for the seconds) as a number; other
// Unicode digits do not read, and give 0.
double group_value(std::string_view g) {
  for (char c : g)
    if (!((c >= '0' && c <= '9') || c == '.')) return 0;
  auto v = number(g);
  return v ? *v : 0;
}

double round_half_away(double x) { return std::round(x); }

void answer(Json out, const std::string& request_id) {
  if (!request_id.empty()) out["requestId"] = request_id;
  // A reader that went away loses the answer; the run still ends with 0.
  (void)base::out(innertube::dump(out) + "\n");
}

constexpr double kLongestWait = 10;  // seconds; a longer Retry-After is not slept

}  // namespace

std::vector<std::pair<double, std::string>> parse_lrc(std::string_view text) {
  std::vector<std::pair<double, std::string>> out;
  for (std::string_view line : pyrt::splitlines(text)) {
    std::vector<pyrt::Match> matches;
    std::size_t pos = 0;
    while (pos <= line.size()) {
      auto m = STAMP().search(line, pos);
      if (!m) break;
      matches.push_back(*m);
      pos = m->end() > m->start() ? m->end() : m->end() + 1;
    }
    if (matches.empty()) continue;
    std::string rest(trim(line.substr(matches.back().end())));
    for (const auto& m : matches) {
      double minutes = group_value(*m.group(1));
      std::string sec(*m.group(2));
      std::replace(sec.begin(), sec.end(), ':', '.');
      double seconds = group_value(sec);
      double t = round_half_away((minutes * 60 + seconds) * 1000) / 1000;
      out.emplace_back(t, rest);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // IEEE 754 total order; the times made above are finite or +inf.
    if (std::isnan(a.first) || std::isnan(b.first)) return !std::isnan(a.first) && std::isnan(b.first);
    return a.first < b.first;
  });
  return out;
}

std::string normalize(std::string_view text) {
  std::string lowered = keybinds::lower(text);
  std::string out;
  std::size_t pos = 0;
  while (pos <= lowered.size()) {
    auto m = PUNCT().search(lowered, pos);
    if (!m) break;
    out.append(lowered, pos, m->start() - pos);
    out.push_back(' ');
    pos = m->end();
  }
  if (pos < lowered.size()) out.append(lowered, pos, std::string::npos);
  return std::string(trim(out));
}

bool overlaps(std::string_view wanted, std::string_view found) {
  std::string a = normalize(wanted), b = normalize(found);
  if (a.empty() || b.empty()) return false;
  if (a.find(b) != std::string::npos || b.find(a) != std::string::npos) return true;
  auto wb = words_of(b);
  for (const auto& w : words_of(a)) {
    if (base::utf8::count(w, base::utf8::Replace::MaximalSubpart) < 4) continue;
    if (std::find(wb.begin(), wb.end(), w) != wb.end()) return true;
  }
  return false;
}

int run_cli(std::span<const std::string> args) {
  auto arg = [&args](std::size_t i) { return i < args.size() ? std::string_view(args[i]) : std::string_view(); };
  const std::string track(trim(arg(0))), artist(trim(arg(1))), album(trim(arg(2))), request_id(trim(arg(4)));
  if (track.empty() || artist.empty()) {
    answer(Json{{"status", "no_info"}}, request_id);
    return 0;
  }
  std::optional<double> duration;
  if (args.size() > 3) {
    std::string_view d = trim(arg(3));
    if (!d.empty())
      if (auto v = number(d); v && std::isfinite(*v)) duration = *v;
  }
  auto q = [](std::string_view x) { return net::quote(x, "/"); };
  const std::string base = innertube::lrclib_base();
  std::vector<std::string> urls;
  if (duration && *duration != 0 && !album.empty()) {
    double whole = std::trunc(*duration);
    std::int64_t d = whole >= 9223372036854775807.0    ? std::numeric_limits<std::int64_t>::max()
                     : whole <= -9223372036854775808.0 ? std::numeric_limits<std::int64_t>::min()
                                                       : static_cast<std::int64_t>(whole);
    urls.push_back(base + "/get?track_name=" + q(track) + "&artist_name=" + q(artist) + "&album_name=" + q(album) +
                   "&duration=" + std::to_string(d));
  }
  urls.push_back(base + "/search?track_name=" + q(track) + "&artist_name=" + q(artist));
  urls.push_back(base + "/search?q=" + q(track + " " + artist));

  const net::Headers headers = {
      {"User-Agent", "nexil-accel/" + std::string(nexil_accel::kVersion) + " (" + std::string(innertube::settings::kHomePage) + ")"}};
  const net::Limits limits = innertube::answer_limits(innertube::kLrclibDeadline);
  std::string last_error;
  bool read_any = false;
  for (std::size_t u = 0; u < urls.size(); ++u) {
    if (u > 0) base::clock::sleep_for(std::chrono::milliseconds(250));
    auto r = net::request(urls[u], headers, std::monostate{}, 12, limits);
    if (!r) {
      last_error = r.error();
      continue;
    }
    if (r->status == 429) {
      double wait = 1;
      if (auto h = r->header("retry-after")) {
        if (auto v = number(trim(*h))) wait = std::isnan(*v) || *v < 0 ? 0 : *v;
      }
      // A wait of hours would hold the panel with no answer at all: a longer
      // one counts as a second refusal.
      if (!(wait <= kLongestWait)) {
        last_error = "HTTP Error 429";
        continue;
      }
      base::clock::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)));
      r = net::request(urls[u], headers, std::monostate{}, 12, limits);
      if (!r) {
        last_error = r.error();
        continue;
      }
    }
    if (r->status >= 400) {
      last_error = "HTTP Error " + std::to_string(r->status);
      continue;
    }
    auto doc = innertube::parse(r->body);
    if (!doc) {
      last_error = doc.error();
      continue;
    }
    read_any = true;
    std::vector<const Json*> candidates;
    if (doc->is_array()) {
      for (const Json& e : *doc) candidates.push_back(&e);
    } else {
      candidates.push_back(&*doc);
    }
    for (const Json* c : candidates) {
      if (!c->is_object() || c->empty()) continue;
      auto synced = c->find("syncedLyrics");
      if (synced == c->end() || !synced->is_string() || synced->get_ref<const std::string&>().empty()) continue;
      auto text_of = [c](const char* k) {
        auto it = c->find(k);
        return it != c->end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      if (!overlaps(track, text_of("trackName")) || !overlaps(artist, text_of("artistName"))) continue;
      auto lines = parse_lrc(synced->get_ref<const std::string&>());
      if (lines.empty()) continue;
      Json list = Json::array();
      for (auto& [t, text] : lines) {
        Json line = Json::object();
        line["t"] = std::isfinite(t) ? Json(t) : Json();
        line["text"] = text;
        list.push_back(std::move(line));
      }
      answer(Json{{"lines", std::move(list)}, {"status", "ok"}}, request_id);
      return 0;
    }
  }
  if (!read_any) answer(Json{{"message", last_error}, {"status", "error"}}, request_id);
  else answer(Json{{"status", "not_found"}}, request_id);
  return 0;
}

}  // namespace accel::lyrics
