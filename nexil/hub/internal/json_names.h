// How the JSON decoder of the files the hub reads (registry, journal,
// cache files, checkpoints, plugin.json) matches a member name to a field:
// ASCII letters in either case, and the two characters outside ASCII that
// fold to one of them, the Kelvin sign (k) and the long s (s).
#pragma once

#include <string>
#include <string_view>

namespace nexil::hub::detail {

// The name in the form two matching names share: ASCII letters in lower
// case, U+212A as "k", U+017F as "s", everything else as it is.
std::string foldName(std::string_view name);

}  // namespace nexil::hub::detail
