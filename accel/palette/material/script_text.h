// Texts exactly as the former colour script's Python printed them: repr()
// of a str as far as its messages need it, format(v, "02X"), str.lower()
// and the traceback block the script died with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace accel::material::script {

// repr() of a str for the script's messages: double quotes around a text
// that holds ' and no "; otherwise single quotes, with \ doubled and '
// escaped. Control characters stay as they are.
std::string py_repr_str(std::string_view text);

// format(v, "02X"): upper-case hex of |v|, "-" before negatives, at least
// two digits.
std::string py_hex2(std::int64_t v);

// text[first:end] as Python slices a str: by characters, those the text
// decodes to with 'replace' (no end: to the end of the text).
std::string_view py_slice(std::string_view text, std::size_t first, std::optional<std::size_t> end);

// "#" followed by str.lower() of the text (full Unicode lower-casing).
std::string hash_lower(std::string_view text);

// Writes the script's three-line traceback ending in "<name>: <message>"
// to standard error in one write.
void raise(std::string_view name, std::string_view message);

}  // namespace accel::material::script
