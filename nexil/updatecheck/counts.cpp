/*
 * Takes two integers off the front of a text. Both calls of nextInteger work on one string_view,
 * which a success shortens, so the second starts where the first ended; what follows the second
 * number is ignored.
 */
#include "nexil/updatecheck/counts.h"

#include <charconv>

namespace nexil::updatecheck {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<long long> nextInteger(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  text.remove_prefix(i);
  // from_chars takes a minus sign but no plus.
  std::size_t sign = !text.empty() && text[0] == '+' ? 1 : 0;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data() + sign, text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data() + sign) return std::nullopt;
  // A number must end at white space or at the end of the text: "12x" gives nothing, not 12.
  if (end != text.data() + text.size() && !isSpace(*end)) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<std::pair<long long, long long>> leftRightCounts(std::string_view text) {
  auto left = nextInteger(text);
  if (!left) return std::nullopt;
  auto right = nextInteger(text);
  if (!right) return std::nullopt;
  return std::pair{*left, *right};
}

}  // namespace nexil::updatecheck
