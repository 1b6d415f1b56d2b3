/*
 * Splits a line by hopping from word start to word end; the results are views into the caller's
 * text, which must outlive them.
 */
#include "nexil/deps/internal/fields.h"

namespace nexil::deps::internal {

std::vector<std::string_view> fields(std::string_view line) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::vector<std::string_view> out;
  std::size_t i = line.find_first_not_of(kSpace);
  while (i != std::string_view::npos) {
    std::size_t j = line.find_first_of(kSpace, i);
    out.push_back(line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    i = j == std::string_view::npos ? j : line.find_first_not_of(kSpace, j);
  }
  return out;
}

}  // namespace nexil::deps::internal
