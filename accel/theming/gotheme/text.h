// Small text helpers of the earlier generators: their white-space trim and
// the way they worded an operating-system error after the operation.
#pragma once

#include <string>
#include <string_view>

namespace accel::gotheme {

// Both ends stripped of Unicode White_Space characters.
std::string_view go_trim_space(std::string_view text);

// An operating-system error's display text: "<strerror> (os error N)".
std::string os_error_text(int code);

// The reason part of an error's display text, for "open <path>: <reason>":
// cut at " (os error" and with its first character lower-cased.
std::string go_err(std::string_view display);

}  // namespace accel::gotheme
