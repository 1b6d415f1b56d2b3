// The earlier generators' string escaping and number form, appended to a
// byte buffer.
#pragma once

#include <string>
#include <string_view>

namespace accel::gojson {

// Shortest digits that read back exactly; exponent form below 1e-6 and
// from 1e21 on (`1e-7`, `1e+21`). Finite numbers only.
void write_f64(std::string& out, double x);

// A quoted JSON string of valid UTF-8 text, with `&`, `<`, `>`, U+2028 and
// U+2029 escaped so the output is safe inside HTML.
void write_str(std::string& out, std::string_view text);

}  // namespace accel::gojson
