// ipc.json's text straight into a Registry. Every `nexil <target>` call,
// help page and Tab press is a whole process that reads the registry
// afresh, so this skips the general JSON tree, which cost several times
// more than the answer itself on a large registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nexil/ipc/registry.h"

namespace nexil::ipc::detail {

// Fills `out` (Schema, Targets, Aliases; not the by-name index) and returns
// nothing, or returns why the text does not decode: the JSON parser's
// report on malformed text, else the first value of a wrong type.
std::optional<std::string> Decode(std::string_view text, Registry& out);

}  // namespace nexil::ipc::detail
