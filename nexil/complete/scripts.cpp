/*
 * Hands out the completion script for a named shell as a view of bytes built into the program, or
 * an error that quotes the unknown name.
 */
#include "nexil/complete/scripts.h"

#include <cstddef>

#include <fmt/format.h>

#include "nexil/gofmt/gofmt.h"

namespace nexil::complete {

namespace detail {
extern const unsigned char kScript_bash[], kScript_zsh[], kScript_fish[];
// The sizes are separate symbols because sizeof cannot measure an array declared without a bound.
extern const std::size_t kScriptSize_bash, kScriptSize_zsh, kScriptSize_fish;
}  // namespace detail

namespace {

std::string_view text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

// Matches the name exactly, so "Bash" is an error.
std::expected<std::string_view, std::string> Script(std::string_view shell) {
  if (shell == "bash") return text(detail::kScript_bash, detail::kScriptSize_bash);
  if (shell == "zsh") return text(detail::kScript_zsh, detail::kScriptSize_zsh);
  if (shell == "fish") return text(detail::kScript_fish, detail::kScriptSize_fish);
  return std::unexpected(fmt::format("no completions for {} (bash, zsh or fish)", gofmt::Quote(shell)));
}

}  // namespace nexil::complete
