/*
 * Passes code points to the shared UTF-8 encoder and trims ASCII white space.
 */
#include "nexil/shell/text.h"

#include "base/utf8.h"

namespace nexil::shell {

void appendUtf8(std::string& out, uint32_t cp) { base::utf8::append(out, cp); }

// Returns a view into the caller's bytes, which must outlive it.
std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace nexil::shell
