// Searching the installed applications by name, as the launcher does on
// every keystroke: a strict subsequence match scored by position with
// large bonuses for prefix, word-start and substring hits, or a sloppy,
// typo-tolerant similarity between 0 and 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accel/session/apps/desktop_entries.h"

namespace accel::apps {

struct ScoredApp {
  std::string id;
  std::string name;  // as written, not lower-cased
  std::string icon;
  std::string comment;
  double score = 0;

  bool operator==(const ScoredApp&) const = default;
};

// The hits among `entries` (in their order) for the query, best first;
// equal scores keep the entries' order. Only names are searched; a query
// of white space alone finds nothing.
std::vector<ScoredApp> fuzzy_search_apps(const std::vector<DesktopEntryInfo>& entries, std::string_view query,
                                         bool sloppy);

// The hits as one compact JSON array with a line feed: the record's keys
// in the order id, name, icon, comment, score.
std::string scored_apps_json(const std::vector<ScoredApp>& hits);

}  // namespace accel::apps
