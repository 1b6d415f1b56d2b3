/*
 * Thin handlers that read positional arguments and flags, pass them to the search, icon and scan
 * functions, and print the answer. The desktop entries are scanned anew on each call that needs
 * them, and every handler returns 0, even when arguments are missing.
 */
#include "accel/session/apps/commands.h"

#include <algorithm>
#include <optional>

#include "accel/session/apps/desktop_entries.h"
#include "accel/session/apps/fuzzy.h"
#include "accel/session/apps/guess_icon.h"
#include "accel/session/apps/icon_theme.h"
#include "accel/session/apps/plugins.h"
#include "base/output.h"

namespace accel::apps {

int cmd_fuzzy_apps(std::span<const std::string> args) {
  const std::string query = args.empty() ? std::string() : args.front();
  const bool sloppy = std::ranges::find(args, std::string("--sloppy")) != args.end();
  base::out(scored_apps_json(fuzzy_search_apps(scan_desktop_entries(), query, sloppy)));
  return 0;
}

int cmd_guess_icon(std::span<const std::string> args) {
  const std::string id = args.empty() ? std::string() : args.front();
  base::out(guess_icon(id, scan_desktop_entries()) + "\n");
  return 0;
}

int cmd_icon_theme(std::span<const std::string> args) {
  if (args.empty()) return 0;
  const std::string theme = icon_theme_for_mode(args[0], args.size() > 1 ? args[1] : std::string("dark"));
  if (!theme.empty()) base::out(theme + "\n");
  return 0;
}

int cmd_scan_plugins(std::span<const std::string> args) {
  std::optional<std::string> defaults;
  auto flag = std::ranges::find(args, std::string("--defaults"));
  // The second test keeps a trailing --defaults from dereferencing the end; defaults then stays
  // unset. The next word is taken as it is, even if it looks like a flag.
  if (flag != args.end() && flag + 1 != args.end()) defaults = *(flag + 1);
  base::out(scan_plugins_json(defaults) + "\n");
  return 0;
}

int cmd_scan_widgets(std::span<const std::string> args) {
  if (args.empty()) {
    base::out("[]\n");
    return 0;
  }
  // An omitted generation is passed as nullopt, so it stays distinct from an empty argument.
  const std::optional<std::string> generation = args.size() > 1 ? std::optional(args[1]) : std::nullopt;
  base::out(scan_widgets_json(args[0], generation) + "\n");
  return 0;
}

}  // namespace accel::apps
