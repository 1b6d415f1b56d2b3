// Texts and paths quoted for the accelerator's messages and fingerprint
// items, the way its diagnostics have always shown them: between double
// quotes, with backslash escapes for what would not read back plainly.
#pragma once

#include <string>
#include <string_view>

namespace accel::quote {

// A path's bytes: `\`, `"` and `'` escaped; tab, carriage return, line
// feed and NUL as \t \r \n \0; other unprintable characters and combining
// marks as \u{hex}; bytes outside valid UTF-8 as \xHH.
std::string path(std::string_view bytes);

// A text (a decoded string) in the same form, except that a single quote
// stays as it is.
std::string text(std::string_view s);

}  // namespace accel::quote
