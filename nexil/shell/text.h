// The UTF-8 encoder of the readers of the shell's files (the instance lock
// and the registry).
#pragma once

#include <cstdint>
#include <string>

namespace nexil::shell {

// Appends the UTF-8 form of one code point (the caller has already
// replaced surrogates).
void appendUtf8(std::string& out, uint32_t cp);

}  // namespace nexil::shell
