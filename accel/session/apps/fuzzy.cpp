/*
 * Scores application names against a query and writes the hits as JSON. fuzzy_search_apps() lowers
 * both sides, then gives each name either the strict subsequence score plus a large bonus or the
 * edit-distance similarity plus a small one. A name without a score is dropped, and the rest are
 * sorted by score. No state is kept between calls.
 */
#include "accel/session/apps/fuzzy.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "accel/runtime/unitext/text.h"
#include "accel/runtime/jsonvalue/json.h"
#include "base/utf8.h"

namespace accel::apps {

namespace {

// Shared by code_points() and strict_score(), so malformed bytes in a name and in a query decode
// alike.
constexpr auto kPolicy = base::utf8::Replace::MaximalSubpart;

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(base::utf8::next(s, i, kPolicy));
  return out;
}

bool word_start(std::string_view n, std::string_view q) {
  for (char sep : {' ', '-'}) {
    std::string probe(1, sep);
    probe += q;
    if (n.find(probe) != std::string_view::npos) return true;
  }
  return false;
}

// The first of the three bonuses that applies, 0 for none.
double bonus(std::string_view n, std::string_view q, double prefix, double word, double inside) {
  // A prefix is also a substring, so the narrower tests have to come first.
  if (n.starts_with(q)) return prefix;
  if (word_start(n, q)) return word;
  if (n.find(q) != std::string_view::npos) return inside;
  return 0;
}

// The subsequence walk over byte offsets; none when q is not a
// subsequence of n.
std::optional<double> strict_score(std::string_view n, const std::vector<char32_t>& q) {
  double running = 0;
  // pos is the next unread byte and is never moved back, so each query character takes the
  // leftmost match after the one before it.
  std::size_t pos = 0, prev = 0;
  bool first = true;
  for (char32_t want : q) {
    std::optional<std::size_t> at;
    while (pos < n.size()) {
      const std::size_t here = pos;
      if (base::utf8::next(n, pos, kPolicy) == want) {
        at = here;
        break;
      }
    }
    if (!at) return std::nullopt;
    if (first) {
      // A late start costs half a point per byte: "term" in "gnome-terminal" begins at 6 and loses
      // 3.
      running += *at == 0 ? 25.0 : -0.5 * static_cast<double>(*at);
      first = false;
    } else if (*at == prev + 1) {
      running += 15.0;
    } else {
      // For "fx" in "firefox" the gap from 0 to 6 costs 6, giving 25 - 6 - 0.7 = 18.3.
      running -= static_cast<double>(*at - prev);
    }
    prev = *at;
  }
  return static_cast<double>(n.size()) * -0.1 + running;
}

// Levenshtein distance over code points, with two rows over q.
std::size_t edit_distance(const std::vector<char32_t>& n, const std::vector<char32_t>& q) {
  std::vector<std::size_t> prev(q.size() + 1), cur(q.size() + 1);
  for (std::size_t j = 0; j <= q.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= q.size(); ++j) {
      const std::size_t substitute = prev[j - 1] + (n[i - 1] == q[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    // The finished row becomes prev; the old one is overwritten in the next round.
    std::swap(prev, cur);
  }
  return prev[q.size()];
}

std::optional<double> sloppy_score(std::string_view n, std::string_view q, const std::vector<char32_t>& q_chars) {
  const std::vector<char32_t> n_chars = code_points(n);
  double similarity = 0;
  // An empty name keeps similarity 0.
  if (!n_chars.empty() && !q_chars.empty()) {
    const double d = static_cast<double>(edit_distance(n_chars, q_chars));
    const double m = static_cast<double>(std::max(n_chars.size(), q_chars.size()));
    similarity = std::max(0.0, 1.0 - d / m);
  }
  const double score = similarity + bonus(n, q, 0.3, 0.15, 0.1);
  // The bound itself is excluded.
  if (!(score > 0.2)) return std::nullopt;
  return std::min(score, 1.0);
}

}  // namespace

std::vector<ScoredApp> fuzzy_search_apps(const std::vector<DesktopEntryInfo>& entries, std::string_view query,
                                         bool sloppy) {
  std::vector<ScoredApp> hits;
  const std::string q = unitext::lower(unitext::strip(query));
  // Every name starts with the empty string, so without this an empty query would match them all.
  if (q.empty()) return hits;
  const std::vector<char32_t> q_chars = code_points(q);
  for (const DesktopEntryInfo& e : entries) {
    const std::string n = unitext::lower(e.name);
    std::optional<double> score;
    if (sloppy) {
      score = sloppy_score(n, q, q_chars);
    } else if ((score = strict_score(n, q_chars))) {
      *score += bonus(n, q, 50000, 20000, 10000);
    }
    if (score) hits.push_back({e.id, e.name, e.icon, e.comment, *score});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const ScoredApp& a, const ScoredApp& b) { return a.score > b.score; });
  return hits;
}

std::string scored_apps_json(const std::vector<ScoredApp>& hits) {
  using jsonvalue::write_string;
  std::string out = "[";
  for (const ScoredApp& h : hits) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    write_string(h.id, out);
    out += ",\"name\":";
    write_string(h.name, out);
    out += ",\"icon\":";
    write_string(h.icon, out);
    out += ",\"comment\":";
    write_string(h.comment, out);
    out += ",\"score\":";
    // JSON has no notation for infinity or NaN.
    out += std::isfinite(h.score) ? jsonvalue::double_text(h.score) : "null";
    out += '}';
  }
  out += "]\n";
  return out;
}

}  // namespace accel::apps
