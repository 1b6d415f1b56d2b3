// Target manifests: the JSON files under targets/ of the colours tree and
// of the shell's module folders, each resolved into one theming job, a
// native target or a bash module script.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"

namespace accel::app_theming {

struct Module {
  std::string path;  // the manifest for a native target, else the script
  std::optional<targets::Target> target;
};

// <colors>/targets, then <module>/colors/targets of every module folder
// not starting with "."; in each, the visible *.json regular files in
// byte order.
std::vector<std::string> manifests(const Paths& paths);

// "invalid module name", "invalid manifest path", "missing module <path>".
Result<Module> resolve_manifest(std::string_view colors_root, const std::string& manifest_path, const Json& doc);

}  // namespace accel::app_theming
