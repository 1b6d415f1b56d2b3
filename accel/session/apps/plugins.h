// The shell's web-app plugins and desktop widgets, listed for the running
// shell as compact JSON (keys in byte order at every level): the plugin
// folders under the configuration directory, seeded with the default ones
// on first use, and the widget folders with a per-generation load link.
// Both scans never fail: what cannot be read is left out.
#pragma once

#include <optional>
#include <string>

namespace accel::apps {

// scan_plugins_dir of <shell_config_dir()>/plugins.
std::string scan_plugins_json(const std::optional<std::string>& defaults);

// Seeds an empty or missing plugins directory from `defaults` (one line on
// standard error per folder copied), then lists every folder whose
// manifest.json is an object with a string id and a url, completed with
// the shell's defaults, its icon file and its user scripts' paths and
// texts. A user script outside its plugin's folder is left out.
std::string scan_plugins_dir(const std::string& plugins_dir, const std::optional<std::string>& defaults);

// Every folder of `widgets_dir` with a widget.json holding JSON. With a
// generation, each widget also gets a link in
// <runtime>/nexil/widget-loads/g<generation>, and the directories of
// generations before the previous one are removed; links are made only
// where those directories are private to the user.
std::string scan_widgets_json(const std::string& widgets_dir, const std::optional<std::string>& generation);

}  // namespace accel::apps
