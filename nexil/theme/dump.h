// The catalogue's printed forms of JSON values: the indented text that the
// theming tools have always shown (two spaces a level, numbers as Python
// writes the floats it read), and the display text of one value for the
// tab-separated listings.
#pragma once

#include <string>

#include "nexil/look/object.h"

namespace nexil::theme {

// The indented text, without a final line feed. Numbers keep their text,
// except that -0 is 0 and one with a point or an exponent is written as the
// shortest float that reads back the same (1.50 → 1.5, 1e3 → 1000.0,
// 1e16 → 1e+16); non-ASCII is written as it is, other control characters
// as \u00XX; an empty list or object on one line.
std::string Dump(const look::Value& value);
// None: null.
std::string Dump(const look::Value* value);

// None (and null) as None, booleans as True and False, numbers as Dump
// writes them, a string as itself, a list or object in its compact text.
std::string Text(const look::Value* value);

}  // namespace nexil::theme
