// What the changing operations share: an item's texts and the registry
// record an install writes for it.
#pragma once

#include <string>
#include <string_view>

#include "nexil/hub/env.h"
#include "nexil/hub/registry.h"

namespace nexil::hub::detail {

// The text under `key`; empty when it is missing or not a text.
std::string itemText(const Item& item, std::string_view key);

// Now, as the registry records when an item was installed: RFC 3339 with
// up to nine fraction digits in the local zone.
std::string installedNow();

// The registry record of the annotated catalogue item; its Path is set
// when the package is staged.
Record newRecord(const Item& item, const Kind& kind);

}  // namespace nexil::hub::detail
