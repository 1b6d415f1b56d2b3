// Writing J trees in the earlier generators' indented and compact layouts,
// and the finiteness check that stands before writing a tree that may hold
// NaN or an infinity.
#pragma once

#include <expected>
#include <string>

#include "accel/theming/gotheme/j.h"

namespace accel::gotheme {

// `indent` once per level; `depth` is the level of `value` itself. No final
// line feed.
void write(std::string& out, const J& value, const std::string& indent, std::size_t depth);
void write_compact(std::string& out, const J& value);

// "json: unsupported value: NaN" (or +Inf, -Inf) for the first such number,
// depth first.
std::expected<void, std::string> check_finite(const J& value);

}  // namespace accel::gotheme
