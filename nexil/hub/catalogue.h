// The catalogue view: every source's index merged into one list of offered
// items (Env::Catalogue), then set against what is installed
// (Env::Annotate).
#pragma once

#include <nlohmann/json.hpp>

#include "nexil/hub/env.h"

namespace nexil::hub {

// An item as Go encodes its map: keys in byte order, `reachReview` in the
// order of its record.
nlohmann::ordered_json encodeItem(const Item& item);

}  // namespace nexil::hub
