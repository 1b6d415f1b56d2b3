// The two counts of `git rev-list --left-right --count A...B`.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace nexil::updatecheck {

// The first two integers of `text`, separated by white space; nothing
// when there are fewer.
std::optional<std::pair<long long, long long>> leftRightCounts(std::string_view text);

}  // namespace nexil::updatecheck
