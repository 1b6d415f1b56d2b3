// Starting a new theming target: its manifest in the payload's targets
// directory and an executable module stub beside the other modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nexil/theme/targets.h"

namespace nexil::theme {

struct ScaffoldSpec {
  std::string id;
  std::string module;  // file name; empty for <index>-<id>.sh
  std::string label;
  std::string description;
  std::string category;
  std::string configKey;
  std::int64_t index = 70;
  std::vector<std::string> inputs;
  TargetDirs dirs;
};

// Writes <TargetsDir>/<id>.json and the module, never over a file that is
// there (a scaffold of the same target running at once included), prints
// what it made, or why not, and returns the exit status (0 or 1).
int Make(const ScaffoldSpec& spec);

// The id as a label: words at `-` and `_`, each capitalised.
std::string label(const std::string& id);

}  // namespace nexil::theme
