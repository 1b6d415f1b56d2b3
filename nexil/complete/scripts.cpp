#include "nexil/complete/scripts.h"

#include <cstddef>

#include <fmt/format.h>

namespace nexil::complete {

namespace detail {
extern const unsigned char kScript_bash[], kScript_zsh[], kScript_fish[];
extern const std::size_t kScriptSize_bash, kScriptSize_zsh, kScriptSize_fish;
}  // namespace detail

namespace {

std::string_view text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// The name in double quotes with Go's escapes, so a name with control
// bytes stays one readable line.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::expected<std::string_view, std::string> Script(std::string_view shell) {
  if (shell == "bash") return text(detail::kScript_bash, detail::kScriptSize_bash);
  if (shell == "zsh") return text(detail::kScript_zsh, detail::kScriptSize_zsh);
  if (shell == "fish") return text(detail::kScript_fish, detail::kScriptSize_fish);
  return std::unexpected(fmt::format("no completions for {} (bash, zsh or fish)", quoted(shell)));
}

}  // namespace nexil::complete
