// `pear-css-inject`: a stylesheet pushed into every open page of the
// running music app over its loopback DevTools port, one thread a page, so
// a new palette shows without a restart.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace accel::pear {

// `pear-css-inject <css-file> [--port PORT]` (port 9223 unless given):
// prints "injected", "unchanged" or "failed" once a page was found.
int run_cli(std::span<const std::string> args);

namespace detail {
// The CSS as a JSON string literal: quote and backslash escaped, the five
// lettered controls by letter, other controls as \u00XX, the rest as is.
std::string js_literal(std::string_view text);
}  // namespace detail

}  // namespace accel::pear
