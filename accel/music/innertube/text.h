// Text facilities the readers share: fixed patterns (PCRE2, UTF and
// Unicode classes, compiled once per process), Unicode white space,
// numeric characters and lower case.
#pragma once

#include <string>
#include <string_view>

#include "accel/runtime/pyrt/re.h"

namespace accel::innertube::text {

// Compiles a fixed pattern with UTF and Unicode classes; a refusal is a
// defect of this program and throws std::logic_error.
pyrt::Regex compile(std::string_view pattern);

// Unicode white space, as Python's str.strip() and str.split() take it.
bool is_space(char32_t c);
// The text without that white space at either end (invalid UTF-8 counts
// as U+FFFD, which is none).
std::string_view trim(std::string_view s);
// Every character is of Unicode's general category N (Nd, Nl, No); false
// for the empty text.
bool all_numeric(std::string_view s);
// Full Unicode lower case (str.lower()).
std::string lower(std::string_view s);
// The first `n` characters of the text.
std::string prefix(std::string_view s, std::size_t n);
// Characters of the text.
std::size_t length(std::string_view s);

}  // namespace accel::innertube::text
