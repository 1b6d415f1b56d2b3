// Colour texts of the former colour script: "#RRGGBB" read channel by
// channel with int(part, 16), the seed options, and the script's own form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace accel::material::script {

// int(text, 16) as one byte. On failure prints the script's ValueError
// traceback and gives none: the caller ends the run with status 1.
std::optional<std::uint8_t> parse_hex_byte_or_die(std::string_view text);

// Alpha 255 and the channels at character positions 1-2, 3-4 and 5 to the
// end (the first character is not looked at). The first part that does
// not parse, or whose value is not 0 to 255, prints the ValueError
// traceback and gives none.
std::optional<std::uint32_t> hex_to_argb(std::string_view text);

// "#" and the red, green and blue bytes in upper-case hex; alpha ignored.
std::string rgb_hex(std::uint32_t argb);

// Exactly "#" and six ASCII hex digits, either case.
bool is_hex6(std::string_view text);

// A seed option: stripped of white space, six hex digits with an optional
// leading "#" (removed); the digits keep their case. Anything else: none.
std::optional<std::string> seed_flag(const std::optional<std::string>& option);

}  // namespace accel::material::script
