// Version epochs: a version of a higher epoch counts as newer than every
// version of a lower one, which lets one item restart its numbering.
#pragma once

#include <cstdint>
#include <string_view>

#include "nexil/hub/env.h"

namespace nexil::hub {

// A catalogue item's epoch: 0 when `versionEpoch` is absent, 1 when it is
// the number 1, -1 for anything else (an explicit 0 included).
int itemEpoch(const Item& item);

bool validEpoch(std::string_view id, std::string_view kind, std::string_view version, std::int64_t epoch);
bool validCatalogueEpoch(const Item& item, std::string_view source);
// Whether `candidate` is newer than `current`.
bool newerManifest(const Item& candidate, const Item& current);

}  // namespace nexil::hub
