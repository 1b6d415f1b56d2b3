// Small text helpers shared by the packages above shell (ipc, cmd).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nexil::shell {

// Appends the UTF-8 form of one code point (the caller has already
// replaced surrogates).
void appendUtf8(std::string& out, uint32_t cp);

// The text without ASCII white space at either end, as Go's TrimSpace
// sees ASCII input.
std::string_view trimSpace(std::string_view s);

}  // namespace nexil::shell
