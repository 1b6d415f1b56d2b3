// Prepared tokens: which catalogue items were planned against which
// installed records on which base version, so that an install made in a
// later process proves nothing changed in between.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/hub/env.h"
#include "nexil/hub/registry.h"

namespace nexil::hub {

std::string preparedToken(std::string_view version, const std::vector<Item>& items,
                          const std::map<std::string, Record>& records);

}  // namespace nexil::hub
