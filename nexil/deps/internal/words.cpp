/*
 * Splits listings into words, which are views into the caller's text, and strips colour sequences.
 */
#include "nexil/deps/internal/words.h"

#include <re2/re2.h>

namespace nexil::deps::internal {

std::vector<std::string_view> fields(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::vector<std::string_view> out;
  for (size_t i = text.find_first_not_of(kSpace); i != std::string_view::npos; i = text.find_first_not_of(kSpace, i)) {
    // The last word may have no space after it; npos is then cut to the text's size, which ends
    // the loop.
    const size_t end = std::min(text.find_first_of(kSpace, i), text.size());
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string withoutColour(std::string_view text) {
  static const re2::RE2 colour("\x1b" R"(\[[0-9;]*m)");
  std::string plain(text);
  re2::RE2::GlobalReplace(&plain, colour, "");
  return plain;
}

}  // namespace nexil::deps::internal
