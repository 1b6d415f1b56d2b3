// The accelerator words of the shell's application services: each takes
// the arguments after its word and prints its result on standard output.
#pragma once

#include <span>
#include <string>

namespace accel::apps {

// fuzzy-apps QUERY [--sloppy]: the query is the first argument, and any
// argument equal to --sloppy (the first included) switches the mode.
int cmd_fuzzy_apps(std::span<const std::string> args);

// guess-icon APP_ID: the icon name and a line feed.
int cmd_guess_icon(std::span<const std::string> args);

// icon-theme THEME [MODE]: the sibling for the mode (dark by default) and
// a line feed; nothing at all without a theme or for an empty answer.
int cmd_icon_theme(std::span<const std::string> args);

// scan-plugins [--defaults DIR]: the first --defaults with a word after
// it names the defaults directory.
int cmd_scan_plugins(std::span<const std::string> args);

// scan-widgets [WIDGETS_DIR [GENERATION]]: [] without a directory.
int cmd_scan_widgets(std::span<const std::string> args);

}  // namespace accel::apps
