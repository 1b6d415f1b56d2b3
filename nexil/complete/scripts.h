// The completion scripts nexil carries for bash, zsh and fish. Each only
// collects the command line's words and asks `nexil __complete`, so they
// never change when commands do.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nexil::complete {

// The sentence every script carries; the installer knows its own files by it.
inline constexpr std::string_view kMarker = "answered by the nexil binary on every Tab";

// The text of scripts/nexil.<shell>, or "no completions for "tcsh" (bash,
// zsh or fish)".
std::expected<std::string_view, std::string> Script(std::string_view shell);

}  // namespace nexil::complete
