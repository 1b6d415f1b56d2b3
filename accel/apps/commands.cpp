/*
 * Scans the desktop entries afresh on each call, ranks them against the query and prints the
 * result as JSON.
 */
#include "accel/apps/commands.h"

#include <algorithm>

#include "accel/apps/desktop_entries.h"
#include "accel/apps/fuzzy.h"
#include "base/output.h"

namespace accel::apps {

int cmd_fuzzy_apps(std::span<const std::string> args) {
  // Without arguments the query is empty.
  const std::string query = args.empty() ? std::string() : args.front();
  const bool sloppy = std::ranges::find(args, std::string("--sloppy")) != args.end();
  base::out(scored_apps_json(fuzzy_search_apps(scan_desktop_entries(), query, sloppy)));
  return 0;
}

}  // namespace accel::apps
