// The earlier generators' quoting of texts (as their usage and error texts
// show them) and their notion of a printable character, fixed at Unicode
// 15 with unassigned code points counted as printable.
#pragma once

#include <string>
#include <string_view>

namespace accel::gojsonv {

bool is_print(char32_t c);

// Appends `c` as it appears between quotes `quote`: C escapes for the
// controls that have one, a backslash before the quote and the backslash,
// printable characters as UTF-8, the rest as \x, \u or \U escapes.
void quote_into(std::string& out, char32_t c, char32_t quote);

// The text between double quotes; bytes that are not UTF-8 as \x escapes.
std::string go_quote(std::string_view text);

}  // namespace accel::gojsonv
