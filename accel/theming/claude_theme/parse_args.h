// The option parser of the Claude Code theme command, as argparse read
// its options: the step that gives a valued option its value, shared with
// the terminal theming command.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace accel::claude_theme {

// The value of option `name` (as typed) standing at `pos`: its inline value
// ("--name=value") when there is one, else the next argument when that is
// at most one character long or does not begin with "-" (so "" and "-" are
// values); `pos` then moves onto it. Otherwise the error
// "argument <name>: expected one argument".
std::expected<std::string, std::string> take_value(std::string_view name, const std::optional<std::string>& inline_value,
                                                   std::span<const std::string> args, std::size_t& pos);

}  // namespace accel::claude_theme
