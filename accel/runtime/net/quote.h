// The two ways a text is made safe here: percent-encoding for URLs and
// form bodies, and quoting for a line of curl's configuration.
#pragma once

#include <string>
#include <string_view>

namespace accel::net {

// Every byte kept when it is an ASCII letter or digit, one of "-._~", or a
// byte of `safe`; every other byte as "%XX" (upper-case hexadecimal).
std::string quote(std::string_view text, std::string_view safe = "");

// A double-quoted configuration value: carriage returns and line feeds
// dropped (nothing can end the line early), backslashes and then double
// quotes escaped with a backslash.
std::string quoted(std::string_view text);

}  // namespace accel::net
