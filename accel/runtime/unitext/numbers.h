// Numbers read from kernel files, logs and arguments the way the shell's
// former native helpers read them: integers as an optional sign and ASCII
// digits with no overflow, floats as an optional sign and a decimal
// literal or inf/infinity/nan in any case; no white space, no
// underscores.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace accel::unitext {

std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Rounded to the nearest double; huge magnitudes give infinity and tiny
// ones zero.
std::optional<double> parse_float(std::string_view text);

// The words between runs of White_Space, as views into `text`.
std::vector<std::string_view> words(std::string_view text);

}  // namespace accel::unitext
