// Applying a look to a configuration: every non-personal setting under the
// look's root keys takes the look's value, or the shell's default where
// the look has none; personal settings and everything outside the roots
// stay. What changed and what was refused come back in walk order.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nexil/look/file.h"
#include "nexil/look/object.h"

namespace nexil::look {

struct Change {
  std::string Path;          // dotted: background.wallpaperPath
  std::optional<Value> Old;  // none when the setting was absent
  Value New;
  bool Added = false;
};

struct Skip {
  std::string Path;  // dotted; a bare key at the top
  std::string Why;   // "not part of a look", "yours, kept", "should be …"
};

struct Applied {
  std::vector<Change> changes;
  std::vector<Skip> skips;
};

// Changes `config` in place to carry `look` over `defaults` (may be none).
Applied Apply(Object& config, const Object* defaults, const File& look);

}  // namespace nexil::look
