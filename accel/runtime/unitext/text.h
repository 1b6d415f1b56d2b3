// Text as every module of the accelerator sees it where Python's str
// methods decide: full Unicode case mapping (U+0130 lower-cases to two
// code points, a final sigma takes its final form), white space as
// Unicode's White_Space property, lengths counted in characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace accel::unitext {

// str.lower(). Bytes that are not UTF-8 are read as U+FFFD first, as a
// Python text could not hold them.
std::string lower(std::string_view text);
// str.upper(): full mappings, so one character may become several (ß, ŉ).
std::string upper(std::string_view text);

// The White_Space property (which leaves out U+001C to U+001F, unlike
// Python's str.strip()).
bool is_white_space(char32_t cp);
// The Alphabetic property (letters, letter numbers and the marks that
// belong with them, which Python's str.isalpha() leaves out).
bool is_alphabetic(char32_t cp);
// The text without White_Space characters at either end.
std::string_view strip(std::string_view text);

// Characters in the text, an ill-formed stretch counting as one.
std::size_t length(std::string_view text);
// The first `n` characters (all of the text when it has fewer).
std::string_view prefix(std::string_view text, std::size_t n);

}  // namespace accel::unitext
