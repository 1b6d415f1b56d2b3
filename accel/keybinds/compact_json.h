// The cheatsheets' JSON: one line without spaces, the keys of every object
// in ascending code-point order, strings escaped only where JSON requires
// it (quote, backslash, control characters) and all else written as
// UTF-8. Not the Python-style text niri-config prints.
#pragma once

#include <string>

#include "accel/py/json.h"

namespace accel::keybinds {

// Appends the value's text to `out`.
void compact_json(const py::Json& value, std::string& out);

}  // namespace accel::keybinds
